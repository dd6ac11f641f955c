// Today's row path of the file page before its rows moved into C++, copied for the
// listing bench: JSON.parse, the keyed sort and the script arrays, with slot models
// and the page's list delegate. It is loaded with a base address inside qml/, so the
// page's own components resolve.
import QtQuick
import Corvane.Reference 1.0
import "CorFileKinds.js" as Kinds

Item {
    id: page
    property string currentPath: "Big"
    property var fileRows: []
    property var shownRows: []
    property int folderCount: 0
    property int filesPage: 1
    property bool filesHasMore: false
    property bool filesLoadingMore: false
    property int filesTotal: 0
    property bool listReady: false
    property bool listUnreadable: false
    property real lastListedAt: 0
    property string searchText: ""
    property string sortKey: "name"
    property bool sortAscending: true
    property var selectedItem: null
    property var selectedMap: ({})

    CorRowSlots { id: rowsModel }
    CorRowSlots { id: folderModel }
    CorRowSlots { id: gridFileModel }

    function cleanPath(p) {
        var s = String(p === undefined || p === null ? "" : p).replace(/^\/+/, "").replace(/\/+$/, "")
        return s === "" ? "/" : s
    }
    function joinPath(base, name) {
        var b = cleanPath(base)
        return b === "/" ? String(name) : b + "/" + name
    }
    function itemPath(row) {
        if (!row) return "/"
        var full = row.FullPath === undefined || row.FullPath === null ? "" : String(row.FullPath)
        return full !== "" ? cleanPath(full) : cleanPath(joinPath(currentPath, row.Name))
    }
    function selectionKey(row) { return (row && row.IsDir ? "d:" : "f:") + itemPath(row).toLowerCase() }
    function timeOf(row) {
        var t = Date.parse(row.ModTime || row.uploaded || "")
        return isNaN(t) ? 0 : t
    }
    function sortedRows(rows) {
        var key = sortKey, up = sortAscending
        var keyed = rows.map(function (r) {
            return { "r": r, "d": !!r.IsDir, "n": String(r.Name || "").toLowerCase(),
                     "v": key === "size" ? (Number(r.Size) || 0) : (key === "date" ? timeOf(r) : 0) }
        })
        keyed.sort(function (a, b) {
            if (a.d !== b.d) return a.d ? -1 : 1
            var byName = a.n < b.n ? -1 : (a.n > b.n ? 1 : 0)
            var c = key === "size" || key === "date" ? a.v - b.v : byName
            if (!up) c = -c
            return c === 0 ? byName : c
        })
        return keyed.map(function (k) { return k.r })
    }
    function visibleRows() {
        if (searchText === "") return fileRows
        var needle = searchText.toLowerCase()
        return fileRows.filter(function (r) { return String(r.Name || "").toLowerCase().indexOf(needle) >= 0 })
    }
    function syncModel() {
        var rows = visibleRows()
        var folders = 0
        while (folders < rows.length && rows[folders].IsDir) ++folders
        rowsModel.resetNamed(rows.map(function (r) { return r.FullPath }))
        folderModel.reset(folders)
        gridFileModel.reset(rows.length - folders)
        shownRows = rows
        folderCount = folders
        Qt.callLater(function () { listView.positionViewAtBeginning() })
    }
    function clearRows() {
        fileRows = []
        shownRows = []
        folderCount = 0
        rowsModel.forgetClaims()
        rowsModel.clear()
        folderModel.clear()
        gridFileModel.clear()
    }
    function unseenRows(rows) {
        return rowsModel.claim(rows.map(selectionKey)).map(function (i) { return rows[i] })
    }
    function replaceRows(rows) {
        rowsModel.forgetClaims()
        fileRows = sortedRows(unseenRows(rows))
        syncModel()
    }
    function appendRows(rows) {
        var fresh = unseenRows(rows)
        if (fresh.length === 0) return
        fresh = sortedRows(fresh)
        var dirs = 0
        while (dirs < fresh.length && fresh[dirs].IsDir) ++dirs
        var shown = shownRows.slice(0, folderCount).concat(fresh.slice(0, dirs), shownRows.slice(folderCount),
                                                           fresh.slice(dirs))
        fileRows = searchText === "" ? shown : fileRows.concat(fresh)
        if (searchText !== "") {
            syncModel()
            return
        }
        var pathOf = function (r) { return r.FullPath }
        rowsModel.addNamed(folderCount, fresh.slice(0, dirs).map(pathOf))
        rowsModel.addNamed(rowsModel.count, fresh.slice(dirs).map(pathOf))
        folderModel.append(dirs)
        gridFileModel.append(fresh.length - dirs)
        folderCount += dirs
        shownRows = shown
    }
    function applyFilesPage(filesJson, hasMore, pageNo, perPage, total) {
        var rows
        try { rows = filesJson === "" ? [] : JSON.parse(filesJson) } catch (e) { rows = null }
        if (rows === null || !Array.isArray(rows)) {
            listUnreadable = pageNo <= 1
            filesLoadingMore = false
            listReady = true
            return
        }
        if (pageNo > 1 && !(pageNo === filesPage + 1 && filesLoadingMore)) return
        filesPage = pageNo
        filesHasMore = hasMore
        filesTotal = total
        if (pageNo <= 1) {
            listUnreadable = false
            replaceRows(rows)
            lastListedAt = Date.now()
        } else {
            appendRows(rows)
        }
        filesLoadingMore = false
        listReady = true
    }
    function sizeLabel(row) {
        if (!row || row.IsDir) return "\u2014"
        return Kinds.sizeLabel(row.Size, function (n) { return Math.round(n) + " B" })
    }

    ListView {
        id: listView
        anchors.fill: parent
        clip: true
        spacing: 1
        model: rowsModel
        delegate: CorFileRow {
            required property int index
            required property int rev
            width: ListView.view.width
            row: rev >= 0 ? page.shownRows[index] : null
            ticked: page.selectedMap[page.selectionKey(row)] === true
            current: page.selectedItem === row
            sizeText: page.sizeLabel(row)
            dateText: Kinds.modifiedLabel(row)
        }
    }
}
