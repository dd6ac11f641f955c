import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

ItemDelegate {
    id: row
    property string value: ""
    property string label: ""
    property string when: ""
    property string whenName: ""
    readonly property bool picked: dialog.pick === value
    Layout.fillWidth: true
    implicitHeight: 40
    padding: 0
    Accessible.role: Accessible.RadioButton
    Accessible.name: label
    Accessible.checked: picked
    onClicked: { dialog.pick = value; dialog.errorText = "" }
    background: Rectangle {
        radius: 8
        color: row.picked ? theme.accentSoft : (row.hovered ? theme.surfaceAlt : "transparent")
    }
    contentItem: RowLayout {
        spacing: 10
        Rectangle {
            Layout.leftMargin: 10
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            radius: 8
            color: "transparent"
            border.width: row.picked ? 5 : 1.5
            border.color: row.picked ? theme.accent : theme.muted
        }
        Text {
            Layout.fillWidth: true
            text: row.label
            color: theme.text
            font.pixelSize: 13
            elide: Text.ElideRight
        }
        Text {
            objectName: row.whenName
            Layout.rightMargin: 10
            visible: row.when.length > 0
            text: row.when
            color: theme.muted
            font.pixelSize: 12
        }
    }
}
