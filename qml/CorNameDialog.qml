import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "CorText.js" as CorText

// Asks for one name (a new folder, a rename). The field has the focus when the
// dialog opens, Enter accepts, Escape cancels, and an empty name or one longer
// than a file name can be cannot be sent.
CorModalDialog {
    id: dialog
    property string hintText: ""
    property string placeholder: ""
    property string acceptText: i18n.t("Create")
    property bool selectAllOnOpen: false
    // A password: hidden characters, and an empty text is a valid answer (it removes it).
    property bool secret: false
    // When set, a danger button on the left that closes and sends `removeRequested`.
    property string removeText: ""
    // Shown after the field, such as the kind of a new document.
    property string suffix: ""
    property alias text: field.text
    // A name no file system can hold is refused here as the engine refuses it.
    readonly property bool nameFits: secret || CorText.nameFits(field.text + suffix)
    readonly property bool nameValid: secret || (field.text.trim().length > 0 && nameFits)

    // The name as typed; only the emptiness test ignores blanks at its ends.
    signal submitted(string name)
    signal removeRequested()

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
    // As it starts to fade in, not once it has: keys typed meanwhile go into the field.
    onVisibleChanged: {
        if (!visible)
            return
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
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        CorTextInput {
            id: field
            objectName: "nameField"
            Layout.fillWidth: true
            Layout.preferredHeight: 46
            implicitHeight: 46
            placeholderText: dialog.placeholder
            echoMode: dialog.secret ? TextInput.Password : TextInput.Normal
            Keys.onReturnPressed: dialog.submit()
            Keys.onEnterPressed: dialog.submit()
            Keys.onEscapePressed: dialog.reject()
        }
        Text {
            visible: dialog.suffix.length > 0
            text: dialog.suffix
            font.family: theme.fontMono
            font.pixelSize: 13
            color: theme.muted
        }
    }

    Text {
        objectName: "nameTooLong"
        Layout.fillWidth: true
        visible: !dialog.nameFits
        text: i18n.tf("The name is longer than %1 bytes, the most a file name can hold.", CorText.maxNameBytes)
        font.pixelSize: 12
        color: theme.danger
        wrapMode: Text.Wrap
    }

    buttons: [
        CorButton {
            objectName: "nameRemove"
            visible: dialog.removeText.length > 0
            Layout.preferredHeight: 40
            variant: "danger"
            text: dialog.removeText
            onClicked: {
                dialog.close()
                field.text = ""
                dialog.removeRequested()
            }
        },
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
