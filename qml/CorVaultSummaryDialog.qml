import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The end of a download of Vault items as decrypted copies that was not a
// plain success: what was saved and where, what was skipped and why not.
CorModalDialog {
    id: dialog
    objectName: "vaultSummaryDialog"

    property var summary: ({})
    readonly property int saved: Number(summary.saved) || 0
    readonly property int notSaved: Number(summary.notSaved) || 0
    readonly property int existing: Number(summary.existing) || 0
    readonly property int shared: Number(summary.shared) || 0
    readonly property var reasons: summary.reasons || []
    readonly property string folder: summary.folder ? String(summary.folder) : ""
    readonly property int bodyWidth: cardWidth - 48
    readonly property bool warn: notSaved > 0 || summary.cancelled === true

    iconName: warn ? "warning" : "check-circle"
    iconColor: warn ? theme.warning : theme.success
    iconBack: warn ? theme.warningSoft : theme.successSoft
    titleText: saved > 0 ? i18n.t("Saved as a decrypted copy") : i18n.t("Nothing was saved")

    function show(s) {
        summary = s || ({})
        open()
    }
    function reasonLines() {
        var lines = []
        for (var i = 0; i < reasons.length && i < 5; ++i)
            lines.push(String(reasons[i].name) + "  \u00b7  " + i18n.t(String(reasons[i].text)))
        return lines.join("\n")
    }

    Text {
        objectName: "summarySaved"
        Layout.maximumWidth: dialog.bodyWidth
        Layout.fillWidth: true
        visible: dialog.saved > 0
        text: dialog.saved === 1 ? i18n.tf("Saved 1 file to %1", dialog.folder)
                                 : i18n.tf("Saved %1 files to %2", dialog.saved, dialog.folder)
        font.pixelSize: 13
        color: theme.text
        elide: Text.ElideMiddle
        maximumLineCount: 1
    }
    Text {
        objectName: "summaryNotSaved"
        Layout.maximumWidth: dialog.bodyWidth
        Layout.fillWidth: true
        visible: dialog.notSaved > 0
        text: i18n.tf("%1 could not be saved", dialog.notSaved)
        font.pixelSize: 14
        font.weight: Font.Medium
        color: theme.danger
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "summaryReasons"
        Layout.maximumWidth: dialog.bodyWidth
        Layout.fillWidth: true
        visible: dialog.notSaved > 0 && dialog.reasons.length > 0
        text: dialog.reasonLines()
        font.pixelSize: 12
        color: theme.muted
        elide: Text.ElideMiddle
        maximumLineCount: 5
    }
    Text {
        objectName: "summaryExisting"
        Layout.maximumWidth: dialog.bodyWidth
        Layout.fillWidth: true
        visible: dialog.existing > 0
        text: i18n.tf("%1 skipped, already in the folder", dialog.existing)
        font.pixelSize: 13
        color: theme.muted
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "summaryShared"
        Layout.maximumWidth: dialog.bodyWidth
        Layout.fillWidth: true
        visible: dialog.shared > 0
        text: i18n.tf("%1 skipped, shared by someone else", dialog.shared)
        font.pixelSize: 13
        color: theme.muted
        wrapMode: Text.Wrap
    }

    buttons: [
        Item { Layout.fillWidth: true },
        CorButton {
            objectName: "summaryOpenFolder"
            visible: dialog.saved > 0 || dialog.existing > 0
            text: i18n.t("Open folder")
            Layout.preferredWidth: 132
            Layout.preferredHeight: 40
            onClicked: {
                ftpEngine.vault.open_local_folder(dialog.folder)
                dialog.close()
            }
        },
        CorButton {
            objectName: "summaryClose"
            variant: "primary"
            text: i18n.t("Close")
            Layout.preferredWidth: 104
            Layout.preferredHeight: 40
            onClicked: dialog.close()
        }
    ]
}
