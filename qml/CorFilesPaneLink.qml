import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A row of the side pane that opens a dialog.
Item {
    id: link
    property string label: ""
    property string value: ""
    signal activated()
    Layout.fillWidth: true
    implicitHeight: 30
    Rectangle {
        anchors.fill: parent
        radius: 8
        color: linkMouse.containsMouse ? theme.surfaceAlt : "transparent"
    }
    Text { anchors.left: parent.left; anchors.leftMargin: 2; anchors.verticalCenter: parent.verticalCenter
           text: link.label; color: theme.text; font.pixelSize: 13 }
    Row {
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Text { text: link.value; color: theme.muted; font.pixelSize: 12; anchors.verticalCenter: parent.verticalCenter }
        CorIcon { name: "chevron-right"; size: 14; color: theme.muted; anchors.verticalCenter: parent.verticalCenter }
    }
    MouseArea { id: linkMouse; anchors.fill: parent; hoverEnabled: true; onClicked: link.activated() }
}
