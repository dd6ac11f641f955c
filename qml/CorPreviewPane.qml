import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The file page's preview: pictures, text, music, documents and the video hand-off.
Popup {
    id: pane
    objectName: "previewPane"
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
    property string folderName: "My Files"
    property var siblings: []       // rows of the folder on screen, for the music queue
    property string tempPath: ""    // the decrypted copy behind an encrypted picture
    property bool vaultPreview: false

    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    onClosed: { releasePreview(); kind = ""; webUrl = ""; text = ""; row = null }
    background: Rectangle { color: theme.surface; radius: theme.radiusLarge; border.color: theme.border }

    readonly property var lists: ({
        "image": ["jpg", "jpeg", "png", "gif", "webp", "bmp", "heic", "svg"],
        "video": ["mp4", "m4v", "mov", "mkv", "webm", "avi", "wmv", "3gp", "3g2", "f4v", "flv", "mpg", "mpeg", "ts",
                  "m2ts", "mts", "ogv", "asf", "vob", "divx", "rm", "rmvb", "m3u8"],
        "audio": ["mp3", "m4a", "aac", "wav", "flac", "ogg", "oga", "opus", "wma", "aiff", "aif"],
        "pdf": ["pdf"],
        "office": ["doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt", "ods", "odp", "rtf"],
        "text": ["txt", "md", "log", "csv", "json", "xml"]
    })
    function extensionOf(name) {
        var n = String(name || "")
        var dot = n.lastIndexOf(".")
        return dot > 0 ? n.slice(dot + 1).toLowerCase() : ""
    }
    function pageKind(name) {
        var ext = extensionOf(name)
        for (var k in lists)
            if (lists[k].indexOf(ext) >= 0)
                return k
        return ""
    }
    function field(r, key) { return r && r[key] !== undefined && r[key] !== null ? String(r[key]) : "" }
    function isEncrypted(r) {
        return !!r && (Number(r.fld_vault) === 1 || r.encrypted === true || Number(r.encrypted) === 1
                       || field(r, "file_key") !== "")
    }
    function say(ok, message) { statusOk = ok; status = message }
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
    // Only https addresses, or the plain file copy that the engine made for this very preview,
    // go to the system; decrypted Vault data and anything else stay inside the window.
    function mayOpenOutside(url) {
        var u = String(url || "")
        if (/^https:\/\/[^\/?#@\s]+(?:[\/?#]|$)/i.test(u)) return true
        return /^file:\/\/\//i.test(u) && u === address && !isEncrypted(row) && kind !== "audio"
               && !/(^|\/)\.\.?(\/|$)|%2e|%2f|%00/i.test(u.slice(7))
    }
    function openOutside(url) {
        if (mayOpenOutside(url))
            Qt.openUrlExternally(url)
    }

    // The page's entry point for one row of its listing.
    function openFor(r, itemPath, rows, folder) {
        if (!r || r.IsDir)
            return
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
        open()
        if (isEncrypted(r)) {
            var v = ftpEngine.vault
            if (v && typeof v.open_file === "function") {
                say(true, i18n.t("Loading preview…"))
                v.open_file(JSON.stringify(r))
            } else {
                say(false, i18n.t("Your Vault is needed to open this file, and it is not available in this version yet."))
            }
            return
        }
        var k = pageKind(shownName)
        if (k === "") {
            say(false, i18n.t("Preview is not available for this file type. You can still download it."))
            return
        }
        if (k === "audio") {
            playAudio(r)
            return
        }
        say(true, i18n.t("Loading preview…"))
        ftpEngine.preview_remote_file_with_meta(path, field(r, "file_code"), field(r, "link"), field(r, "thumbnail"),
                                                shownName)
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
        status = ""
        player.playQueue(queue, start, folderName)
    }
    function readLocalText(url) {
        var xhr = new XMLHttpRequest()
        xhr.onreadystatechange = function () {
            if (xhr.readyState === XMLHttpRequest.DONE)
                pane.text = xhr.responseText
        }
        xhr.open("GET", url)
        xhr.send()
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
    }
    Connections {
        target: ftpEngine
        function onQmlPreviewReady(url, kind, name) {
            if (!pane.opened || pane.row === null)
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
            } else if (kind === "video") {
                ftpEngine.open_native_video_player(url, name)
                pane.kind = "video"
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
                }
                pane.kind = kind
            }
        }
        function onQmlTextPreviewReady(remotePath, name, text, truncated) {
            if (!pane.opened || remotePath !== pane.path)
                return
            pane.kind = "text"
            pane.text = text
            pane.truncated = truncated
            if (text === "")
                pane.say(false, i18n.t("This file is empty or could not be read."))
        }
        function onQmlFileActionFinished(action, success, message) {
            if (action !== "Preview" || !pane.opened || (success && pane.status !== "" && !pane.statusOk))
                return
            // The stream check's own report ("Proxy OK 200, …") is for the log, not the person.
            if (success && String(message).indexOf("Preview loaded") !== 0)
                return
            // A picture is loaded once it is on screen, not when its address is known.
            if (success && pane.kind === "image" && previewImage.status !== Image.Ready)
                return
            pane.say(success, i18n.t(message))
        }
    }

    contentItem: ColumnLayout {
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 10
            CorIcon {
                name: pane.kind === "image" ? "image" : pane.kind === "audio" ? "music"
                    : pane.kind === "video" ? "video" : pane.kind === "text" ? "text" : "doc"
                color: theme.accent
            }
            Text {
                objectName: "previewTitle"
                Layout.fillWidth: true
                text: pane.shownName
                font.pixelSize: 15
                font.family: theme.fontDisplay
                font.weight: Font.DemiBold
                color: theme.text
                elide: Text.ElideMiddle
            }
            Text {
                visible: pane.kind === "text" && pane.truncated
                text: i18n.t("Showing first 2 MB")
                font.pixelSize: 11
                color: theme.muted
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
                onClicked: pane.close()
            }
        }
        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: theme.border }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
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
                    if (status === Image.Ready)
                        pane.say(true, i18n.t("Preview loaded"))
                    else if (status === Image.Error)
                        pane.say(false, i18n.t("This file is empty or could not be read."))
                }
            }
            ScrollView {
                anchors.fill: parent
                anchors.margins: 12
                visible: pane.kind === "text"
                TextArea {
                    objectName: "previewText"
                    readOnly: true
                    text: pane.text
                    wrapMode: TextEdit.Wrap
                    font.family: theme.fontMono
                    font.pixelSize: 12
                    color: theme.text
                    selectByMouse: true
                    background: null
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
                active: pane.kind === "document" && pane.webUrl !== "" && pane.visible
                source: "CorWebPreview.qml"
                onLoaded: item.previewUrl = Qt.binding(function () { return pane.webUrl })
            }
            Text {
                objectName: "webFailed"
                anchors.centerIn: parent
                width: parent.width - 48
                visible: webLoader.active && webLoader.status === Loader.Error
                text: i18n.t("Document preview failed. WebEngine resources are missing from the app bundle.")
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                color: theme.danger
            }
            CorSpinner {
                anchors.centerIn: parent
                visible: pane.statusOk && pane.status !== "" && (pane.kind === ""
                         || (pane.kind === "image" && previewImage.status === Image.Loading))
                running: visible
                size: 28
            }
        }
        Text {
            objectName: "previewStatus"
            Layout.fillWidth: true
            Layout.margins: 10
            text: pane.status
            color: pane.statusOk ? theme.muted : theme.danger
            font.pixelSize: 12
            elide: Text.ElideRight
        }
    }
}
