import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "CorFileKinds.js" as Kinds

// The grid of the file page: a bar with the sort chip and "Select all", folder cards
// in the grid's header, then square file tiles, and their placeholders.
Item {
    id: filesGrid
    property Item filesPage: null
    property var rows: null
    property var folderModel: null
    property var fileModel: null
    property Item dragProxy: null
    readonly property alias view: gridView
    readonly property alias bar: gridBar

    // Grid: a bar with the sort chip, folder cards in the header, then square file tiles.
    RowLayout {
        id: gridBar
        objectName: "gridBar"
        visible: filesPage.gridMode && !filesPage.skeletonVisible && !filesPage.emptyVisible
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        height: 38
        CorButton {
            id: sortChip
            objectName: "sortChip"
            variant: "ghost"
            compact: true
            text: filesPage.tr("Sort") + ": " + filesPage.tr(filesPage.sortKey === "date" ? "Modified"
                                                   : (filesPage.sortKey === "size" ? "Size" : "Name"))
                  + (filesPage.sortAscending ? " \u2191" : " \u2193")
            onClicked: sortMenu.open()
            CorMenu {
                id: sortMenu
                y: sortChip.height + 4
                width: 180
                // Written out: a repeater inside a menu made in the background stacks its items wrongly.
                MenuItem {
                    text: filesPage.tr("Name") + (filesPage.sortKey === "name" ? "  \u2713" : "")
                    onTriggered: filesPage.setSort("name")
                }
                MenuItem {
                    text: filesPage.tr("Modified") + (filesPage.sortKey === "date" ? "  \u2713" : "")
                    onTriggered: filesPage.setSort("date")
                }
                MenuItem {
                    text: filesPage.tr("Size") + (filesPage.sortKey === "size" ? "  \u2713" : "")
                    onTriggered: filesPage.setSort("size")
                }
            }
        }
        Item { Layout.fillWidth: true }
        CorButton {
            objectName: "gridSelectAll"
            variant: "ghost"
            compact: true
            readonly property bool all: filesPage.selectedCount > 0 && filesPage.allVisibleSelected()
            text: all ? filesPage.tr("Clear selection") : filesPage.tr("Select all")
            onClicked: filesPage.setAllVisibleSelected(!all)
        }
    }

    GridView {
        id: gridView
        objectName: "filesGrid"
        visible: filesPage.gridMode
        anchors.fill: parent
        anchors.topMargin: 40
        anchors.leftMargin: 10
        anchors.rightMargin: 8
        clip: true
        // One gap wider than its area, so the last tile ends at the edge.
        readonly property real span: width
        readonly property var geometry: Kinds.gridColumns(span)
        readonly property int columns: geometry.columns
        readonly property int folderColumns: Kinds.folderColumns(span)
        readonly property int folderRows: Math.ceil(filesGrid.folderModel.count / folderColumns)
        cellWidth: span / columns
        cellHeight: geometry.cell
        cacheBuffer: geometry.cell * 2
        model: filesPage.gridMode ? filesGrid.fileModel : null
        onContentYChanged: filesPage.viewScrolled(gridView)
        onMovementEnded: filesPage.endPull()
        onContentHeightChanged: gridSettle.restart()
        Timer { id: gridSettle; interval: 80; onTriggered: filesPage.maybeLoadMore() }
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        Keys.onPressed: function (event) { filesPage.handleViewKey(event) }

        header: Item {
            width: gridView.width
            height: filesPage.folderCount > 0 ? 24 + gridView.folderRows * 64 + (filesGrid.rows.count > filesPage.folderCount ? 30 : 8) : 0
            visible: filesPage.folderCount > 0
            Text {
                y: 2
                anchors.left: parent.left
                text: filesPage.tr("Folders")
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: theme.muted
            }
            Repeater {
                model: filesPage.gridMode ? filesGrid.folderModel : null
                delegate: CorFolderCard {
                    filesPage: filesGrid.filesPage
                    grid: gridView
                    dragProxy: filesGrid.dragProxy
                }
            }
            Text {
                visible: filesGrid.rows.count > filesPage.folderCount
                anchors.left: parent.left
                y: 24 + gridView.folderRows * 64 + 6
                text: filesPage.tr("Files")
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: theme.muted
            }
        }

        delegate: CorGridTile {
            filesPage: filesGrid.filesPage
            grid: gridView
            dragProxy: filesGrid.dragProxy
        }
        footer: CorFilesFooter { width: gridView.width; filesPage: filesGrid.filesPage }
    }


    Grid {
        objectName: "gridSkeleton"
        anchors.fill: gridView
        visible: filesPage.skeletonVisible && filesPage.gridMode
        columns: gridView.columns
        spacing: 2
        Repeater {
            model: filesPage.skeletonVisible && filesPage.gridMode
                   ? Math.min(60, gridView.columns * Math.ceil(gridView.height / gridView.cellHeight)) : 0
            delegate: CorFilesSkel {
                required property int index
                width: gridView.cellWidth - 2
                height: gridView.cellHeight - 2
                radius: 6
                opacity: Math.max(0.3, 1 - 0.18 * Math.floor(index / gridView.columns))
            }
        }
    }
}
