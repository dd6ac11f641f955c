import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "CorFileKinds.js" as Kinds
import "CorText.js" as CorText

// The preview inside the side pane's details card: pictures, text (read or edited), music,
// documents in the web view, and the hand-off to the video window.
Item {
    id: pane
    objectName: "previewPane"
    property bool opened: false
    property var row: null
    property string path: ""
    property string kind: ""        // "image", "text", "audio", "document", "video" or "" while loading
    property string address: ""
    property string shownName: ""
    property string text: ""
    property bool truncated: false
    property string status: ""
    property bool statusOk: true
    property string webUrl: ""
    property bool showWeb: false    // a document fills the card in the web view
    property string folderName: "My Files"
    property var siblings: []       // rows of the folder on screen, for the music queue
    property string tempPath: ""    // the decrypted copy behind an encrypted picture
    property bool vaultPreview: false
    // The text is being edited; an edit asked for before its text came; a save on its way.
    property bool editing: false
    property bool editPending: false
    property bool savePending: false
    // Something is on its way: a spinner shows until it arrives or the road ends with a message.
    property bool loading: false
    // Runs an action once the Vault is unlocked (the page's ensureUnlocked); none: at once.
    property var unlockFirst: null
    // The Vault's open of an encrypted file while it runs, and what the Vault said meanwhile.
    property string vaultToken: ""
    property string vaultNotice: ""
    property bool vaultNoticeError: false
    // The page's own status line under the card: a line it already shows is not shown twice.
    property string pageStatus: ""
    // The full-screen preview is open (the card's own web view rests meanwhile).
    property bool fullScreen: false
    // The file's version pill ("v3"), shown beside its name over the text; "" when it has none.
    property string versionPill: ""
    signal fullScreenRequested()
    // Whether the preview fills the card; otherwise the card's details show under its header.
    readonly property bool hasView: opened && (kind === "image" || kind === "text" || kind === "audio"
                                               || (kind === "document" && showWeb && webUrl !== "")
                                               || (kind === "" && loading))
    // A picture or a document can be seen full-screen.
    readonly property bool canFullScreen: opened && ((kind === "image" && address !== "")
                                                     || (kind === "document" && webUrl !== ""))
    readonly property string heading: kind === "audio" ? i18n.t("Now playing")
                                    : kind === "text" ? i18n.t(editing ? "Editing" : "Text") : i18n.t("Preview")

    signal closed()
    signal saveRequested(string text)
    signal downloadRequested()
    signal dismissed()         // the close button: the card lets go of its row too

    visible: opened
    implicitHeight: body.item ? body.item.implicitHeight : 0

    // The card's kinds, from the window's one kind table.
    function pageKind(name) {
        switch (Kinds.fileKind(name)) {
        case "Image": return "image"
        case "Video": return "video"
        case "Audio": return "audio"
        case "PDF": return "pdf"
        case "Office": return "office"
        case "Text": return "text"
        }
        return ""
    }
    function field(r, key) { return r && r[key] !== undefined && r[key] !== null ? String(r[key]) : "" }
    function isEncrypted(r) {
        return !!r && (Number(r.fld_vault) === 1 || r.encrypted === true || Number(r.encrypted) === 1
                       || field(r, "file_key") !== "")
    }
    // A status line; the file's name in it is shown with its bidirectional controls escaped.
    function say(ok, message) {
        var line = String(message === undefined || message === null ? "" : message)
        if (shownName !== "")
            line = line.split(shownName).join(CorText.shownName(shownName))
        statusOk = ok
        status = line
    }
    function startLoading() {
        loading = true
        say(true, i18n.t("Loading preview…"))
    }
    // "Loading preview…" stays only while something is on its way.
    function loaded() {
        loading = false
        if (statusOk && status === i18n.t("Loading preview…"))
            status = ""
    }
    // A message of the preview services ("Preview"): where it goes, and whether the road ended.
    function previewMessage(ok, message) {
        var m = String(message)
        // The stream check's own report ("Proxy OK 200, video/mp4") is for the log, not the person.
        if (ok && m.indexOf("Proxy OK ") === 0) {
            loaded()
            return
        }
        // A picture is loaded once it is on screen, not when its address is known.
        if (ok && m.indexOf("Preview loaded") === 0 && kind === "image" && picture && picture.status !== Image.Ready)
            return
        // A later success does not hide an error the person has not read.
        if (ok && status !== "" && !statusOk)
            return
        // "Downloading X for preview..." and its steps, or a local copy on its way: the road goes on.
        if (!(ok && (m.indexOf("Downloading ") === 0 || m === "No document viewer is set; opening a local copy")))
            loading = false
        say(ok, i18n.t(m))
    }
    // A notice of the Vault as the page words it: the title, ". " and the text with its argument.
    function noticeLine(title, text, arg) {
        var body = arg !== undefined && arg !== null && String(arg) !== "" ? CorText.fill(i18n.t(text), [arg]) : i18n.t(text)
        return title ? i18n.t(title) + ". " + body : body
    }
    function samePath(a, b) {
        var trim = function (p) { return String(p || "").replace(/^\/+|\/+$/g, "") }
        return trim(a) === trim(b)
    }
    // What the last preview held goes with it: the decrypted copy (and the Vault's hold on it),
    // and the separate video window.
    function releasePreview() {
        if (tempPath !== "") {
            var v = ftpEngine.vault
            if (v && typeof v.close_preview === "function")
                v.close_preview(tempPath)
            tempPath = ""
        }
        vaultPreview = false
        if (kind === "video")
            ftpEngine.close_video_players()
    }
    function open() { opened = true }
    function close() {
        if (!opened)
            return
        releasePreview()
        opened = false
        kind = ""
        webUrl = ""
        showWeb = false
        text = ""
        editing = false
        editPending = false
        savePending = false
        loading = false
        vaultToken = ""
        row = null
        closed()
    }
    // Only https addresses, or the plain file copy that the engine made for this very preview,
    // go to the system; decrypted Vault data and anything else stay inside the window.
    function mayOpenOutside(url) {
        var u = String(url || "")
        if (/^https:\/\/[^\/?#@\s]+(?:[\/?#]|$)/i.test(u)) return true
        return /^file:\/\/\//i.test(u) && u === address && !isEncrypted(row) && kind !== "audio"
               && !/(^|\/)\.\.?(\/|$)|%2e|%2f|%00/i.test(u.slice(7))
    }
    // The engine opens it: a link that carries a token never goes on a command line.
    function openOutside(url) {
        if (mayOpenOutside(url) && typeof ftpEngine !== "undefined" && ftpEngine)
            ftpEngine.open_preview_outside(url, path)
    }

    // The page's entry point for one row of its listing.
    function openFor(r, itemPath, rows, folder) { preview(r, itemPath, rows, folder, false) }
    // The same, with a document shown in the web view ("Preview online").
    function openOnline(r, itemPath, rows, folder) { preview(r, itemPath, rows, folder, true) }
    function preview(r, itemPath, rows, folder, web) {
        if (!r || r.IsDir)
            return
        if (isEncrypted(r)) {
            openEncrypted(r, itemPath, rows, folder)
            return
        }
        if (!start(r, itemPath, rows, folder))
            return
        var k = pageKind(shownName)
        showWeb = web === true || k === "pdf"
        if (k === "") {
            say(false, i18n.t("Preview is not available for this file type. You can still download it."))
            return
        }
        if (k === "audio") {
            playAudio(r)
            return
        }
        startLoading()
        ftpEngine.preview_remote_file_with_meta(path, field(r, "file_code"), field(r, "link"), field(r, "thumbnail"),
                                                shownName)
    }
    // An encrypted file opens through the Vault, once it is unlocked; until then the card stays as it was.
    function openEncrypted(r, itemPath, rows, folder) {
        var go = function () {
            if (!pane.start(r, itemPath, rows, folder))
                return
            if (pane.pageKind(pane.shownName) === "audio") {
                pane.playAudio(r)
                return
            }
            var v = ftpEngine.vault
            if (!v || typeof v.open_code !== "function") {
                pane.say(false, i18n.t("Your Vault is needed to open this file, and it is not available in this version yet."))
                return
            }
            pane.vaultPreview = true
            if (pane.pageKind(pane.shownName) === "text") {
                pane.kind = "text"
                pane.text = i18n.t("Loading…")
            }
            pane.startLoading()
            pane.vaultNotice = ""
            pane.vaultNoticeError = false
            pane.vaultToken = String(v.open_code(pane.field(r, "file_code"), pane.shownName) || "")
            // No token: nothing was started, so nothing will answer.
            if (pane.vaultToken === "") {
                pane.loading = false
                pane.kind = ""
                pane.text = ""
                pane.say(false, i18n.t("This file is encrypted and was shared by someone else, it can't be opened here."))
            }
        }
        if (typeof unlockFirst === "function")
            unlockFirst(go)
        else
            go()
    }
    // The Vault's open ended: what it showed stays; otherwise the card says how it ended.
    function vaultOpenDone(ok) {
        vaultToken = ""
        if (!opened || kind === "image")
            return
        if (kind === "text" && text !== i18n.t("Loading…")) {
            loaded()
            return
        }
        if (kind === "text") {
            kind = ""
            text = ""
        }
        loading = false
        if (!ok) {
            if (vaultNotice !== "")
                say(!vaultNoticeError, vaultNotice)
            else
                previewMessage(true, "Preview cancelled")  // as the preview services word a cancel
        } else if (pageKind(shownName) === "video") {
            // Streamed to the app's player, or played by the helper player.
            kind = "video"
            say(true, i18n.t("Video: opened player"))
        } else {
            say(true, vaultNotice)
        }
    }
    // A text file opened straight into the editor, once its text is here.
    function openForEdit(r, itemPath, rows, folder) {
        if (!start(r, itemPath, rows, folder))
            return
        editPending = true
        startLoading()
        ftpEngine.preview_text_file(path, field(r, "file_code"), shownName)
    }
    function start(r, itemPath, rows, folder) {
        if (!r || r.IsDir)
            return false
        releasePreview()
        row = r
        path = itemPath
        shownName = field(r, "Name")
        siblings = rows || []
        folderName = folder || "My Files"
        kind = ""
        address = ""
        text = ""
        truncated = false
        webUrl = ""
        showWeb = false
        editing = false
        editPending = false
        savePending = false
        loading = false
        vaultToken = ""
        status = ""
        statusOk = true
        open()
        return true
    }
    function playAudio(r) {
        var queue = [], start = 0
        for (var i = 0; i < siblings.length; ++i) {
            var s = siblings[i]
            if (s && !s.IsDir && pageKind(field(s, "Name")) === "audio") {
                if (s === r || (field(s, "FullPath") !== "" && field(s, "FullPath") === field(r, "FullPath")))
                    start = queue.length
                queue.push(s)
            }
        }
        if (queue.length === 0 || field(queue[start], "FullPath") !== field(r, "FullPath")) {
            queue = [r]
            start = 0
        }
        kind = "audio"
        loading = false
        say(true, CorText.fill(i18n.t("Playing %1"), [field(r, "Name")]))
        player.playQueue(queue, start, folderName)
    }
    function readLocalText(url) {
        var xhr = new XMLHttpRequest()
        xhr.onreadystatechange = function () {
            if (xhr.readyState === XMLHttpRequest.DONE) {
                pane.text = xhr.responseText
                pane.loaded()
            }
        }
        xhr.open("GET", url)
        xhr.send()
    }
    // Editing works on a copy of the text: Cancel shows the text again, a saved edit becomes the text.
    readonly property bool mayEdit: kind === "text" && !vaultPreview && !truncated && pageKind(shownName) === "text"
                                    && !isEncrypted(row)
    function beginEdit() {
        if (!mayEdit)
            return
        textEditor.text = pane.text
        editing = true
        textEditor.forceActiveFocus()
    }
    function cancelEdit() {
        editing = false
        savePending = false
        textEditor.text = pane.text
    }
    function saveEdit() {
        savePending = true
        saveRequested(textEditor.text)
    }

    Connections {
        target: ftpEngine.vault
        ignoreUnknownSignals: true
        function onPreviewReady(token, kind, url, name, tempPath, remotePath) {
            var current = pane.opened && pane.row !== null && pane.samePath(remotePath, pane.path)
            if (!current || (tempPath !== "" && tempPath === pane.tempPath)) {
                // Moved on meanwhile: the copy is deleted and never shown.
                if (tempPath !== "" && tempPath !== pane.tempPath)
                    ftpEngine.vault.close_preview(tempPath)
                return
            }
            if (pane.tempPath !== "")
                ftpEngine.vault.close_preview(pane.tempPath)
            pane.tempPath = tempPath
            pane.vaultPreview = true
            pane.shownName = name
            if (kind === "image")
                pane.address = url
            pane.kind = kind
        }
        // Only the words of the open the card waits on: another task's notice is not its outcome.
        function onNotice(level, title, text, arg, task) {
            if (pane.vaultToken === "" || String(task || "") !== pane.vaultToken)
                return
            pane.vaultNotice = pane.noticeLine(title, text, arg)
            pane.vaultNoticeError = level === "error"
        }
        function onTaskDone(token, ok) {
            if (token !== "" && token === pane.vaultToken)
                pane.vaultOpenDone(ok)
        }
    }
    Connections {
        target: ftpEngine
        // A late answer of a file the person has left is not shown.
        function onQmlPreviewReady(url, kind, name, remotePath) {
            if (!pane.opened || pane.row === null || !pane.samePath(remotePath, pane.path))
                return
            pane.address = url
            pane.shownName = name
            if (kind === "audio") {
                if (!player.hasTrack) {
                    player.queue = [pane.row]
                    player.index = 0
                    player.trackName = player.displayName(name)
                    player.trackPath = pane.path
                    player.folderName = pane.folderName
                }
                player.loading = false
                audio.source = url
                audio.play()
                pane.kind = "audio"
                pane.loaded()
            } else if (kind === "video") {
                ftpEngine.open_native_video_player(url, name)
                pane.kind = "video"
                pane.loading = false
                pane.say(true, i18n.t("Video: opened player"))
            } else if (kind === "text") {
                pane.kind = "text"
                pane.readLocalText(url)
            } else {
                if (kind === "document") {
                    // The web engine starts with the first document shown (start-up leaves it out).
                    if (typeof webEngine !== "undefined" && webEngine)
                        webEngine.prepare()
                    pane.webUrl = url
                    pane.loaded()
                }
                pane.kind = kind
            }
        }
        function onQmlTextPreviewReady(remotePath, name, text, truncated) {
            if (!pane.opened || !pane.samePath(remotePath, pane.path))
                return
            pane.kind = "text"
            pane.text = text
            pane.truncated = truncated
            pane.editing = false
            pane.textEditor.text = text
            if (text === "")
                pane.say(false, i18n.t("This file is empty or could not be read."))
            else
                pane.loaded()
            if (pane.editPending) {
                pane.editPending = false
                pane.beginEdit()
            }
        }
        function onQmlFileActionFinished(action, success, message) {
            if (action !== "Save")
                return
            if (pane.savePending && success) {
                pane.text = pane.textEditor.text
                pane.editing = false
            }
            pane.savePending = false
        }
        function onQmlPreviewStatus(remotePath, success, message) {
            if (pane.opened && pane.samePath(remotePath, pane.path))
                pane.previewMessage(success, message)
        }
    }

    // Made with the first preview, and kept from then on.
    readonly property Item textEditor: body.item ? body.item.textEditor : null
    readonly property Item picture: body.item ? body.item.picture : null
    Loader {
        id: body
        anchors.fill: parent
        active: false
        readonly property bool wanted: pane.opened
        onWantedChanged: if (wanted) active = true
        sourceComponent: bodyComponent
    }
    Component {
        id: bodyComponent
        ColumnLayout {
            id: column
            readonly property alias textEditor: editor
            readonly property alias picture: previewImage
            spacing: 8
            // The card's header: what is shown, and the buttons of the preview. A positioner, not a
            // layout: the buttons come and go with the preview.
            Item {
                Layout.fillWidth: true
                implicitHeight: headerButtons.height
                Text {
                    objectName: "previewHeading"
                    anchors.left: parent.left
                    anchors.right: headerButtons.left
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    horizontalAlignment: Text.AlignLeft
                    text: pane.heading
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: theme.muted
                    elide: Text.ElideRight
                }
                Row {
                    id: headerButtons
                    anchors.right: parent.right
                    spacing: 4
                    CorButton {
                        objectName: "previewHideWeb"
                        visible: pane.kind === "document" && pane.showWeb
                        variant: "ghost"
                        compact: true
                        text: i18n.t("Hide")
                        onClicked: pane.showWeb = false
                    }
                    CorButton {
                        objectName: "previewFullScreen"
                        visible: pane.canFullScreen
                        variant: "ghost"
                        compact: true
                        iconName: "eye"
                        onClicked: pane.fullScreenRequested()
                    }
                    CorButton {
                        objectName: "previewOpenOutside"
                        visible: pane.kind !== "audio" && pane.mayOpenOutside(pane.address)
                        variant: "ghost"
                        compact: true
                        iconName: "external"
                        onClicked: pane.openOutside(pane.address)
                    }
                    CorButton {
                        objectName: "previewClose"
                        variant: "ghost"
                        compact: true
                        iconName: "close"
                        onClicked: { pane.close(); pane.dismissed() }
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                visible: pane.hasView && pane.kind !== "audio"
                spacing: 8
                CorIcon {
                    name: Kinds.kindIcon({ "Name": pane.shownName })
                    size: 16
                    color: theme.accent
                }
                Text {
                    objectName: "previewTitle"
                    // Beside the name, the version pill; the name gives way (elides) when long.
                    Layout.fillWidth: !versionPillBox.visible
                    horizontalAlignment: Text.AlignLeft
                    text: CorText.shownName(pane.shownName)
                    font.pixelSize: 14
                    font.family: theme.fontDisplay
                    font.weight: Font.DemiBold
                    color: theme.text
                    elide: Text.ElideMiddle
                }
                Rectangle {
                    id: versionPillBox
                    objectName: "previewVersionPill"
                    visible: pane.kind === "text" && pane.versionPill !== ""
                    implicitHeight: 16
                    implicitWidth: pillLabel.implicitWidth + 10
                    radius: 8
                    color: theme.accentSoft
                    Text {
                        id: pillLabel
                        anchors.centerIn: parent
                        text: pane.versionPill
                        color: theme.accent
                        font.pixelSize: 10
                        font.weight: Font.DemiBold
                    }
                }
                Item { Layout.fillWidth: true; visible: versionPillBox.visible }
            }
            // The text's commands.
            Flow {
                Layout.fillWidth: true
                visible: pane.kind === "text"
                spacing: 6
                CorButton {
                    objectName: "previewEdit"
                    visible: !pane.editing && pane.mayEdit
                    iconName: "edit"
                    text: i18n.t("Edit")
                    onClicked: pane.beginEdit()
                }
                CorButton {
                    objectName: "previewCancelEdit"
                    visible: pane.editing
                    text: i18n.t("Cancel")
                    onClicked: pane.cancelEdit()
                }
                CorButton {
                    objectName: "previewSave"
                    visible: pane.editing
                    variant: "primary"
                    enabled: !pane.savePending
                    text: i18n.t("Save")
                    onClicked: pane.saveEdit()
                }
                CorButton {
                    objectName: "previewDownload"
                    visible: !pane.editing && !pane.vaultPreview
                    variant: "ghost"
                    iconName: "download"
                    onClicked: pane.downloadRequested()
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: pane.hasView
                Image {
                    id: previewImage
                    objectName: "previewImage"
                    anchors.fill: parent
                    anchors.margins: 12
                    visible: pane.kind === "image"
                    source: pane.kind === "image" ? pane.address : ""
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    onStatusChanged: {
                        if (pane.kind !== "image" || source == "")
                            return
                        if (status === Image.Ready) {
                            pane.loading = false
                            pane.say(true, i18n.t("Preview loaded"))
                        } else if (status === Image.Error) {
                            pane.loading = false
                            pane.say(false, i18n.t("This file is empty or could not be read."))
                        }
                    }
                }
                // The text, read-only unless it is being edited.
                Rectangle {
                    objectName: "previewTextFrame"
                    anchors.fill: parent
                    visible: pane.kind === "text"
                    radius: theme.radius
                    color: pane.editing ? theme.surface : theme.surfaceAlt
                    border.width: 1
                    border.color: editor.activeFocus ? theme.accent : theme.border
                    ScrollView {
                        anchors.fill: parent
                        anchors.margins: 1
                        clip: true
                        TextArea {
                            id: editor
                            objectName: "previewText"
                            readOnly: !pane.editing
                            text: pane.text
                            // A text that could not be read, or an empty one, is said so in its place.
                            placeholderText: pane.editing || (pane.loading && pane.statusOk) ? "" : i18n.t("No text preview available.")
                            placeholderTextColor: theme.muted
                            wrapMode: TextEdit.Wrap
                            // With no text, the placeholder's words: Arabic stays joined in the proportional face.
                            font.family: pane.text === "" ? Qt.application.font.family
                                                          : CorText.figuresFont(pane.text.substring(0, 4096), theme.fontMono, Qt.application.font.family)
                            font.pixelSize: 12
                            color: theme.text
                            selectionColor: theme.accent
                            selectedTextColor: "#ffffff"
                            selectByMouse: true
                            padding: 10
                            background: null
                        }
                    }
                }
                CorMusicPlayer {
                    anchors.fill: parent
                    visible: pane.kind === "audio"
                }
                Loader {
                    id: webLoader
                    objectName: "webLoader"
                    anchors.fill: parent
                    active: pane.kind === "document" && pane.webUrl !== "" && pane.showWeb && pane.visible
                            && !pane.fullScreen
                    source: "CorWebPreview.qml"
                    onLoaded: item.previewUrl = Qt.binding(function () { return pane.webUrl })
                }
                Text {
                    objectName: "webFailed"
                    anchors.centerIn: parent
                    width: parent.width - 24
                    visible: webLoader.active && webLoader.status === Loader.Error
                    text: i18n.t("Document preview failed. WebEngine resources are missing from the app bundle.")
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    color: theme.danger
                }
                CorSpinner {
                    objectName: "previewSpinner"
                    anchors.centerIn: parent
                    visible: pane.loading && (pane.kind === ""
                                              || (pane.kind === "image" && previewImage.status === Image.Loading))
                    running: visible
                    size: 28
                }
            }
            // The text's footer: lines, the cut, and the editing mark.
            RowLayout {
                Layout.fillWidth: true
                visible: pane.kind === "text"
                spacing: 10
                Text {
                    objectName: "previewLines"
                    text: i18n.tf("%1 lines", editor.lineCount)
                    font.family: CorText.figuresFont(text, theme.fontMono, Qt.application.font.family)
                    font.pixelSize: 11
                    color: theme.muted
                }
                Text {
                    visible: pane.truncated
                    text: i18n.t("Showing first 2 MB")
                    font.pixelSize: 11
                    color: theme.warning
                }
                Item { Layout.fillWidth: true }
                Text {
                    visible: pane.editing
                    text: i18n.t("Editing")
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: theme.accent
                }
            }
            Text {
                objectName: "previewStatus"
                Layout.fillWidth: true
                visible: text !== "" && text !== pane.pageStatus
                text: pane.status
                color: pane.statusOk ? theme.muted : theme.danger
                font.pixelSize: 12
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
    }
}
