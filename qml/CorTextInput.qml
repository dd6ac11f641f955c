import QtQuick
import QtQuick.Controls.Basic

TextField {
    id: control
    property bool error: false

    color: theme.text
    placeholderTextColor: theme.muted
    selectionColor: theme.accent
    selectedTextColor: "#ffffff"
    leftPadding: 12
    rightPadding: 12
    font.pixelSize: 13
    implicitHeight: 36

    background: Rectangle {
        radius: theme.radius
        color: theme.surface
        border.width: 1
        border.color: control.error ? theme.danger : control.activeFocus ? theme.accent : theme.border

        Rectangle {
            z: -1
            anchors.fill: parent
            anchors.margins: -3
            radius: parent.radius + 3
            color: "transparent"
            border.width: 3
            border.color: control.error ? theme.dangerSoft : theme.accentSoft
            visible: control.activeFocus || control.error
        }
    }
}
