import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

Rectangle {
    default property alias content: cardColumn.data
    Layout.fillWidth: true
    implicitHeight: cardColumn.implicitHeight + 40
    color: theme.surface
    radius: theme.radiusLarge
    border.width: 1
    border.color: theme.border
    ColumnLayout {
        id: cardColumn
        anchors.fill: parent
        anchors.margins: 20
        spacing: 14
    }
}
