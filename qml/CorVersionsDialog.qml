import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// One file's version history: the current version and the older ones with
// Download, Restore and Delete. It only shows what the server says.
CorModalDialog {
    id: dialog
    objectName: "versionsDialog"
    iconName: "clock"
    titleText: i18n.t("Version history")
    subtitleText: fileName
    cardWidth: 540

    readonly property var api: ftpEngine ? ftpEngine.versions : null
    property var item: null
    property string fileName: ""
    property string fileCode: ""
    property string filePath: ""
    property string askedCode: ""
    property var history: null
    property bool loading: false
    property string loadError: ""
    property bool working: false
    property string restoreAsk: ""
    property string deleteAsk: ""
    property var downloading: ({})
    property string statusText: ""
    property bool statusError: false

    signal changed(var item)
    signal historyLoaded(var item, int olderCount, int currentNumber)
    signal vaultUnlockNeeded(string token)

    readonly property var older: history && history.versions ? history.versions : []
    readonly property int currentNumber: history && history.current ? Number(history.current.version) || 0 : 0

    function openFor(row, path) {
        item = row
        fileName = row && row.Name !== undefined && row.Name !== null ? String(row.Name) : ""
        fileCode = row && row.file_code !== undefined && row.file_code !== null ? String(row.file_code) : ""
        filePath = path === undefined || path === null ? "" : String(path)
        history = null
        loadError = ""
        working = false
        restoreAsk = ""
        deleteAsk = ""
        downloading = {}
        setStatus("", false)
        loading = true
        open()
        load(fileCode)
    }
    function load(code) {
        askedCode = code
        if (api) api.history(code, filePath)
    }
    function setStatus(text, error) {
        statusText = text
        statusError = error
    }

    function sizeText(n) {
        var v = Number(n)
        if (isNaN(v)) v = 0
        var units = ["B", "KB", "MB", "GB", "TB"], u = 0
        while (v >= 1024 && u < units.length - 1) {
            v /= 1024
            ++u
        }
        if (u === 0) return String(v) + " B"
        return (v >= 100 ? v.toFixed(0) : v.toFixed(1)) + " " + units[u]
    }
    function whenText(s) {
        var text = s === undefined || s === null ? "" : String(s)
        var m = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2})/.exec(text)
        if (!m) return text
        var day = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]))
        var now = new Date()
        var part
        if (day.getFullYear() === now.getFullYear() && day.getMonth() === now.getMonth()
                && day.getDate() === now.getDate())
            part = i18n.t("Today")
        else {
            part = day.toLocaleDateString(Qt.locale(i18n.code ? i18n.code : "en"), "MMM d")
            if (day.getFullYear() !== now.getFullYear()) part += ", " + m[1]
        }
        return part + ", " + m[4] + ":" + m[5]
    }
    function metaText(v) {
        return whenText(v.uploaded) + "  \u00b7  " + sizeText(v.size) + "  \u00b7  " + i18n.t(String(v.source || ""))
    }
    function keptText(h) {
        var days = Number(h.days) || 0, keep = Number(h.keep) || 0
        if (days === 1 && keep === 1) return i18n.t("Kept 1 day, last version.")
        if (days === 1) return i18n.tf("Kept 1 day, last %1 versions.", keep)
        if (keep === 1) return i18n.tf("Kept %1 days, last version.", days)
        return i18n.tf("Kept %1 days, last %2 versions.", days, keep)
    }
    function folderOfPath() {
        var cut = filePath.lastIndexOf("/")
        return cut <= 0 ? "/" : filePath.substring(0, cut)
    }

    function downloadVersion(v) {
        if (downloading[v.code]) return
        var marks = Object.assign({}, downloading)
        marks[v.code] = true
        downloading = marks
        setStatus("", false)
        api.download_version(v.code, fileName, v.version, folderOfPath())
    }
    function askRestore(v) {
        deleteAsk = ""
        restoreAsk = v.code
    }
    function doRestore(v) {
        if (working) return
        working = true
        restoreAsk = ""
        setStatus("", false)
        api.restore_version(v.code, v.version, filePath)
    }
    function askDelete(v) {
        restoreAsk = ""
        deleteAsk = v.code
    }
    function doDelete(v) {
        if (working) return
        working = true
        deleteAsk = ""
        setStatus("", false)
        api.delete_version(v.code, v.version)
    }

    Connections {
        target: dialog.api
        enabled: dialog.visible
        function onHistoryResult(code, ok, json, message) {
            if (code !== dialog.askedCode) return
            dialog.loading = false
            if (!ok) {
                dialog.history = null
                dialog.loadError = i18n.t(message)
                return
            }
            var h = null
            try { h = JSON.parse(json) } catch (e) { h = null }
            if (!h || typeof h !== "object") {
                dialog.history = null
                dialog.loadError = i18n.t(message)
                return
            }
            dialog.loadError = ""
            dialog.history = h
            dialog.fileCode = String(h.file_code || "")
            if (h.name) dialog.fileName = String(h.name)
            dialog.historyLoaded(dialog.item, dialog.older.length, dialog.currentNumber)
        }
        function onRestoreResult(versionCode, versionNo, ok, message) {
            dialog.working = false
            if (!ok) {
                dialog.setStatus(i18n.t(message), true)
                return
            }
            dialog.setStatus(i18n.tf("v%1 is the current version now", versionNo), false)
            dialog.changed(dialog.item)
            dialog.load("")
        }
        function onDeleteResult(versionCode, versionNo, ok, message) {
            dialog.working = false
            if (!ok) {
                dialog.setStatus(i18n.t(message), true)
                return
            }
            dialog.setStatus(i18n.t("Version deleted"), false)
            dialog.load("")
        }
        function onDownloadResult(versionCode, ok, message) {
            var marks = Object.assign({}, dialog.downloading)
            delete marks[versionCode]
            dialog.downloading = marks
        }
        function onUnlockNeeded(token) {
            dialog.downloading = {}
            // Without a Vault controller nothing can unlock the Vault yet: say what is needed.
            var vault = ftpEngine ? ftpEngine.vault : null
            if (!vault || vault.unlocked === undefined)
                dialog.setStatus(i18n.t("Unlock your Vault"), true)
            dialog.vaultUnlockNeeded(token)
        }
        function onNotice(level, title, text, arg) {
            dialog.setStatus(arg !== "" ? i18n.tf(text, arg) : i18n.t(text), level === "error")
        }
    }

    Rectangle {
        id: box
        objectName: "versionsBox"
        Layout.fillWidth: true
        Layout.preferredHeight: dialog.loading || dialog.loadError !== "" ? 96
                                : Math.min(list.contentHeight + 2, 330)
        Behavior on Layout.preferredHeight { NumberAnimation { duration: 140; easing.type: Easing.OutCubic } }
        radius: 10
        color: theme.bg
        border.width: 1
        border.color: theme.border
        clip: true

        CorSpinner {
            anchors.centerIn: parent
            size: 20
            color: theme.accent
            visible: dialog.loading
            running: visible
        }
        Text {
            objectName: "versionsLoadError"
            anchors.centerIn: parent
            width: parent.width - 40
            visible: !dialog.loading && dialog.loadError !== ""
            text: dialog.loadError
            color: theme.danger
            font.pixelSize: 13
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }

        ListView {
            id: list
            anchors.fill: parent
            anchors.margins: 1
            visible: !dialog.loading && dialog.loadError === "" && dialog.history !== null
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height
            ScrollBar.vertical: ScrollBar { policy: list.contentHeight > list.height ? ScrollBar.AsNeeded
                                                                                     : ScrollBar.AlwaysOff }
            model: dialog.older
            header: Column {
                width: list.width
                Text {
                    x: 12
                    topPadding: 10
                    bottomPadding: 4
                    text: i18n.t("Current")
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    font.letterSpacing: 0.3
                    color: theme.muted
                }
                Rectangle {
                    objectName: "versionCurrent"
                    width: parent.width
                    height: 52
                    color: Qt.rgba(theme.accentSoft.r, theme.accentSoft.g, theme.accentSoft.b, 0.55)
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        spacing: 10
                        Text {
                            objectName: "versionCurrentNo"
                            text: "v" + dialog.currentNumber
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: theme.text
                        }
                        Rectangle {
                            radius: height / 2
                            color: theme.accent
                            implicitWidth: chip.implicitWidth + 14
                            implicitHeight: chip.implicitHeight + 4
                            Text { id: chip; anchors.centerIn: parent; text: i18n.t("Current"); color: "#ffffff"; font.pixelSize: 10 }
                        }
                        Text {
                            Layout.fillWidth: true
                            text: dialog.history && dialog.history.current ? dialog.metaText(dialog.history.current) : ""
                            font.pixelSize: 12
                            color: theme.muted
                            elide: Text.ElideRight
                        }
                    }
                }
                Text {
                    x: 12
                    topPadding: 12
                    bottomPadding: 4
                    text: i18n.t("Previous versions")
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    font.letterSpacing: 0.3
                    color: theme.muted
                }
                Text {
                    objectName: "versionsNone"
                    x: 12
                    visible: dialog.older.length === 0
                    bottomPadding: 12
                    text: i18n.t("No previous versions.")
                    font.pixelSize: 13
                    color: theme.muted
                }
            }
            delegate: Rectangle {
                id: row
                objectName: "versionRow"
                required property var modelData
                readonly property var v: modelData
                width: list.width
                height: rowColumn.implicitHeight + 16
                color: hover.hovered ? theme.surfaceAlt : "transparent"
                HoverHandler { id: hover }
                ColumnLayout {
                    id: rowColumn
                    x: 12
                    y: 8
                    width: parent.width - 24
                    spacing: 8
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Text {
                            objectName: "versionNo"
                            text: "v" + row.v.version
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: theme.text
                        }
                        Text {
                            Layout.fillWidth: true
                            text: dialog.metaText(row.v)
                            font.pixelSize: 12
                            color: theme.muted
                            elide: Text.ElideRight
                        }
                        CorButton {
                            objectName: "versionDownload"
                            variant: "ghost"
                            compact: true
                            iconName: "download"
                            Accessible.name: i18n.t("Download") + " v" + row.v.version
                            enabled: !dialog.working && !dialog.downloading[row.v.code]
                            onClicked: dialog.downloadVersion(row.v)
                        }
                        CorButton {
                            objectName: "versionRestore"
                            variant: "soft"
                            compact: true
                            iconName: "restore"
                            text: i18n.t("Restore")
                            enabled: !dialog.working
                            onClicked: dialog.askRestore(row.v)
                        }
                        CorButton {
                            objectName: "versionDelete"
                            variant: "ghost"
                            compact: true
                            iconName: "trash"
                            textColor: theme.danger
                            Accessible.name: i18n.t("Delete") + " v" + row.v.version
                            enabled: !dialog.working
                            onClicked: dialog.askDelete(row.v)
                        }
                    }
                    Rectangle {
                        objectName: "restoreAsk"
                        Layout.fillWidth: true
                        visible: dialog.restoreAsk === row.v.code
                        implicitHeight: visible ? restoreColumn.implicitHeight + 20 : 0
                        radius: 8
                        color: "transparent"
                        border.width: 1
                        border.color: theme.border
                        ColumnLayout {
                            id: restoreColumn
                            anchors.fill: parent
                            anchors.margins: 10
                            spacing: 8
                            Text {
                                Layout.fillWidth: true
                                text: i18n.tf("Make v%1 the current version? v%2 is kept as a version.",
                                              row.v.version, dialog.currentNumber)
                                wrapMode: Text.Wrap
                                font.pixelSize: 13
                                color: theme.text
                            }
                            RowLayout {
                                Layout.alignment: Qt.AlignRight
                                spacing: 8
                                CorButton { objectName: "restoreNo"; compact: true; text: i18n.t("Cancel"); onClicked: dialog.restoreAsk = "" }
                                CorButton {
                                    objectName: "restoreYes"
                                    compact: true
                                    variant: "primary"
                                    iconName: "restore"
                                    text: i18n.t("Restore")
                                    enabled: !dialog.working
                                    onClicked: dialog.doRestore(row.v)
                                }
                            }
                        }
                    }
                    Rectangle {
                        objectName: "deleteAsk"
                        Layout.fillWidth: true
                        visible: dialog.deleteAsk === row.v.code
                        implicitHeight: visible ? deleteColumn.implicitHeight + 20 : 0
                        radius: 8
                        color: "transparent"
                        border.width: 1
                        border.color: theme.border
                        ColumnLayout {
                            id: deleteColumn
                            anchors.fill: parent
                            anchors.margins: 10
                            spacing: 4
                            Text { text: i18n.t("Delete this version?"); font.pixelSize: 13; font.weight: Font.DemiBold; color: theme.text }
                            Text {
                                Layout.fillWidth: true
                                text: i18n.tf("v%1 will be deleted for good.", row.v.version)
                                wrapMode: Text.Wrap
                                font.pixelSize: 12
                                color: theme.muted
                            }
                            RowLayout {
                                Layout.alignment: Qt.AlignRight
                                Layout.topMargin: 4
                                spacing: 8
                                CorButton { objectName: "deleteNo"; compact: true; text: i18n.t("Cancel"); onClicked: dialog.deleteAsk = "" }
                                CorButton {
                                    objectName: "deleteYes"
                                    compact: true
                                    variant: "danger"
                                    iconName: "trash"
                                    text: i18n.t("Delete version")
                                    enabled: !dialog.working
                                    onClicked: dialog.doDelete(row.v)
                                }
                            }
                        }
                    }
                }
            }
            footer: Item { width: list.width; height: 6 }
        }
    }

    Text {
        objectName: "versionsStatus"
        Layout.fillWidth: true
        Layout.maximumWidth: dialog.availableWidth
        visible: dialog.statusText !== ""
        text: dialog.statusText
        color: dialog.statusError ? theme.danger : theme.success
        font.pixelSize: 13
        wrapMode: dialog.statusError ? Text.Wrap : Text.NoWrap
        elide: dialog.statusError ? Text.ElideNone : Text.ElideMiddle
    }

    Text {
        objectName: "versionsUsed"
        Layout.fillWidth: true
        visible: dialog.history !== null && dialog.older.length > 0
        text: dialog.history ? i18n.tf("Older versions use %1 of your storage.", dialog.sizeText(dialog.history.used_bytes)) : ""
        font.pixelSize: 12
        color: theme.muted
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "versionsKept"
        Layout.fillWidth: true
        visible: dialog.history !== null
        text: dialog.history ? dialog.keptText(dialog.history) : ""
        font.pixelSize: 12
        color: theme.muted
        wrapMode: Text.Wrap
    }

    buttons: [
        Item { Layout.fillWidth: true },
        CorButton {
            objectName: "versionsDone"
            variant: "primary"
            text: i18n.t("Done")
            Layout.preferredWidth: 116
            Layout.preferredHeight: 40
            onClicked: dialog.close()
        }
    ]
}
