import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Makes a new folder whose files are encrypted (a Vault), once the account's
// key answer says that it can.
CorModalDialog {
    id: dialog
    objectName: "newVaultDialog"

    readonly property var vault: ftpEngine.vault
    property string basePath: ""
    property alias keysReady: keys.ready
    property alias keysProblem: keys.problem
    readonly property string typedName: nameField.text.trim()

    iconName: "shield-check"
    iconColor: theme.success
    iconBack: theme.successSoft
    titleText: i18n.t("New Vault")
    subtitleText: basePath === "" ? i18n.t("Create in Root") : i18n.tf("Create in %1", basePath)

    function openIn(path) {
        basePath = path === "/" ? "" : String(path)
        keysReady = false
        keysProblem = ""
        nameField.text = ""
        open()
        nameField.forceActiveFocus()
        vault.refresh_keys()
    }
    function create() {
        var name = nameField.text.trim()
        if (name === "" || !keysReady) return
        vault.create_vault(basePath === "" ? name : basePath + "/" + name)
        close()
    }
    onOpened: nameField.forceActiveFocus()

    TextField {
        id: nameField
        objectName: "newVaultName"
        Layout.fillWidth: true
        Layout.preferredHeight: 46
        implicitHeight: 46
        placeholderText: i18n.t("Vault name")
        placeholderTextColor: theme.muted
        color: theme.text
        selectByMouse: true
        font.pixelSize: 14
        leftPadding: 14
        rightPadding: 14
        background: Rectangle {
            radius: 10
            color: theme.bg
            border.width: 1
            border.color: nameField.activeFocus ? theme.accent : theme.border
        }
        Keys.onReturnPressed: dialog.create()
        Keys.onEnterPressed: dialog.create()
    }
    Text {
        objectName: "newVaultWhere"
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
        visible: dialog.keysReady
        text: i18n.t("Names, sizes and dates are not hidden.")
        font.pixelSize: 13
        color: theme.muted
        wrapMode: Text.Wrap
    }
    CorVaultKeysProblem {
        id: keys
        objectName: "newVaultProblem"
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
            objectName: "newVaultCreate"
            variant: "primary"
            text: i18n.t("Create")
            enabled: dialog.typedName !== "" && dialog.keysReady
            Layout.preferredWidth: 116
            Layout.preferredHeight: 40
            onClicked: dialog.create()
        }
    ]
}
