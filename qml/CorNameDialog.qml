import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Asks for one name (a new folder, a rename). The field has the focus when the
// dialog opens, Enter accepts, Escape cancels, and an empty name cannot be sent.
CorModalDialog {
    id: dialog
    property string hintText: ""
    property string placeholder: ""
    property string acceptText: i18n.t("Create")
    property bool selectAllOnOpen: false
    property alias text: field.text
    readonly property bool nameValid: field.text.trim().length > 0

    // The name as typed; only the emptiness test ignores blanks at its ends.
    signal submitted(string name)

    function openWith(name, selectAll) {
        field.text = name === undefined || name === null ? "" : String(name)
        selectAllOnOpen = selectAll === true
        open()
    }
    function submit() {
        if (!nameValid)
            return
        var name = field.text
        close()
        submitted(name)
        field.text = ""
    }

    cardWidth: 460
    height: Math.max(286, implicitHeight)
    onOpened: {
        field.forceActiveFocus()
        if (selectAllOnOpen)
            field.selectAll()
        else
            field.cursorPosition = field.text.length
    }
    onRejected: field.text = ""

    Text {
        Layout.fillWidth: true
        visible: dialog.hintText.length > 0
        text: dialog.hintText
        font.pixelSize: 13
        color: theme.muted
        wrapMode: Text.Wrap
    }
    CorTextInput {
        id: field
        objectName: "nameField"
        Layout.fillWidth: true
        Layout.preferredHeight: 46
        implicitHeight: 46
        placeholderText: dialog.placeholder
        Keys.onReturnPressed: dialog.submit()
        Keys.onEnterPressed: dialog.submit()
        Keys.onEscapePressed: dialog.reject()
    }

    buttons: [
        Item { Layout.fillWidth: true },
        CorButton {
            objectName: "nameCancel"
            Layout.preferredWidth: 104
            Layout.preferredHeight: 40
            text: i18n.t("Cancel")
            onClicked: dialog.reject()
        },
        CorButton {
            objectName: "nameAccept"
            Layout.preferredWidth: 116
            Layout.preferredHeight: 40
            variant: "primary"
            enabled: dialog.nameValid
            text: dialog.acceptText
            onClicked: dialog.submit()
        }
    ]
}
