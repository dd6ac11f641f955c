import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Switches an existing folder to a Vault; the server encrypts what is in it.
CorModalDialog {
    id: dialog
    objectName: "encryptFolderDialog"

    readonly property var vault: ftpEngine.vault
    property var item: null
    readonly property string folderName: item && item.Name !== undefined ? String(item.Name) : ""
    property string folderPath: ""
    property bool hasFiles: true
    property alias keysReady: keys.ready
    property alias keysProblem: keys.problem

    iconName: "shield-check"
    iconColor: theme.success
    iconBack: theme.successSoft
    titleText: i18n.tf("Encrypt “%1”?", folderName)

    function openFor(folder, path, files) {
        item = folder || null
        folderPath = String(path || "")
        hasFiles = files !== false
        keysReady = false
        keysProblem = ""
        open()
        vault.refresh_keys()
    }
    function encrypt() {
        if (!keysReady) return
        var id = item && item.fld_id !== undefined && item.fld_id !== null ? String(item.fld_id) : "0"
        vault.encrypt_folder(id, folderPath)
        close()
    }

    Text {
        objectName: "encryptWhere"
        Layout.fillWidth: true
        Layout.maximumWidth: dialog.cardWidth - 48
        visible: dialog.keysReady
        text: dialog.vault && dialog.vault.deviceUpload
              ? i18n.t("Files you add are encrypted on this computer before they are uploaded. Only your master key opens them.")
              : i18n.t("Files you add are encrypted by Corvane's server after they arrive, not on this computer. Only your master key opens them.")
        font.pixelSize: 13
        color: theme.muted
        wrapMode: Text.Wrap
    }
    Text {
        Layout.fillWidth: true
        Layout.maximumWidth: dialog.cardWidth - 48
        visible: dialog.keysReady && dialog.hasFiles
        text: i18n.t("Files already in the folder are encrypted by Corvane's server in the background, not on this computer.")
        font.pixelSize: 13
        color: theme.muted
        wrapMode: Text.Wrap
    }
    Text {
        Layout.fillWidth: true
        Layout.maximumWidth: dialog.cardWidth - 48
        visible: dialog.keysReady
        text: i18n.t("Names, sizes and dates are not hidden.")
        font.pixelSize: 13
        color: theme.muted
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "encryptIrreversible"
        Layout.fillWidth: true
        Layout.maximumWidth: dialog.cardWidth - 48
        text: i18n.t("This can't be switched off later.")
        font.pixelSize: 13
        font.weight: Font.Medium
        color: theme.text
        wrapMode: Text.Wrap
    }
    CorVaultKeysProblem {
        id: keys
        objectName: "encryptProblem"
        vault: dialog.vault
        listening: dialog.visible
        maxWidth: dialog.cardWidth - 48
    }

    buttons: [
        Item { Layout.fillWidth: true },
        CorButton {
            text: i18n.t("Cancel")
            Layout.preferredWidth: 104
            Layout.preferredHeight: 40
            onClicked: dialog.close()
        },
        CorButton {
            objectName: "encryptConfirm"
            variant: "primary"
            text: i18n.t("Encrypt")
            enabled: dialog.keysReady
            Layout.preferredWidth: 116
            Layout.preferredHeight: 40
            onClicked: dialog.encrypt()
        }
    ]
}
