import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A switch row of the side pane.
RowLayout {
    id: sw
    property string label: ""
    property string note: ""
    property bool checked: false
    signal toggledTo(bool on)
    Layout.fillWidth: true
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2
        Text { Layout.fillWidth: true; text: sw.label; color: theme.text; font.pixelSize: 13; elide: Text.ElideRight }
        Text { Layout.fillWidth: true; visible: sw.note !== ""; text: sw.note; color: theme.muted; font.pixelSize: 11
               wrapMode: Text.Wrap; maximumLineCount: 2; elide: Text.ElideRight }
    }
    CorSwitch {
        objectName: sw.objectName + "Switch"
        checked: sw.checked
        // The row decides: the switch follows the row again after every click.
        onToggled: {
            var want = checked
            checked = Qt.binding(function () { return sw.checked })
            sw.toggledTo(want)
        }
    }
}
