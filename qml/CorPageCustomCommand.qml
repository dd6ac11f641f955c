import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

Page {
    id: page
    objectName: "page_custom"
    property string versionsNote: ""
    property bool versionsNoteError: false
    property real versionsMaxMb: 0
    property string statusText: ""
    readonly property var versions: ftpEngine ? ftpEngine.versions : null
    readonly property bool versionsAvailable: versions ? versions.available === true : false
    // Controls filled from an answer send nothing: only toggled/valueModified (the person's own edits) send.
    property var channelRows: []

    background: Rectangle { color: theme.bg }

    function truthy(v) {
        if (v === undefined || v === null || v === false || v === 0 || v === "")
            return false
        if (Array.isArray(v))
            return v.length > 0
        if (typeof v === "object")
            return Object.keys(v).length > 0
        return true
    }
    function loadSettings() {
        var rec = null
        try {
            rec = JSON.parse(ftpEngine.get_advanced_settings())
        } catch (e) {
            rec = null
        }
        if (rec && typeof rec === "object" && !Array.isArray(rec)) {
            function num(key, def) {
                if (rec[key] === undefined)
                    return def
                var n = Number(rec[key])
                return isNaN(n) ? def : n
            }
            transfersSpin.value = num("transfers", 8)
            limitSpin.value = num("limit_mbps", 10)
            checkersSpin.value = num("checkers", 16)
            retriesSpin.value = num("retries", 5)
            maxSizeSpin.value = num("max_size_mb", 1000)
            limitSwitch.checked = truthy(rec.limit_enabled)
            optimizeSwitch.checked = truthy(rec.optimize_large)
            maxSizeSwitch.checked = truthy(rec.max_size_enabled)
            ignoreExistingSwitch.checked = truthy(rec.ignore_existing)
        }
        skipNamesText.text = ftpEngine.get_rclone_exclude_patterns()
        notifyProblemsSwitch.checked = ftpEngine.get_setting("tray_notify_problems", "1") === "1"
        notifyFinishedSwitch.checked = ftpEngine.get_setting("tray_notify_finished", "0") === "1"
        notifyVaultSwitch.checked = ftpEngine.get_setting("tray_notify_vault", "0") === "1"
    }
    function collectSettings() {
        return JSON.stringify({
            transfers: transfersSpin.value,
            limit_enabled: limitSwitch.checked,
            limit_mbps: limitSpin.value,
            optimize_large: optimizeSwitch.checked,
            checkers: checkersSpin.value,
            retries: retriesSpin.value,
            max_size_enabled: maxSizeSwitch.checked,
            max_size_mb: maxSizeSpin.value,
            ignore_existing: ignoreExistingSwitch.checked
        })
    }
    function save() {
        ftpEngine.save_advanced_settings(collectSettings())
        ftpEngine.save_rclone_exclude_patterns(skipNamesText.text)
    }
    function resetDefaults() {
        transfersSpin.value = 8
        limitSwitch.checked = false
        limitSpin.value = 10
        optimizeSwitch.checked = false
        checkersSpin.value = 16
        retriesSpin.value = 5
        maxSizeSwitch.checked = false
        maxSizeSpin.value = 1000
        ignoreExistingSwitch.checked = false
        skipNamesText.text = ""
        ftpEngine.save_advanced_settings(collectSettings())
        ftpEngine.save_rclone_exclude_patterns("")
    }

    function channelLabel(key) {
        var names = { web: "Website", mobile: "Mobile app", desktop: "Desktop app", dav: "WebDAV and FTP",
                      api: "API", ext: "Browser extension", rclone: "rclone", s3: "S3", rsync: "rsync" }
        return Object.prototype.hasOwnProperty.call(names, key) ? i18n.t(names[key]) : key
    }
    function showVersions(data) {
        if (!data || typeof data !== "object")
            return
        if (data.on !== undefined)
            versionsOnSwitch.checked = data.on === true
        if (data.keep !== undefined)
            versionsKeepSpin.value = Number(data.keep) || versionsKeepSpin.value
        if (data.days !== undefined)
            versionsDaysSpin.value = Number(data.days) || versionsDaysSpin.value
        if (Array.isArray(data.channels)) {
            var rows = []
            for (var i = 0; i < data.channels.length; ++i) {
                var c = data.channels[i]
                if (c && c.key !== undefined)
                    rows.push({ key: String(c.key), on: c.on === true })
            }
            channelRows = rows
        }
        var mb = Number(data.max_mb)
        versionsMaxMb = isNaN(mb) ? 0 : mb
    }
    function saveVersions(changes) {
        versionsNote = ""
        versionsNoteError = false
        if (versions && typeof versions.save_account === "function")
            versions.save_account(JSON.stringify(changes))
    }
    function checkedChannels() {
        var keys = []
        for (var i = 0; i < channelRepeater.count; ++i) {
            var box = channelRepeater.itemAt(i)
            if (box && box.checked)
                keys.push(box.channelKey)
        }
        return keys
    }
    function maxSizeText(mb) {
        var gb = Math.round(mb / 1024 * 10) / 10
        return mb >= 1024 ? mainApp.formatNumber(gb, gb % 1 === 0 ? 0 : 1) + " GB" : mainApp.formatNumber(mb, 0) + " MB"
    }

    Component.onCompleted: loadSettings()
    onVisibleChanged: {
        if (visible && versions && typeof versions.load_account === "function")
            versions.load_account()
    }

    Connections {
        target: ftpEngine
        function onQmlFileActionFinished(action, success, message) {
            if (action !== "Advanced settings")
                return
            page.statusText = success ? i18n.t("Saved") : i18n.t(String(message))
        }
    }
    Connections {
        target: page.versions
        // The versions controller may still be a stand-in without its signals.
        ignoreUnknownSignals: true
        function onAccountLoaded(ok, json, message) {
            if (!ok)
                return
            try {
                page.showVersions(JSON.parse(json))
            } catch (e) {
            }
        }
        function onAccountSaved(ok, json, message) {
            var data = {}
            try {
                data = json ? JSON.parse(json) : {}
            } catch (e) {
                data = {}
            }
            if (data && data.channels !== undefined)
                page.showVersions(data)
            page.versionsNoteError = !ok
            page.versionsNote = ok ? i18n.t("Saved") : i18n.t(message)
        }
    }

    Timer {
        id: keepTimer
        interval: 700
        onTriggered: page.saveVersions({ keep: versionsKeepSpin.value })
    }
    Timer {
        id: daysTimer
        interval: 700
        onTriggered: page.saveVersions({ days: versionsDaysSpin.value })
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            x: 24
            y: 24
            width: scroller.availableWidth - 48
            spacing: 18

            ColumnLayout {
                spacing: 4
                Layout.fillWidth: true
                Text {
                    text: i18n.t("Advanced")
                    font.pixelSize: 22
                    font.family: theme.fontDisplay
                    font.weight: Font.DemiBold
                    color: theme.text
                }
                Text {
                    Layout.fillWidth: true
                    text: i18n.t("Tune how CorvaneSync transfers your files. The defaults work well for most people.")
                    font.pixelSize: 12
                    color: theme.muted
                    wrapMode: Text.Wrap
                }
            }

            CorCustomCard {
                CorCustomCardTitle { text: i18n.t("Transfer Performance") }
                CorCustomSettingRow {
                    title: i18n.t("Files to transfer at the same time")
                    hint: i18n.t("A higher number can speed up transfers of many small files.")
                    CorCustomNumberBox { id: transfersSpin; objectName: "transfersSpin"; from: 1; to: 32; value: 8 }
                }
                CorCustomSettingRow {
                    title: i18n.t("Limit transfer speed")
                    hint: i18n.t("Keep some of your internet speed free for other apps.")
                    CorCustomNumberBox {
                        id: limitSpin
                        objectName: "limitSpin"
                        from: 1
                        to: 10000
                        value: 10
                        enabled: limitSwitch.checked
                    }
                    Text { text: "MB/s"; color: limitSwitch.checked ? theme.text : theme.muted; font.pixelSize: 12 }
                    Switch { id: limitSwitch; objectName: "limitSwitch" }
                }
                CorCustomSettingRow {
                    title: i18n.t("Speed up large files")
                    hint: i18n.t("Transfers big files in several parts at once. Uses more memory.")
                    Switch { id: optimizeSwitch; objectName: "optimizeSwitch" }
                }
                CorCustomSettingRow {
                    title: i18n.t("Files to compare at the same time")
                    hint: i18n.t("How quickly sync checks which files have changed.")
                    CorCustomNumberBox { id: checkersSpin; objectName: "checkersSpin"; from: 1; to: 64; value: 16 }
                }
                CorCustomSettingRow {
                    title: i18n.t("Retry failed transfers")
                    hint: i18n.t("How many times to try again when a transfer fails.")
                    CorCustomNumberBox { id: retriesSpin; objectName: "retriesSpin"; from: 1; to: 10; value: 5 }
                }
                CorCustomSettingRow {
                    title: i18n.t("Skip very large files")
                    hint: i18n.t("Leave out files bigger than this size.")
                    CorCustomNumberBox {
                        id: maxSizeSpin
                        objectName: "maxSizeSpin"
                        implicitWidth: 130
                        from: 1
                        to: 1000000
                        stepSize: 100
                        value: 1000
                        enabled: maxSizeSwitch.checked
                    }
                    Text { text: "MB"; color: maxSizeSwitch.checked ? theme.text : theme.muted; font.pixelSize: 12 }
                    Switch { id: maxSizeSwitch; objectName: "maxSizeSwitch" }
                }
                CorCustomSettingRow {
                    title: i18n.t("Never overwrite existing files")
                    hint: i18n.t("Files that already exist at the destination are always kept as they are.")
                    Switch { id: ignoreExistingSwitch; objectName: "ignoreExistingSwitch" }
                }
            }

            CorCustomCard {
                CorCustomCardTitle { text: i18n.t("Skip Files and Folders") }
                Text {
                    Layout.fillWidth: true
                    text: i18n.t("One name per line. Skipped items are left out of uploads, downloads, backup, and sync.")
                    font.pixelSize: 12
                    color: theme.muted
                    wrapMode: Text.Wrap
                }
                TextArea {
                    id: skipNamesText
                    objectName: "skipNamesText"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 120
                    wrapMode: TextEdit.Wrap
                    color: theme.text
                    placeholderText: "*.tmp\n.DS_Store\nnode_modules/**\nCache/**"
                    placeholderTextColor: theme.muted
                    font.family: theme.fontMono
                    font.pixelSize: 12
                    background: Rectangle {
                        radius: 8
                        color: theme.bg
                        border.width: 1
                        border.color: skipNamesText.activeFocus ? theme.accent : theme.border
                    }
                }
            }

            CorCustomCard {
                CorCustomCardTitle { text: i18n.t("Tray notifications") }
                CorCustomSettingRow {
                    title: i18n.t("Sync problems")
                    hint: i18n.t("A message when a sync job or a transfer fails.")
                    Switch {
                        id: notifyProblemsSwitch
                        objectName: "notifyProblemsSwitch"
                        onToggled: ftpEngine.save_setting("tray_notify_problems", checked ? "1" : "0")
                    }
                }
                CorCustomSettingRow {
                    title: i18n.t("Finished uploads and downloads")
                    hint: i18n.t("A message when an upload or a download is done.")
                    Switch {
                        id: notifyFinishedSwitch
                        objectName: "notifyFinishedSwitch"
                        onToggled: ftpEngine.save_setting("tray_notify_finished", checked ? "1" : "0")
                    }
                }
                CorCustomSettingRow {
                    title: i18n.t("Vault locked")
                    hint: i18n.t("A message when your Vault locks.")
                    Switch {
                        id: notifyVaultSwitch
                        objectName: "notifyVaultSwitch"
                        onToggled: ftpEngine.save_setting("tray_notify_vault", checked ? "1" : "0")
                    }
                }
            }

            CorCustomCard {
                id: versionsCard
                objectName: "versionsCard"
                visible: page.versionsAvailable
                CorCustomCardTitle { text: i18n.t("File versions") }
                Text {
                    Layout.fillWidth: true
                    text: i18n.t("When you upload a file with the same name to the same folder, Corvane keeps the old file as a version.")
                    font.pixelSize: 12
                    color: theme.muted
                    wrapMode: Text.Wrap
                }
                CorCustomSettingRow {
                    title: i18n.t("Keep previous versions")
                    CorSwitch {
                        id: versionsOnSwitch
                        objectName: "versionsOnSwitch"
                        Accessible.name: i18n.t("Keep previous versions")
                        onToggled: page.saveVersions({ on: checked })
                    }
                }
                CorCustomSettingRow {
                    title: i18n.t("Number of versions per file")
                    dimmed: !versionsOnSwitch.checked
                    CorCustomNumberBox {
                        id: versionsKeepSpin
                        objectName: "versionsKeepSpin"
                        from: 1
                        to: 100
                        value: 10
                        enabled: versionsOnSwitch.checked
                        onValueModified: keepTimer.restart()
                    }
                }
                CorCustomSettingRow {
                    title: i18n.t("Keep versions for")
                    dimmed: !versionsOnSwitch.checked
                    CorCustomNumberBox {
                        id: versionsDaysSpin
                        objectName: "versionsDaysSpin"
                        from: 1
                        to: 365
                        value: 30
                        enabled: versionsOnSwitch.checked
                        onValueModified: daysTimer.restart()
                    }
                    Text { text: i18n.t("days"); color: theme.muted; font.pixelSize: 12 }
                }
                Text {
                    Layout.fillWidth: true
                    text: i18n.t("Keep versions of files uploaded from")
                    font.pixelSize: 13
                    color: versionsOnSwitch.checked ? theme.text : theme.muted
                }
                GridLayout {
                    Layout.fillWidth: true
                    columns: 3
                    rowSpacing: 4
                    columnSpacing: 12
                    Repeater {
                        id: channelRepeater
                        model: page.channelRows
                        delegate: CheckBox {
                            required property var modelData
                            readonly property string channelKey: modelData.key
                            objectName: "versionsChannel_" + modelData.key
                            Layout.fillWidth: true
                            text: page.channelLabel(modelData.key)
                            checked: modelData.on
                            enabled: versionsOnSwitch.checked
                            onToggled: page.saveVersions({ channels: page.checkedChannels() })
                        }
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: i18n.t("Backup and sync tools can create many versions.")
                          + (page.versionsMaxMb > 0
                             ? " " + i18n.tf("Files over %1 are not versioned.", page.maxSizeText(page.versionsMaxMb))
                             : "")
                    font.pixelSize: 12
                    color: theme.muted
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "versionsNote"
                    Layout.fillWidth: true
                    visible: page.versionsNote.length > 0
                    text: page.versionsNote
                    font.pixelSize: 12
                    color: page.versionsNoteError ? theme.danger : theme.success
                    wrapMode: Text.Wrap
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.bottomMargin: 24
                spacing: 12
                CorFilledButton {
                    objectName: "saveButton"
                    Layout.preferredWidth: Math.max(110, implicitWidth)
                    Layout.preferredHeight: 38
                    backcol: theme.accent
                    forecol: "#ffffff"
                    text: i18n.t("Save")
                    onClicked: page.save()
                }
                CorFilledButton {
                    objectName: "resetButton"
                    Layout.preferredWidth: Math.max(150, implicitWidth)
                    Layout.preferredHeight: 38
                    text: i18n.t("Reset to Defaults")
                    onClicked: page.resetDefaults()
                }
                Text {
                    id: saveStatus
                    objectName: "saveStatus"
                    Layout.fillWidth: true
                    text: page.statusText
                    color: theme.muted
                    elide: Text.ElideRight
                }
            }
        }
    }
}
