import QtQuick
import QtQuick.Layouts

// The header of a page: its title with a line under it, then, on the right, the
// page's own controls (the children of the header).
RowLayout {
    id: header
    property string title: ""
    property string subtitle: ""
    property string titleName: ""

    Layout.fillWidth: true
    spacing: 12
    ColumnLayout {
        spacing: 2
        Text {
            objectName: header.titleName
            text: header.title
            font.pixelSize: 22
            font.family: theme.fontDisplay
            font.weight: Font.DemiBold
            color: theme.text
        }
        Text {
            text: header.subtitle
            font.pixelSize: 12
            color: theme.muted
        }
    }
    Item { Layout.fillWidth: true }
}
