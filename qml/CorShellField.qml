import QtQuick

// A text field of the first frame's card, drawn as the account page's fields are.
Rectangle {
    id: field
    property alias input: input
    property alias text: input.text
    property string placeholder: ""
    property alias inputName: input.objectName
    property bool secret: false
    property Item nextTab: null
    property Item backTab: null
    signal edited()
    signal accepted()
    signal focused()
    height: 38
    radius: theme.radius
    color: theme.surface
    border.width: 1
    border.color: input.activeFocus ? theme.accent : theme.border
    Rectangle {
        z: -1
        anchors.fill: parent
        anchors.margins: -3
        radius: parent.radius + 3
        color: "transparent"
        border.width: 3
        border.color: theme.accentSoft
        visible: input.activeFocus
    }
    TextInput {
        id: input
        anchors.fill: parent
        leftPadding: 12
        rightPadding: 12
        verticalAlignment: TextInput.AlignVCenter
        font.pixelSize: 13
        color: theme.text
        selectionColor: theme.accent
        selectedTextColor: "#ffffff"
        clip: true
        echoMode: field.secret ? TextInput.Password : TextInput.Normal
        KeyNavigation.tab: field.nextTab
        KeyNavigation.backtab: field.backTab
        onTextEdited: field.edited()
        onAccepted: field.accepted()
        onActiveFocusChanged: if (activeFocus) field.focused()
    }
    Text {
        anchors.fill: parent
        leftPadding: 12
        rightPadding: 12
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignLeft
        visible: input.text.length === 0
        text: field.placeholder
        font.pixelSize: 13
        color: theme.muted
        elide: Text.ElideRight
    }
}
