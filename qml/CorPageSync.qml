import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The "Backup & Sync" page: every sync job with its state and its commands.
Rectangle {
    id: page
    objectName: "page_sync"
    color: theme.bg

    property var jobs: []
    property int unlockIndex: -1

    function parseJobs(text) {
        return JSON.parse(text && text.length > 0 ? text : "[]")
    }

    function reload() {
        try {
            jobs = parseJobs(ftpEngine.get_sync_jobs_json())
        } catch (e) {
            jobs = []
        }
    }

    function openNewJobDialog(trigger) {
        syncPopup.openNew()
        if (trigger && trigger.length > 0)
            syncPopup.triggerMode = trigger
    }

    function countState(states) {
        var n = 0
        for (var i = 0; i < jobs.length; ++i)
            if (states.indexOf(jobs[i].state) >= 0)
                ++n
        return n
    }

    function homePath(path) {
        var home = ftpEngine.get_setting("home_dir", "")
        var p = path ? String(path) : ""
        if (home && home.length > 0 && p.startsWith(home))
            return "~" + p.substring(home.length)
        return p
    }

    function modeLabel(job) {
        switch (job.backupType) {
        case 0: return "Backup"
        case 1: return "Mirror"
        case 2: return "Two-way"
        case 3: return "Restore"
        case 5: return "Local"
        default: return job.syncType ? job.syncType : ""
        }
    }

    function triggerText(job) {
        if (job.triggerMode === "change")
            return i18n.t("On file change")
        if (job.triggerMode === "manual")
            return i18n.t("Manual")
        var s = job.schedule ? job.schedule : ({})
        var repeat = s.repeat ? s.repeat : "daily"
        if (repeat === "hourly") {
            var n = s.every_hours ? s.every_hours : 1
            return n === 1 ? i18n.t("Every hour") : i18n.tf("Every %1 hours", n)
        }
        var time = s.time ? s.time : "02:00"
        if (repeat === "daily")
            return i18n.tf("Daily at %1", time)
        var days = (s.days ? s.days.slice() : []).sort(function(a, b) { return a - b })
        var label
        if (days.length === 7)
            label = i18n.t("Every day")
        else if (days.join(",") === "0,1,2,3,4")
            label = i18n.t("Weekdays")
        else {
            var names = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
            label = days.map(function(d) { return i18n.t(names[d]) }).join(", ")
        }
        return label + " " + i18n.t("at") + " " + time
    }

    function triggerDetail(job) {
        if (job.triggerMode === "change")
            return i18n.t("Syncs a few seconds after edits")
        if (job.triggerMode === "schedule")
            return job.nextRunLabel ? i18n.tf("Next run %1", job.nextRunLabel) : ""
        return i18n.t("Runs only when you click Run")
    }

    function needsUnlock(job) {
        if (job.state === "locked")
            return true
        var text = job.lastMessage ? job.lastMessage : job.message
        return job.state === "error" && text === "Your Vault is locked"
    }

    function stateTone(job) {
        if (needsUnlock(job))
            return "warn"
        if (job.state === "syncing" || job.state === "queued")
            return "run"
        if (job.state === "done")
            return "ok"
        if (job.state === "error")
            return "bad"
        return "neutral"
    }

    function toneColor(tone) {
        return tone === "run" ? theme.accent : tone === "ok" ? theme.success : tone === "bad" ? theme.danger
             : tone === "warn" ? theme.warning : theme.muted
    }

    function stateLabel(job) {
        if (needsUnlock(job))
            return i18n.t("Your Vault is locked")
        switch (job.state) {
        case "syncing":
            if (job.filesTotal > 0 || job.progress > 0)
                return i18n.tf("Syncing · %1%", Math.round((job.progress || 0) * 100))
            return i18n.t("Syncing")
        case "queued": return i18n.t("Queued")
        case "done": return i18n.t("Up to date")
        case "error": return i18n.t("Needs attention")
        case "scheduled": return i18n.t("Scheduled")
        case "idle": return i18n.t("Ready")
        case "paused": return i18n.t("Paused")
        default: return job.state ? job.state : ""
        }
    }

    function stateDetail(job) {
        var last = job.lastRunLabel ? i18n.tf("Last run %1", job.lastRunLabel) : i18n.t("Not run yet")
        if (needsUnlock(job))
            return i18n.t("Restoring a Vault needs your master key. You will be asked to unlock it.")
        var msg = job.message ? job.message : ""
        switch (job.state) {
        case "syncing": return msg !== "" ? i18n.t(msg) : i18n.t("Checking files")
        case "queued": return msg !== "" ? i18n.t(msg) : i18n.t("Waiting for another job to finish")
        case "done":
            return msg.startsWith("Up to date \u00b7 ") ? last + " \u00b7 " + i18n.t(msg.substring(13)) : last
        case "error":
            return i18n.t(job.lastMessage ? job.lastMessage : (msg !== "" ? msg : "Sync failed"))
        case "scheduled":
            return job.lastRunLabel ? last : i18n.t("Waiting for the scheduled time")
        case "idle":
        case "paused":
            return last
        default: return msg
        }
    }

    function jobByKey(key) {
        for (var i = 0; i < jobs.length; ++i)
            if (jobs[i].key === key)
                return jobs[i]
        return null
    }

    // A run the person started held back its deletes: ask, and on yes run it again to delete them.
    function askToDelete(key, count, side) {
        var job = jobByKey(key)
        if (!job)
            return
        deleteQuestion.openFor(key, count, side, homePath(job.localFolder) + "  \u2194  Corvane / "
                               + String(job.remoteFolder || "").replace(/^\//, ""))
    }

    function unlockAndRun(index) {
        unlockIndex = index
        if (!unlockDialog.source.toString())
            unlockDialog.source = Qt.resolvedUrl("CorVaultUnlockDialog.qml")
        if (unlockDialog.item)
            unlockDialog.item.openFor(function() { ftpEngine.run_job_now(index) })
    }

    Component.onCompleted: reload()

    Connections {
        target: ftpEngine
        function onQmlSyncJobsChanged(jobsJson) {
            try {
                page.jobs = page.parseJobs(jobsJson)
            } catch (e) {
                // A text that does not parse keeps the list shown.
            }
        }
        function onQmlUserAuthState(username, password, isConnected, reason) {
            if (isConnected)
                Qt.callLater(page.reload)
        }
    }

    // Only an engine whose two-way runs guard against mass deletion asks.
    Connections {
        target: ftpEngine
        ignoreUnknownSignals: true
        function onQmlSyncDeleteQuestion(jobKey, count, side) {
            page.askToDelete(jobKey, count, side)
        }
    }

    CorSyncPopupDeleteQuestion {
        id: deleteQuestion
        onConfirmed: function(jobKey) {
            var job = page.jobByKey(jobKey)
            if (job)
                ftpEngine.confirm_mass_delete(job.index)
        }
    }

    CorSyncPopup {
        id: syncPopup
        objectName: "syncPopup"
        parent: Overlay.overlay
        onSyncDataSelected: function(localFolder, remoteFolder, syncType, triggerMode, scheduleJson, keepAwake) {
            ftpEngine.submit_task(localFolder, remoteFolder, syncType, true, triggerMode, scheduleJson, keepAwake)
        }
        onJobSettingsSaved: function(index, triggerMode, scheduleJson, keepAwake) {
            ftpEngine.update_job_settings(index, triggerMode, scheduleJson, keepAwake)
        }
    }

    // The unlock dialog comes with the Vault; it is loaded only when a locked job needs it.
    Loader {
        id: unlockDialog
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 18

        CorPageHeader {
            spacing: 10
            title: i18n.t("Backup & Sync")
            subtitle: i18n.t("Jobs run in the background. Your computer stays awake while a job is syncing.")
            CorStatusPill {
                objectName: "pillSyncing"
                visible: page.countState(["syncing", "queued"]) > 0
                tone: "run"
                text: i18n.tf("%1 syncing", page.countState(["syncing", "queued"]))
            }
            CorStatusPill {
                objectName: "pillDone"
                visible: page.countState(["done"]) > 0
                tone: "ok"
                text: i18n.tf("%1 up to date", page.countState(["done"]))
            }
            CorStatusPill {
                objectName: "pillAttention"
                visible: page.countState(["error", "locked"]) > 0
                tone: "bad"
                text: i18n.tf("%1 need attention", page.countState(["error", "locked"]))
            }
            CorStatusPill {
                objectName: "pillPaused"
                visible: page.countState(["paused"]) > 0
                tone: "neutral"
                text: i18n.tf("%1 paused", page.countState(["paused"]))
            }
            CorButton {
                text: i18n.t("New job")
                iconName: "plus"
                variant: "primary"
                onClicked: page.openNewJobDialog("")
            }
        }

        CorCard {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                Item {
                    id: header
                    Layout.fillWidth: true
                    implicitHeight: 36
                    readonly property real w: width
                    // Room for the widest run button, Pause or Resume and the menu, in the chosen language.
                    readonly property real actionsW: Math.max(210, Math.max(runText.advanceWidth, retryText.advanceWidth,
                                                                            unlockText.advanceWidth + 22)
                                                                   + Math.max(pauseText.advanceWidth, resumeText.advanceWidth)
                                                                   + 2 * 20 + 28 + 2 * 6 + 8)
                    TextMetrics { id: runText; font.pixelSize: 12; font.weight: Font.DemiBold; text: i18n.t("Run now") }
                    TextMetrics { id: retryText; font: runText.font; text: i18n.t("Retry") }
                    TextMetrics { id: unlockText; font: runText.font; text: i18n.t("Unlock") }
                    TextMetrics { id: pauseText; font: runText.font; text: i18n.t("Pause") }
                    TextMetrics { id: resumeText; font: runText.font; text: i18n.t("Resume") }
                    readonly property real triggerW: Math.max(170, Math.min(230, w * 0.2))
                    readonly property real jobW: Math.max(220, (w - actionsW - triggerW - 60) / 2)
                    readonly property real statusW: Math.max(0, w - actionsW - triggerW - jobW - 60)
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 16
                        spacing: 0
                        Text { objectName: "jobHeader_jobW"; text: i18n.t("JOB"); Layout.preferredWidth: header.jobW; font.pixelSize: 11; font.bold: true; color: theme.muted }
                        Text { objectName: "jobHeader_triggerW"; text: i18n.t("TRIGGER"); Layout.preferredWidth: header.triggerW; font.pixelSize: 11; font.bold: true; color: theme.muted }
                        Text { text: i18n.t("STATUS"); Layout.fillWidth: true; font.pixelSize: 11; font.bold: true; color: theme.muted }
                        Text { objectName: "jobHeader_actionsW"; text: i18n.t("ACTIONS"); Layout.preferredWidth: header.actionsW; horizontalAlignment: Text.AlignRight; font.pixelSize: 11; font.bold: true; color: theme.muted }
                    }
                }

                ListView {
                    id: jobList
                    objectName: "jobList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    model: page.jobs
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                    delegate: Rectangle {
                        id: row
                        required property var modelData
                        required property int index
                        readonly property var job: modelData
                        width: ListView.view.width
                        // A detail of more lines makes the row taller (its lines depend on the width only).
                        height: (job.vault === true ? 92 : 70) + Math.max(0, jobDetail.lineCount - 1) * 14
                        color: hover.hovered ? theme.surfaceAlt : "transparent"
                        HoverHandler { id: hover }

                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 16
                            anchors.rightMargin: 16
                            spacing: 0

                            ColumnLayout {
                                objectName: "jobColumn_jobW"
                                // A layout fills by default: held to its header's width, the columns line up.
                                Layout.fillWidth: false
                                Layout.preferredWidth: header.jobW
                                Layout.maximumWidth: header.jobW
                                spacing: 3
                                RowLayout {
                                    Layout.rightMargin: 12
                                    CorIcon { name: "folder"; color: theme.muted; size: 14 }
                                    Text {
                                        objectName: "jobLocal"
                                        Layout.fillWidth: true
                                        elide: Text.ElideMiddle
                                        text: page.homePath(row.job.localFolder)
                                        color: theme.text
                                    }
                                }
                                RowLayout {
                                    // Keeps the mode badge off the next column's text.
                                    Layout.rightMargin: 12
                                    CorIcon { name: "arrow-right"; color: theme.muted; size: 14 }
                                    Text {
                                        objectName: "jobRemote"
                                        Layout.fillWidth: true
                                        elide: Text.ElideMiddle
                                        color: theme.muted
                                        text: (row.job.localToLocal ? "" : "Corvane / ")
                                              + String(row.job.remoteFolder || "").replace(/^\//, "")
                                    }
                                    Rectangle {
                                        radius: 4
                                        color: theme.accentSoft
                                        implicitWidth: modeText.implicitWidth + 10
                                        implicitHeight: modeText.implicitHeight + 4
                                        Text {
                                            id: modeText
                                            objectName: "jobMode"
                                            anchors.centerIn: parent
                                            text: i18n.t(page.modeLabel(row.job)).toUpperCase()
                                            font.pixelSize: 9
                                            font.bold: true
                                            color: theme.accent
                                        }
                                    }
                                }
                                RowLayout {
                                    visible: row.job.vault === true
                                    CorIcon { name: "shield-check"; color: theme.success; size: 14 }
                                    Text {
                                        text: i18n.t(row.job.vaultNote ? row.job.vaultNote : "Vault")
                                        color: theme.success
                                        font.pixelSize: 11
                                    }
                                }
                            }

                            ColumnLayout {
                                objectName: "jobColumn_triggerW"
                                // A layout fills by default: held to its header's width, the columns line up.
                                Layout.fillWidth: false
                                Layout.preferredWidth: header.triggerW
                                Layout.maximumWidth: header.triggerW
                                spacing: 3
                                RowLayout {
                                    CorIcon {
                                        name: row.job.triggerMode === "change" ? "bolt"
                                            : row.job.triggerMode === "schedule" ? "calendar" : "hand"
                                        color: theme.muted
                                        size: 14
                                    }
                                    Text { objectName: "jobTrigger"; text: page.triggerText(row.job); color: theme.text }
                                }
                                Text {
                                    objectName: "jobTriggerDetail"
                                    text: page.triggerDetail(row.job)
                                    color: theme.muted
                                    font.pixelSize: 11
                                }
                            }

                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 3
                                RowLayout {
                                    Rectangle {
                                        width: 8
                                        height: 8
                                        radius: 4
                                        color: page.toneColor(page.stateTone(row.job))
                                        border.width: row.job.state === "syncing" ? 3 : 0
                                        border.color: theme.accentSoft
                                    }
                                    Text {
                                        objectName: "jobState"
                                        text: page.stateLabel(row.job)
                                        color: row.job.state === "paused" ? theme.muted
                                             : page.stateTone(row.job) === "neutral" ? theme.text
                                             : page.toneColor(page.stateTone(row.job))
                                    }
                                    CorIcon {
                                        visible: row.job.keepAwakeActive === true
                                        name: "moon"
                                        color: theme.muted
                                        size: 14
                                        ToolTip.visible: awakeHover.hovered
                                        ToolTip.text: i18n.t("Keeping this computer awake")
                                        HoverHandler { id: awakeHover }
                                    }
                                }
                                Rectangle {
                                    visible: row.job.state === "syncing"
                                    width: 200
                                    height: 5
                                    radius: 2.5
                                    color: theme.surfaceAlt
                                    Rectangle {
                                        height: parent.height
                                        radius: parent.radius
                                        width: parent.width * Math.max(0, Math.min(1, row.job.progress || 0))
                                        Behavior on width { NumberAnimation { duration: 300 } }
                                        gradient: Gradient {
                                            orientation: Gradient.Horizontal
                                            GradientStop { position: 0; color: theme.accent }
                                            GradientStop { position: 1; color: theme.accent2 }
                                        }
                                    }
                                }
                                Text {
                                    id: jobDetail
                                    objectName: "jobDetail"
                                    Layout.fillWidth: true
                                    // A stop that explains itself takes a few lines; the rest shows on hover.
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 3
                                    elide: Text.ElideRight
                                    text: page.stateDetail(row.job)
                                    color: theme.muted
                                    font.pixelSize: 11
                                    ToolTip.visible: detailHover.hovered && jobDetail.truncated
                                    ToolTip.text: jobDetail.text
                                    ToolTip.delay: 400
                                    HoverHandler { id: detailHover }
                                }
                            }

                            RowLayout {
                                objectName: "jobColumn_actionsW"
                                // A layout fills by default: held to its header's width, the columns line up.
                                Layout.fillWidth: false
                                Layout.preferredWidth: header.actionsW
                                Layout.maximumWidth: header.actionsW
                                spacing: 6
                                Item { Layout.fillWidth: true }
                                CorButton {
                                    objectName: "unlockButton"
                                    visible: page.needsUnlock(row.job)
                                    compact: true
                                    variant: "primary"
                                    iconName: "unlock"
                                    text: i18n.t("Unlock")
                                    onClicked: page.unlockAndRun(row.job.index)
                                }
                                CorButton {
                                    objectName: "retryButton"
                                    visible: row.job.state === "error" && !page.needsUnlock(row.job)
                                    compact: true
                                    variant: "primary"
                                    text: i18n.t("Retry")
                                    onClicked: ftpEngine.run_job_now(row.job.index)
                                }
                                CorButton {
                                    objectName: "runButton"
                                    visible: ["error", "locked", "syncing", "queued"].indexOf(row.job.state) < 0
                                    compact: true
                                    text: i18n.t("Run now")
                                    onClicked: ftpEngine.run_job_now(row.job.index)
                                }
                                CorButton {
                                    objectName: "pauseButton"
                                    compact: true
                                    text: i18n.t(row.job.running ? "Pause" : "Resume")
                                    onClicked: ftpEngine.update_task_status(!row.job.running, row.job.index)
                                }
                                CorButton {
                                    id: moreButton
                                    objectName: "moreButton"
                                    compact: true
                                    variant: "ghost"
                                    iconName: "more"
                                    onClicked: rowMenu.open()

                                    Popup {
                                        id: rowMenu
                                        objectName: "rowMenu"
                                        y: moreButton.height
                                        x: moreButton.width - width
                                        width: 190
                                        padding: 6
                                        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
                                        background: Rectangle {
                                            color: theme.surface
                                            radius: theme.radius
                                            border.color: theme.border
                                        }
                                        contentItem: ColumnLayout {
                                            spacing: 2
                                            CorMenuButton {
                                                Layout.fillWidth: true
                                                text: i18n.t("Edit schedule…")
                                                iconName: "calendar"
                                                onClicked: { rowMenu.close(); syncPopup.openEdit(row.job) }
                                            }
                                            CorMenuButton {
                                                Layout.fillWidth: true
                                                text: i18n.t("Open local folder")
                                                iconName: "folder"
                                                onClicked: { rowMenu.close(); Qt.openUrlExternally("file://" + row.job.localFolder) }
                                            }
                                            Rectangle { Layout.fillWidth: true; height: 1; color: theme.border }
                                            CorMenuButton {
                                                objectName: "deleteEntry"
                                                Layout.fillWidth: true
                                                text: i18n.t("Delete job")
                                                iconName: "trash"
                                                textColor: theme.danger
                                                enabled: row.job.state !== "syncing"
                                                onClicked: { rowMenu.close(); ftpEngine.delete_task(row.job.index) }
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }

            ColumnLayout {
                objectName: "emptyState"
                anchors.centerIn: parent
                visible: page.jobs.length === 0
                width: Math.min(parent.width - 40, 420)
                spacing: 10
                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    width: 56
                    height: 56
                    radius: 16
                    color: theme.accentSoft
                    CorIcon { anchors.centerIn: parent; name: "sync"; color: theme.accent; size: 26 }
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: i18n.t("No backup jobs yet")
                    font.pixelSize: 16
                    font.bold: true
                    color: theme.text
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: i18n.t("Back up a folder to Corvane, restore one from the cloud, or keep two folders in sync. Choose whether it runs on every change, on a schedule, or only when you ask.")
                    color: theme.muted
                }
                CorButton {
                    Layout.alignment: Qt.AlignHCenter
                    text: i18n.t("Create your first job")
                    iconName: "plus"
                    variant: "primary"
                    onClicked: page.openNewJobDialog("")
                }
            }
        }
    }
}
