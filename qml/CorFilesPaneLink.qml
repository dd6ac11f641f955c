import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A row of the side pane that opens a dialog.
Item {
    id: link
    property string label: ""
    property string value: ""
    property string note: ""
    signal activated()
    Layout.fillWidth: true
    implicitHeight: note === "" ? 30 : 30 + noteText.implicitHeight + 2
    Rectangle {
        anchors.fill: parent
        radius: 8
        color: linkMouse.containsMouse ? theme.surfaceAlt : "transparent"
    }
    Column {
        anchors.left: parent.left
        anchors.leftMargin: 2
        anchors.right: valueRow.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text { width: parent.width; text: link.label; color: theme.text; font.pixelSize: 13; elide: Text.ElideRight }
        Text { id: noteText; width: parent.width; visible: link.note !== ""; text: link.note; color: theme.muted
               font.pixelSize: 11; wrapMode: Text.Wrap; maximumLineCount: 2; elide: Text.ElideRight }
    }
    Row {
        id: valueRow
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Text { text: link.value; color: theme.muted; font.pixelSize: 12; anchors.verticalCenter: parent.verticalCenter }
        CorIcon { name: "chevron-right"; size: 14; color: theme.muted; anchors.verticalCenter: parent.verticalCenter
                  visible: link.enabled }
    }
    MouseArea { id: linkMouse; anchors.fill: parent; hoverEnabled: true; onClicked: link.activated() }
}
