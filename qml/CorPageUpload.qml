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
    property bool listUnreadable: false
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
    property string lastMessage: ""
    property string textEditPath: ""
    property string textEditCode: ""
    property string textEditName: ""
    property bool lastMessageOk: true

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
        listUnreadable = false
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

    // ---- commands ----
    function showResult(ok, message) {
        lastMessageOk = ok
        lastMessage = message
    }
    function uploadItems(urls) {
        var list = []
        for (var i = 0; i < urls.length; ++i) list.push(urls[i])
        myFilesUploadActive = true
        myFilesUploadPending = Math.max(1, list.length)
        ftpEngine.upload_to_path(list, currentPath)
    }
    function openUploadPicker() { uploadDialog.open() }
    function previewRow(row) {
        previewPane.openFor(row, itemPath(row), shownRows, cleanPath(currentPath) === "/" ? "My Files"
                                                                 : cleanPath(currentPath).split("/").pop())
    }
    function deleteRow(row) { ftpEngine.delete_remote_item(itemPath(row), !!row.IsDir, String(row.file_code || "")) }
    function downloadRow(row) { ftpEngine.download_remote_path(itemPath(row), String(row.Name || ""), !!row.IsDir) }
    function restoreRow(row) { ftpEngine.restore_remote_path(String(row.FullPath || row.Name), !!row.IsDir) }
    function copyLink(row) {
        ftpEngine.share_and_copy_link(itemPath(row), !!row.IsDir, String(row.link || ""),
                                      String(row.file_code || ""), String(row.fld_token || ""))
    }
    // ---- edit in place and new files ----
    readonly property var officeExtensions: ["doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt", "ods", "odp", "rtf"]
    readonly property var textExtensions: ["txt", "md", "log", "csv", "json", "xml", "html"]
    readonly property var newFileKinds: [
        { kind: "docx", label: "Document" }, { kind: "xlsx", label: "Spreadsheet" },
        { kind: "pptx", label: "Presentation" }, { kind: "txt", label: "Text file" }, { kind: "md", label: "Markdown" }]
    function extensionOf(row) {
        var name = String(row && row.Name || ""), dot = name.lastIndexOf(".")
        return dot > 0 ? name.slice(dot + 1).toLowerCase() : ""
    }
    function canEditInApp(row) { return !!row && !row.IsDir && officeExtensions.indexOf(extensionOf(row)) >= 0 }
    function canEditText(row) { return !!row && !row.IsDir && textExtensions.indexOf(extensionOf(row)) >= 0 }
    function editRow(row) { ftpEngine.edit_file_locally(itemPath(row), String(row.file_code || ""), String(row.Name || "")) }
    function newFile(kind, name) { ftpEngine.create_new_file(currentPath, kind, String(name).trim()) }
    function startTextEdit(row) {
        textEditPath = itemPath(row)
        textEditCode = String(row.file_code || "")
        textEditName = String(row.Name || "")
        ftpEngine.preview_text_file(textEditPath, textEditCode, textEditName)
    }
    function saveTextEdit(text) {
        showResult(true, fill("Saving %1\u2026", textEditName))
        ftpEngine.save_text_file(textEditPath, textEditCode, textEditName, text)
    }

    function startPaste(mode, row) {
        clipboardRows = [row]
        clipboardMode = mode
        showResult(true, mode + " selected. Navigate to a destination folder and click Paste Here.")
    }
    function pasteHere() {
        if (clipboardRows.length === 0) return
        showResult(true, clipboardMode + " started...")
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
    }

    Shortcut {
        sequence: StandardKey.Refresh
        enabled: page.visible && !page.filesLoadingMore
        onActivated: page.refreshFiles()
    }

    Timer { id: quietGuard; interval: 20000; repeat: false; onTriggered: page.quietListPath = "" }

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
        function onQmlUploadProgress(progress) { if (page.myFilesUploadActive) page.uploadProgress = progress }
        function onQmlUserNotifyFileUploadingDone() {
            if (!page.myFilesUploadActive) return
            page.myFilesUploadPending -= 1
            if (page.myFilesUploadPending <= 0) {
                page.myFilesUploadActive = false
                page.uploadProgress = 0
                page.refreshFiles()
            }
        }
        function onQmlTextPreviewReady(remotePath, name, text, truncated) {
            if (page.textEditPath === "" || page.cleanPath(remotePath) !== page.cleanPath(page.textEditPath)) return
            if (truncated) {
                page.showResult(false, "This file is too large to edit here.")
                page.textEditPath = ""
                return
            }
            textEditArea.text = text
            textEditDialog.open()
        }
        function onQmlFileActionFinished(action, success, message) {
            page.showResult(success, message)
            if (action === "Save" && success && textEditDialog.opened) textEditDialog.close()
            if (action === "Preview" && !success) page.textEditPath = ""
            if (success && ["Create folder", "Delete", "Rename", "Move", "Copy", "Encrypt", "Decrypt",
                            "Restore"].indexOf(action) >= 0)
                page.refreshFiles()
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

    function openVersions(row) { versionsDialog.openFor(row, itemPath(row)) }
    CorVersionsDialog {
        id: versionsDialog
        onChanged: page.refreshFiles()
        onHistoryLoaded: function (row, olderCount, currentNumber) {
            if (!row) return
            row.versions = olderCount
            row.version_no = currentNumber
            page.touchRow(row)
        }
        onVaultUnlockNeeded: function (token) {
            var vault = ftpEngine.vault
            if (vault && vault.unlocked !== undefined)
                page.ensureUnlocked(function () { ftpEngine.versions.resume_download(token) })
        }
    }

    FileDialog {
        id: uploadDialog
        title: "Upload files"
        fileMode: FileDialog.OpenFiles
        onAccepted: page.uploadItems(selectedFiles)
    }

    FolderDialog {
        id: uploadFolderDialog
        title: "Upload folder"
        onAccepted: page.uploadItems([selectedFolder])
    }

    Dialog {
        id: nameDialog
        property var row: null
        title: row ? "Rename" : "New folder"
        standardButtons: Dialog.Ok | Dialog.Cancel
        anchors.centerIn: parent
        TextField { id: nameField; width: 280 }
        onAccepted: {
            var name = nameField.text.trim()
            if (name === "") return
            if (row) ftpEngine.rename_remote_item(page.itemPath(row), name, !!row.IsDir, String(row.file_code || ""),
                                                  Number(row.fld_id) || 0)
            else ftpEngine.create_remote_folder(page.joinPath(page.currentPath, name))
        }
    }

    Dialog {
        id: newFileDialog
        objectName: "newFileDialog"
        property string kind: "docx"
        property string label: "Document"
        title: "New " + label
        standardButtons: Dialog.Ok | Dialog.Cancel
        anchors.centerIn: parent
        width: 320
        TextField { id: newFileName; width: parent.width; placeholderText: "Untitled " + newFileDialog.label }
        onAccepted: page.newFile(kind, newFileName.text)
    }

    Dialog {
        id: textEditDialog
        objectName: "textEditDialog"
        title: page.textEditName
        modal: true
        anchors.centerIn: parent
        width: Math.min(page.width - 40, 720)
        height: Math.min(page.height - 40, 520)
        ScrollView {
            anchors.fill: parent
            TextArea { id: textEditArea; wrapMode: TextEdit.Wrap; font.family: "monospace" }
        }
        footer: DialogButtonBox {
            Button { text: "Save"; DialogButtonBox.buttonRole: DialogButtonBox.ApplyRole
                     onClicked: page.saveTextEdit(textEditArea.text) }
            Button { text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                     onClicked: { textEditDialog.close(); page.textEditPath = "" } }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            Repeater {
                model: page.crumbModel()
                delegate: Button {
                    required property var modelData
                    text: modelData.name
                    flat: true
                    enabled: !modelData.last
                    onClicked: modelData.kind === "more" ? page.navigate(modelData.hidden[0].path)
                                                         : page.navigate(modelData.path)
                }
            }
            Item { Layout.fillWidth: true }
            TextField {
                id: searchField
                placeholderText: "Search"
                onTextChanged: { page.searchText = text; page.syncModel() }
            }
            Button { text: page.trashMode ? "Back to files" : "Trash"
                     onClicked: page.trashMode ? page.navigate("/") : page.openTrash() }
            Button { text: "Folder"; visible: !page.trashMode
                     onClicked: { nameDialog.row = null; nameField.text = ""; nameDialog.open() } }
            Button {
                text: "Upload"
                visible: !page.trashMode
                onClicked: uploadMenu.open()
                Menu {
                    id: uploadMenu
                    MenuItem { text: "Upload files"; onTriggered: page.openUploadPicker() }
                    MenuItem { text: "Upload folder"; onTriggered: uploadFolderDialog.open() }
                }
            }
            Button {
                text: "New"
                visible: !page.trashMode && !page.inVault
                onClicked: newMenu.open()
                Menu {
                    id: newMenu
                    objectName: "newFileMenu"
                    Repeater {
                        model: page.newFileKinds
                        MenuItem {
                            required property var modelData
                            text: modelData.label
                            onTriggered: {
                                newFileDialog.kind = modelData.kind
                                newFileDialog.label = modelData.label
                                newFileName.text = ""
                                newFileDialog.open()
                            }
                        }
                    }
                }
            }
            Button { text: "Paste here"; visible: !page.trashMode && page.clipboardRows.length > 0
                     onClicked: page.pasteHere() }
        }

        Rectangle {
            Layout.preferredHeight: 2
            visible: page.myFilesUploadActive
            color: "#3b82f6"
            Layout.preferredWidth: page.width * Math.max(0.05, page.uploadProgress)
        }

        Label {
            Layout.fillWidth: true
            visible: page.emptyVisible
            text: page.listUnreadable ? "This folder could not be read." :
                  (page.trashMode ? "The trash is empty" : "This folder is empty")
            horizontalAlignment: Text.AlignHCenter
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
                onDoubleClicked: if (row && !page.trashMode) row.IsDir ? page.openFolder(row) : page.previewRow(row)
                Label {
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: rowItem.row ? (rowItem.row.IsDir ? page.folderCountLabel(rowItem.row)
                                                           : String(rowItem.row.Size)) : ""
                }
            }
            footer: Label {
                width: listView.width
                horizontalAlignment: Text.AlignHCenter
                text: page.filesLoadingMore ? "Loading\u2026"
                                            : (page.listReady && !page.filesHasMore && page.shownRows.length > 0
                                               ? "All items loaded" : "")
            }
        }

        RowLayout {
            Layout.fillWidth: true
            visible: page.selectedItem !== null
            Button { text: "Open Folder"; visible: !page.trashMode && page.selectedItem && page.selectedItem.IsDir
                     onClicked: page.openFolder(page.selectedItem) }
            Button { text: "Preview"; visible: !page.trashMode && page.selectedItem && !page.selectedItem.IsDir
                     onClicked: page.previewRow(page.selectedItem) }
            Button { text: "Download"; visible: !page.trashMode; onClicked: page.downloadRow(page.selectedItem) }
            Button { text: "Edit in desktop app"; visible: !page.trashMode && page.canEditInApp(page.selectedItem)
                     onClicked: page.editRow(page.selectedItem) }
            Button { text: "Edit"; visible: !page.trashMode && page.canEditText(page.selectedItem)
                     onClicked: page.startTextEdit(page.selectedItem) }
            Button { text: "Rename"; visible: !page.trashMode
                     onClicked: { nameDialog.row = page.selectedItem; nameField.text = page.selectedItem.Name
                                  nameDialog.open() } }
            Button { text: "Copy"; visible: !page.trashMode; onClicked: page.startPaste("Copy", page.selectedItem) }
            Button { text: "Move"; visible: !page.trashMode; onClicked: page.startPaste("Move", page.selectedItem) }
            Button { text: "Copy Share Link"; visible: !page.trashMode; onClicked: page.copyLink(page.selectedItem) }
            Button { objectName: "versionHistoryButton"
                     text: page.selectedItem ? page.fill("Version history (%1)", Number(page.selectedItem.versions) || 0) : ""
                     visible: !page.trashMode && !!page.selectedItem && !page.selectedItem.IsDir
                              && Number(page.selectedItem.versions) > 0
                     onClicked: page.openVersions(page.selectedItem) }
            Button { text: "Delete"; visible: !page.trashMode; onClicked: page.deleteRow(page.selectedItem) }
            Button { text: "Restore"; visible: page.trashMode; onClicked: page.restoreRow(page.selectedItem) }
        }

        Label {
            Layout.fillWidth: true
            text: page.lastMessage
            color: page.lastMessageOk ? palette.text : "#dc2626"
            elide: Text.ElideRight
        }
    }
}
