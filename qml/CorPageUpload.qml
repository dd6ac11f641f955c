// The file page: one remote folder (or the trash) at a time, page by page.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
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

    // Folder on screen and its listing, kept by the folder view (C++); the page keeps the view's state.
    readonly property alias currentPath: folder.currentPath
    readonly property alias trashMode: folder.trashMode
    readonly property var rows: rowsModel
    readonly property QtObject folderView: folder
    readonly property int folderCount: rowsModel.folderCount
    readonly property alias filesPage: folder.filesPage
    readonly property alias filesPerPage: folder.filesPerPage
    readonly property alias filesHasMore: folder.filesHasMore
    readonly property alias filesLoadingMore: folder.filesLoadingMore
    readonly property alias filesTotal: folder.filesTotal
    readonly property alias listReady: folder.listReady
    readonly property alias listUnreadable: folder.listUnreadable
    property string textEditPath: ""
    property string textEditCode: ""
    property string textEditName: ""
    readonly property alias activeListRequestKey: folder.activeListRequestKey
    readonly property alias quietListPath: folder.quietListPath
    readonly property alias lastListedAt: folder.lastListedAt
    property string searchText: ""
    property string sortKey: "name"
    property bool sortAscending: true
    property var selectedItem: null
    readonly property string selectedKey: selectedItem ? rowsModel.keyOf(selectedItem) : ""
    readonly property int selectedCount: rowsModel.selectedCount
    // Arrow keys moved the current item since the last click: its focus ring shows while the view has the focus.
    property bool keyboardNav: false
    readonly property bool viewFocused: listView.activeFocus || gridView.activeFocus
    readonly property alias folderCounts: folder.folderCounts
    readonly property alias thumbnailReloadToken: folder.thumbnailReloadToken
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
    readonly property alias firstShowDone: folder.firstShowDone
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
    // Also while rclone's configuration is still being written: the page lists through the service.
    readonly property bool connected: typeof status !== "undefined" && status !== null
                                      && (status.connected === true || status.serviceSignedIn === true)

    // Only on a page that shows: a page made ahead usually has its rows before it is shown.
    readonly property bool skeletonVisible: !listReady && filesLoadingMore && visible
    property real skeletonPhase: 0
    readonly property bool emptyVisible: listReady && rowsModel.count === 0
    // The Vault controller's state, read as soon as it offers it; a stand-in without it never locks.
    readonly property var vault: ftpEngine.vault
    readonly property bool vaultUnlocked: !vault || vault.unlocked === undefined || vault.unlocked === true
    readonly property bool vaultLockedView: inVault && !vaultUnlocked && !trashMode
    readonly property string vaultBanner: !inVault || trashMode || !vault || vault.unlocked === undefined ? "none"
                                          : (vault.unlocked ? "unlocked" : "locked")
    readonly property int vaultMinutesLeft: vaultBanner === "unlocked" && Number(vault.minutesLeft) > 0
                                            ? Number(vault.minutesLeft) : 0

    // The rows, held in C++ and parsed, sorted and filtered off the GUI thread; the grid shows
    // the folders as cards and the files as tiles, each part a list of its own.
    CorFileRows {
        id: rowsModel
        basePath: page.currentPath
        filter: page.searchText
        onModelReset: Qt.callLater(function () {
            listView.positionViewAtBeginning()
            gridView.positionViewAtBeginning()
        })
    }
    CorFolderView {
        id: folder
        objectName: "folderView"
        source: typeof ftpEngine !== "undefined" && ftpEngine && ftpEngine.listing ? ftpEngine.listing : null
        rows: rowsModel
        connected: page.connected
        pageComplete: page.complete
        shown: page.visible
        uploading: page.myFilesUploadActive
        onRefreshing: page.selectedItem = null
        onPageApplied: function (pageNo, hasMore, ok) { page.pageApplied(pageNo, hasMore, ok) }
        // The window's account chip says so too while the service gives no answer.
        onServiceReachableChanged: if (typeof status !== "undefined" && status) status.serviceUnreachable = !serviceReachable
        onQuietApplied: page.quietApplied()
        // Back after an outage: the folder is read from the service again, with its Vault markers.
        onServiceReturned: page.refreshFiles()
        onRowChanged: function (row) { page.followRow(row) }
        // Each job answers once, by its id; every other answer comes once too.
        onJobFinished: function (id, action, status, message, here) { page.onJobFinished(action, status, message, here) }
        onActionAnswered: function (action, ok, message) {
            if (action === "Preview" && !ok) page.textEditPath = ""
            page.onActionFinished(action, ok, message, true)
        }
    }
    CorFileRowsPart { id: folderModel; source: rowsModel; folders: true }
    CorFileRowsPart { id: gridFileModel; source: rowsModel; folders: false }

    // ---- paths and rows ----
    function cleanPath(p) { return folder.cleanPath(p === undefined || p === null ? "" : String(p)) }
    function joinPath(base, name) { return folder.joinPath(String(base), String(name)) }
    function parentPath(p) { return folder.parentPath(String(p)) }
    function itemPath(row) { return row ? rowsModel.pathOf(row) : "/" }
    function selectionKey(row) { return rowsModel.keyOf(row) }
    function sameRow(a, b) { return !!a && !!b && rowsModel.keyOf(a) === rowsModel.keyOf(b) }
    function shownCount() { return rowsModel.count }
    function rowAt(i) { return rowsModel.get(i) }
    function shownList() { return rowsModel.rows() }
    function fill(text, arg) {
        return typeof i18n !== "undefined" && i18n ? i18n.fill(text, [arg]) : CorText.fill(text, [arg])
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

    // ---- sorting and the rows held ----
    function shownAt(fullPath) { return rowsModel.indexOf(String(fullPath)) }
    // A row changed here is stored again; the views read it anew, and the page's own
    // references to it follow.
    function touchRow(row) {
        if (!row || !rowsModel.store(row)) return
        followRow(row)
    }
    function followRow(row) {
        if (selectedItem !== row && sameRow(selectedItem, row)) selectedItem = row
        if (actionItem !== row && sameRow(actionItem, row)) actionItem = row
    }
    function clearRows() { rowsModel.clear() }
    function setSort(key) {
        if (key === sortKey) sortAscending = !sortAscending
        else { sortKey = key; sortAscending = key === "name" }
        rowsModel.setSort(sortKey, sortAscending)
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
    // The Vault controller's answers; a page without one (tests) has no Vault.
    function isVaultPath(path) { return !!vault && vault.is_vault_path(path) === true }
    function isEncryptedCode(code) { return !!vault && vault.is_encrypted_code(code) === true }
    // A status line belongs to the item it speaks of (the current one when it names none): the
    // pane shows it only under that item, and it goes when another becomes current or the
    // folder changes, except the line of a Move or Copy that waits for its destination.
    property string statusItem: ""
    property bool statusOwned: false
    readonly property string currentStatusKey: selectedItem ? statusKeyOf(selectedItem) : ""
    readonly property string paneStatus: statusItem === currentStatusKey ? actionStatus : ""
    // An item's key for its status line: its path, so that an answer that names only a path finds it.
    function statusKeyOf(about) {
        if (about === undefined || about === null || about === "") return ""
        var p = typeof about === "object" ? itemPath(about) : cleanPath(about)
        return String(p).toLowerCase()
    }
    function statusAbout(about, line) {
        statusItem = statusKeyOf(about)
        statusOwned = true
        actionStatus = String(line)
        statusOwned = false
    }
    onActionStatusChanged: if (!statusOwned) statusItem = currentStatusKey
    function leaveStatus() {
        statusAbout(selectedItem, clipboardRows.length > 0
                    ? clipboardMode + " selected. Navigate to a destination folder and click Paste Here." : "")
    }
    onCurrentStatusKeyChanged: if (currentStatusKey !== statusItem) leaveStatus()
    function navigate(path) {
        leaveStatus()
        var clean = cleanPath(path)
        inVault = isVaultPath(clean)
        searchText = ""
        searchField.text = ""
        folder.showFolder(clean)
    }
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
    // The folder the person opened the trash from, where "Back to files" returns.
    property string trashReturn: "/"
    function leaveTrash() { navigate(trashReturn) }
    function openTrash() {
        leaveStatus()
        if (!trashMode)
            trashReturn = currentPath
        searchText = ""
        searchField.text = ""
        folder.showTrash()
    }
    function refreshFiles() { folder.refresh() }
    // A search that finds nothing in the loaded rows may ask for the rest of the folder.
    function loadTheRest() { folder.loadTheRest() }
    function loadMoreFiles() { folder.loadMore() }
    function quietReread() { folder.quietReread() }
    function quietApplied() {
        folderSettingsRev += 1
        refreshAnyExpiry()
    }
    // A page (or the whole list) was taken in by the folder view: the page's own hooks.
    function pageApplied(pageNo, hasMore, ok) {
        if (!ok) return
        refreshAnyExpiry()
        if (devLoadMore && hasMore && pageNo === 1) {
            devLoadMore = false
            loadMoreFiles()
        }
        if (devSelectName !== "") {
            var hit = rowsModel.findNamed(devSelectName)
            if (hit) {
                devSelectName = ""
                Qt.callLater(function () { if (!devHook.takeSelected(hit)) activateItem(hit) })
            }
        }
    }
    function activateItem(row) {
        if (trashMode) {
            setSelected(row, !isSelected(row))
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
        if (typeof mainApp === "undefined" || !mainApp) return Kinds.sizeLabel(row.Size, function (n) { return n + " B" })
        return Kinds.sizeLabel(row.Size, mainApp.formatBytes, mainApp.formatNumber)
    }
    function subtitleOf(row) {
        if (!row) return ""
        if (!row.IsDir) return tr(Kinds.kindLabel(row))
        // Its files and its sub-folders: "3 files, 1 folder".
        var c = folderCounts[row.FullPath]
        if (c === undefined || c === null || typeof c !== "object") return tr("Folder")
        var files = Math.max(0, Number(c.files) || 0), folders = Math.max(0, Number(c.folders) || 0)
        if (files === 0 && folders === 0) return tr("Empty")
        var parts = []
        if (files > 0) parts.push(fill(tr(files === 1 ? "%1 file" : "%1 files"), files))
        if (folders > 0) parts.push(fill(tr(folders === 1 ? "%1 folder" : "%1 folders"), folders))
        return parts.join(", ")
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
        anyExpiry = rowsModel.anyExpiry(Date.now())
        planExpiryEnd()
    }
    function expiryTickNow() {
        expiryTick += 1
        var done = rowsModel.endExpired(Date.now())
        var ended = done.ended, marked = done.marked
        if (marked && selectedItem) {
            var now = rowsModel.find(itemPath(selectedItem))
            if (now) selectedItem = now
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
        var soonest = rowsModel.nextExpiryIn(Date.now())
        expiryEndTimer.stop()
        if (soonest >= 0 && soonest < 30000) {
            expiryEndTimer.interval = soonest
            expiryEndTimer.start()
        }
    }
    function countLine() {
        if (myFilesUploadActive) return tr("Uploading to this folder…")
        if (!folder.serviceReachable) return tr("No connection")
        // While a search is typed the count is of the rows it shows.
        if (searchText !== "") return rowsModel.heldCount > 0 ? itemsText(rowsModel.count) : ""
        if (filesTotal > rowsModel.heldCount) return i18nTf("%1 of %2 items", rowsModel.heldCount, filesTotal)
        if (rowsModel.heldCount > 0) return itemsText(rowsModel.heldCount)
        return ""
    }
    function i18nTf(key, a, b) {
        return typeof i18n !== "undefined" && i18n ? i18n.fill(tr(key), [a, b]) : CorText.fill(tr(key), [a, b])
    }
    function itemsText(n) { return n === 1 ? tr("1 item") : fill(tr("%1 items"), n) }

    // ---- selection ----
    readonly property var ticks: rowsModel.selection
    function isSelected(row) { return !!row && ticks.isSelected(row) }
    function setSelected(row, on) { ticks.setSelected(row, on) }
    function clearSelection() { ticks.clear() }
    function selectedItems() { return ticks.selectedRows() }
    function allVisibleSelected() { return ticks.allShownSelected() }
    function setAllVisibleSelected(on) {
        if (on) ticks.selectAllShown()
        else ticks.clear()
    }
    // Ticked are all the rows held, and the folder has more than the pages listed so far.
    readonly property bool partOfFolderSelected: selectedCount > 0 && searchText === "" && !trashMode
                                                 && filesHasMore && filesTotal > rowsModel.heldCount
                                                 && selectedCount === rowsModel.heldCount
    function selectWholeFolder() { folder.selectWholeFolder() }
    function selectRow(row) { if (selectedItem !== row) selectedItem = row }
    function hasKeyFocus(row) { return keyboardNav && viewFocused && !!row && selectedKey === rowsModel.keyOf(row) }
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
    // A preview shows in the side pane's card, for the row it makes current.
    function folderLabel() { return cleanPath(currentPath) === "/" ? "My Files" : cleanPath(currentPath).split("/").pop() }
    function previewRow(row) {
        if (!row || row.IsDir) return
        selectRow(row)
        if (refusedUnknown(row)) return
        previewPane.openFor(row, itemPath(row), rowsModel.rows(), folderLabel())
    }
    // "Preview online" / "Hide online preview": the document's web view, started first when needed.
    function previewOnline(row) {
        if (previewPane.opened && previewPane.samePath(previewPane.path, itemPath(row))) {
            previewPane.showWeb = !previewPane.showWeb
            return
        }
        selectRow(row)
        if (refusedUnknown(row)) return
        previewPane.openOnline(row, itemPath(row), rowsModel.rows(), folderLabel())
    }
    function openVersions(row) { dialogs.versionsDialog.get().openFor(row, itemPath(row)) }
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
    function newFile(kind, name) {
        var clean = String(name).trim()
        actionStatus = fill(tr("Creating %1…"), clean + "." + kind)
        ftpEngine.create_new_file(currentPath, kind, clean)
    }
    // An encrypted file is never edited here: its plain text would replace it on the server.
    function canEdit(row) { return !!row && !row.IsDir && !plainBlocked(row) }
    // No plain road (edit, download, copy) for a Vault item, nor for a row whose Vault state
    // is not known because the service could not be asked (fail closed).
    function vaultUnknown(row) { return !!row && Kinds.flagOn(row.vault_unknown) }
    function plainBlocked(row) { return Kinds.itemEncrypted(row) || isEncryptedFile(row) || vaultUnknown(row) }
    function sayUnknown() { sayLine("error", tr("Couldn't check whether this is in your Vault. Check your connection and try again.")) }
    // A row whose Vault state is unknown takes no road that could open it plain or hand out a link:
    // the card lets go of what it showed, and the person is told why.
    function refusedUnknown(row) {
        if (!vaultUnknown(row)) return false
        if (previewPane.opened) previewPane.close()
        sayUnknown()
        return true
    }
    function refusedUnknownLink(rows) {
        if (!rows.some(vaultUnknown)) return false
        sayUnknown()
        return true
    }
    function canEditInApp(row) { return canEdit(row) && Kinds.fileKind(row.Name) === "Office" }
    function canEditText(row) { return canEdit(row) && Kinds.fileKind(row.Name) === "Text" }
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
        if (refusedUnknown(row)) return
        textEditPath = itemPath(row)
        textEditCode = String(row.file_code || "")
        textEditName = String(row.Name || "")
        selectRow(row)
        previewPane.openForEdit(row, textEditPath, rowsModel.rows(), folderLabel())
    }
    function saveTextEdit(text) {
        statusAbout(textEditPath !== "" ? textEditPath : selectedItem, fill(tr("Saving %1…"), textEditName))
        ftpEngine.save_text_file(textEditPath, textEditCode, textEditName, text)
    }

    // Keys of the focused list or grid (CorFilesKeys).
    CorFilesKeys { id: viewKeys; filesPage: page }
    CorFilesDevHook { id: devHook; filesPage: page }
    function handleViewKey(event) { viewKeys.handleViewKey(event) }
    function showInGrid(i) { viewKeys.showInGrid(i) }

    // ---- item menu and bulk bar ----
    // The menu opens at (x, y) of its anchor. A point at or below the anchor's bottom (a button,
    // a row's end) keeps the same gap above the anchor when the menu opens upwards; a point inside
    // it (a right click) has the menu end there. Upwards only when below is too short and above
    // has more room, so the menu never covers the row it works on.
    function openActionMenu(row, anchor, x, y) {
        actionItem = row
        var menu = dialogs.itemMenu.get()
        menuAnchor = { "anchor": anchor, "x": x, "y": y }
        placeMenu()
        menu.open()
    }
    // Placed again while its entries settle (the first open, another row's entries): its height
    // is known only then.
    property var menuAnchor: null
    function placeMenu() {
        var menu = dialogs.itemMenu.item
        if (!menu || !menuAnchor || !menuAnchor.anchor) return
        var place = menuPlace(menuAnchor.anchor, menuAnchor.x, menuAnchor.y, menu.width, menu.implicitHeight)
        menu.x = place.x
        menu.y = place.y
    }
    Connections {
        target: dialogs.itemMenu.item
        ignoreUnknownSignals: true
        function onImplicitHeightChanged() { page.placeMenu() }
        function onClosed() { page.menuAnchor = null }
    }
    function menuPlace(anchor, x, y, w, h) {
        var margin = 6
        var p = anchor.mapToItem(page, x, y)
        var upEnd = y >= anchor.height ? anchor.mapToItem(page, 0, 0).y - (y - anchor.height) : p.y
        var below = page.height - margin - p.y, above = upEnd - margin
        var top = below < h && above > below ? upEnd - h : p.y
        return { "x": Math.max(margin, Math.min(page.width - w - margin, p.x)),
                 "y": Math.max(margin, Math.min(page.height - h - margin, top)) }
    }
    function bulkDownload() {
        var rows = selectedItems()
        if (rows.some(vaultUnknown)) {
            sayUnknown()
            return
        }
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
            ensureUnlocked(function () { page.openSaveCopyPicker() })
        }
        clearSelection()
    }
    function bulkDelete() {
        deleteRows(selectedItems())
        clearSelection()
    }
    // The long job the page shows, how far it is, and its Cancel.
    readonly property int jobId: folder.jobId
    readonly property string jobLine: jobId > 0 ? i18nTf(folder.jobText, folder.jobDone, folder.jobTotal) : ""
    function cancelJob() { if (jobId > 0) folder.cancelJob(jobId) }
    // A delete the trash cannot take back: a trash row, or a file without a code (the service
    // removes those outright). Moves to the trash go at once; the rest are asked for in one dialog.
    function deleteIsFinal(row) { return trashMode || (!row.IsDir && String(row.file_code || "") === "") }
    // Many rows are one request: one job, one answer.
    function deleteRows(rows) {
        var forGood = [], toTrash = []
        for (var i = 0; i < rows.length; ++i) (deleteIsFinal(rows[i]) ? forGood : toTrash).push(rows[i])
        if (toTrash.length > 0) ftpEngine.delete_remote_items(toTrash)
        dialogs.confirmDeleteDialog.get().openFor(forGood)
    }
    function removeForGood(rows) {
        if (rows.length === 0) return
        if (trashMode) ftpEngine.remove_remote_items_for_good(rows)
        else ftpEngine.delete_remote_items(rows)
    }
    function bulkRestore() {
        var rows = selectedItems()
        if (rows.length > 0) ftpEngine.restore_remote_items(rows)
        clearSelection()
    }
    function bulkSharing(makePublic) {
        var rows = selectedItems()
        if (makePublic && refusedUnknownLink(rows)) return
        if (rows.length > 0) ftpEngine.set_public_states(rows, makePublic)
        for (var i = 0; i < rows.length; ++i) clearExpiryLocal(rows[i])
        clearSelection()
    }
    function beginBulkPaste(mode) {
        var rows = selectedItems()
        if (rows.length === 0) return
        if (rows.some(vaultUnknown)) {
            sayUnknown()
            return
        }
        if (mode === "Copy" && rows.some(Kinds.itemEncrypted)) {
            actionStatus = tr("Copy blocked: Vault items cannot be copied.")
            sayLine("error", actionStatus)
            return
        }
        clipboardRows = rows
        clipboardMode = mode
        actionStatus = mode + " selected. Navigate to a destination folder and click Paste Here."
    }

    // ---- sharing settings (CorFilesSharing) ----
    CorFilesSharing { id: sharing; filesPage: page }
    readonly property QtObject fileDialogs: dialogs
    function rowByPath(path) { return sharing.rowByPath(path) }
    function noteRowChanged(row) { sharing.noteRowChanged(row) }
    function changeSettingNow(row, key, value) { sharing.changeSettingNow(row, key, value) }
    function settingResult(path, key, ok, message, value) { sharing.settingResult(path, key, ok, message, value) }
    function setSharing(row, on) { if (!refusedUnknownLink([row])) sharing.setSharing(row, on) }
    function setPassword(row, password) { sharing.setPassword(row, password) }
    function applyFolderSetting(row, key, value) {
        if (["sharedLink", "uploadLink", "password"].indexOf(key) >= 0 && refusedUnknownLink([row])) return
        sharing.applyFolderSetting(row, key, value)
    }
    function clearExpiryLocal(row) { sharing.clearExpiryLocal(row) }
    function openExpiry(row) { if (!refusedUnknownLink([row])) sharing.openExpiry(row) }
    function openShareLimited(row) { if (!refusedUnknownLink([row])) sharing.openShareLimited(row) }
    function sendExpiry(item, mode, value, share) { sharing.sendExpiry(item, mode, value, share) }
    function expiryDone(path, purpose, ok, message, resultJson) { sharing.expiryDone(path, purpose, ok, message, resultJson) }
    function folderShareLink(row) { return sharing.folderShareLink(row) }
    function copyLink(row) { if (!refusedUnknownLink([row])) sharing.copyLink(row) }
    function copyVaultLink(row) { sharing.copyVaultLink(row) }
    function offerExpiry(row, line) { sharing.offerExpiry(row, line) }

    // ---- messages ----
    function tr(key) { return typeof i18n !== "undefined" && i18n ? i18n.t(key) : String(key) }
    function sayText(title, text, arg) {
        var body = arg !== undefined && arg !== null && String(arg) !== "" ? fill(tr(text), arg) : tr(text)
        return title ? tr(title) + ". " + body : body
    }
    function say(level, title, text, arg) { sayLine(level, sayText(title, text, arg)) }
    // `about`: the row or path the line speaks of; none: the current item.
    function sayLine(level, line, about) {
        statusAbout(about === undefined ? selectedItem : about, line)
        toast.showLine(level, line)
    }
    function sayAction(level, line, actionText, fn, about) {
        statusAbout(about === undefined ? selectedItem : about, line)
        toast.showAction(level, line, actionText, fn)
    }
    function sayCopied(message) { offerExpiry(lastShareItem, tr(message)) }
    // A job's one answer (status: 0 done, 1 failed, 2 partly done, 3 cancelled); a cancel the
    // person asked for is said, not shown as a failure.
    function onJobFinished(action, status, message, here) {
        if (status === 3) {
            if (here) statusAbout(selectedItem, tr(action) + ": " + tr(message))
            toast.showLine("info", tr(message))
            return
        }
        onActionFinished(action, status === 0, message, here)
    }
    // An answer of an action: `here` tells whether it was about what is on screen (an answer
    // for a folder left behind keeps out of its status line).
    function onActionFinished(action, success, message, here) {
        // The Advanced and Mount pages answer their own saves.
        if (["Exclude patterns", "Mount options", "Custom command", "Advanced settings", "Support log"]
                .indexOf(action) >= 0)
            return
        // A preview that worked says so in its own card.
        if (action === "Preview" && success)
            return
        var alone = ["Preview", "Save", "Edit", "Create file"].indexOf(action) >= 0
        // A save speaks of the file saved, whichever item is current meanwhile.
        var about = action === "Save" && textEditPath !== "" ? textEditPath : selectedItem
        if (here) statusAbout(about, alone ? tr(message) : tr(action) + ": " + tr(message))
        if (!success && action !== "Preview") {
            if (here) sayLine("error", tr(message), about)
            else toast.showLine("error", tr(message))
        } else if (success && here && (action === "Copy Share Link" || action === "Copy Link")) {
            sayCopied(message)
        }
    }

    // ---- sign-in and first show ----
    // Everything of the last account goes: rows, ticks, search, paths and waiting commands.
    function forgetAccount() {
        folder.forget()
        searchText = ""
        searchField.text = ""
        selectedItem = null
        clipboardRows = []
        clipboardMode = ""
        pendingRenameItem = null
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
    }
    // The folder view lists on the first show, or ahead while the page is hidden; not before the
    // page is complete: the answer's handlers are connected only then.
    property bool complete: false
    onVisibleChanged: {
        syncVaultHold()
        noteShown()
    }
    onConnectedChanged: {
        if (!connected) {
            forgetAccount()
        } else {
            noteShown()
        }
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
        dialog.get().open()
        return true
    }
    function openUploadPicker() { openPicker(dialogs.uploadDialog) }
    function openUploadFolderPicker() { openPicker(dialogs.uploadFolderDialog) }
    // Saves decrypted copies of the rows in pendingSaveCopyRows.
    function openSaveCopyPicker() { openPicker(dialogs.saveCopyFolderDialog) }
    function openNewFolder() { dialogs.newFolderDialog.get().openWith("", false) }
    // New documents open named, with the name selected.
    function createFile(kind) {
        pendingNewFileKind = kind
        var names = { "docx": tr("Untitled document"), "xlsx": tr("Untitled spreadsheet"),
                      "pptx": tr("Untitled presentation") }
        dialogs.newFileDialog.get().openWith(names[kind] || tr("Untitled"), true)
    }
    function newFileTitle(kind) {
        var titles = { "docx": "New document", "xlsx": "New spreadsheet", "pptx": "New presentation",
                       "txt": "New text file", "md": "New Markdown file" }
        return tr(titles[kind] || "New file")
    }
    function openPassword(row) {
        if (refusedUnknownLink([row])) return
        pendingPasswordItem = row
        dialogs.passwordDialog.get().openWith("", false)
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
        dialogs.renameDialog.get().openWith(row ? String(row.Name || "") : "", true)
    }
    function deleteRow(row) { ftpEngine.delete_remote_item(itemPath(row), !!row.IsDir, String(row.file_code || "")) }
    // An encrypted file is saved as a decrypted copy into a folder the person picks.
    function isEncryptedFile(row) { return !!row && !row.IsDir && isEncryptedCode(String(row.file_code || "")) }
    property string pendingSaveCopyRows: ""
    function downloadRow(row) {
        if (vaultUnknown(row)) {
            sayUnknown()
            return
        }
        if (isVaultFolder(row)) {
            saveVaultCopies([row])
            return
        }
        if (isEncryptedFile(row)) {
            pendingSaveCopyRows = JSON.stringify([row])
            // The master key first, then the folder.
            ensureUnlocked(function () { page.openSaveCopyPicker() })
            return
        }
        ftpEngine.download_remote_path(itemPath(row), String(row.Name || ""), !!row.IsDir)
    }
    // ---- Vault folders ----
    function isVaultFolder(row) { return !!row && !!row.IsDir && (Kinds.itemEncrypted(row) || inVault) }
    function canEncryptFolder(row) { return !trashMode && !!row && !!row.IsDir && !inVault && !Kinds.itemEncrypted(row) }
    function openNewVault() { dialogs.newVaultDialog.get().openIn(currentPath) }
    // The listing gives no file count, so the dialog says what happens to files already there.
    function openEncryptFolder(row) { dialogs.encryptFolderDialog.get().openFor(row, itemPath(row), true) }
    property string pendingVaultRows: ""
    function saveVaultCopies(rows) {
        pendingVaultRows = JSON.stringify(rows)
        ensureUnlocked(function () { page.openPicker(dialogs.vaultCopyFolderDialog) })
    }
    function restoreRow(row) { ftpEngine.restore_remote_path(String(row.FullPath || row.Name), !!row.IsDir) }
    function startPaste(mode, row) {
        if (vaultUnknown(row)) {
            sayUnknown()
            return
        }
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
        if (rows.length > 0) ftpEngine.paste_remote_items(rows, destination, mode)
    }

    // ---- moving rows onto a folder by dragging ----
    property var draggedRows: []
    property var dragFromRow: null
    // A ticked row carries every ticked row; any other row goes alone.
    function dragRowsFor(row) { return isSelected(row) ? selectedItems() : [row] }
    // Never into the trash, into a file, into a dragged folder or a folder inside it.
    function canDropOn(folder, rows) { return !trashMode && !!folder && !!rows && rowsModel.canDropInto(folder, rows) }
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
        complete = true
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
    function syncVaultHold() { if (vault) vault.set_folder_open(visible && inVault && !trashMode) }
    onInVaultChanged: syncVaultHold()
    Connections {
        target: ftpEngine.vault
        ignoreUnknownSignals: true
        function onFolderVaultState(path, flag) {
            if (!page.trashMode && page.cleanPath(path) === page.currentPath) page.inVault = flag === true
        }
        function onLocked() {
            // Nothing decrypted stays on screen once the Vault locks.
            if (previewPane.opened && (previewPane.vaultPreview || page.isEncryptedFile(previewPane.row)))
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
        function onUploadsFinished(path) { folder.uploadsFinished(path) }
    }

    Connections {
        target: ftpEngine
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
        // A preview's word about a file the card no longer shows stays out of its status line.
        function onQmlPreviewStatus(remotePath, success, message) {
            if (!previewPane.opened || !previewPane.samePath(remotePath, previewPane.path)) return
            if (!success && page.cleanPath(remotePath) === page.cleanPath(page.textEditPath)) page.textEditPath = ""
            page.onActionFinished("Preview", success, message, true)
        }
        function onQmlFileCreated(folderPath, name) { page.actionStatus = page.fill(page.tr("Created %1"), name) }
        // The editor itself is the side pane's; a text too large to edit is only shown.
        function onQmlTextPreviewReady(remotePath, name, text, truncated) {
            if (page.textEditPath === "" || page.cleanPath(remotePath) !== page.cleanPath(page.textEditPath)) return
            if (truncated) {
                page.sayLine("error", page.tr("This file is too large to edit here."))
                page.textEditPath = ""
            }
        }
    }

    CorVaultProgressDialog { id: vaultProgressDialog }
    // The page's dialogs, pickers and item menu, each made when first opened.
    CorFilesDialogs { id: dialogs; filesPage: page }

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

    // The views' parts that the page's functions reach.
    readonly property Item listView: filesList.view
    readonly property Item gridView: filesGrid.view
    readonly property Item searchField: toolbar.searchField
    readonly property Item previewPane: sidePane.preview

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 8

        CorFilesToolbar {
            id: toolbar
            filesPage: page
            Layout.fillWidth: true
            Layout.preferredHeight: 54
        }

        CorVaultBanner {
            Layout.fillWidth: true
            Layout.preferredHeight: 52
            mode: page.vaultBanner
            minutesLeft: page.vaultMinutesLeft
            onLockRequested: page.vault.lock()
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

                CorFilesList {
                    id: filesList
                    anchors.fill: parent
                    filesPage: page
                    columns: listCard.columns
                    dragProxy: rowDragProxy
                    rows: rowsModel
                }
                Rectangle {
                    anchors.top: parent.top
                    anchors.topMargin: 38
                    anchors.left: parent.left
                    anchors.right: parent.right
                    height: 1
                    color: theme.border
                    visible: filesList.headerVisible || filesGrid.bar.visible
                }

                CorFilesGrid {
                    id: filesGrid
                    anchors.fill: parent
                    filesPage: page
                    rows: rowsModel
                    folderModel: folderModel
                    fileModel: gridFileModel
                    dragProxy: rowDragProxy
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
                CorVaultLocked {
                    anchors.fill: parent
                    z: 4
                    visible: page.vaultLockedView
                    onBackRequested: page.navigate(page.parentPath(page.currentPath))
                    onUnlockRequested: page.askUnlock(null)
                }

                CorFilesEmpty { filesPage: page; anchors.centerIn: parent }
            }

            // Side pane: the current item's details and settings, or a rail while collapsed.
            CorSidePane {
                id: sidePane
                filesPage: page
                Layout.fillHeight: true
                Layout.preferredWidth: wantedWidth
                onPeopleRequested: function (row) { if (!page.isVaultFolder(row)) dialogs.peopleDialog.get().openFor(row) }
            }
        }
    }

    // The bar for ticked rows.
    CorBulkBar {
        id: bulkBar
        filesPage: page
        z: 5
        // Over the list like the toasts, where it fits there.
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.horizontalCenterOffset: sidePane.visible && width <= listCard.width - 24 ? -(sidePane.width + 12) / 2 : 0
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 28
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
        enabled: !dialogs.versionsDialog.item || !dialogs.versionsDialog.item.visible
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

    // Made on the first drag over the page: its dashed frame needs QtQuick.Shapes, which would
    // otherwise be loaded with the page, on the thread the window waits for.
    Loader {
        objectName: "dropOverlay"
        anchors.fill: parent
        z: 8
        visible: dropArea.containsDrag && dropArea.enabled
        active: false
        onVisibleChanged: if (visible) active = true
        source: "CorDropOverlay.qml"
        onLoaded: item.folderLabel = Qt.binding(function () { return page.dropLabel() })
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
        // Over the list, not the side pane, whose own status line it would cover.
        width: Math.min(520, listCard.width - 24)
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.horizontalCenterOffset: sidePane.visible ? -(sidePane.width + 12) / 2 : 0
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
    }
}
