import QtQuick
import QtQuick.Layouts

// Asks once before rows are removed for good; the trash cannot bring them back.
CorModalDialog {
    id: dialog
    objectName: "confirmDeleteDialog"
    iconName: "trash"
    iconColor: theme.danger
    iconBack: theme.dangerSoft
    cardWidth: 440
    titleText: i18n.t("Delete for good?")
    property var rows: []
    signal confirmed(var rows)

    function openFor(list) {
        rows = list || []
        if (rows.length > 0)
            open()
    }
    onClosed: rows = []

    Text {
        objectName: "confirmDeleteText"
        Layout.fillWidth: true
        text: dialog.rows.length === 1
              ? i18n.tf("“%1” will be deleted for good. This can't be undone.", String(dialog.rows[0].Name || ""))
              : i18n.tf("%1 items will be deleted for good. This can't be undone.", dialog.rows.length)
        font.pixelSize: 13
        color: theme.text
        wrapMode: Text.Wrap
        maximumLineCount: 4
        elide: Text.ElideRight
    }

    buttons: [
        Item { Layout.fillWidth: true },
        CorButton {
            objectName: "confirmDeleteCancel"
            Layout.preferredHeight: 40
            text: i18n.t("Cancel")
            onClicked: dialog.close()
        },
        CorButton {
            objectName: "confirmDeleteYes"
            Layout.preferredHeight: 40
            variant: "danger"
            iconName: "trash"
            text: i18n.t("Delete for good")
            onClicked: {
                var chosen = dialog.rows
                dialog.close()
                dialog.confirmed(chosen)
            }
        }
    ]
}
