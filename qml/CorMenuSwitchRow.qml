import QtQuick
import QtQuick.Controls.Basic

// A menu row with a switch at its end. A click on the row or the switch, Space or Enter turns
// it over, and the menu stays open so the person sees the new state.
ItemDelegate {
    id: row
    property bool on: false
    signal toggledTo(bool value)
    width: parent ? parent.width : implicitWidth
    implicitHeight: 40
    padding: 6
    rightPadding: 10
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    function turn() { toggledTo(!on) }
    onClicked: turn()
    Keys.onReturnPressed: turn()
    Keys.onEnterPressed: turn()
    contentItem: Item {
        implicitHeight: label.implicitHeight
        Text {
            id: label
            anchors.left: parent.left
            anchors.right: knob.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            horizontalAlignment: Text.AlignLeft
            text: row.text
            font: row.font
            color: theme.text
            elide: Text.ElideRight
        }
        CorSwitch {
            id: knob
            objectName: row.objectName + "Switch"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            checked: row.on
            focusPolicy: Qt.NoFocus
            // The switch shows the state the page holds; a click on it asks the row.
            onToggled: { checked = Qt.binding(function () { return row.on }); row.turn() }
        }
    }
    background: Rectangle {
        implicitWidth: 200
        color: row.down ? theme.border : (row.hovered || row.visualFocus ? theme.surfaceAlt : "transparent")
    }
}
