import QtQuick
import QtQuick.Controls.Basic

Switch {
    id: control
    padding: 0
    spacing: 0
    text: ""
    implicitWidth: 40
    implicitHeight: 22

    indicator: Rectangle {
        implicitWidth: 40
        implicitHeight: 22
        width: 40
        height: 22
        radius: 11
        color: control.checked ? theme.accent : theme.border
        Behavior on color { ColorAnimation { duration: 120 } }

        Rectangle {
            width: 18
            height: 18
            radius: 9
            y: 2
            x: control.checked !== control.mirrored ? parent.width - width - 2 : 2
            color: "#ffffff"
            Behavior on x { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
        }
    }
    contentItem: Item {}
}
