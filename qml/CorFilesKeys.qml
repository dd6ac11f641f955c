// The keys of the file page's focused list or grid: moves, open, tick, select all,
// the item menu and Escape.
import QtQuick
import "CorFileKinds.js" as Kinds

QtObject {
    property Item filesPage: null

    // Keys of the focused list: moves, open, tick, select all, menu, Escape.
    readonly property var gridKeys: ({ [Qt.Key_Down]: "down", [Qt.Key_Up]: "up", [Qt.Key_Right]: "right",
                                       [Qt.Key_Left]: "left", [Qt.Key_PageDown]: "pagedown",
                                       [Qt.Key_PageUp]: "pageup", [Qt.Key_Home]: "home", [Qt.Key_End]: "end" })
    function handleViewKey(event) {
        var n = filesPage.rows.count
        var at = filesPage.selectedItem ? filesPage.rows.indexOfRow(filesPage.selectedItem) : -1
        var page_rows = Math.max(1, Math.floor(filesPage.listView.height / 47) - 1)
        var to = -2
        if (filesPage.gridMode && gridKeys[event.key] !== undefined) {
            event.accepted = true
            to = Kinds.gridMove(gridKeys[event.key], at, filesPage.folderCount, n, filesPage.gridView.folderColumns, filesPage.gridView.columns,
                                Math.floor(filesPage.gridView.height / filesPage.gridView.cellHeight))
            if (to < 0) return
            filesPage.selectedItem = filesPage.rows.get(to)
            filesPage.keyboardNav = true
            showInGrid(to)
            return
        }
        switch (event.key) {
        case Qt.Key_Down: to = at < 0 ? 0 : Math.min(n - 1, at + 1); break
        case Qt.Key_Up: to = at < 0 ? n - 1 : Math.max(0, at - 1); break
        case Qt.Key_PageDown: to = Math.min(n - 1, Math.max(0, at) + page_rows); break
        case Qt.Key_PageUp: to = Math.max(0, at - page_rows); break
        case Qt.Key_Home: to = 0; break
        case Qt.Key_End: to = n - 1; break
        case Qt.Key_Return:
        case Qt.Key_Enter: if (filesPage.selectedItem) filesPage.openItem(filesPage.selectedItem); event.accepted = true; return
        case Qt.Key_Space: if (filesPage.selectedItem) filesPage.setSelected(filesPage.selectedItem, !filesPage.isSelected(filesPage.selectedItem)); event.accepted = true; return
        case Qt.Key_Menu:
            if (filesPage.selectedItem && !filesPage.trashMode && at >= 0) {
                var item = !filesPage.gridMode ? filesPage.listView.itemAtIndex(at)
                                     : (at >= filesPage.folderCount ? filesPage.gridView.itemAtIndex(at - filesPage.folderCount) : filesPage.gridView.headerItem)
                if (item) filesPage.openActionMenu(filesPage.selectedItem, item, item.width - 220, filesPage.gridMode && at < filesPage.folderCount ? 24 : item.height)
            }
            event.accepted = true
            return
        case Qt.Key_Escape:
            if (filesPage.selectedCount > 0) filesPage.clearSelection()
            else filesPage.selectedItem = null
            event.accepted = true
            return
        case Qt.Key_A:
            if (event.modifiers & (Qt.ControlModifier | Qt.MetaModifier)) { filesPage.setAllVisibleSelected(true); event.accepted = true }
            return
        default:
            return
        }
        event.accepted = true
        if (n === 0 || to < 0) return
        filesPage.selectedItem = filesPage.rows.get(to)
        filesPage.keyboardNav = true
        filesPage.listView.positionViewAtIndex(to, ListView.Contain)
    }

    // Scrolls the grid just enough to show item `i`: a file tile, or a folder card of the header.
    function showInGrid(i) {
        if (i >= filesPage.folderCount) {
            filesPage.gridView.positionViewAtIndex(i - filesPage.folderCount, GridView.Contain)
            return
        }
        if (!filesPage.gridView.headerItem) return
        var top = filesPage.gridView.headerItem.y + 24 + Math.floor(i / filesPage.gridView.folderColumns) * 64
        if (top - 8 < filesPage.gridView.contentY) filesPage.gridView.contentY = top - 8
        else if (top + 56 + 8 > filesPage.gridView.contentY + filesPage.gridView.height) filesPage.gridView.contentY = top + 64 - filesPage.gridView.height
    }
}
