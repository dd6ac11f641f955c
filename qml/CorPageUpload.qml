// The file page: one remote folder (or the trash) at a time, page by page.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import "CorFileKinds.js" as Kinds
import "CorText.js" as CorText
import Corvane.Models

Item {
    id: page
    objectName: "page_files"
    // Right-to-left languages mirror the whole page: rows, columns, grid and side pane.
    LayoutMirroring.enabled: typeof i18n !== "undefined" && i18n.rtl === true
    LayoutMirroring.childrenInherit: true
    property string title: "My Files"

    // Folder on screen and listing state.
    property string currentPath: "/"
    property bool trashMode: false
    property var fileRows: []
    property var shownRows: []
    property int folderCount: 0
    property int filesPage: 1
    property int filesPerPage: 200
    property bool filesHasMore: false
    property bool filesLoadingMore: false
    property int filesTotal: 0
    property bool listReady: false
    property bool listUnreadable: false
    property string textEditPath: ""
    property string textEditCode: ""
    property string textEditName: ""
    property string activeListRequestKey: ""
    property string quietListPath: ""
    property real lastListedAt: 0
    property string searchText: ""
    property string sortKey: "name"
    property bool sortAscending: true
    property var selectedItem: null
    property var selectedMap: ({})
    property int selectedCount: 0
    // Arrow keys moved the current item since the last click: its focus ring shows while the view has the focus.
    property bool keyboardNav: false
    readonly property bool viewFocused: listView.activeFocus || gridView.activeFocus
    property var folderCounts: ({})
    property int thumbnailReloadToken: 0
    property bool gridMode: false
    property bool folderPanelOpen: true
    property bool inVault: false
    property bool myFilesUploadActive: false
    property int myFilesUploadPending: 0
    property real uploadProgress: 0
    property var clipboardRows: []
    property string clipboardMode: ""
    property string devSelectName: ""
    property string devAction: ""
    property bool devLoadMore: false
    // The status line of the page and whether the page was shown since the last sign-in.
    property string actionStatus: ""
    property bool firstShowDone: false
    property var pendingRenameItem: null
    property var pendingPasswordItem: null
    property string pendingNewFileKind: "txt"
    // The row the item menu works on, settings waiting for their answers, and the end-date clock.
    property var actionItem: null
    property var pendingSetting: ({})
    property int folderSettingsRev: 0
    property int expiryTick: 0
    property bool anyExpiry: false
    property var lastShareItem: null
    // The window's account state; a page made on its own (tests) counts as signed out.
    readonly property bool connected: typeof status !== "undefined" && status !== null && status.connected === true

    readonly property bool skeletonVisible: !listReady && filesLoadingMore
    property real skeletonPhase: 0
    readonly property bool emptyVisible: listReady && shownRows.length === 0
    // The Vault controller's state, read as soon as it offers it; a stand-in without it never locks.
    readonly property var vault: ftpEngine.vault
    readonly property bool vaultUnlocked: !vault || vault.unlocked === undefined || vault.unlocked === true
    readonly property bool vaultLockedView: inVault && !vaultUnlocked && !trashMode
    readonly property string vaultBanner: !inVault || trashMode || !vault || vault.unlocked === undefined ? "none"
                                          : (vault.unlocked ? "unlocked" : "locked")
    readonly property int vaultMinutesLeft: vaultBanner === "unlocked" && Number(vault.minutesLeft) > 0
                                            ? Number(vault.minutesLeft) : 0

    // One slot per shown row (the list), per folder (the grid's cards) and per file (its tiles);
    // the delegates read their row from shownRows by index. The list's slots also know which
    // rows the page holds and where each path is shown.
    CorFileRowSlots { id: rowsModel }
    CorFileRowSlots { id: folderModel }
    CorFileRowSlots { id: gridFileModel }

    // ---- paths and rows ----
    function cleanPath(p) {
        var s = String(p === undefined || p === null ? "" : p).replace(/^\/+/, "").replace(/\/+$/, "")
        return s === "" ? "/" : s
    }
    function joinPath(base, name) {
        var b = cleanPath(base)
        return b === "/" ? String(name) : b + "/" + name
    }
    function parentPath(p) {
        var c = cleanPath(p)
        var cut = c.lastIndexOf("/")
        return cut < 0 ? "/" : c.substring(0, cut)
    }
    function itemPath(row) {
        if (!row) return "/"
        var full = row.FullPath === undefined || row.FullPath === null ? "" : String(row.FullPath)
        return full !== "" ? cleanPath(full) : cleanPath(joinPath(currentPath, row.Name))
    }
    function selectionKey(row) { return (row && row.IsDir ? "d:" : "f:") + itemPath(row).toLowerCase() }
    function fill(text, arg) { return CorText.fill(text, [arg]) }
    function folderCountLabel(row) {
        var n = folderCounts[row ? row.FullPath : ""]
        if (n === undefined) return ""
        return n === 0 ? "Empty" : fill(n === 1 ? "%1 file" : "%1 files", n)
    }
    function breadcrumbRows() {
        var out = [{ "name": "Root", "path": "/" }]
        var c = cleanPath(currentPath)
        if (c === "/") return out
        var parts = c.split("/"), acc = ""
        for (var i = 0; i < parts.length; ++i) {
            acc = acc === "" ? parts[i] : acc + "/" + parts[i]
            out.push({ "name": parts[i], "path": acc })
        }
        return out
    }
    function crumbModel() {
        if (trashMode) return []
        var rows = breadcrumbRows(), out = []
        for (var i = 0; i < rows.length; ++i)
            out.push({ "kind": i === 0 ? "home" : "seg", "name": rows[i].name, "path": rows[i].path,
                       "last": i === rows.length - 1, "hidden": [] })
        if (out.length > 4) {
            var hidden = out.slice(2, out.length - 2)
            out = out.slice(0, 2).concat([{ "kind": "more", "name": "\u2026", "path": "", "last": false,
                                            "hidden": hidden }]).concat(out.slice(out.length - 2))
        }
        return out
    }

    // ---- sorting, filtering, models ----
    function timeOf(row) {
        var t = Date.parse(row.ModTime || row.uploaded || "")
        return isNaN(t) ? 0 : t
    }
    // Sort keys are worked out once per row, not once per comparison.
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
        refreshAnyExpiry()
        Qt.callLater(function () {
            listView.positionViewAtBeginning()
            gridView.positionViewAtBeginning()
        })
    }
    function shownAt(fullPath) { return rowsModel.indexOf(fullPath) }
    function touchRow(row) {
        var i = shownAt(row.FullPath)
        if (i < 0) return
        rowsModel.bump(i)
        if (i < folderCount) folderModel.bump(i)
        else gridFileModel.bump(i - folderCount)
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
    // The rows of `rows` the page does not hold yet, each once.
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
        // New folders join the folders above the files; the models grow in place
        // instead of being rebuilt, so a large folder never holds the window.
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
    function setSort(key) {
        if (key === sortKey) sortAscending = !sortAscending
        else { sortKey = key; sortAscending = key === "name" }
        fileRows = sortedRows(fileRows)
        syncModel()
    }
    // The row at the top of the view: in the grid the tile at the top (folder cards count as none).
    function firstVisibleRow() {
        if (gridMode) {
            var t = gridView.indexAt(gridView.width / 2, gridView.contentY + 2)
            return t < 0 ? -1 : t + folderCount
        }
        return listView.indexAt(listView.width / 2, listView.contentY + 2)
    }
    function setGridMode(on) {
        if (on === gridMode) return
        var top = firstVisibleRow()
        gridMode = on
        ftpEngine.save_setting("files_view", on ? "grid" : "list")
        // The new view opens at the same row, on the next turn once its delegates exist.
        Qt.callLater(function () {
            if (top < 0) return
            if (!on) listView.positionViewAtIndex(top, ListView.Beginning)
            else if (top >= folderCount) gridView.positionViewAtIndex(top - folderCount, GridView.Beginning)
        })
    }
    function setFolderPanelOpen(open) {
        folderPanelOpen = open
        ftpEngine.save_setting("files_folder_panel", open ? "1" : "0")
    }

    // ---- navigation and paging ----
    function vaultCall(name, arg) {
        var v = ftpEngine.vault
        return v && typeof v[name] === "function" ? v[name](arg) : undefined
    }
    function navigate(path) {
        trashMode = false
        currentPath = cleanPath(path)
        inVault = vaultCall("is_vault_path", currentPath) === true
        searchText = ""
        searchField.text = ""
        refreshFiles()
    }
    function goToPath(path) { navigate(path) }
    function askUnlock(action) { mainApp.askVaultUnlock(action) }
    function ensureUnlocked(action) { mainApp.ensureVaultUnlocked(action) }
    // A locked Vault is opened first; Cancel stays where the page is.
    function openFolder(row) {
        var path = itemPath(row)
        if (!vaultUnlocked && (inVault || Kinds.flagOn(row && row.fld_vault))) {
            askUnlock(function () { page.navigate(path) })
            return
        }
        navigate(path)
    }
    function openTrash() {
        trashMode = true
        currentPath = "/"
        searchText = ""
        searchField.text = ""
        refreshFiles()
    }
    function refreshFiles() {
        loadRestForSearch = false
        quietListPath = ""
        selectedItem = null
        listReady = false
        clearRows()
        selectedMap = {}
        selectedCount = 0
        filesPage = 1
        filesHasMore = false
        filesLoadingMore = true
        filesTotal = 0
        thumbnailReloadToken += 1
        activeListRequestKey = trashMode ? "__trash__" : currentPath
        if (trashMode) ftpEngine.list_trash()
        else ftpEngine.list_remote_files_page(currentPath, 1, filesPerPage, false)
    }
    // A search that finds nothing in the loaded rows may ask for the rest of the folder.
    property bool loadRestForSearch: false
    function loadTheRest() {
        loadRestForSearch = true
        requestNextPage()
    }
    function loadMoreFiles() {
        if (searchText !== "") return
        requestNextPage()
    }
    function requestNextPage() {
        if (trashMode || !filesHasMore || filesLoadingMore) return
        filesLoadingMore = true
        activeListRequestKey = currentPath
        ftpEngine.list_remote_files_page(currentPath, filesPage + 1, filesPerPage, true)
    }
    function quietReread() {
        if (trashMode || filesLoadingMore || !listReady || quietListPath !== "") return
        quietListPath = cleanPath(currentPath)
        quietGuard.restart()
        ftpEngine.list_remote_files_page(currentPath, 1, filesPerPage, false)
    }
    function mergeQuiet(filesJson) {
        var rows
        try { rows = JSON.parse(filesJson || "[]") } catch (e) { return }
        if (!Array.isArray(rows)) return
        lastListedAt = Date.now()
        var loaded = {}
        for (var j = 0; j < fileRows.length; ++j) loaded[fileRows[j].FullPath] = fileRows[j]
        for (var i = 0; i < rows.length; ++i) {
            var row = loaded[rows[i].FullPath]
            if (!row) continue
            row.link_expires_in = rows[i].link_expires_in === undefined ? null : rows[i].link_expires_in
            row.link_expiry_t0 = rows[i].link_expiry_t0 === undefined ? 0 : rows[i].link_expiry_t0
            row["public"] = rows[i]["public"]
            if (row.IsDir) {
                row.fld_public = rows[i].fld_public
                if (rows[i].fld_token !== undefined) row.fld_token = rows[i].fld_token
            } else {
                row.only_me = rows[i].only_me
                row.file_public = rows[i].file_public
            }
            touchRow(row)
        }
        folderSettingsRev += 1
        refreshAnyExpiry()
    }
    // The whole-list answer, from before the page asked for anything itself.
    function applyWholeList(filesJson) {
        var rows
        try { rows = JSON.parse(filesJson) } catch (e) { rows = null }
        thumbnailReloadToken += 1
        clearRows()
        if (Array.isArray(rows)) replaceRows(rows)
        filesLoadingMore = false
        listReady = true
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
        if (loadRestForSearch) {
            if (hasMore && searchText !== "") requestNextPage()
            else loadRestForSearch = false
        }
        if (devLoadMore && hasMore && pageNo === 1) {
            devLoadMore = false
            loadMoreFiles()
        }
        if (devSelectName !== "") {
            for (var i = 0; i < fileRows.length; ++i) {
                if (fileRows[i].Name !== devSelectName) continue
                var hit = fileRows[i]
                devSelectName = ""
                Qt.callLater(function () { activateItem(hit) })
                break
            }
        }
    }
    function activateItem(row) {
        if (trashMode) {
            var key = selectionKey(row), map = Object.assign({}, selectedMap)
            if (map[key]) delete map[key]
            else map[key] = true
            selectedMap = map
            selectedCount = Object.keys(map).length
            return
        }
        if (row.IsDir) openFolder(row)
        else { selectedItem = row; previewRow(row) }
    }
    // Pulled down past the top and let go: the folder is read again.
    property bool pullRefreshReady: false
    function viewScrolled(view) {
        maybeLoadMore()
        if (!filesLoadingMore && view.contentY - view.originY < -55) pullRefreshReady = true
    }
    function endPull() {
        var armed = pullRefreshReady && !filesLoadingMore
        pullRefreshReady = false
        if (armed) refreshFiles()
    }
    function maybeLoadMore() {
        var v = gridMode ? gridView : listView
        if (v.contentHeight > v.height && v.contentY - v.originY + v.height > v.contentHeight - 420)
            loadMoreFiles()
    }

    // ---- row texts ----
    function sizeLabel(row) {
        if (!row || row.IsDir) return "\u2014"
        return Kinds.sizeLabel(row.Size, function (n) {
            return typeof mainApp !== "undefined" && mainApp ? mainApp.formatBytes(n) : Math.round(n) + " B"
        })
    }
    function subtitleOf(row) {
        if (!row) return ""
        if (!row.IsDir) return tr(Kinds.kindLabel(row))
        var n = folderCounts[row.FullPath]
        if (n === undefined) return tr("Folder")
        return n === 0 ? tr("Empty") : fill(tr(n === 1 ? "%1 file" : "%1 files"), n)
    }
    function thumbnailSource(row) {
        if (!row || row.IsDir) return ""
        if (Kinds.itemEncrypted(row)) return vaultThumbSource(row)
        var t = String(row.thumbnail || "")
        if (t === "" || t.indexOf("/images/icon/") >= 0 || t.indexOf("default-dist") >= 0) return ""
        if (row.thumbnail_local) return String(row.thumbnail_local)
        return t + (t.indexOf("?") >= 0 ? "&" : "?") + "crv_thumb=" + thumbnailReloadToken
    }
    // Encrypted pictures and videos get thumbnails made on this computer while the Vault is open;
    // the revision changes at every lock and unlock, so no old picture outlives its address.
    function vaultThumbSource(row) {
        if (trashMode || !vault || vault.thumbRev === undefined || vault.unlocked !== true) return ""
        var code = String(row.file_code || "")
        if (code === "") return ""
        var kind = Kinds.fileKind(row.Name)
        if (kind === "Image") {
            var types = vault.thumbTypes || []
            if (types.indexOf(Kinds.extension(row.Name)) < 0 || Number(row.Size || 0) > 5242880) return ""
        } else if (kind !== "Video") {
            return ""
        }
        return "image://vaultthumb/" + encodeURIComponent(code) + "?r=" + vault.thumbRev
    }
    function itemExpiryLeft(row) {
        expiryTick
        if (trashMode || !Kinds.itemIsPublic(row)) return 0
        return Math.max(0, Kinds.expirySecondsRaw(row, Date.now()))
    }
    function expiryText(seconds) {
        var w = Kinds.expiryWords(seconds)
        return w.arg === "" ? tr(w.text) : fill(tr(w.text), w.arg)
    }
    function refreshAnyExpiry() {
        var any = false
        for (var i = 0; i < fileRows.length && !any; ++i)
            any = Kinds.expirySecondsRaw(fileRows[i], Date.now()) >= 0
        anyExpiry = any
        planExpiryEnd()
    }
    function markPrivateLocal(row) {
        if (row.IsDir) {
            row.fld_public = 0
            row["public"] = 0
        } else {
            row["public"] = 1
            row.only_me = 1
            row.file_public = 0
        }
        row.link_expires_in = null
        row.link_expiry_t0 = 0
    }
    function expiryTickNow() {
        expiryTick += 1
        var ended = false, marked = false
        for (var i = 0; i < fileRows.length; ++i) {
            var r = fileRows[i]
            if (Kinds.expirySecondsRaw(r, Date.now()) !== 0) continue
            if (Kinds.itemIsPublic(r)) ended = true
            markPrivateLocal(r)
            touchRow(r)
            marked = true
        }
        if (marked) {
            folderSettingsRev += 1
            refreshAnyExpiry()
        } else {
            // A timer may fire a little early; it is set again for what is left.
            planExpiryEnd()
        }
        if (ended) quietAfterEnd.restart()
    }
    // The tick comes every 30 s; a link that ends sooner is also caught at its moment.
    function planExpiryEnd() {
        var soonest = -1, now = Date.now()
        for (var i = 0; i < fileRows.length; ++i) {
            var r = fileRows[i]
            if (!Kinds.itemIsPublic(r) || Kinds.expirySecondsRaw(r, now) < 0) continue
            var t0 = Number(r.link_expiry_t0) || 0, left = Number(r.link_expires_in)
            // Without the moment it was counted the time left does not run down.
            if (t0 === 0 && left > 0) continue
            var due = (t0 === 0 ? 0 : Math.max(0, t0 + left * 1000 - now)) + 20
            if (soonest < 0 || due < soonest) soonest = due
        }
        expiryEndTimer.stop()
        if (soonest >= 0 && soonest < 30000) {
            expiryEndTimer.interval = soonest
            expiryEndTimer.start()
        }
    }
    function countLine() {
        if (myFilesUploadActive) return tr("Uploading to this folder…")
        if (filesTotal > fileRows.length) return i18nTf("%1 of %2 items", fileRows.length, filesTotal)
        if (fileRows.length > 0) return itemsText(fileRows.length)
        return ""
    }
    function i18nTf(key, a, b) { return CorText.fill(tr(key), [a, b]) }
    function itemsText(n) { return n === 1 ? tr("1 item") : fill(tr("%1 items"), n) }

    // ---- selection ----
    function isSelected(row) { return !!row && selectedMap[selectionKey(row)] === true }
    function setSelected(row, on) {
        var map = Object.assign({}, selectedMap), key = selectionKey(row)
        if (on) map[key] = true
        else delete map[key]
        selectedMap = map
        selectedCount = Object.keys(map).length
    }
    function clearSelection() { selectedMap = {}; selectedCount = 0 }
    function selectedItems() { return shownRows.filter(function (r) { return selectedMap[selectionKey(r)] === true }) }
    function allVisibleSelected() { return shownRows.length > 0 && selectedItems().length === shownRows.length }
    function setAllVisibleSelected(on) {
        if (!on) { clearSelection(); return }
        var map = Object.assign({}, selectedMap)
        for (var i = 0; i < shownRows.length; ++i) map[selectionKey(shownRows[i])] = true
        selectedMap = map
        selectedCount = Object.keys(map).length
    }
    function selectRow(row) { if (selectedItem !== row) selectedItem = row }
    function hasKeyFocus(row) { return keyboardNav && viewFocused && !!row && selectedItem === row }
    function pointerClick(row, button, modifiers, x, y, anchor) {
        keyboardNav = false
        var view = gridMode ? gridView : listView
        view.forceActiveFocus()
        if (button === Qt.RightButton) {
            selectRow(row)
            if (!trashMode) openActionMenu(row, anchor, x, y)
            return
        }
        if (trashMode || (modifiers & (Qt.ControlModifier | Qt.MetaModifier))) {
            setSelected(row, !isSelected(row))
            return
        }
        selectRow(row)
    }
    function openItem(row) {
        if (trashMode) { setSelected(row, !isSelected(row)); return }
        if (row.IsDir) openFolder(row)
        else { selectRow(row); previewRow(row) }
    }
    function previewRow(row) {
        previewPane.openFor(row, itemPath(row), shownRows, cleanPath(currentPath) === "/" ? "My Files"
                                                                 : cleanPath(currentPath).split("/").pop())
    }
    function openVersions(row) { versionsDialog.openFor(row, itemPath(row)) }
    // File versions show only while the account offers them.
    readonly property bool versionsOffered: !!ftpEngine.versions && ftpEngine.versions.available === true
    function itemVersions(row) {
        return versionsOffered && !!row && !row.IsDir && !trashMode ? Math.max(0, Number(row.versions) || 0) : 0
    }
    function versionCount(row) { return itemVersions(row) }
    function itemVersionNo(row) { return Math.max(2, Number(row && row.version_no) || 0) }
    // The version pill of a row: "" when it has none.
    function versionPill(row) { return itemVersions(row) > 0 ? "v" + itemVersionNo(row) : "" }
    // 1 or 0 for a folder whose versions state is known, else -1 (no control).
    function folderVersionsState(row) {
        if (!versionsOffered || !row || !row.IsDir || trashMode) return -1
        var v = row.versions_enabled
        if (v === undefined || v === null || String(v) === "") return -1
        return Kinds.flagOn(v) ? 1 : 0
    }
    function setFolderVersions(row, on) {
        changeSettingNow(row, "versions", on)
        ftpEngine.versions.set_folder(String(row.fld_id || "0"), itemPath(row), on)
    }

    // Edit in place and the in-page text editor.
    readonly property var officeExtensions: ["doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt", "ods", "odp", "rtf"]
    readonly property var textExtensions: ["txt", "md", "log", "csv", "json", "xml", "html"]
    function extensionOf(row) {
        var name = String(row && row.Name || ""), dot = name.lastIndexOf(".")
        return dot > 0 ? name.slice(dot + 1).toLowerCase() : ""
    }
    function newFile(kind, name) {
        var clean = String(name).trim()
        actionStatus = fill(tr("Creating %1…"), clean + "." + kind)
        ftpEngine.create_new_file(currentPath, kind, clean)
    }
    // An encrypted file is never edited here: its plain text would replace it on the server.
    function canEdit(row) { return !!row && !row.IsDir && !Kinds.itemEncrypted(row) && !isEncryptedFile(row) }
    function canEditInApp(row) { return canEdit(row) && officeExtensions.indexOf(extensionOf(row)) >= 0 }
    function canEditText(row) { return canEdit(row) && textExtensions.indexOf(extensionOf(row)) >= 0 }
    function downloadLabel(row) { return tr(!!row && !row.IsDir && (Kinds.itemEncrypted(row) || isEncryptedFile(row)) ? "Save copy" : "Download") }
    // The details card's button that previews a file, named after what it does.
    function paneOpenLabel(row) {
        if (trashMode || !row || row.IsDir) return ""
        var kind = Kinds.fileKind(row.Name), locked = Kinds.itemEncrypted(row) || isEncryptedFile(row)
        if (kind === "Audio") return "Play"
        if (kind === "Video") return "Play video"
        if ((kind === "PDF" || kind === "Office") && !locked) return "Preview online"
        if (kind === "Text" || kind === "Image" || locked) return "Open"
        return ""
    }
    // "Folder settings": the folder becomes current and the panel opens.
    function showFolderSettings(row) {
        selectRow(row)
        if (!folderPanelOpen) setFolderPanelOpen(true)
    }
    function editRow(row) { ftpEngine.edit_file_locally(itemPath(row), String(row.file_code || ""), String(row.Name || "")) }
    function startTextEdit(row) {
        textEditPath = itemPath(row)
        textEditCode = String(row.file_code || "")
        textEditName = String(row.Name || "")
        ftpEngine.preview_text_file(textEditPath, textEditCode, textEditName)
    }
    function saveTextEdit(text) {
        actionStatus = fill(tr("Saving %1…"), textEditName)
        ftpEngine.save_text_file(textEditPath, textEditCode, textEditName, text)
    }

    // Keys of the focused list: moves, open, tick, select all, menu, Escape.
    readonly property var gridKeys: ({ [Qt.Key_Down]: "down", [Qt.Key_Up]: "up", [Qt.Key_Right]: "right",
                                       [Qt.Key_Left]: "left", [Qt.Key_PageDown]: "pagedown",
                                       [Qt.Key_PageUp]: "pageup", [Qt.Key_Home]: "home", [Qt.Key_End]: "end" })
    function handleViewKey(event) {
        var n = shownRows.length
        var at = selectedItem ? shownRows.indexOf(selectedItem) : -1
        var page_rows = Math.max(1, Math.floor(listView.height / 47) - 1)
        var to = -2
        if (gridMode && gridKeys[event.key] !== undefined) {
            event.accepted = true
            to = Kinds.gridMove(gridKeys[event.key], at, folderCount, n, gridView.folderColumns, gridView.columns,
                                Math.floor(gridView.height / gridView.cellHeight))
            if (to < 0) return
            selectedItem = shownRows[to]
            keyboardNav = true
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
        case Qt.Key_Enter: if (selectedItem) openItem(selectedItem); event.accepted = true; return
        case Qt.Key_Space: if (selectedItem) setSelected(selectedItem, !isSelected(selectedItem)); event.accepted = true; return
        case Qt.Key_Menu:
            if (selectedItem && !trashMode && at >= 0) {
                var item = !gridMode ? listView.itemAtIndex(at)
                                     : (at >= folderCount ? gridView.itemAtIndex(at - folderCount) : gridView.headerItem)
                if (item) openActionMenu(selectedItem, item, item.width - 220, gridMode && at < folderCount ? 24 : item.height)
            }
            event.accepted = true
            return
        case Qt.Key_Escape:
            if (selectedCount > 0) clearSelection()
            else selectedItem = null
            event.accepted = true
            return
        case Qt.Key_A:
            if (event.modifiers & (Qt.ControlModifier | Qt.MetaModifier)) { setAllVisibleSelected(true); event.accepted = true }
            return
        default:
            return
        }
        event.accepted = true
        if (n === 0 || to < 0) return
        selectedItem = shownRows[to]
        keyboardNav = true
        listView.positionViewAtIndex(to, ListView.Contain)
    }

    // Scrolls the grid just enough to show item `i`: a file tile, or a folder card of the header.
    function showInGrid(i) {
        if (i >= folderCount) {
            gridView.positionViewAtIndex(i - folderCount, GridView.Contain)
            return
        }
        if (!gridView.headerItem) return
        var top = gridView.headerItem.y + 24 + Math.floor(i / gridView.folderColumns) * 64
        if (top - 8 < gridView.contentY) gridView.contentY = top - 8
        else if (top + 56 + 8 > gridView.contentY + gridView.height) gridView.contentY = top + 64 - gridView.height
    }

    // ---- item menu and bulk bar ----
    function openActionMenu(row, anchor, x, y) {
        actionItem = row
        var p = anchor.mapToItem(page, x, y)
        itemMenu.x = Math.max(6, Math.min(page.width - itemMenu.width - 6, p.x))
        itemMenu.y = Math.max(6, Math.min(page.height - itemMenu.implicitHeight - 6, p.y))
        itemMenu.open()
    }
    function bulkDownload() {
        var rows = selectedItems()
        // A selection with a Vault folder comes down as decrypted copies, files and folders together.
        if (rows.some(isVaultFolder)) {
            var vaultRows = rows.filter(function (r) { return isVaultFolder(r) || isEncryptedFile(r) })
            rows.filter(function (r) { return vaultRows.indexOf(r) < 0 }).forEach(downloadRow)
            saveVaultCopies(vaultRows)
            clearSelection()
            return
        }
        var encrypted = []
        for (var i = 0; i < rows.length; ++i) {
            if (isEncryptedFile(rows[i]))
                encrypted.push(rows[i])
            else
                downloadRow(rows[i])
        }
        if (encrypted.length > 0) {
            pendingSaveCopyRows = JSON.stringify(encrypted)
            openSaveCopyPicker()
        }
        clearSelection()
    }
    function bulkDelete() {
        deleteRows(selectedItems())
        clearSelection()
    }
    // A delete the trash cannot take back: a trash row, or a file without a code (the service
    // removes those outright). Moves to the trash go at once; the rest are asked for in one dialog.
    function deleteIsFinal(row) { return trashMode || (!row.IsDir && String(row.file_code || "") === "") }
    function deleteRows(rows) {
        var forGood = []
        for (var i = 0; i < rows.length; ++i) {
            if (deleteIsFinal(rows[i])) forGood.push(rows[i])
            else deleteRow(rows[i])
        }
        confirmDeleteDialog.openFor(forGood)
    }
    function removeForGood(rows) {
        for (var i = 0; i < rows.length; ++i) {
            if (trashMode)
                ftpEngine.remove_remote_item_for_good(String(rows[i].FullPath || rows[i].Name), !!rows[i].IsDir,
                                                      String(rows[i].file_code || ""))
            else
                deleteRow(rows[i])
        }
    }
    function bulkRestore() {
        var rows = selectedItems()
        for (var i = 0; i < rows.length; ++i) restoreRow(rows[i])
        clearSelection()
        refreshFiles()
    }
    function bulkSharing(makePublic) {
        var rows = selectedItems()
        for (var i = 0; i < rows.length; ++i) {
            ftpEngine.set_public_state(itemPath(rows[i]), !!rows[i].IsDir, makePublic)
            clearExpiryLocal(rows[i])
        }
        clearSelection()
    }
    function beginBulkPaste(mode) {
        var rows = selectedItems()
        if (rows.length === 0) return
        if (mode === "Copy" && rows.some(Kinds.itemEncrypted)) {
            actionStatus = "Copy blocked: Vault items cannot be copied."
            sayLine("error", tr(actionStatus))
            return
        }
        clipboardRows = rows
        clipboardMode = mode
        actionStatus = mode + " selected. Navigate to a destination folder and click Paste Here."
    }

    // ---- sharing settings ----
    function rowByPath(path) {
        var want = cleanPath(path)
        for (var i = 0; i < fileRows.length; ++i)
            if (itemPath(fileRows[i]) === want) return fileRows[i]
        return null
    }
    function noteRowChanged(row) {
        folderSettingsRev += 1
        touchRow(row)
    }
    function changeSettingNow(row, key, value) {
        var id = itemPath(row) + "|" + key, map = Object.assign({}, pendingSetting)
        map[id] = (map[id] || []).concat([Kinds.settingNow(row, key)])
        pendingSetting = map
        Kinds.applySettingValue(row, key, value)
        if (key === "sharedLink" || key === "uploadLink") clearExpiryLocal(row)
        noteRowChanged(row)
    }
    function settingResult(path, key, ok, message, value) {
        var row = rowByPath(path), id = cleanPath(path) + "|" + key
        var map = Object.assign({}, pendingSetting), list = (map[id] || []).slice()
        var earlier = list.length > 0 ? list.shift() : undefined
        if (list.length > 0) map[id] = list
        else delete map[id]
        if (!ok) {
            if (list.length > 0) list[0] = earlier
            else if (row && earlier !== undefined) {
                Kinds.applySettingValue(row, key, earlier)
                noteRowChanged(row)
            }
            pendingSetting = map
            sayLine("error", tr(message))
            if (key === "sharedLink" || key === "uploadLink") quietReread()
            return
        }
        pendingSetting = map
        if (key === "sharedLink" && String(value) === "1" && row) {
            lastShareItem = row
            offerExpiry(row, tr("Sharing is on."))
        }
        if (key === "versions") {
            if (row && list.length === 0) {
                row.versions_enabled = String(value) === "1" ? 1 : 0
                noteRowChanged(row)
            }
            say("info", "", String(value) === "1" ? "File versions are on for this folder"
                                                  : "File versions are off for this folder", "")
        }
        if (key === "color" && row && list.length === 0) {
            row.fld_color = String(value || "")
            noteRowChanged(row)
        }
    }
    function setSharing(row, on) {
        changeSettingNow(row, "sharedLink", on)
        var fs = ftpEngine.folderSettings
        if (!fs) return
        if (row.IsDir) fs.set_folder_links(itemPath(row), on, Kinds.itemUploadLink(row), "sharedLink")
        else fs.set_file_sharing(itemPath(row), String(row.file_code || ""), on)
    }
    function setPassword(row, password) {
        changeSettingNow(row, "password", String(password) !== "")
        if (ftpEngine.folderSettings) ftpEngine.folderSettings.set_password(itemPath(row), !!row.IsDir, String(password))
    }
    // A folder's sharing or upload link from the side pane: the server writes both, so both are sent.
    function applyFolderSetting(row, key, value) {
        if (!row) return
        if (key === "color") {
            changeSettingNow(row, "color", String(value || ""))
            if (ftpEngine.folderSettings)
                ftpEngine.folderSettings.set_color(String(row.fld_id || "0"), itemPath(row), String(value || ""))
            return
        }
        var shared = key === "sharedLink" ? value : Kinds.itemIsPublic(row)
        var upload = key === "uploadLink" ? value : Kinds.itemUploadLink(row)
        changeSettingNow(row, key, value)
        if (ftpEngine.folderSettings) ftpEngine.folderSettings.set_folder_links(itemPath(row), shared, upload, key)
    }
    function clearExpiryLocal(row) {
        if (!row || Kinds.expirySecondsRaw(row, Date.now()) < 0) return
        row.link_expires_in = null
        row.link_expiry_t0 = 0
        touchRow(row)
        refreshAnyExpiry()
    }
    function openExpiry(row) {
        if (trashMode) return
        var left = itemExpiryLeft(row)
        expiryDialog.openFor(row, false, left > 0 ? left : -1)
    }
    function openShareLimited(row) { expiryDialog.openFor(row, true, -1) }
    function sendExpiry(item, mode, value, share) {
        var le = ftpEngine.linkExpiry
        if (!le || typeof le.request !== "function") return
        var link = item.IsDir ? (item.fld_token ? (typeof mainApp !== "undefined" ? mainApp.siteRoot : "") + "/f/" + item.fld_token : "")
                              : String(item.link || "")
        le.request(JSON.stringify({ "kind": item.IsDir ? "folder" : "file", "path": itemPath(item),
                                    "id": item.IsDir ? String(item.fld_id || "0") : String(item.file_code || ""),
                                    "mode": mode, "value": value, "share": share, "purpose": share ? "share" : "set",
                                    "vault": Kinds.itemEncrypted(item) || inVault, "link": link }))
    }
    function expiryDone(path, purpose, ok, message, resultJson) {
        if (!ok) { sayLine("error", tr(message)); return }
        var r
        try { r = JSON.parse(resultJson) } catch (e) { r = {} }
        var row = rowByPath(path)
        if (row && r) {
            row.link_expires_in = r.left === undefined || r.left === null ? null : r.left
            row.link_expiry_t0 = row.link_expires_in === null ? 0 : Date.now()
            if (row.IsDir) {
                row.fld_public = r.shared ? 1 : 0
                row["public"] = r.shared ? 1 : 0
                if (r.fld_token) row.fld_token = r.fld_token
            } else {
                row["public"] = r.shared ? 0 : 1
                row.only_me = r.shared ? 0 : 1
            }
            noteRowChanged(row)
            refreshAnyExpiry()
        }
        var words = r && r.left !== undefined && r.left !== null ? expiryText(Number(r.left)) : ""
        if (purpose === "share")
            sayLine("info", fill(tr(r && r.copied ? "Shared. Link copied. %1" : "Shared. %1. Use Copy link."), words))
        else if (message)
            sayLine("info", tr(message))
    }

    // ---- messages ----
    function tr(key) { return typeof i18n !== "undefined" && i18n ? i18n.t(key) : String(key) }
    function sayText(title, text, arg) {
        var body = arg !== undefined && arg !== null && String(arg) !== "" ? fill(tr(text), arg) : tr(text)
        return title ? tr(title) + ". " + body : body
    }
    function say(level, title, text, arg) { sayLine(level, sayText(title, text, arg)) }
    function sayLine(level, line) {
        actionStatus = String(line)
        toast.showLine(level, line)
    }
    function sayAction(level, line, actionText, fn) {
        actionStatus = String(line)
        toast.showAction(level, line, actionText, fn)
    }
    function sayCopied(message) { offerExpiry(lastShareItem, tr(message)) }
    function onActionFinished(action, success, message) {
        // The Advanced and Mount pages answer their own saves.
        if (["Exclude patterns", "Mount options", "Custom command", "Advanced settings", "Support log"]
                .indexOf(action) >= 0)
            return
        var alone = ["Preview", "Save", "Edit", "Create file"].indexOf(action) >= 0
        actionStatus = alone ? String(message) : action + ": " + message
        if (success && ["Create folder", "Delete", "Rename", "Move", "Copy", "Encrypt", "Decrypt",
                        "Restore", "Delete for good"].indexOf(action) >= 0)
            refreshFiles()
        if (!success && action !== "Preview")
            sayLine("error", tr(message))
        else if (success && (action === "Copy Share Link" || action === "Copy Link"))
            sayCopied(message)
    }

    // ---- sign-in and first show ----
    // Everything of the last account goes: rows, ticks, search, paths and waiting commands.
    function forgetAccount() {
        firstShowDone = false
        firstShowTimer.stop()
        quietGuard.stop()
        trashMode = false
        currentPath = "/"
        searchText = ""
        searchField.text = ""
        activeListRequestKey = ""
        quietListPath = ""
        selectedItem = null
        selectedMap = {}
        selectedCount = 0
        clipboardRows = []
        clipboardMode = ""
        pendingRenameItem = null
        clearRows()
        listReady = false
        listUnreadable = false
        filesLoadingMore = false
        filesHasMore = false
        filesPage = 1
        filesTotal = 0
        actionStatus = ""
        myFilesUploadActive = false
        myFilesUploadPending = 0
        uploadProgress = 0
        inVault = false
        toast.hide()
    }
    function noteShown() {
        if (!visible || !connected)
            return
        var versions = ftpEngine.versions
        if (versions && typeof versions.ensure_checked === "function")
            versions.ensure_checked()
        if (!firstShowDone) {
            firstShowDone = true
            firstShowTimer.restart()
        }
    }
    onVisibleChanged: {
        syncVaultHold()
        noteShown()
    }
    onConnectedChanged: {
        if (!connected)
            forgetAccount()
        else
            noteShown()
    }

    // ---- commands ----
    function uploadItems(urls) {
        var list = []
        for (var i = 0; i < urls.length; ++i) list.push(urls[i])
        if (list.length === 0) return
        myFilesUploadActive = true
        myFilesUploadPending = list.length
        if (typeof status !== "undefined" && status) status.uploadInProgress = true
        ftpEngine.upload_to_path(list, currentPath)
    }
    // Pickers go through the window, which first checks that their parts can load.
    function openPicker(dialog) {
        if (typeof mainApp !== "undefined" && mainApp && typeof mainApp.openPicker === "function")
            return mainApp.openPicker(dialog)
        dialog.open()
        return true
    }
    function openUploadPicker() { openPicker(uploadDialog) }
    function openUploadFolderPicker() { openPicker(uploadFolderDialog) }
    // Saves decrypted copies of the rows in pendingSaveCopyRows.
    function openSaveCopyPicker() { openPicker(saveCopyFolderDialog) }
    function openNewFolder() { newFolderDialog.openWith("", false) }
    // New documents open named, with the name selected.
    function createFile(kind) {
        pendingNewFileKind = kind
        var names = { "docx": "Untitled document", "xlsx": "Untitled spreadsheet", "pptx": "Untitled presentation" }
        newFileDialog.openWith(names[kind] || "Untitled", true)
    }
    function newFileTitle(kind) {
        var titles = { "docx": "New document", "xlsx": "New spreadsheet", "pptx": "New presentation",
                       "txt": "New text file", "md": "New Markdown file" }
        return tr(titles[kind] || "New file")
    }
    function openPassword(row) {
        pendingPasswordItem = row
        passwordDialog.openWith("", false)
    }
    // Dropped files or folders, or the lines of a dropped text, are uploaded here.
    function dropItems(urls, text) {
        if (trashMode || myFilesUploadActive) return false
        var items = []
        for (var i = 0; urls && i < urls.length; ++i) items.push(String(urls[i]))
        if (items.length === 0 && text)
            items = String(text).split(/\r?\n/).map(function (l) { return l.trim() }).filter(function (l) { return l !== "" })
        uploadItems(items)
        return items.length > 0
    }
    function dropLabel() { return currentPath === "/" ? tr("My Files") : currentPath.substring(currentPath.lastIndexOf("/") + 1) }
    function openRename(row) {
        pendingRenameItem = row
        renameDialog.openWith(row ? String(row.Name || "") : "", true)
    }
    function deleteRow(row) { ftpEngine.delete_remote_item(itemPath(row), !!row.IsDir, String(row.file_code || "")) }
    // An encrypted file is saved as a decrypted copy into a folder the person picks.
    function isEncryptedFile(row) { return !!row && !row.IsDir && vaultCall("is_encrypted_code", String(row.file_code || "")) === true }
    property string pendingSaveCopyRows: ""
    function downloadRow(row) {
        if (isVaultFolder(row)) {
            saveVaultCopies([row])
            return
        }
        if (isEncryptedFile(row)) {
            pendingSaveCopyRows = JSON.stringify([row])
            openSaveCopyPicker()
            return
        }
        ftpEngine.download_remote_path(itemPath(row), String(row.Name || ""), !!row.IsDir)
    }
    // ---- Vault folders ----
    function isVaultFolder(row) { return !!row && !!row.IsDir && (Kinds.itemEncrypted(row) || inVault) }
    function canEncryptFolder(row) { return !trashMode && !!row && !!row.IsDir && !inVault && !Kinds.itemEncrypted(row) }
    function openNewVault() { newVaultDialog.openIn(currentPath) }
    // The listing gives no file count, so the dialog says what happens to files already there.
    function openEncryptFolder(row) { encryptFolderDialog.openFor(row, itemPath(row), true) }
    property string pendingVaultRows: ""
    function saveVaultCopies(rows) {
        pendingVaultRows = JSON.stringify(rows)
        ensureUnlocked(function () { page.openPicker(vaultCopyFolderDialog) })
    }
    function restoreRow(row) { ftpEngine.restore_remote_path(String(row.FullPath || row.Name), !!row.IsDir) }
    function folderShareLink(row) {
        var root = typeof mainApp !== "undefined" && mainApp ? mainApp.siteRoot : ""
        return row && row.fld_token ? root + "/f/" + row.fld_token : ""
    }
    // An item already shared with a link only copies it (sharing again would drop its end date);
    // anything else is shared first and shown shared at once.
    function copyLink(row) {
        lastShareItem = row
        // A Vault item's link carries its keys; the Vault makes it, never the plain share.
        if (row.IsDir ? isVaultFolder(row) : (Kinds.itemEncrypted(row) || isEncryptedFile(row))) {
            copyVaultLink(row)
            return
        }
        var le = ftpEngine.linkExpiry
        var shared = Kinds.itemIsPublic(row)
        var link = row.IsDir ? folderShareLink(row) : String(row.link || "")
        if (shared && link !== "" && le && typeof le.copy_link === "function") {
            le.copy_link(link)
            return
        }
        ftpEngine.share_and_copy_link(itemPath(row), !!row.IsDir, link, row.IsDir ? "" : String(row.file_code || ""),
                                      row.IsDir ? String(row.fld_token || "") : "")
        Kinds.applySettingValue(row, "sharedLink", true)
        noteRowChanged(row)
    }
    function copyVaultLink(row) {
        if (!Kinds.itemIsPublic(row)) {
            if (row.IsDir) say("error", "Private folder", "This folder is private. Share it first, then copy the link.", "")
            else say("error", "Private file", "This file is set to \"Only me\". Share it first, then copy the link.", "")
            return
        }
        var json = JSON.stringify(row)
        ensureUnlocked(function () { page.vaultCall("copy_share_link", json) })
    }
    // A shared item without an end date is offered one along with the message.
    function offerExpiry(row, line) {
        if (row && !trashMode && Kinds.itemIsPublic(row) && Kinds.expirySecondsRaw(row, Date.now()) < 0)
            sayAction("info", line, tr("Set expiry"), function () { openExpiry(row) })
        else
            sayLine("info", line)
    }
    function startPaste(mode, row) {
        clipboardRows = [row]
        clipboardMode = mode
        actionStatus = mode + " selected. Navigate to a destination folder and click Paste Here."
    }
    function pasteHere() {
        if (clipboardRows.length === 0) return
        sendPaste(clipboardRows, clipboardMode, currentPath)
        clipboardRows = []
        clipboardMode = ""
    }
    function sendPaste(rows, mode, destination) {
        actionStatus = mode + " started..."
        for (var i = 0; i < rows.length; ++i) {
            var r = rows[i]
            ftpEngine.paste_remote_path(itemPath(r), destination, String(r.Name || ""), mode, !!r.IsDir,
                                        String(r.file_code || ""), Number(r.fld_id) || 0)
        }
    }

    // ---- moving rows onto a folder by dragging ----
    property var draggedRows: []
    property var dragFromRow: null
    // A ticked row carries every ticked row; any other row goes alone.
    function dragRowsFor(row) { return isSelected(row) ? selectedItems() : [row] }
    // Never into the trash, into a file, into a dragged folder or a folder inside it.
    function canDropOn(folder, rows) {
        if (trashMode || !folder || !folder.IsDir || !rows || rows.length === 0) return false
        var target = itemPath(folder)
        for (var i = 0; i < rows.length; ++i) {
            var p = itemPath(rows[i])
            if (p === target || target.indexOf(p + "/") === 0) return false
        }
        return true
    }
    function moveRowsInto(rows, folder) {
        if (!canDropOn(folder, rows)) return false
        sendPaste(rows, "Move", itemPath(folder))
        clearSelection()
        return true
    }
    function armDrag(row, item, x, y) {
        if (trashMode) return
        dragFromRow = row
        var p = item.mapToItem(page, x, y)
        rowDragProxy.x = p.x - 14
        rowDragProxy.y = p.y - 16
    }
    function dragMoved(active) { if (active && dragFromRow) draggedRows = dragRowsFor(dragFromRow) }
    function endDrag() {
        if (draggedRows.length > 0) rowDragProxy.Drag.drop()
        draggedRows = []
        dragFromRow = null
    }
    function dropOnFolder(folder) { return moveRowsInto(draggedRows, folder) }

    Component.onCompleted: {
        gridMode = ftpEngine.get_setting("files_view", "list") === "grid"
        folderPanelOpen = ftpEngine.get_setting("files_folder_panel", "1") !== "0"
        if (connected)
            refreshFiles()
    }

    Shortcut {
        sequence: StandardKey.Refresh
        enabled: page.visible && page.connected && !page.filesLoadingMore
        onActivated: page.refreshFiles()
    }

    Shortcut {
        sequence: StandardKey.Find
        enabled: page.visible
        onActivated: searchField.forceActiveFocus()
    }

    Timer { id: quietGuard; interval: 20000; repeat: false; onTriggered: page.quietListPath = "" }
    Timer { id: quietAfterEnd; interval: 1500; repeat: false; onTriggered: page.quietReread() }
    Timer { id: expiryEndTimer; repeat: false; onTriggered: page.expiryTickNow() }

    // Back in front after a while: end dates repaint and sharing state is read again quietly.
    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Qt.application.state !== Qt.ApplicationActive || !page.visible || !page.connected) return
            page.expiryTickNow()
            if (Date.now() - page.lastListedAt > 30000) page.quietReread()
        }
    }

    // The Vault controller's view of the folder on screen.
    function syncVaultHold() { vaultCall("set_folder_open", visible && inVault && !trashMode) }
    onInVaultChanged: syncVaultHold()
    Connections {
        target: ftpEngine.vault
        ignoreUnknownSignals: true
        function onFolderVaultState(path, flag) {
            if (!page.trashMode && page.cleanPath(path) === page.currentPath) page.inVault = flag === true
        }
        function onLocked() {
            // Nothing decrypted stays on screen once the Vault locks.
            if (previewPane.opened && page.isEncryptedFile(previewPane.row))
                previewPane.close()
            if (!page.inVault) return
            page.clearSelection()
            page.selectedItem = null
        }
        function onFolderVaultChanged(path) { page.refreshFiles() }
        function onNotice(level, title, text, arg) {
            if (level !== "error" && text === "Link copied") page.sayCopied(text)
            else page.say(level, title, text, arg)
        }
        function onUploadsFinished(path) { if (page.cleanPath(path) === page.currentPath) vaultUploadTimer.restart() }
    }
    Timer {
        id: vaultUploadTimer
        interval: 6000
        repeat: false
        onTriggered: if (!page.filesLoadingMore && page.selectedCount === 0 && !page.trashMode && !page.myFilesUploadActive)
                         page.refreshFiles()
    }
    // The first show after sign-in lists the folder unless something already did; after
    // this turn, so a navigation asked for together with the show comes first.
    Timer {
        id: firstShowTimer
        interval: 0
        repeat: false
        onTriggered: if (page.connected && !page.filesLoadingMore && page.fileRows.length === 0) page.refreshFiles()
    }

    Connections {
        target: ftpEngine
        function onQmlRemoteFilesPageReadyForPath(remotePath, filesJson, hasMore, pageNo, perPage, total) {
            if (page.quietListPath !== "" && pageNo <= 1 && page.cleanPath(remotePath) === page.quietListPath) {
                page.quietListPath = ""
                quietGuard.stop()
                page.mergeQuiet(filesJson)
                return
            }
            if (page.activeListRequestKey === "") return
            var key = remotePath === "__trash__" ? "__trash__" : page.cleanPath(remotePath)
            if (key !== page.activeListRequestKey) return
            page.applyFilesPage(filesJson, hasMore, pageNo, perPage, total)
        }
        function onQmlRemoteFilesPageReady(filesJson, hasMore, pageNo, perPage, total) {
            if (page.activeListRequestKey === "" && page.quietListPath === "")
                page.applyFilesPage(filesJson, hasMore, pageNo, perPage, total)
        }
        function onQmlRemoteFilesReady(filesJson) {
            if (page.activeListRequestKey === "" && page.quietListPath === "")
                page.applyWholeList(filesJson)
        }
        function onQmlFolderCountsReady(countsJson) {
            var counts
            try { counts = JSON.parse(countsJson) } catch (e) { return }
            var merged = Object.assign({}, page.folderCounts)
            for (var k in counts) merged[k] = counts[k]
            page.folderCounts = merged
        }
        function onQmlThumbnailCached(fullPath, thumbnailUrl) {
            var i = page.shownAt(fullPath)
            if (i < 0 || !page.shownRows[i] || page.shownRows[i].FullPath !== fullPath) return
            page.shownRows[i].thumbnail_local = thumbnailUrl
            page.touchRow(page.shownRows[i])
        }
        function onQmlUploadProgress(progress) {
            if (!page.myFilesUploadActive) return
            page.uploadProgress = progress
            if (typeof status !== "undefined" && status) status.uploadInProgress = true
        }
        function onQmlUserNotifyFileUploadingDone() {
            if (!page.myFilesUploadActive) return
            page.myFilesUploadPending -= 1
            if (page.myFilesUploadPending <= 0) {
                page.myFilesUploadActive = false
                page.uploadProgress = 0
                if (typeof status !== "undefined" && status) status.uploadInProgress = false
                page.refreshFiles()
            }
        }
        function onQmlFileActionFinished(action, success, message) {
            if (action === "Save" && success && textEditDialog.opened) textEditDialog.close()
            if (action === "Preview" && !success) page.textEditPath = ""
            page.onActionFinished(action, success, message)
        }
        function onQmlFileCreated(folderPath, name) { page.actionStatus = "Created " + name }
        function onQmlTextPreviewReady(remotePath, name, text, truncated) {
            if (page.textEditPath === "" || page.cleanPath(remotePath) !== page.cleanPath(page.textEditPath)) return
            if (truncated) {
                page.sayLine("error", page.tr("This file is too large to edit here."))
                page.textEditPath = ""
                return
            }
            textEditArea.text = text
            textEditDialog.open()
        }
    }

    CorPreviewPane {
        id: previewPane
        parent: Overlay.overlay
        x: Math.round((parent.width - width) / 2)
        y: Math.round((parent.height - height) / 2)
        width: Math.min(parent.width - 80, 980)
        height: Math.min(parent.height - 60, 760)
    }

    CorVersionsDialog {
        id: versionsDialog
        onChanged: page.refreshFiles()
        onHistoryLoaded: function (row, olderCount, currentNumber) {
            if (!row) return
            row.versions = olderCount
            row.version_no = currentNumber
            page.touchRow(row)
        }
        onVaultUnlockNeeded: function (token) { page.resumeVersionDownload(token) }
    }

    Dialog {
        id: textEditDialog
        objectName: "textEditDialog"
        title: page.textEditName
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(page.width - 40, 720)
        height: Math.min(page.height - 40, 520)
        ScrollView {
            anchors.fill: parent
            TextArea { id: textEditArea; wrapMode: TextEdit.Wrap; font.family: "monospace" }
        }
        footer: DialogButtonBox {
            Button { text: page.tr("Save"); DialogButtonBox.buttonRole: DialogButtonBox.ApplyRole
                     onClicked: page.saveTextEdit(textEditArea.text) }
            Button { text: page.tr("Cancel"); DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                     onClicked: { textEditDialog.close(); page.textEditPath = "" } }
        }
    }

    FileDialog {
        id: uploadDialog
        objectName: "uploadFilesPicker"
        title: page.tr("Upload files")
        fileMode: FileDialog.OpenFiles
        onAccepted: page.uploadItems(selectedFiles)
    }

    FolderDialog {
        id: saveCopyFolderDialog
        objectName: "saveCopyFolderPicker"
        title: page.tr("Download")
        onAccepted: {
            var v = ftpEngine.vault
            if (v && typeof v.save_copies === "function")
                v.save_copies(page.pendingSaveCopyRows, selectedFolder)
            page.pendingSaveCopyRows = ""
        }
    }

    FolderDialog {
        id: vaultCopyFolderDialog
        objectName: "vaultCopyFolderPicker"
        title: page.tr("Save copy")
        onAccepted: {
            ftpEngine.vault.download_items(page.pendingVaultRows, selectedFolder)
            page.pendingVaultRows = ""
        }
    }

    CorVaultProgressDialog { id: vaultProgressDialog }
    CorNewVaultDialog { id: newVaultDialog }
    CorEncryptFolderDialog { id: encryptFolderDialog }

    FolderDialog {
        id: uploadFolderDialog
        objectName: "uploadFolderPicker"
        title: page.tr("Upload folder")
        onAccepted: page.uploadItems([selectedFolder])
    }

    CorNameDialog {
        id: newFolderDialog
        objectName: "newFolderDialog"
        iconName: "folder"
        titleText: page.tr("New Folder")
        subtitleText: page.currentPath === "/" ? page.tr("Create in Root") : "Create in " + page.currentPath
        hintText: page.tr("Choose a clear name for the folder.")
        placeholder: page.tr("Folder name")
        acceptText: page.tr("Create")
        onSubmitted: function (name) { ftpEngine.create_remote_folder(page.joinPath(page.currentPath, name.trim())) }
    }

    CorNameDialog {
        id: renameDialog
        objectName: "renameDialog"
        readonly property bool forFolder: !!(page.pendingRenameItem && page.pendingRenameItem.IsDir)
        iconName: forFolder ? "folder" : "edit"
        titleText: page.tr("Rename")
        subtitleText: CorText.shownName(page.pendingRenameItem ? page.pendingRenameItem.Name : "")
        hintText: forFolder ? page.tr("Enter a new name for the folder.") : page.tr("Enter a new name for the file.")
        placeholder: page.tr("New name")
        acceptText: page.tr("Rename")
        onSubmitted: function (name) {
            var row = page.pendingRenameItem
            page.pendingRenameItem = null
            if (row)
                ftpEngine.rename_remote_item(page.itemPath(row), name, !!row.IsDir, String(row.file_code || ""),
                                             Number(row.fld_id) || 0)
        }
        onRejected: page.pendingRenameItem = null
    }

    CorNameDialog {
        id: newFileDialog
        objectName: "newFileDialog"
        cardWidth: 400
        iconName: "doc"
        titleText: page.newFileTitle(page.pendingNewFileKind)
        subtitleText: page.fill(page.tr("Created in %1"), page.currentPath === "/" ? page.tr("My Files") : page.currentPath)
                      + (["docx", "xlsx", "pptx"].indexOf(page.pendingNewFileKind) >= 0
                         ? ". It opens in your desktop app straight away." : "")
        placeholder: page.tr("Name")
        suffix: "." + page.pendingNewFileKind
        acceptText: page.tr("Create")
        onSubmitted: function (name) { page.newFile(page.pendingNewFileKind, name) }
    }

    CorNameDialog {
        id: passwordDialog
        objectName: "passwordDialog"
        secret: true
        iconName: "lock"
        titleText: page.tr("Set Link Password")
        subtitleText: CorText.shownName(page.pendingPasswordItem ? page.pendingPasswordItem.Name : "")
        hintText: page.tr("Leave blank to remove the link password.")
        placeholder: page.tr("Password")
        acceptText: page.tr("Save")
        removeText: page.folderSettingsRev >= 0 && Kinds.itemHasPassword(page.pendingPasswordItem) ? page.tr("Remove password") : ""
        onSubmitted: function (password) {
            var row = page.pendingPasswordItem
            page.pendingPasswordItem = null
            if (row) page.setPassword(row, password)
        }
        onRemoveRequested: {
            var row = page.pendingPasswordItem
            page.pendingPasswordItem = null
            if (row) page.setPassword(row, "")
        }
        onRejected: page.pendingPasswordItem = null
    }

    DropArea {
        id: dropArea
        objectName: "dropArea"
        anchors.fill: parent
        enabled: !page.trashMode && !page.myFilesUploadActive
        keys: ["text/uri-list", "text/plain"]
        onDropped: function (drop) {
            if (page.dropItems(drop.hasUrls ? drop.urls : [], drop.hasText ? drop.text : ""))
                drop.acceptProposedAction()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 8

        // Title, count and commands.
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 54
            spacing: 8
            ColumnLayout {
                spacing: 2
                RowLayout {
                    spacing: 10
                    Text {
                        objectName: "filesTitle"
                        Layout.maximumWidth: 260
                        text: page.trashMode ? page.tr("Trash") : page.tr("My Files")
                        font.family: theme.fontDisplay
                        font.pixelSize: 19
                        font.weight: Font.DemiBold
                        color: theme.text
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "filesCount"
                        text: page.countLine()
                        font.pixelSize: 12
                        color: page.myFilesUploadActive ? theme.accent : theme.muted
                    }
                }
                Text {
                    visible: page.trashMode
                    text: page.tr("Removed files and folders show up here.")
                    font.pixelSize: 12
                    color: theme.muted
                }
                RowLayout {
                    visible: !page.trashMode
                    spacing: 2
                    Repeater {
                        model: page.crumbModel()
                        delegate: RowLayout {
                            required property var modelData
                            required property int index
                            spacing: 2
                            CorIcon {
                                visible: index > 0
                                name: "chevron-right"
                                size: 12
                                color: theme.muted
                            }
                            CorButton {
                                id: crumbButton
                                objectName: modelData.kind === "more" ? "crumbMore" : ""
                                variant: "ghost"
                                compact: true
                                iconName: modelData.kind === "home" ? "home" : ""
                                text: modelData.kind === "home" ? "" : modelData.name
                                Layout.maximumWidth: 190
                                enabled: !modelData.last
                                onClicked: modelData.kind === "more" ? hiddenCrumbs.open() : page.navigate(modelData.path)
                                // The folders that "…" stands for.
                                Menu {
                                    id: hiddenCrumbs
                                    objectName: modelData.kind === "more" ? "hiddenCrumbs" : ""
                                    y: crumbButton.height + 4
                                    font.pixelSize: 13
                                    topPadding: 5
                                    bottomPadding: 5
                                    background: Rectangle {
                                        implicitWidth: 200
                                        radius: 10
                                        color: theme.surface
                                        border.width: 1
                                        border.color: theme.border
                                    }
                                    Instantiator {
                                        model: modelData.kind === "more" ? modelData.hidden : []
                                        delegate: MenuItem {
                                            required property var modelData
                                            text: modelData.name
                                            onTriggered: page.navigate(modelData.path)
                                        }
                                        onObjectAdded: function (index, object) { hiddenCrumbs.insertItem(index, object) }
                                        onObjectRemoved: function (index, object) { hiddenCrumbs.removeItem(object) }
                                    }
                                }
                            }
                        }
                    }
                }
            }
            Item { Layout.fillWidth: true }
            CorTextInput {
                id: searchField
                objectName: "searchField"
                Layout.preferredWidth: page.width < 900 ? 168 : (page.width < 1180 ? 208 : 248)
                placeholderText: page.tr("Search")
                // The magnifier sits at the start and the clear button at the end, in either direction.
                readonly property int startPad: 32
                readonly property int endPad: text !== "" ? 30 : 12
                leftPadding: page.LayoutMirroring.enabled ? endPad : startPad
                rightPadding: page.LayoutMirroring.enabled ? startPad : endPad
                onTextChanged: { page.searchText = text; page.syncModel() }
                Keys.onEscapePressed: { text = ""; listView.forceActiveFocus() }
                CorIcon {
                    anchors.left: parent.left
                    anchors.leftMargin: 11
                    anchors.verticalCenter: parent.verticalCenter
                    name: "search"
                    size: 14
                    color: theme.muted
                }
                CorIcon {
                    objectName: "searchClear"
                    visible: searchField.text !== ""
                    anchors.right: parent.right
                    anchors.rightMargin: 9
                    anchors.verticalCenter: parent.verticalCenter
                    name: "close"
                    size: 13
                    color: theme.muted
                    MouseArea {
                        anchors.fill: parent
                        anchors.margins: -5
                        cursorShape: Qt.ArrowCursor
                        onClicked: { searchField.text = ""; searchField.forceActiveFocus() }
                    }
                }
            }
            Rectangle {
                objectName: "viewSwitch"
                visible: !page.trashMode
                Layout.preferredWidth: 76
                Layout.preferredHeight: 36
                radius: theme.radius
                color: theme.surface
                border.width: 1
                border.color: theme.border
                Row {
                    anchors.fill: parent
                    anchors.margins: 3
                    Repeater {
                        model: [["list", false], ["grid", true]]
                        delegate: Rectangle {
                            required property var modelData
                            objectName: "viewSwitch_" + modelData[0]
                            width: 35
                            height: 30
                            radius: theme.radius - 3
                            color: page.gridMode === modelData[1] ? theme.accentSoft : "transparent"
                            activeFocusOnTab: true
                            Keys.onReturnPressed: page.setGridMode(modelData[1])
                            Keys.onSpacePressed: page.setGridMode(modelData[1])
                            CorIcon {
                                anchors.centerIn: parent
                                name: modelData[0]
                                size: 16
                                color: page.gridMode === modelData[1] ? theme.accent : theme.muted
                            }
                            MouseArea { anchors.fill: parent; onClicked: page.setGridMode(parent.modelData[1]) }
                        }
                    }
                }
            }
            CorButton {
                objectName: "trashButton"
                iconName: page.trashMode ? "folder" : "trash"
                text: page.trashMode ? page.tr("Back to files") : ""
                ToolTip.visible: !page.trashMode && hovered
                ToolTip.text: page.tr("Trash")
                onClicked: page.trashMode ? page.navigate("/") : page.openTrash()
            }
            CorButton {
                objectName: "pasteHereButton"
                visible: !page.trashMode && page.clipboardRows.length > 0
                text: page.tr("Paste here")
                onClicked: page.pasteHere()
            }
            CorButton {
                id: newButton
                objectName: "newButton"
                visible: !page.trashMode
                iconName: "plus"
                text: page.tr("New")
                onClicked: newMenu.open()
                Menu {
                    id: newMenu
                    objectName: "newMenu"
                    y: newButton.height + 4
                    x: newButton.width - width
                    width: 232
                    MenuItem { objectName: "newFolderEntry"; text: page.tr("Folder"); onTriggered: page.openNewFolder() }
                    MenuItem { objectName: "newVaultEntry"; visible: !page.inVault; height: visible ? implicitHeight : 0
                               text: page.tr("New Vault"); onTriggered: page.openNewVault() }
                    MenuSeparator { visible: !page.inVault }
                    // A menu reads "&" as a shortcut mark: doubled, it is drawn.
                    MenuItem { objectName: "newCreateHeading"; enabled: false; visible: !page.inVault
                               height: visible ? implicitHeight : 0
                               text: String(page.tr("CREATE & EDIT")).replace(/&/g, "&&") }
                    MenuItem { visible: !page.inVault; height: visible ? implicitHeight : 0
                               text: page.tr("Document (.docx)"); onTriggered: page.createFile("docx") }
                    MenuItem { visible: !page.inVault; height: visible ? implicitHeight : 0
                               text: page.tr("Spreadsheet (.xlsx)"); onTriggered: page.createFile("xlsx") }
                    MenuItem { visible: !page.inVault; height: visible ? implicitHeight : 0
                               text: page.tr("Presentation (.pptx)"); onTriggered: page.createFile("pptx") }
                    MenuItem { visible: !page.inVault; height: visible ? implicitHeight : 0
                               text: page.tr("Text file (.txt)"); onTriggered: page.createFile("txt") }
                    MenuItem { visible: !page.inVault; height: visible ? implicitHeight : 0
                               text: page.tr("Markdown (.md)"); onTriggered: page.createFile("md") }
                }
            }
            CorButton {
                id: uploadButton
                objectName: "uploadButton"
                visible: !page.trashMode
                variant: "primary"
                iconName: "upload"
                text: page.tr("Upload")
                onClicked: uploadMenu.open()
                Menu {
                    id: uploadMenu
                    y: uploadButton.height + 4
                    width: 190
                    MenuItem { text: page.tr("Upload files"); onTriggered: page.openUploadPicker() }
                    MenuItem { text: page.tr("Upload folder"); onTriggered: page.openUploadFolderPicker() }
                }
            }
        }

        CorVaultBanner {
            Layout.fillWidth: true
            Layout.preferredHeight: 52
            mode: page.vaultBanner
            minutesLeft: page.vaultMinutesLeft
            onLockRequested: page.vaultCall("lock")
            onUnlockRequested: page.askUnlock(null)
        }

        Rectangle {
            Layout.preferredHeight: 3
            visible: page.myFilesUploadActive
            color: theme.accent
            radius: 1.5
            Layout.preferredWidth: listCard.width * Math.max(0.05, page.uploadProgress)
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 12
            // The list card: column header, rows, footer.
            Rectangle {
                id: listCard
                objectName: "listCard"
                Layout.fillWidth: true
                Layout.fillHeight: true
                radius: theme.radiusLarge
                color: theme.surface
                border.width: 1
                border.color: theme.border
                clip: true
                readonly property var columns: Kinds.listColumns(width)

                RowLayout {
                    id: columnHeader
                    objectName: "columnHeader"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.leftMargin: 18
                    anchors.rightMargin: 40
                    height: 38
                    spacing: 10
                    visible: !page.emptyVisible && !page.gridMode
                    Rectangle {
                        objectName: "selectAllBox"
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                        radius: 5
                        readonly property bool all: page.selectedCount > 0 && page.allVisibleSelected()
                        opacity: headerHover.hovered || page.selectedCount > 0 ? 1 : 0
                        color: all ? theme.accent : theme.surface
                        border.width: 1
                        border.color: all || page.selectedCount > 0 ? theme.accent : theme.border
                        CorIcon {
                            anchors.centerIn: parent
                            visible: page.selectedCount > 0
                            name: parent.all ? "check" : "minus"
                            size: 13
                            color: parent.all ? "#ffffff" : theme.accent
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: page.setAllVisibleSelected(!parent.all)
                        }
                    }
                    CorFilesHeaderCell { Layout.fillWidth: true; Layout.leftMargin: 40; label: "Name"; key: "name" }
                    CorFilesHeaderCell {
                        visible: listCard.columns.modified
                        Layout.preferredWidth: 112
                        label: "Modified"
                        key: "date"
                        alignRight: true
                    }
                    CorFilesHeaderCell {
                        visible: listCard.columns.size
                        Layout.preferredWidth: 80
                        label: "Size"
                        key: "size"
                        alignRight: true
                    }
                    CorFilesHeaderCell {
                        visible: listCard.columns.access
                        Layout.preferredWidth: page.anyExpiry ? 124 : 80
                        label: page.trashMode ? "" : "Access"
                        key: ""
                        alignRight: true
                    }
                    HoverHandler { id: headerHover }
                }
                Rectangle {
                    anchors.top: columnHeader.bottom
                    anchors.left: parent.left
                    anchors.right: parent.right
                    height: 1
                    color: theme.border
                    visible: columnHeader.visible || gridBar.visible
                }

                ListView {
                    id: listView
                    objectName: "filesList"
                    anchors.fill: parent
                    anchors.topMargin: 40
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    clip: true
                    spacing: 1
                    visible: !page.gridMode
                    model: page.gridMode ? null : rowsModel
                    activeFocusOnTab: true
                    onContentYChanged: page.viewScrolled(listView)
                    onMovementEnded: page.endPull()
                    onContentHeightChanged: settleTimer.restart()
                    Timer { id: settleTimer; interval: 80; onTriggered: page.maybeLoadMore() }
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                    delegate: CorFileRow {
                        id: rowItem
                        required property int index
                        required property int rev
                        width: ListView.view.width
                        row: rev >= 0 ? page.shownRows[index] : null
                        ticked: page.selectedMap[page.selectionKey(row)] === true
                        current: page.selectedItem === row
                        keyFocus: page.hasKeyFocus(row)
                        anyTicked: page.selectedCount > 0
                        trashMode: page.trashMode
                        columns: listCard.columns
                        accessWidth: page.anyExpiry ? 124 : 80
                        subtitle: rev >= 0 ? page.subtitleOf(row) + (page.folderSettingsRev < 0 ? "" : "") : ""
                        sizeText: page.sizeLabel(row)
                        dateText: Kinds.modifiedLabel(row)
                        thumbnail: rev >= 0 ? page.thumbnailSource(row) : ""
                        expiryLeft: rev >= 0 && page.folderSettingsRev >= 0 ? page.itemExpiryLeft(row) : 0
                        expiryText: expiryLeft > 0 ? page.expiryText(expiryLeft) : ""
                        expiryAmber: expiryLeft > 0 && expiryLeft < 86400
                        versionPill: rev >= 0 ? page.versionPill(row) : ""
                        onVersionsRequested: page.openVersions(row)
                        dragProxy: page.trashMode ? null : rowDragProxy
                        dropEnabled: page.draggedRows.length > 0 && page.canDropOn(row, page.draggedRows)
                        onDragPressed: function (x, y) { page.armDrag(row, rowItem, x, y) }
                        onDragMoved: function (active) { page.dragMoved(active) }
                        onDragReleased: page.endDrag()
                        onRowsDropped: page.dropOnFolder(row)
                        onLeftClicked: function (modifiers) { page.pointerClick(row, Qt.LeftButton, modifiers, 0, 0, rowItem) }
                        onRightClicked: function (x, y) { page.pointerClick(row, Qt.RightButton, 0, x, y, rowItem) }
                        onDoubleClicked: page.openItem(row)
                        onTickToggled: page.setSelected(row, !ticked)
                        onMenuRequested: function (anchor) {
                            page.selectRow(row)
                            page.openActionMenu(row, anchor, anchor.width - 220, anchor.height + 6)
                        }
                    }
                    footer: Item {
                        width: listView.width
                        height: 44 + 72
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            y: 12
                            color: theme.muted
                            font.pixelSize: 12
                            visible: page.searchText === "" && page.listReady && page.shownRows.length > 0
                            text: page.filesLoadingMore ? page.tr("Loading more...")
                                                        : (page.filesHasMore ? page.tr("Scroll for more")
                                                                             : page.tr("All items loaded"))
                        }
                    }
                    Keys.onPressed: function (event) { page.handleViewKey(event) }
                }

                // Grid: a bar with the sort chip, folder cards in the header, then square file tiles.
                RowLayout {
                    id: gridBar
                    objectName: "gridBar"
                    visible: page.gridMode && !page.skeletonVisible && !page.emptyVisible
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
                        text: page.tr("Sort") + ": " + page.tr(page.sortKey === "date" ? "Modified"
                                                               : (page.sortKey === "size" ? "Size" : "Name"))
                              + (page.sortAscending ? " \u2191" : " \u2193")
                        onClicked: sortMenu.open()
                        Menu {
                            id: sortMenu
                            y: sortChip.height + 4
                            width: 180
                            // Written out: a repeater inside a menu made in the background stacks its items wrongly.
                            MenuItem {
                                text: page.tr("Name") + (page.sortKey === "name" ? "  \u2713" : "")
                                onTriggered: page.setSort("name")
                            }
                            MenuItem {
                                text: page.tr("Modified") + (page.sortKey === "date" ? "  \u2713" : "")
                                onTriggered: page.setSort("date")
                            }
                            MenuItem {
                                text: page.tr("Size") + (page.sortKey === "size" ? "  \u2713" : "")
                                onTriggered: page.setSort("size")
                            }
                        }
                    }
                    Item { Layout.fillWidth: true }
                    CorButton {
                        objectName: "gridSelectAll"
                        variant: "ghost"
                        compact: true
                        readonly property bool all: page.selectedCount > 0 && page.allVisibleSelected()
                        text: all ? page.tr("Clear selection") : page.tr("Select all")
                        onClicked: page.setAllVisibleSelected(!all)
                    }
                }

                GridView {
                    id: gridView
                    objectName: "filesGrid"
                    visible: page.gridMode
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
                    readonly property int folderRows: Math.ceil(folderModel.count / folderColumns)
                    cellWidth: span / columns
                    cellHeight: geometry.cell
                    cacheBuffer: geometry.cell * 2
                    model: page.gridMode ? gridFileModel : null
                    onContentYChanged: page.viewScrolled(gridView)
                    onMovementEnded: page.endPull()
                    onContentHeightChanged: settleTimer.restart()
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                    Keys.onPressed: function (event) { page.handleViewKey(event) }

                    header: Item {
                        width: gridView.width
                        height: page.folderCount > 0 ? 24 + gridView.folderRows * 64 + (page.shownRows.length > page.folderCount ? 30 : 8) : 0
                        visible: page.folderCount > 0
                        Text {
                            y: 2
                            anchors.left: parent.left
                            text: page.tr("Folders")
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                            color: theme.muted
                        }
                        Repeater {
                            model: page.gridMode ? folderModel : null
                            delegate: Rectangle {
                                id: card
                                required property int index
                                required property int rev
                                readonly property var row: rev >= 0 ? page.shownRows[index] : null
                                readonly property real cardWidth: (gridView.width - 2 - 8 * (gridView.folderColumns - 1)) / gridView.folderColumns
                                readonly property bool ticked: page.selectedMap[page.selectionKey(row)] === true
                                readonly property var toneColors: Kinds.tone(row, theme)
                                readonly property bool keyFocus: page.hasKeyFocus(row)
                                readonly property int expiryLeft: rev >= 0 && page.folderSettingsRev >= 0 ? page.itemExpiryLeft(row) : 0
                                objectName: "folderCard"
                                readonly property real leftX: (index % gridView.folderColumns) * (cardWidth + 8)
                                x: page.LayoutMirroring.enabled ? gridView.width - 2 - cardWidth - leftX : leftX
                                y: 24 + Math.floor(index / gridView.folderColumns) * 64
                                width: cardWidth
                                height: 56
                                radius: 12
                                color: ticked || page.selectedItem === row ? theme.accentSoft
                                     : (cardMouse.containsMouse ? theme.surfaceAlt : theme.bg)
                                border.color: ticked || page.selectedItem === row || cardDrop.containsDrag ? theme.accent : theme.border
                                border.width: ticked || page.selectedItem === row || cardDrop.containsDrag ? 2 : 1
                                DropArea {
                                    id: cardDrop
                                    anchors.fill: parent
                                    enabled: page.draggedRows.length > 0 && page.canDropOn(card.row, page.draggedRows)
                                    keys: ["corvane-rows"]
                                    onDropped: function (drop) { page.dropOnFolder(card.row); drop.accept() }
                                }
                                MouseArea {
                                    id: cardMouse
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                                    drag.target: page.trashMode ? null : rowDragProxy
                                    drag.threshold: 8
                                    preventStealing: !page.trashMode
                                    onPressed: function (e) { if (e.button === Qt.LeftButton) page.armDrag(card.row, card, e.x, e.y) }
                                    onReleased: page.endDrag()
                                    drag.onActiveChanged: page.dragMoved(drag.active)
                                    onClicked: function (e) { page.pointerClick(card.row, e.button, e.modifiers, e.x, e.y, card) }
                                    onDoubleClicked: page.openItem(card.row)
                                }
                                Rectangle {
                                    objectName: "cardFocusRing"
                                    anchors.fill: parent
                                    anchors.margins: 3
                                    radius: parent.radius - 3
                                    color: "transparent"
                                    visible: card.keyFocus
                                    border.width: 1
                                    border.color: theme.accent
                                }
                                RowLayout {
                                    anchors.fill: parent
                                    anchors.leftMargin: 12
                                    anchors.rightMargin: 8
                                    spacing: 10
                                    Rectangle {
                                        Layout.preferredWidth: 32
                                        Layout.preferredHeight: 32
                                        radius: 9
                                        color: card.toneColors.tile
                                        CorIcon { anchors.centerIn: parent; name: "folder"; filled: true; size: 18; color: card.toneColors.glyph }
                                    }
                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: 1
                                        Item {
                                            // The name, then the end-date chip; a long name gives way to the chip.
                                            Layout.fillWidth: true
                                            implicitHeight: cardName.implicitHeight
                                            Text {
                                                id: cardName
                                                anchors.left: parent.left
                                                width: Math.min(implicitWidth, parent.width - (cardChip.visible ? cardChip.width + 6 : 0))
                                                text: CorText.shownName(card.row ? card.row.Name : "")
                                                horizontalAlignment: Text.AlignLeft
                                                color: theme.text
                                                font.pixelSize: 13
                                                font.weight: Font.Medium
                                                elide: Text.ElideRight
                                            }
                                            CorExpiryChip {
                                                id: cardChip
                                                objectName: "expiryChipCard"
                                                anchors.left: cardName.right
                                                anchors.leftMargin: 6
                                                anchors.verticalCenter: cardName.verticalCenter
                                                visible: card.expiryLeft > 0
                                                compact: true
                                                words: visible ? page.expiryText(card.expiryLeft) : ""
                                                amber: card.expiryLeft < 86400
                                            }
                                        }
                                        Text {
                                            Layout.fillWidth: true
                                            text: card.rev >= 0 ? page.subtitleOf(card.row) : ""
                                            horizontalAlignment: Text.AlignLeft
                                            color: theme.muted
                                            font.pixelSize: 11
                                            elide: Text.ElideRight
                                        }
                                    }
                                    CorButton {
                                        id: cardMore
                                        visible: !page.trashMode
                                        opacity: cardMouse.containsMouse || hovered || card.keyFocus ? 1 : 0
                                        variant: "ghost"
                                        compact: true
                                        iconName: "more"
                                        onClicked: page.openActionMenu(card.row, cardMore, cardMore.width - 220, cardMore.height + 6)
                                    }
                                }
                            }
                        }
                        Text {
                            visible: page.shownRows.length > page.folderCount
                            anchors.left: parent.left
                            y: 24 + gridView.folderRows * 64 + 6
                            text: page.tr("Files")
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                            color: theme.muted
                        }
                    }

                    delegate: Item {
                        id: cell
                        required property int index
                        required property int rev
                        readonly property var row: rev >= 0 ? page.shownRows[page.folderCount + index] : null
                        readonly property int column: index % gridView.columns
                        readonly property var spanOf: Kinds.tileSpan(column, gridView.columns, gridView.span)
                        readonly property bool ticked: page.selectedMap[page.selectionKey(row)] === true
                        readonly property bool current: page.selectedItem === row
                        readonly property bool keyFocus: page.hasKeyFocus(row)
                        readonly property int expiryLeft: rev >= 0 && page.folderSettingsRev >= 0 ? page.itemExpiryLeft(row) : 0
                        readonly property var toneColors: Kinds.tone(row, theme)
                        width: gridView.cellWidth
                        height: gridView.cellHeight
                        Rectangle {
                            id: tile
                            objectName: "fileTile"
                            x: (page.LayoutMirroring.enabled ? gridView.span - cell.spanOf.x - cell.spanOf.width
                                                             : cell.spanOf.x) - cell.x
                            width: cell.spanOf.width
                            height: gridView.cellHeight - 2
                            radius: 6
                            clip: true
                            color: photo.status === Image.Ready ? theme.surfaceAlt : cell.toneColors.tile
                            CorIcon {
                                anchors.centerIn: parent
                                anchors.verticalCenterOffset: -8
                                visible: photo.status !== Image.Ready
                                name: Kinds.kindIcon(cell.row)
                                size: Math.max(28, Math.min(56, Math.round(0.3 * tile.width)))
                                color: cell.toneColors.glyph
                            }
                            Image {
                                id: photo
                                objectName: "tilePhoto"
                                anchors.fill: parent
                                source: cell.rev >= 0 ? page.thumbnailSource(cell.row) : ""
                                asynchronous: true
                                fillMode: Image.PreserveAspectCrop
                                sourceSize.width: 320
                                sourceSize.height: 320
                                visible: status === Image.Ready
                            }
                            Rectangle {
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.bottom: parent.bottom
                                height: 34
                                visible: photo.status !== Image.Ready || tileMouse.containsMouse || cell.ticked || cell.keyFocus
                                color: photo.status === Image.Ready ? "#99000000" : "transparent"
                                Text {
                                    anchors.fill: parent
                                    anchors.margins: 6
                                    text: CorText.shownName(cell.row ? cell.row.Name : "")
                                    color: photo.status === Image.Ready ? "#ffffff" : theme.text
                                    font.pixelSize: 12
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignBottom
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                }
                            }
                            Rectangle {
                                anchors.fill: parent
                                color: theme.accent
                                opacity: cell.ticked ? 0.16 : 0
                            }
                            Rectangle {
                                anchors.fill: parent
                                color: "transparent"
                                radius: 6
                                border.width: cell.ticked || cell.current ? 3 : 0
                                border.color: theme.accent
                            }
                            Rectangle {
                                objectName: "tileFocusRing"
                                anchors.fill: parent
                                anchors.margins: 3
                                radius: 3
                                color: "transparent"
                                visible: cell.keyFocus
                                border.width: 1
                                border.color: "#ffffff"
                            }
                            CorExpiryChip {
                                objectName: "expiryChipTile"
                                x: 6
                                y: 6
                                visible: cell.expiryLeft > 0 && !tickCircle.visible
                                compact: true
                                onImage: photo.status === Image.Ready
                                words: visible ? page.expiryText(cell.expiryLeft) : ""
                                amber: cell.expiryLeft < 86400
                            }
                            Rectangle {
                                id: tickCircle
                                x: 6
                                y: 6
                                width: 22
                                height: 22
                                radius: 11
                                visible: tileMouse.containsMouse || cell.ticked || page.selectedCount > 0
                                color: cell.ticked ? theme.accent : "#cc000000"
                                border.width: 1
                                border.color: "#ffffff"
                                CorIcon { anchors.centerIn: parent; visible: cell.ticked; name: "check"; size: 13; color: "#ffffff" }
                                MouseArea { anchors.fill: parent; onClicked: page.setSelected(cell.row, !cell.ticked) }
                            }
                            MouseArea {
                                id: tileMouse
                                anchors.fill: parent
                                z: -1
                                hoverEnabled: true
                                acceptedButtons: Qt.LeftButton | Qt.RightButton
                                drag.target: page.trashMode ? null : rowDragProxy
                                drag.threshold: 8
                                preventStealing: !page.trashMode
                                onPressed: function (e) { if (e.button === Qt.LeftButton) page.armDrag(cell.row, tile, e.x, e.y) }
                                onReleased: page.endDrag()
                                drag.onActiveChanged: page.dragMoved(drag.active)
                                onClicked: function (e) { page.pointerClick(cell.row, e.button, e.modifiers, e.x, e.y, tile) }
                                onDoubleClicked: page.openItem(cell.row)
                            }
                            Rectangle {
                                objectName: "tileVersionPill"
                                readonly property string pill: cell.rev >= 0 ? page.versionPill(cell.row) : ""
                                visible: pill !== ""
                                anchors.right: parent.right
                                anchors.bottom: parent.bottom
                                anchors.rightMargin: Kinds.itemEncrypted(cell.row) ? 30 : 6
                                anchors.bottomMargin: 6
                                height: 18
                                width: tilePill.implicitWidth + 12
                                radius: 9
                                color: theme.accent
                                Text { id: tilePill; anchors.centerIn: parent; text: parent.pill; color: "#ffffff"
                                       font.pixelSize: 10; font.weight: Font.DemiBold }
                                MouseArea { anchors.fill: parent; onClicked: page.openVersions(cell.row) }
                            }
                            CorButton {
                                id: tileMore
                                anchors.right: parent.right
                                anchors.top: parent.top
                                anchors.margins: 4
                                visible: !page.trashMode && (tileMouse.containsMouse || hovered)
                                variant: "soft"
                                compact: true
                                iconName: "more"
                                onClicked: page.openActionMenu(cell.row, tileMore, tileMore.width - 220, tileMore.height + 6)
                            }
                        }
                    }
                    footer: Item { width: gridView.width; height: 44 + 72 }
                }

                // Placeholders while the first page loads, with one light band sweeping over them all.
                NumberAnimation {
                    id: sweep
                    objectName: "skeletonSweep"
                    target: page
                    property: "skeletonPhase"
                    from: 0
                    to: 1
                    duration: 1500
                    loops: Animation.Infinite
                    running: page.skeletonVisible && page.visible
                }
                Column {
                    objectName: "skeleton"
                    anchors.fill: listView
                    visible: page.skeletonVisible && !page.gridMode
                    spacing: 1
                    Repeater {
                        model: page.skeletonVisible && !page.gridMode ? Math.max(6, Math.min(18, Math.ceil(listView.height / 47))) : 0
                        delegate: Item {
                            required property int index
                            width: listView.width
                            height: 46
                            opacity: Math.max(0.25, 1 - 0.07 * index)
                            CorFilesSkel { x: 38; y: 8; width: 30; height: 30; radius: 8 }
                            CorFilesSkel { x: 78; y: 11; width: 110 + (index * 53) % 150; height: 10; radius: 5 }
                            CorFilesSkel { x: 78; y: 27; width: 50 + (index * 37) % 50; height: 8; radius: 4 }
                            CorFilesSkel { visible: listCard.columns.modified; anchors.right: parent.right; anchors.rightMargin: 40 + 80 + 80 + 30
                                           y: 18; width: 70; height: 9; radius: 4 }
                            CorFilesSkel { visible: listCard.columns.size; anchors.right: parent.right; anchors.rightMargin: 40 + 80 + 10
                                           y: 18; width: 44; height: 9; radius: 4 }
                            CorFilesSkel { visible: listCard.columns.access; anchors.right: parent.right; anchors.rightMargin: 40
                                           y: 13; width: 56; height: 20; radius: 10 }
                        }
                    }
                }
                Grid {
                    objectName: "gridSkeleton"
                    anchors.fill: gridView
                    visible: page.skeletonVisible && page.gridMode
                    columns: gridView.columns
                    spacing: 2
                    Repeater {
                        model: page.skeletonVisible && page.gridMode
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

                CorVaultLocked {
                    anchors.fill: parent
                    z: 4
                    visible: page.vaultLockedView
                    onBackRequested: page.navigate(page.parentPath(page.currentPath))
                    onUnlockRequested: page.askUnlock(null)
                }

                // Empty state.
                Column {
                    objectName: "emptyState"
                    anchors.centerIn: parent
                    visible: page.emptyVisible
                    spacing: 10
                    readonly property string kind: page.trashMode ? "trash" : (page.searchText !== "" ? "search" : "folder")
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 72
                        height: 72
                        radius: 20
                        color: theme.accentSoft
                        CorIcon {
                            anchors.centerIn: parent
                            name: parent.parent.kind === "trash" ? "trash" : (parent.parent.kind === "search" ? "search" : "folder")
                            size: 30
                            color: theme.accent
                        }
                    }
                    Text {
                        objectName: "filesEmptyText"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: parent.kind === "trash" ? page.tr("Trash is empty")
                            : (parent.kind === "search" ? (page.filesHasMore ? page.tr("No matches in the loaded items")
                                                                             : page.tr("No matches"))
                                                        : (page.listUnreadable ? page.tr("This folder could not be read.")
                                                                               : page.tr("This folder is empty")))
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                        color: theme.text
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: parent.kind === "trash" ? page.tr("Removed files and folders show up here.")
                            : (parent.kind === "search" ? page.tr("Nothing here matches your search.")
                                                        : page.tr("Drag files here or click Upload to add some."))
                        font.pixelSize: 13
                        color: theme.muted
                    }
                    CorButton {
                        objectName: "loadRestButton"
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: parent.kind === "search" && page.filesHasMore
                        enabled: !page.filesLoadingMore
                        text: page.tr("Load the rest")
                        onClicked: page.loadTheRest()
                    }
                    CorButton {
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: parent.kind === "folder"
                        variant: "primary"
                        iconName: "upload"
                        text: page.tr("Upload")
                        onClicked: page.openUploadPicker()
                    }
                }
            }

            // Side pane: the current item's details and settings, or a rail while collapsed.
            Rectangle {
                id: sidePane
                objectName: "sidePane"
                Layout.fillHeight: true
                Layout.preferredWidth: page.folderPanelOpen ? 300 : 44
                radius: theme.radiusLarge
                color: theme.surface
                border.width: 1
                border.color: theme.border
                clip: true
                readonly property var row: page.folderSettingsRev >= 0 ? page.selectedItem : null
                readonly property bool isDir: !!(row && row.IsDir)
                readonly property bool shared: page.folderSettingsRev >= 0 && Kinds.itemIsPublic(row)

                CorButton {
                    objectName: "paneToggle"
                    anchors.top: parent.top
                    anchors.right: parent.right
                    anchors.margins: 8
                    variant: "ghost"
                    compact: true
                    iconName: page.folderPanelOpen ? "chevrons-right" : "chevrons-left"
                    ToolTip.visible: hovered
                    ToolTip.text: page.folderPanelOpen ? page.tr("Hide details") : page.tr("Show details")
                    onClicked: page.setFolderPanelOpen(!page.folderPanelOpen)
                }

                Text {
                    visible: page.folderPanelOpen && !sidePane.row
                    anchors.centerIn: parent
                    width: parent.width - 48
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: page.tr("Select a file or folder to see its details here.")
                    color: theme.muted
                    font.pixelSize: 13
                }

                ColumnLayout {
                    visible: page.folderPanelOpen && sidePane.row !== null
                    anchors.fill: parent
                    anchors.margins: 16
                    anchors.topMargin: 44
                    spacing: 10
                    RowLayout {
                        spacing: 10
                        Rectangle {
                            Layout.preferredWidth: 44
                            Layout.preferredHeight: 44
                            radius: 12
                            color: Kinds.tone(sidePane.row, theme).tile
                            CorIcon {
                                anchors.centerIn: parent
                                name: Kinds.kindIcon(sidePane.row)
                                filled: sidePane.isDir
                                size: 22
                                color: Kinds.tone(sidePane.row, theme).glyph
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                objectName: "paneName"
                                Layout.fillWidth: true
                                text: CorText.shownName(sidePane.row ? sidePane.row.Name : "")
                                font.pixelSize: 15
                                font.weight: Font.DemiBold
                                color: theme.text
                                elide: Text.ElideMiddle
                            }
                            Text {
                                Layout.fillWidth: true
                                text: page.subtitleOf(sidePane.row)
                                font.pixelSize: 12
                                color: theme.muted
                            }
                        }
                    }
                    RowLayout {
                        objectName: "paneBusy"
                        readonly property int busy: sidePane.isDir && page.folderSettingsRev >= 0 ? Number(sidePane.row.fld_busy) || 0 : 0
                        visible: busy > 0 && !page.trashMode
                        Layout.fillWidth: true
                        spacing: 8
                        CorSpinner { size: 14; color: theme.warning; running: parent.visible }
                        Text { Layout.fillWidth: true; wrapMode: Text.Wrap; font.pixelSize: 12; color: theme.warning
                               text: page.fill(page.tr("Encrypting %1 files in the background."), parent.busy) }
                    }
                    GridLayout {
                        Layout.fillWidth: true
                        columns: 2
                        columnSpacing: 12
                        rowSpacing: 6
                        Text { text: page.tr("Size"); color: theme.muted; font.pixelSize: 12 }
                        Text { Layout.fillWidth: true; horizontalAlignment: Text.AlignRight; text: page.sizeLabel(sidePane.row)
                               color: theme.text; font.pixelSize: 12 }
                        Text { text: page.tr("Modified"); color: theme.muted; font.pixelSize: 12 }
                        Text { Layout.fillWidth: true; horizontalAlignment: Text.AlignRight; text: Kinds.modifiedLabel(sidePane.row)
                               color: theme.text; font.pixelSize: 12 }
                        Text { text: page.tr("Access"); color: theme.muted; font.pixelSize: 12; visible: !page.trashMode }
                        Text {
                            objectName: "paneAccess"
                            visible: !page.trashMode
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignRight
                            readonly property int secondsLeft: page.itemExpiryLeft(sidePane.row)
                            text: secondsLeft > 0 ? page.expiryText(secondsLeft) : page.tr(sidePane.shared ? "Shared" : "Private")
                            color: secondsLeft > 0 && secondsLeft < 86400 ? theme.warning
                                                                          : (sidePane.shared ? theme.success : theme.muted)
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                        }
                    }
                    Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: theme.border; visible: !page.trashMode }
                    Text {
                        visible: !page.trashMode
                        text: page.tr(sidePane.isDir ? "Folder settings" : "Sharing")
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: theme.muted
                    }
                    CorFilesPaneSwitch {
                        objectName: "paneSharing"
                        visible: !page.trashMode
                        label: page.tr("Sharing")
                        checked: sidePane.shared
                        onToggledTo: function (on) { page.setSharing(sidePane.row, on) }
                    }
                    CorFilesPaneSwitch {
                        objectName: "paneUploadLink"
                        visible: !page.trashMode && sidePane.isDir
                        label: page.tr("Upload link")
                        checked: page.folderSettingsRev >= 0 && Kinds.itemUploadLink(sidePane.row)
                        onToggledTo: function (on) { page.applyFolderSetting(sidePane.row, "uploadLink", on) }
                    }
                    CorFilesPaneSwitch {
                        objectName: "paneVersions"
                        readonly property int state_: page.folderSettingsRev >= 0 ? page.folderVersionsState(sidePane.row) : -1
                        visible: state_ >= 0
                        label: page.tr("File versions")
                        note: page.tr("Turning this off also applies to folders inside.")
                        checked: state_ === 1
                        onToggledTo: function (on) { page.setFolderVersions(sidePane.row, on) }
                    }
                    CorFilesPaneLink {
                        visible: !page.trashMode && sidePane.shared
                        label: page.tr("Link expires")
                        value: page.itemExpiryLeft(sidePane.row) > 0 ? page.expiryText(page.itemExpiryLeft(sidePane.row))
                                                                      : page.tr("Never")
                        onActivated: page.openExpiry(sidePane.row)
                    }
                    CorFilesPaneLink {
                        visible: !page.trashMode && !sidePane.shared
                        label: page.tr("Share for a limited time")
                        onActivated: page.openShareLimited(sidePane.row)
                    }
                    CorFilesPaneLink {
                        objectName: "panePassword"
                        visible: !page.trashMode
                        label: page.tr("Password")
                        value: page.tr(page.folderSettingsRev >= 0 && Kinds.itemHasPassword(sidePane.row) ? "Switched on" : "Not set")
                        onActivated: page.openPassword(sidePane.row)
                    }
                    CorFolderColourRow {
                        objectName: "colourRow"
                        visible: !page.trashMode && sidePane.isDir
                        label: page.tr("Colour")
                        current: page.folderSettingsRev >= 0 && sidePane.row ? String(sidePane.row.fld_color || "") : ""
                        onChosen: function (value) { page.applyFolderSetting(sidePane.row, "color", value) }
                    }
                    CorFilesPaneLink {
                        objectName: "peopleRow"
                        readonly property bool vaulted: page.isVaultFolder(sidePane.row)
                        readonly property int count: page.folderSettingsRev >= 0 && sidePane.row ? Number(sidePane.row.shared_with) || 0 : 0
                        visible: !page.trashMode && sidePane.isDir
                        enabled: !vaulted
                        opacity: vaulted ? 0.65 : 1
                        label: page.tr("People")
                        note: page.tr(vaulted ? "A Vault can't be shared with people." : "They sign in to Corvane and find this folder in their files.")
                        value: vaulted ? "" : (count <= 0 ? page.tr("Nobody yet") : count === 1 ? page.tr("1 person")
                                                                                    : page.fill(page.tr("%1 people"), count))
                        onActivated: peopleDialog.openFor(sidePane.row)
                    }
                    CorFilesPaneLink {
                        objectName: "paneEncryptFolder"
                        visible: page.canEncryptFolder(sidePane.row)
                        label: page.tr("Vault")
                        value: page.tr("Encrypt folder")
                        onActivated: page.openEncryptFolder(sidePane.row)
                    }
                    RowLayout {
                        objectName: "paneVaultOn"
                        visible: !page.trashMode && sidePane.isDir && page.isVaultFolder(sidePane.row)
                        Layout.fillWidth: true
                        Text { Layout.fillWidth: true; text: page.tr("Vault"); color: theme.text; font.pixelSize: 13 }
                        CorIcon { name: "shield"; size: 14; color: theme.success }
                        Text { text: page.tr("Switched on"); color: theme.success; font.pixelSize: 12; font.weight: Font.DemiBold }
                    }
                    Item { Layout.fillHeight: true }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 6
                        CorButton { text: page.tr("Open Folder"); visible: !page.trashMode && sidePane.isDir
                                    onClicked: page.openFolder(sidePane.row) }
                        CorButton { objectName: "paneOpen"; iconName: "eye"; visible: page.paneOpenLabel(sidePane.row) !== ""
                                    text: page.tr(page.paneOpenLabel(sidePane.row))
                                    onClicked: page.previewRow(sidePane.row) }
                        CorButton { objectName: "paneEditInApp"; iconName: "edit"; text: page.tr("Edit in desktop app")
                                    visible: !page.trashMode && page.canEditInApp(sidePane.row)
                                    onClicked: page.editRow(sidePane.row) }
                        CorButton { objectName: "paneDownload"; text: page.downloadLabel(sidePane.row); iconName: "download"
                                    visible: !page.trashMode
                                    onClicked: page.downloadRow(sidePane.row) }
                        CorButton { objectName: "renameButton"; text: page.tr("Rename"); visible: !page.trashMode
                                    onClicked: page.openRename(sidePane.row) }
                        CorButton { objectName: "paneVersionHistory"; iconName: "clock"
                                    visible: page.folderSettingsRev >= 0 && page.itemVersions(sidePane.row) > 0
                                    text: page.fill(page.tr("Version history (%1)"), page.itemVersions(sidePane.row))
                                    onClicked: page.openVersions(sidePane.row) }
                        CorButton { text: page.tr("Restore"); iconName: "restore"; visible: page.trashMode
                                    onClicked: page.restoreRow(sidePane.row) }
                    }
                }
                Text {
                    objectName: "actionStatus"
                    visible: page.folderPanelOpen
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 14
                    anchors.bottomMargin: sidePane.row ? 60 : 14
                    text: page.actionStatus
                    color: theme.muted
                    font.pixelSize: 11
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }
            }
        }
    }

    // The item menu of one row.
    Menu {
        id: itemMenu
        objectName: "itemMenu"
        width: 220
        font.pixelSize: 13
        topPadding: 5
        bottomPadding: 5
        background: Rectangle {
            implicitWidth: 220
            radius: 10
            color: theme.surface
            border.width: 1
            border.color: theme.border
        }
        readonly property var row: page.actionItem
        readonly property bool isDir: !!(row && row.IsDir)
        MenuItem { text: itemMenu.isDir ? page.tr("Open Folder") : page.tr("Preview")
                   onTriggered: itemMenu.isDir ? page.navigate(page.itemPath(itemMenu.row)) : page.previewRow(itemMenu.row) }
        MenuItem { objectName: "menuEditInApp"; text: page.tr("Edit in desktop app")
                   visible: page.canEditInApp(itemMenu.row); height: visible ? implicitHeight : 0
                   onTriggered: page.editRow(itemMenu.row) }
        MenuItem { objectName: "menuEditText"; text: page.tr("Edit"); visible: page.canEditText(itemMenu.row)
                   height: visible ? implicitHeight : 0
                   onTriggered: page.startTextEdit(itemMenu.row) }
        MenuItem { objectName: "versionHistoryButton"
                   text: page.fill(page.tr("Version history (%1)"), page.versionCount(itemMenu.row))
                   visible: page.versionCount(itemMenu.row) > 0; height: visible ? implicitHeight : 0
                   onTriggered: page.openVersions(itemMenu.row) }
        MenuItem { objectName: "menuCopyShareLinkFolder"; text: page.tr("Copy Share Link"); visible: itemMenu.isDir
                   height: visible ? implicitHeight : 0
                   onTriggered: page.copyLink(itemMenu.row) }
        MenuItem { text: page.tr("Enable Upload Link"); visible: itemMenu.isDir && !Kinds.itemUploadLink(itemMenu.row)
                   height: visible ? implicitHeight : 0
                   onTriggered: { ftpEngine.set_folder_upload_link(page.itemPath(itemMenu.row), true); page.clearExpiryLocal(itemMenu.row) } }
        MenuItem { text: page.tr("Disable Upload Link"); visible: itemMenu.isDir && Kinds.itemUploadLink(itemMenu.row)
                   height: visible ? implicitHeight : 0
                   onTriggered: { ftpEngine.set_folder_upload_link(page.itemPath(itemMenu.row), false); page.clearExpiryLocal(itemMenu.row) } }
        MenuItem { objectName: "menuFolderSettings"; text: page.tr("Folder settings"); visible: itemMenu.isDir
                   height: visible ? implicitHeight : 0
                   onTriggered: page.showFolderSettings(itemMenu.row) }
        MenuItem { objectName: "menuRename"; text: page.tr("Rename"); onTriggered: page.openRename(itemMenu.row) }
        MenuItem { objectName: "menuDownload"; text: page.downloadLabel(itemMenu.row); onTriggered: page.downloadRow(itemMenu.row) }
        MenuItem { objectName: "menuEncryptFolder"; text: page.tr("Encrypt folder")
                   visible: page.canEncryptFolder(itemMenu.row); height: visible ? implicitHeight : 0
                   onTriggered: page.openEncryptFolder(itemMenu.row) }
        MenuSeparator {}
        MenuItem { objectName: "menuCopyShareLinkFile"; text: page.tr("Copy Share Link"); visible: !itemMenu.isDir
                   height: visible ? implicitHeight : 0
                   onTriggered: page.copyLink(itemMenu.row) }
        MenuItem { text: page.tr("Move"); onTriggered: page.startPaste("Move", itemMenu.row) }
        MenuItem { text: page.tr("Copy"); visible: !Kinds.itemEncrypted(itemMenu.row) && !page.isEncryptedFile(itemMenu.row); height: visible ? implicitHeight : 0
                   onTriggered: page.startPaste("Copy", itemMenu.row) }
        MenuItem {
            id: versionsEntry
            objectName: "menuVersions"
            readonly property int state_: page.folderSettingsRev >= 0 ? page.folderVersionsState(itemMenu.row) : -1
            visible: state_ >= 0
            height: visible ? implicitHeight : 0
            text: page.tr(state_ === 1 ? "File versions: on" : "File versions: off")
            onTriggered: page.setFolderVersions(itemMenu.row, state_ !== 1)
            CorSwitch {
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                checked: versionsEntry.state_ === 1
                enabled: false
            }
        }
        MenuItem {
            id: sharingEntry
            objectName: "menuSharing"
            text: page.tr("Sharing")
            readonly property bool on: page.folderSettingsRev >= 0 && Kinds.itemIsPublic(itemMenu.row)
            onTriggered: page.setSharing(itemMenu.row, !on)
            CorSwitch {
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                checked: sharingEntry.on
                enabled: false
            }
        }
        MenuItem {
            objectName: "menuExpiryRow"
            text: page.tr("Link expires")
            visible: itemMenu.row !== null && page.folderSettingsRev >= 0 && Kinds.itemIsPublic(itemMenu.row)
            height: visible ? implicitHeight : 0
            onTriggered: page.openExpiry(itemMenu.row)
            readonly property int left_: page.expiryTick >= 0 && page.folderSettingsRev >= 0 ? page.itemExpiryLeft(itemMenu.row) : 0
            Text {
                objectName: "menuExpiryValue"
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, 112)
                horizontalAlignment: Text.AlignRight
                elide: Text.ElideLeft
                text: parent.left_ > 0 ? page.expiryText(parent.left_) : page.tr("Never")
                color: parent.left_ > 0 && parent.left_ < 86400 ? theme.warning : theme.muted
                font.pixelSize: 12
            }
        }
        MenuItem { objectName: "menuShareLimited"; text: page.tr("Share for a limited time")
                   visible: itemMenu.row !== null && !Kinds.itemIsPublic(itemMenu.row); height: visible ? implicitHeight : 0
                   onTriggered: page.openShareLimited(itemMenu.row) }
        MenuItem { objectName: "menuPeople"; text: page.tr("People"); visible: itemMenu.isDir; height: visible ? implicitHeight : 0
                   onTriggered: peopleDialog.openFor(itemMenu.row) }
        MenuItem { objectName: "menuPassword"; text: page.tr("Set Link Password"); onTriggered: page.openPassword(itemMenu.row) }
        MenuSeparator {}
        MenuItem { objectName: "menuDelete"; text: page.tr("Delete"); palette.windowText: theme.danger
                   onTriggered: page.deleteRows([itemMenu.row]) }
    }

    // The bar for ticked rows.
    Rectangle {
        id: bulkBar
        objectName: "bulkBar"
        visible: page.selectedCount > 0
        z: 5
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 28
        width: Math.min(page.width - 48, bulkRow.implicitWidth + 24)
        height: 52
        radius: 14
        color: theme.surface
        border.width: 1
        border.color: theme.border
        readonly property bool narrow: page.width < 860
        RowLayout {
            id: bulkRow
            anchors.centerIn: parent
            spacing: 6
            Rectangle {
                Layout.preferredHeight: 28
                Layout.preferredWidth: countText.implicitWidth + 20
                radius: 14
                color: theme.accentSoft
                Text {
                    id: countText
                    objectName: "bulkCount"
                    anchors.centerIn: parent
                    text: page.fill(page.tr("%1 selected"), page.selectedCount)
                    color: theme.accent
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                }
            }
            CorButton { objectName: "bulkRestore"; visible: page.trashMode; iconName: "restore"
                        text: bulkBar.narrow ? "" : page.tr("Restore"); onClicked: page.bulkRestore() }
            CorButton { objectName: "bulkPurge"; visible: page.trashMode; variant: "danger"; iconName: "trash"
                        text: bulkBar.narrow ? "" : page.tr("Delete for good"); onClicked: page.bulkDelete() }
            CorButton { objectName: "bulkDownload"; visible: !page.trashMode; variant: "ghost"; iconName: "download"
                        text: bulkBar.narrow ? "" : page.tr("Download"); onClicked: page.bulkDownload() }
            CorButton { objectName: "bulkShare"; visible: !page.trashMode; variant: "ghost"; iconName: "share"
                        text: bulkBar.narrow ? "" : page.tr("Share"); onClicked: page.bulkSharing(true) }
            CorButton { objectName: "bulkMove"; visible: !page.trashMode; variant: "ghost"; iconName: "move"
                        text: bulkBar.narrow ? "" : page.tr("Move"); onClicked: page.beginBulkPaste("Move") }
            CorButton { objectName: "bulkCopy"; visible: !page.trashMode; variant: "ghost"; iconName: "copy"
                        text: bulkBar.narrow ? "" : page.tr("Copy"); onClicked: page.beginBulkPaste("Copy") }
            CorButton { objectName: "bulkDelete"; visible: !page.trashMode; variant: "danger"; iconName: "trash"
                        text: bulkBar.narrow ? "" : page.tr("Delete"); onClicked: page.bulkDelete() }
            CorButton {
                id: bulkMore
                visible: !page.trashMode
                variant: "ghost"
                iconName: "more"
                onClicked: bulkMenu.open()
                Menu {
                    id: bulkMenu
                    width: 190
                    y: -implicitHeight - 6
                    MenuItem { text: page.tr("Stop sharing"); onTriggered: page.bulkSharing(false) }
                    MenuItem { text: page.tr("Select all"); onTriggered: page.setAllVisibleSelected(true) }
                }
            }
            CorButton { objectName: "bulkClose"; variant: "ghost"; iconName: "close"; onClicked: page.clearSelection() }
        }
    }

    CorConfirmDeleteDialog {
        id: confirmDeleteDialog
        onConfirmed: function (rows) { page.removeForGood(rows) }
    }
    CorLinkExpiryDialog {
        id: expiryDialog
        objectName: "expiryDialog"
        onChosen: function (item, mode, value, share) { page.sendExpiry(item, mode, value, share) }
    }
    CorPeopleDialog {
        id: peopleDialog
        objectName: "peopleDialog"
        onCountChanged: function (item, count) {
            item.shared_with = count
            page.noteRowChanged(item)
        }
    }
    Connections {
        target: ftpEngine.folderSettings
        ignoreUnknownSignals: true
        function onItemSettingResult(path, key, ok, message, value) { page.settingResult(path, key, ok, message, value) }
    }
    Connections {
        target: ftpEngine.versions
        ignoreUnknownSignals: true
        function onItemSettingResult(path, key, ok, message, value) { page.settingResult(path, key, ok, message, value) }
    }
    // Version downloads and their notices while the versions dialog is closed.
    function resumeVersionDownload(token) {
        var vault = ftpEngine.vault
        if (vault && vault.unlocked !== undefined)
            ensureUnlocked(function () { ftpEngine.versions.resume_download(token) })
    }
    Connections {
        target: ftpEngine.versions
        ignoreUnknownSignals: true
        enabled: !versionsDialog.visible
        function onUnlockNeeded(token) { page.resumeVersionDownload(token) }
        function onNotice(level, title, text, arg) { page.say(level === "error" ? "error" : "info", title, text, arg) }
    }
    Connections {
        target: ftpEngine.linkExpiry
        ignoreUnknownSignals: true
        function onExpiryResult(path, purpose, ok, message, resultJson) {
            page.expiryDone(path, purpose, ok, message, resultJson)
        }
    }
    Timer {
        interval: 30000
        repeat: true
        running: page.visible && page.connected
        onTriggered: page.expiryTickNow()
    }

    Rectangle {
        objectName: "dropOverlay"
        anchors.fill: parent
        z: 8
        visible: dropArea.containsDrag && dropArea.enabled
        color: Qt.rgba(theme.bg.r, theme.bg.g, theme.bg.b, 0.9)
        Rectangle {
            anchors.fill: parent
            anchors.margins: 16
            radius: 19
            color: "transparent"
            border.width: 2
            border.color: theme.accent
        }
        Column {
            anchors.centerIn: parent
            spacing: 8
            CorIcon { anchors.horizontalCenter: parent.horizontalCenter; name: "upload"; size: 36; color: theme.accent }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: page.fill(page.tr("Drop to upload to %1"), page.dropLabel())
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: theme.text
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: page.tr("Release to start uploading.")
                font.pixelSize: 13
                color: theme.muted
            }
        }
    }

    // The label that follows the pointer while rows are dragged onto a folder.
    Rectangle {
        id: rowDragProxy
        objectName: "dragProxy"
        visible: page.draggedRows.length > 0
        z: 60
        width: dragLabel.implicitWidth + 44
        height: 32
        radius: 16
        color: theme.accent
        Drag.active: page.draggedRows.length > 0
        Drag.keys: ["corvane-rows"]
        Drag.hotSpot.x: 14
        Drag.hotSpot.y: 16
        Row {
            anchors.centerIn: parent
            spacing: 6
            CorIcon { name: "move"; size: 14; color: "#ffffff"; anchors.verticalCenter: parent.verticalCenter }
            Text {
                id: dragLabel
                anchors.verticalCenter: parent.verticalCenter
                text: page.draggedRows.length === 1 ? CorText.shownName(page.draggedRows[0].Name)
                                                    : page.itemsText(page.draggedRows.length)
                color: "#ffffff"
                font.pixelSize: 12
                font.weight: Font.DemiBold
            }
        }
    }

    CorToast {
        id: toast
        objectName: "filesToast"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
    }
}
