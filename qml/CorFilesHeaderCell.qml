import QtQuick
import QtQuick.Controls

// Sortable column title.
Item {
    id: cell
    property string label: ""
    property string key: ""
    property bool alignRight: false
    implicitHeight: 38
    Row {
        anchors.verticalCenter: parent.verticalCenter
        // Anchored at the start or the end, so right to left the title sits over its column too.
        anchors.left: cell.alignRight ? undefined : parent.left
        anchors.right: cell.alignRight ? parent.right : undefined
        spacing: 4
        Text {
            text: cell.label === "" ? "" : page.tr(cell.label)
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: page.sortKey === cell.key ? theme.text : theme.muted
        }
        CorIcon {
            visible: cell.key !== "" && page.sortKey === cell.key
            name: "chevron-down"
            rotation: page.sortAscending ? 180 : 0
            size: 12
            color: theme.text
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: cell.key !== ""
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: page.setSort(cell.key)
    }
}
