import QtQuick
import QtQuick.Controls.Basic

Item {
    id: toggle
    property string iconName: ""
    property bool active: false
    property string tip: ""
    signal clicked()
    implicitWidth: 30
    implicitHeight: 30
    CorIcon {
        anchors.centerIn: parent
        name: toggle.iconName
        size: 16
        color: toggle.active ? theme.accent : (mouse.containsMouse ? theme.text : theme.muted)
    }
    Rectangle {
        visible: toggle.active
        width: 4; height: 4; radius: 2
        color: theme.accent
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: toggle.clicked()
    }
    ToolTip.visible: mouse.containsMouse && tip.length > 0
    ToolTip.text: tip
}
