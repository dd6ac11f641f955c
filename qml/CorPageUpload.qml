// The file page: one remote folder (or the trash) at a time, page by page.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs

Item {
    id: page
    objectName: "page_files"
    property string title: "My Files"

    // Folder on screen and listing state.
    property string currentPath: "/"
    property bool trashMode: false
    property var fileRows: []
    property var rowKeys: ({})
    property var shownRows: []
    property int folderCount: 0
    property var shownIndex: ({})
    property int filesPage: 1
    property int filesPerPage: 200
    property bool filesHasMore: false
    property bool filesLoadingMore: false
    property int filesTotal: 0
    property bool listReady: false
    property string activeListRequestKey: ""
    property string quietListPath: ""
    property real lastListedAt: 0
    property string searchText: ""
    property string sortKey: "name"
    property bool sortAscending: true
    property var selectedItem: null
    property var selectedMap: ({})
    property int selectedCount: 0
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
    // The window's account state; a page made on its own (tests) counts as signed out.
    readonly property bool connected: typeof status !== "undefined" && status !== null && status.connected === true

    readonly property bool skeletonVisible: !listReady && filesLoadingMore
    readonly property bool emptyVisible: listReady && shownRows.length === 0

    ListModel { id: rowsModel }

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
    function fill(text, arg) { return String(text).replace(/%1(?![0-9])/g, String(arg)) }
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
    function compareRows(a, b) {
        if (!!a.IsDir !== !!b.IsDir) return a.IsDir ? -1 : 1
        var an = String(a.Name || "").toLowerCase(), bn = String(b.Name || "").toLowerCase()
        var c = 0
        if (sortKey === "size") c = (Number(a.Size) || 0) - (Number(b.Size) || 0)
        else if (sortKey === "date") c = timeOf(a) - timeOf(b)
        else c = an < bn ? -1 : (an > bn ? 1 : 0)
        if (!sortAscending) c = -c
        if (c === 0) c = an < bn ? -1 : (an > bn ? 1 : 0)
        return c
    }
    function sortedRows(rows) { return rows.slice().sort(compareRows) }
    function visibleRows() {
        if (searchText === "") return fileRows
        var needle = searchText.toLowerCase()
        return fileRows.filter(function (r) { return String(r.Name || "").toLowerCase().indexOf(needle) >= 0 })
    }
    function syncModel() {
        var rows = visibleRows()
        var folders = 0
        while (folders < rows.length && rows[folders].IsDir) ++folders
        var index = {}
        rowsModel.clear()
        for (var i = 0; i < rows.length; ++i) {
            index[rows[i].FullPath] = i
            rowsModel.append({ "rev": 0 })
        }
        shownRows = rows
        folderCount = folders
        shownIndex = index
        Qt.callLater(function () { listView.positionViewAtBeginning() })
    }
    function touchRow(row) {
        var i = shownIndex[row.FullPath]
        if (i !== undefined && i < rowsModel.count)
            rowsModel.setProperty(i, "rev", rowsModel.get(i).rev + 1)
    }
    function clearRows() {
        fileRows = []
        rowKeys = {}
        shownRows = []
        shownIndex = {}
        folderCount = 0
        rowsModel.clear()
    }
    function replaceRows(rows) {
        var keys = {}, kept = []
        for (var i = 0; i < rows.length; ++i) {
            var k = selectionKey(rows[i])
            if (keys[k]) continue
            keys[k] = true
            kept.push(rows[i])
        }
        rowKeys = keys
        fileRows = sortedRows(kept)
        syncModel()
    }
    function appendRows(rows) {
        var fresh = []
        for (var i = 0; i < rows.length; ++i) {
            var k = selectionKey(rows[i])
            if (rowKeys[k]) continue
            rowKeys[k] = true
            fresh.push(rows[i])
        }
        if (fresh.length === 0) return
        fresh = sortedRows(fresh)
        fileRows = fileRows.concat(fresh)
        if (searchText !== "" || (fresh[0].IsDir && shownRows.length > folderCount)) {
            syncModel()
            return
        }
        var index = shownIndex, shown = shownRows.slice()
        for (var j = 0; j < fresh.length; ++j) {
            index[fresh[j].FullPath] = shown.length
            shown.push(fresh[j])
            rowsModel.append({ "rev": 0 })
            if (fresh[j].IsDir) folderCount += 1
        }
        shownIndex = index
        shownRows = shown
    }
    function setSort(key) {
        if (key === sortKey) sortAscending = !sortAscending
        else { sortKey = key; sortAscending = key === "name" }
        fileRows = sortedRows(fileRows)
        syncModel()
    }
    function setGridMode(on) {
        if (on === gridMode) return
        gridMode = on
        ftpEngine.save_setting("files_view", on ? "grid" : "list")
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
    function askUnlock(action) { if (action) action() }
    function ensureUnlocked(action) { action() }
    function openFolder(row) { navigate(itemPath(row)) }
    function openTrash() {
        trashMode = true
        currentPath = "/"
        searchText = ""
        searchField.text = ""
        refreshFiles()
    }
    function refreshFiles() {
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
    function loadMoreFiles() {
        if (trashMode || !filesHasMore || filesLoadingMore || searchText !== "") return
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
        lastListedAt = Date.now()
        for (var i = 0; i < rows.length; ++i) {
            var at = shownIndex[rows[i].FullPath]
            if (at === undefined) continue
            var row = shownRows[at]
            row.link_expires_in = rows[i].link_expires_in === undefined ? null : rows[i].link_expires_in
            row.link_expiry_t0 = rows[i].link_expiry_t0 === undefined ? 0 : rows[i].link_expiry_t0
            row["public"] = rows[i]["public"]
            if (row.IsDir) {
                row.fld_public = rows[i].fld_public
                if (rows[i].fld_token !== undefined) row.fld_token = rows[i].fld_token
            } else {
                row.only_me = rows[i].only_me
            }
            touchRow(row)
        }
    }
    function applyFilesPage(filesJson, hasMore, pageNo, perPage, total) {
        var rows
        try { rows = filesJson === "" ? [] : JSON.parse(filesJson) } catch (e) { rows = null }
        if (rows === null || !Array.isArray(rows)) {
            filesLoadingMore = false
            listReady = true
            return
        }
        if (pageNo > 1 && !(pageNo === filesPage + 1 && filesLoadingMore)) return
        filesPage = pageNo
        filesHasMore = hasMore
        filesTotal = total
        if (pageNo <= 1) {
            replaceRows(rows)
            lastListedAt = Date.now()
        } else {
            appendRows(rows)
        }
        filesLoadingMore = false
        listReady = true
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
        else selectedItem = row
    }
    function maybeLoadMore() {
        if (listView.contentHeight > listView.height
                && listView.contentY - listView.originY + listView.height > listView.contentHeight - 420)
            loadMoreFiles()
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
    function sayCopied(message) { sayLine("info", tr(message)) }
    function onActionFinished(action, success, message) {
        var alone = ["Preview", "Save", "Edit", "Create file"].indexOf(action) >= 0
        actionStatus = alone ? String(message) : action + ": " + message
        if (success && ["Create folder", "Delete", "Rename", "Move", "Copy", "Encrypt", "Decrypt",
                        "Restore"].indexOf(action) >= 0)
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
    onVisibleChanged: noteShown()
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
    function openNewFolder() { newFolderDialog.openWith("", false) }
    function openRename(row) {
        pendingRenameItem = row
        renameDialog.openWith(row ? String(row.Name || "") : "", true)
    }
    function deleteRow(row) { ftpEngine.delete_remote_item(itemPath(row), !!row.IsDir, String(row.file_code || "")) }
    function downloadRow(row) { ftpEngine.download_remote_path(itemPath(row), String(row.Name || ""), !!row.IsDir) }
    function restoreRow(row) { ftpEngine.restore_remote_path(String(row.FullPath || row.Name), !!row.IsDir) }
    function copyLink(row) {
        ftpEngine.share_and_copy_link(itemPath(row), !!row.IsDir, String(row.link || ""),
                                      String(row.file_code || ""), String(row.fld_token || ""))
    }
    function startPaste(mode, row) {
        clipboardRows = [row]
        clipboardMode = mode
        actionStatus = mode + " selected. Navigate to a destination folder and click Paste Here."
    }
    function pasteHere() {
        if (clipboardRows.length === 0) return
        actionStatus = clipboardMode + " started..."
        for (var i = 0; i < clipboardRows.length; ++i) {
            var r = clipboardRows[i]
            ftpEngine.paste_remote_path(itemPath(r), currentPath, String(r.Name || ""), clipboardMode, !!r.IsDir,
                                        String(r.file_code || ""), Number(r.fld_id) || 0)
        }
        clipboardRows = []
        clipboardMode = ""
    }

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

    Timer { id: quietGuard; interval: 20000; repeat: false; onTriggered: page.quietListPath = "" }
    // The first show after sign-in lists the folder unless something already did.
    Timer {
        id: firstShowTimer
        interval: 250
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
        function onQmlFolderCountsReady(countsJson) {
            var counts
            try { counts = JSON.parse(countsJson) } catch (e) { return }
            var merged = Object.assign({}, page.folderCounts)
            for (var k in counts) merged[k] = counts[k]
            page.folderCounts = merged
        }
        function onQmlThumbnailCached(fullPath, thumbnailUrl) {
            var i = page.shownIndex[fullPath]
            if (i === undefined || !page.shownRows[i] || page.shownRows[i].FullPath !== fullPath) return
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
        function onQmlFileActionFinished(action, success, message) { page.onActionFinished(action, success, message) }
    }

    FileDialog {
        id: uploadDialog
        objectName: "uploadFilesPicker"
        title: page.tr("Upload files")
        fileMode: FileDialog.OpenFiles
        onAccepted: page.uploadItems(selectedFiles)
    }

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
        placeholder: "Folder name"
        acceptText: page.tr("Create")
        onSubmitted: function (name) { ftpEngine.create_remote_folder(page.joinPath(page.currentPath, name.trim())) }
    }

    CorNameDialog {
        id: renameDialog
        objectName: "renameDialog"
        readonly property bool forFolder: !!(page.pendingRenameItem && page.pendingRenameItem.IsDir)
        iconName: forFolder ? "folder" : "edit"
        titleText: page.tr("Rename")
        subtitleText: page.pendingRenameItem ? String(page.pendingRenameItem.Name || "") : ""
        hintText: forFolder ? "Enter a new name for the folder." : "Enter a new name for the file."
        placeholder: "New name"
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

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: page.crumbModel()
                delegate: CorButton {
                    required property var modelData
                    variant: "ghost"
                    compact: true
                    iconName: modelData.kind === "home" ? "home" : ""
                    text: modelData.kind === "home" ? page.tr("My Files") : modelData.name
                    enabled: !modelData.last
                    onClicked: modelData.kind === "more" ? page.navigate(modelData.hidden[0].path)
                                                         : page.navigate(modelData.path)
                }
            }
            Text {
                visible: page.trashMode
                text: page.tr("Trash")
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: theme.text
            }
            Item { Layout.fillWidth: true }
            CorTextInput {
                id: searchField
                objectName: "searchField"
                Layout.preferredWidth: 220
                placeholderText: page.tr("Search")
                onTextChanged: { page.searchText = text; page.syncModel() }
            }
            CorButton {
                objectName: "trashButton"
                iconName: page.trashMode ? "folder" : "trash"
                text: page.trashMode ? page.tr("Back to files") : ""
                onClicked: page.trashMode ? page.navigate("/") : page.openTrash()
            }
            CorButton {
                objectName: "pasteHereButton"
                visible: !page.trashMode && page.clipboardRows.length > 0
                text: page.tr("Paste here")
                onClicked: page.pasteHere()
            }
            CorButton {
                objectName: "newFolderButton"
                visible: !page.trashMode
                iconName: "plus"
                text: page.tr("Folder")
                onClicked: page.openNewFolder()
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

        Rectangle {
            Layout.preferredHeight: 2
            visible: page.myFilesUploadActive
            color: theme.accent
            Layout.preferredWidth: page.width * Math.max(0.05, page.uploadProgress)
        }

        Text {
            objectName: "filesEmptyText"
            Layout.fillWidth: true
            visible: page.emptyVisible
            text: page.trashMode ? page.tr("Trash is empty") : page.tr("This folder is empty")
            horizontalAlignment: Text.AlignHCenter
            color: theme.muted
        }

        ListView {
            id: listView
            objectName: "filesList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: rowsModel
            onContentYChanged: page.maybeLoadMore()
            onContentHeightChanged: settleTimer.restart()
            Timer { id: settleTimer; interval: 80; onTriggered: page.maybeLoadMore() }
            delegate: ItemDelegate {
                id: rowItem
                required property int index
                required property int rev
                property var row: rev >= 0 ? page.shownRows[index] : null
                width: ListView.view.width
                text: row ? row.Name + (row.IsDir ? "/" : "") : ""
                highlighted: page.selectedItem === row
                onClicked: page.selectedItem = row
                onDoubleClicked: if (row && row.IsDir && !page.trashMode) page.openFolder(row)
                Label {
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: rowItem.row ? (rowItem.row.IsDir ? page.folderCountLabel(rowItem.row)
                                                           : String(rowItem.row.Size)) : ""
                }
            }
            footer: Text {
                width: listView.width
                horizontalAlignment: Text.AlignHCenter
                color: theme.muted
                text: page.filesLoadingMore ? page.tr("Loading…")
                                            : (page.listReady && !page.filesHasMore && page.shownRows.length > 0
                                               ? page.tr("All items loaded") : "")
            }
        }

        RowLayout {
            Layout.fillWidth: true
            visible: page.selectedItem !== null
            spacing: 6
            CorButton { text: page.tr("Open Folder"); visible: !page.trashMode && page.selectedItem && page.selectedItem.IsDir
                        onClicked: page.openFolder(page.selectedItem) }
            CorButton { text: page.tr("Download"); visible: !page.trashMode; onClicked: page.downloadRow(page.selectedItem) }
            CorButton { objectName: "renameButton"; text: page.tr("Rename"); visible: !page.trashMode
                        onClicked: page.openRename(page.selectedItem) }
            CorButton { text: page.tr("Copy"); visible: !page.trashMode; onClicked: page.startPaste("Copy", page.selectedItem) }
            CorButton { text: page.tr("Move"); visible: !page.trashMode; onClicked: page.startPaste("Move", page.selectedItem) }
            CorButton { text: page.tr("Copy Share Link"); visible: !page.trashMode; onClicked: page.copyLink(page.selectedItem) }
            CorButton { text: page.tr("Delete"); variant: "danger"; visible: !page.trashMode
                        onClicked: page.deleteRow(page.selectedItem) }
            CorButton { text: page.tr("Restore"); visible: page.trashMode; onClicked: page.restoreRow(page.selectedItem) }
            Text {
                objectName: "actionStatus"
                Layout.fillWidth: true
                text: page.actionStatus
                color: theme.muted
                font.pixelSize: 12
                elide: Text.ElideRight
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
