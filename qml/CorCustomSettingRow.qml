import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

RowLayout {
    id: settingRow
    property string title: ""
    property string hint: ""
    property bool dimmed: false
    default property alias controls: controlsRow.data
    Layout.fillWidth: true
    spacing: 16
    // The texts take what the controls leave; their unwrapped width never widens the row.
    ColumnLayout {
        Layout.fillWidth: true
        Layout.preferredWidth: 0
        spacing: 2
        Text {
            Layout.fillWidth: true
            text: settingRow.title
            font.pixelSize: 13
            color: settingRow.dimmed ? theme.muted : theme.text
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            visible: settingRow.hint.length > 0
            text: settingRow.hint
            font.pixelSize: 11
            color: theme.muted
            wrapMode: Text.Wrap
        }
    }
    RowLayout {
        id: controlsRow
        spacing: 10
    }
}
