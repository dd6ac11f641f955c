import QtQuick
import QtQuick.Layouts

// Asks once when a two-way run the person started stopped short of deleting many files.
CorModalDialog {
    id: dialog
    objectName: "syncDeleteQuestion"
    iconName: "trash"
    iconColor: theme.danger
    iconBack: theme.dangerSoft
    cardWidth: 460
    property string jobKey: ""
    property int count: 0
    property string side: "remote"
    property string folders: ""
    titleText: side === "local"
               ? i18n.tf("This run would delete %1 files on this computer. Delete them?", count)
               : side === "both"
               ? i18n.tf("This run would delete %1 files on Corvane and on this computer. Delete them?", count)
               : i18n.tf("This run would delete %1 files on Corvane. Delete them?", count)
    subtitleText: folders
    signal confirmed(string jobKey)

    function openFor(key, n, where, label) {
        // One question at a time: a second held run of the same job does not ask again.
        if (visible && key === jobKey)
            return
        jobKey = key
        count = n
        side = where
        folders = label
        open()
    }

    Text {
        objectName: "syncDeleteNote"
        Layout.fillWidth: true
        text: i18n.t("Nothing has been deleted yet.")
        font.pixelSize: 13
        color: theme.text
        wrapMode: Text.Wrap
    }

    buttons: [
        Item { Layout.fillWidth: true },
        CorButton {
            objectName: "syncDeleteKeep"
            Layout.preferredHeight: 40
            text: i18n.t("Cancel")
            onClicked: dialog.close()
        },
        CorButton {
            objectName: "syncDeleteYes"
            Layout.preferredHeight: 40
            variant: "danger"
            iconName: "trash"
            text: i18n.t("Delete")
            onClicked: {
                var key = dialog.jobKey
                dialog.close()
                dialog.confirmed(key)
            }
        }
    ]
}
