import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The dialog for a new sync job, or for when an existing job runs.
Popup {
    id: dialog
    modal: true
    focus: true
    width: 640
    height: Math.min(content.implicitHeight + 130, (parent ? parent.height : 800) - 40)
    anchors.centerIn: parent
    padding: 0
    closePolicy: Popup.CloseOnEscape

    signal syncDataSelected(string localFolder, string remoteFolder, int syncType, string triggerMode,
                            string scheduleJson, bool keepAwake)
    signal jobSettingsSaved(int index, string triggerMode, string scheduleJson, bool keepAwake)

    property int editIndex: -1
    readonly property bool editing: editIndex >= 0
    property string localFolderPath: ""
    property string secondLocalFolderPath: ""
    property bool localToLocal: false
    property int modeIndex: 0
    property string triggerMode: "change"
    property string repeat: "daily"
    property int everyHours: 1
    property int hour: 2
    property int minute: 0
    property var days: [0, 1, 2, 3, 4]
    property bool keepAwake: true
    property string validationError: ""
    property string vaultState: ""
    property bool vaultDevice: true
    property alias remoteText: remoteField.text

    readonly property var modeCards: [
        { title: "Backup", icon: "cloud", description: "Copy new and changed files up. Never deletes anything.", type: 0 },
        { title: "Restore", icon: "download", description: "Download from Corvane into this folder.", type: 3 },
        { title: "Mirror", icon: "arrow-right", description: "Make Corvane match this folder, deletions included.", type: 1 },
        { title: "Two-way", icon: "sync", description: "Changes on either side sync both ways.", type: 2 }
    ]
    readonly property var triggerCards: [
        { title: "On file change", icon: "bolt", description: "Watches the folder and syncs shortly after edits.", mode: "change" },
        { title: "On a schedule", icon: "calendar", description: "Runs at the times you pick, even if nothing changed.", mode: "schedule" },
        { title: "Manually", icon: "hand", description: "Only when you click Run now.", mode: "manual" }
    ]
    readonly property int chosenType: modeCards[Math.max(0, Math.min(3, modeIndex))].type
    readonly property bool vaultDest: !editing && !localToLocal && vaultState === "vault"
    readonly property bool vaultAllowed: chosenType === 0 || chosenType === 3
    readonly property bool vaultRefused: vaultDest && !vaultAllowed
    // Follows the schedule fields, not the clock.
    readonly property string nextRunText: nextRunPreview()

    function two(n) { return (n < 10 ? "0" : "") + n }

    function openNew() {
        editIndex = -1
        localFolderPath = ""
        secondLocalFolderPath = ""
        localToLocal = false
        modeIndex = 0
        triggerMode = "change"
        repeat = "daily"
        everyHours = 1
        hour = 2
        minute = 0
        days = [0, 1, 2, 3, 4]
        keepAwake = true
        validationError = ""
        remoteField.text = ""
        vaultState = ""
        open()
    }

    function openEdit(job) {
        editIndex = job.index
        localFolderPath = job.localFolder || ""
        remoteField.text = job.remoteFolder || ""
        localToLocal = !!job.localToLocal
        triggerMode = job.triggerMode ? job.triggerMode : "change"
        var s = job.schedule ? job.schedule : ({})
        repeat = s.repeat ? s.repeat : "daily"
        everyHours = s.every_hours ? s.every_hours : 1
        var parts = String(s.time ? s.time : "02:00").split(":")
        var h = parseInt(parts[0], 10)
        var m = parseInt(parts.length > 1 ? parts[1] : "", 10)
        hour = isNaN(h) ? 0 : h
        minute = isNaN(m) ? 0 : m
        days = (s.days && s.days.length > 0) ? s.days.slice() : [0, 1, 2, 3, 4]
        keepAwake = job.keepAwake !== false
        validationError = ""
        open()
    }

    function normalizeRemote(text) {
        var t = String(text).replace(/\\/g, "/").replace(/\/+/g, "/")
        if (t.startsWith("/"))
            t = t.substring(1)
        if (t.endsWith("/"))
            t = t.substring(0, t.length - 1)
        return t.trim()
    }

    // A picker URL as the person knows the folder: "My%20Folder" reads "My Folder".
    function shownPath(url) {
        var t = url.replace("file://", "")
        try {
            return decodeURIComponent(t)
        } catch (e) {
            return t
        }
    }

    function scheduleJson() {
        if (triggerMode !== "schedule")
            return ""
        var s = { repeat: repeat }
        if (repeat === "hourly") {
            s.every_hours = everyHours
        } else {
            s.time = two(hour) + ":" + two(minute)
            if (repeat === "weekly")
                s.days = days.slice().sort(function(a, b) { return a - b })
        }
        return JSON.stringify(s)
    }

    function toggleDay(d) {
        var list = days.slice()
        var at = list.indexOf(d)
        if (at >= 0) {
            if (list.length === 1)
                return
            list.splice(at, 1)
        } else {
            list.push(d)
        }
        days = list
    }

    function nextRunPreview() {
        if (triggerMode !== "schedule")
            return ""
        if (repeat === "hourly")
            return everyHours === 1 ? i18n.t("First run now, then every hour") : i18n.tf("First run now, then every %1 hours", everyHours)
        var names = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"]
        var now = new Date()
        for (var offset = 0; offset <= 7; ++offset) {
            var t = new Date(now.getFullYear(), now.getMonth(), now.getDate() + offset, hour, minute, 0)
            var monday0 = (t.getDay() + 6) % 7
            if (repeat === "weekly" && days.indexOf(monday0) < 0)
                continue
            if (t.getTime() < now.getTime() - 60000)
                continue
            var hm = two(hour) + ":" + two(minute)
            if (offset === 0)
                return i18n.tf("Next run: today at %1", hm)
            if (offset === 1)
                return i18n.tf("Next run: tomorrow at %1", hm)
            return i18n.t("Next run") + ": " + i18n.t(names[t.getDay()]) + " " + i18n.t("at") + " " + hm
        }
        return ""
    }

    function submit() {
        validationError = ""
        if (vaultRefused) {
            validationError = i18n.t("Vault folders only work with Upload only or Download only for now.")
            return
        }
        if (!editing) {
            if (localFolderPath === "") {
                validationError = i18n.t("Choose the source folder first.")
                return
            }
            if (localToLocal && secondLocalFolderPath === "") {
                validationError = i18n.t("Choose the destination folder.")
                return
            }
            if (!localToLocal && remoteField.text.trim() === "") {
                validationError = i18n.t("Enter the Corvane folder, for example Backups/Photos.")
                return
            }
            // An empty side of a mirror or two-way job would empty the whole account.
            if (!localToLocal && (chosenType === 1 || chosenType === 2) && normalizeRemote(remoteField.text.trim()) === "") {
                validationError = i18n.t("Mirror and two-way jobs cannot use the whole Corvane account. Choose a folder inside it, for example Backups/Photos.")
                return
            }
        }
        var sched = scheduleJson()
        if (editing) {
            jobSettingsSaved(editIndex, triggerMode, sched, keepAwake)
        } else {
            syncDataSelected(localFolderPath, localToLocal ? secondLocalFolderPath : remoteField.text.trim(),
                             localToLocal ? 5 : chosenType, triggerMode, sched, keepAwake)
        }
        close()
    }

    function checkRemote() {
        var path = normalizeRemote(remoteField.text)
        if (path !== "" && !localToLocal && !editing && ftpEngine.vault && ftpEngine.vault.check_folder)
            ftpEngine.vault.check_folder(path)
    }

    function onPathChecked(path, inVault, deviceUpload, ok) {
        if (!ok || path !== normalizeRemote(remoteField.text))
            return
        vaultState = inVault ? "vault" : "plain"
        vaultDevice = deviceUpload
    }

    Timer {
        id: checkTimer
        interval: 500
        repeat: false
        onTriggered: dialog.checkRemote()
    }

    Connections {
        target: ftpEngine.vault
        ignoreUnknownSignals: true
        function onPathChecked(path, inVault, deviceUpload, ok) { dialog.onPathChecked(path, inVault, deviceUpload, ok) }
    }

    // The window checks first that the picker's parts can load.
    function openPicker(picker) {
        if (typeof mainApp !== "undefined" && mainApp && typeof mainApp.openPicker === "function")
            return mainApp.openPicker(picker)
        picker.open()
        return true
    }
    CorFilePicker {
        selectFolder: true
        id: sourcePicker
        objectName: "sourcePicker"
        title: i18n.t("Select source folder")
        onAccepted: dialog.localFolderPath = String(selectedFolder)
    }
    CorFilePicker {
        selectFolder: true
        id: destinationPicker
        objectName: "destinationPicker"
        title: i18n.t("Select destination folder")
        onAccepted: dialog.secondLocalFolderPath = String(selectedFolder)
    }

    background: Rectangle {
        color: theme.surface
        radius: theme.radiusLarge
        border.color: theme.border
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 22
            spacing: 4
            Text {
                text: i18n.t(dialog.editing ? "Edit job schedule" : "New backup job")
                font.pixelSize: 20
                font.family: theme.fontDisplay
                font.weight: Font.DemiBold
                color: theme.text
            }
            Text {
                text: i18n.t(dialog.editing ? "Change when this job runs. Folders and mode stay the same."
                                            : "Choose what to sync, where it goes, and when it runs.")
                font.pixelSize: 12
                color: theme.muted
            }
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: availableWidth

            ColumnLayout {
                id: content
                width: parent.width
                spacing: 12

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                    spacing: 12

                    CorSyncPopupSectionTitle { visible: !dialog.editing; text: i18n.t("DESTINATION") }
                    RowLayout {
                        visible: !dialog.editing
                        spacing: 0
                        CorButton {
                            objectName: "destCloud"
                            text: i18n.t("Corvane cloud")
                            variant: dialog.localToLocal ? "ghost" : "primary"
                            onClicked: dialog.localToLocal = false
                        }
                        CorButton {
                            objectName: "destLocal"
                            text: i18n.t("Local folder")
                            variant: dialog.localToLocal ? "primary" : "ghost"
                            onClicked: dialog.localToLocal = true
                        }
                    }

                    CorSyncPopupSectionTitle { visible: !dialog.editing && !dialog.localToLocal; text: i18n.t("MODE") }
                    RowLayout {
                        visible: !dialog.editing && !dialog.localToLocal
                        Layout.fillWidth: true
                        spacing: 8
                        Repeater {
                            model: dialog.modeCards
                            CorSyncPopupChoiceCard {
                                required property var modelData
                                required property int index
                                title: modelData.title
                                iconName: modelData.icon
                                description: modelData.description
                                chosen: dialog.modeIndex === index
                                onPicked: dialog.modeIndex = index
                            }
                        }
                    }

                    RowLayout {
                        visible: !dialog.editing
                        Layout.fillWidth: true
                        spacing: 12
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            CorSyncPopupSectionTitle { text: i18n.t("SOURCE FOLDER") }
                            CorSyncPopupFolderField {
                                path: dialog.localFolderPath
                                placeholder: "Choose a folder on this computer"
                                onChoose: dialog.openPicker(sourcePicker)
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            CorSyncPopupSectionTitle { text: i18n.t(dialog.localToLocal ? "DESTINATION FOLDER" : "CORVANE FOLDER") }
                            CorSyncPopupFolderField {
                                visible: dialog.localToLocal
                                path: dialog.secondLocalFolderPath
                                placeholder: "Choose the destination folder"
                                onChoose: dialog.openPicker(destinationPicker)
                            }
                            CorTextInput {
                                id: remoteField
                                objectName: "remoteField"
                                visible: !dialog.localToLocal
                                Layout.fillWidth: true
                                placeholderText: "Backups/Photos"
                                onTextChanged: {
                                    dialog.vaultState = ""
                                    checkTimer.restart()
                                }
                            }
                        }
                    }

                    Rectangle {
                        objectName: "vaultNote"
                        visible: dialog.vaultDest && dialog.vaultAllowed
                        Layout.fillWidth: true
                        implicitHeight: noteRow.implicitHeight + 20
                        radius: theme.radius
                        color: theme.successSoft
                        RowLayout {
                            id: noteRow
                            anchors.fill: parent
                            anchors.margins: 10
                            CorIcon { name: "shield-check"; color: theme.success; size: 18 }
                            Text { text: i18n.t("Vault"); font.bold: true; color: theme.text }
                            Text {
                                objectName: "vaultNoteText"
                                Layout.fillWidth: true
                                wrapMode: Text.WordWrap
                                color: theme.text
                                text: dialog.chosenType === 3
                                      ? i18n.t("Restoring a Vault needs your master key. You will be asked to unlock it.")
                                      : (dialog.vaultDevice
                                         ? i18n.t("Files you add are encrypted on this computer before they are uploaded. Only your master key opens them.")
                                         : i18n.t("Files you add are encrypted by Corvane's server after they arrive, not on this computer. Only your master key opens them."))
                            }
                        }
                    }

                    Rectangle {
                        objectName: "vaultRefusal"
                        visible: dialog.vaultRefused
                        Layout.fillWidth: true
                        implicitHeight: 44
                        radius: theme.radius
                        color: theme.dangerSoft
                        RowLayout {
                            anchors.fill: parent
                            anchors.margins: 10
                            CorIcon { name: "warning"; color: theme.danger; size: 18 }
                            Text {
                                Layout.fillWidth: true
                                wrapMode: Text.WordWrap
                                color: theme.danger
                                text: i18n.t("Vault folders only work with Upload only or Download only for now.")
                            }
                        }
                    }

                    CorSyncPopupSectionTitle { visible: dialog.editing; text: i18n.t("JOB") }
                    RowLayout {
                        visible: dialog.editing
                        Layout.fillWidth: true
                        Text { text: dialog.localFolderPath; color: theme.text; elide: Text.ElideMiddle; Layout.maximumWidth: 260 }
                        CorIcon { name: "arrow-right"; color: theme.muted; size: 14 }
                        Text {
                            Layout.fillWidth: true
                            elide: Text.ElideMiddle
                            color: theme.text
                            text: (dialog.localToLocal ? "" : "Corvane / ") + remoteField.text.replace(/^\//, "")
                        }
                    }

                    CorSyncPopupSectionTitle { text: i18n.t("RUN") }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Repeater {
                            model: dialog.triggerCards
                            CorSyncPopupChoiceCard {
                                required property var modelData
                                title: modelData.title
                                iconName: modelData.icon
                                description: modelData.description
                                chosen: dialog.triggerMode === modelData.mode
                                onPicked: dialog.triggerMode = modelData.mode
                            }
                        }
                    }

                    ColumnLayout {
                        objectName: "schedulePanel"
                        visible: dialog.triggerMode === "schedule"
                        Layout.fillWidth: true
                        spacing: 8
                        RowLayout {
                            Text { text: i18n.t("Repeat"); color: theme.text }
                            ComboBox {
                                model: [i18n.t("Every few hours"), i18n.t("Daily"), i18n.t("Weekly")]
                                currentIndex: ["hourly", "daily", "weekly"].indexOf(dialog.repeat)
                                onActivated: function(i) { dialog.repeat = ["hourly", "daily", "weekly"][i] }
                            }
                        }
                        RowLayout {
                            visible: dialog.repeat === "hourly"
                            Text { text: i18n.t("every"); color: theme.text }
                            SpinBox {
                                from: 1
                                to: 168
                                editable: true
                                value: dialog.everyHours
                                onValueModified: dialog.everyHours = value
                            }
                            Text { text: i18n.t(dialog.everyHours === 1 ? "hour" : "hours"); color: theme.text }
                        }
                        RowLayout {
                            visible: dialog.repeat !== "hourly"
                            Text { text: i18n.t("at"); color: theme.text }
                            SpinBox {
                                from: 0
                                to: 23
                                editable: true
                                value: dialog.hour
                                textFromValue: function(v) { return dialog.two(v) }
                                valueFromText: function(t) { var n = parseInt(t, 10); return isNaN(n) ? 0 : n }
                                onValueModified: dialog.hour = value
                            }
                            Text { text: ":"; color: theme.text }
                            SpinBox {
                                from: 0
                                to: 59
                                stepSize: 5
                                editable: true
                                value: dialog.minute
                                textFromValue: function(v) { return dialog.two(v) }
                                valueFromText: function(t) { var n = parseInt(t, 10); return isNaN(n) ? 0 : n }
                                onValueModified: dialog.minute = value
                            }
                        }
                        RowLayout {
                            visible: dialog.repeat === "weekly"
                            spacing: 4
                            Text { text: i18n.t("On"); color: theme.text }
                            Repeater {
                                model: ["M", "T", "W", "T", "F", "S", "S"]
                                CorButton {
                                    required property var modelData
                                    required property int index
                                    compact: true
                                    text: modelData
                                    variant: dialog.days.indexOf(index) >= 0 ? "primary" : "ghost"
                                    onClicked: dialog.toggleDay(index)
                                }
                            }
                        }
                        Text {
                            objectName: "nextRunPreview"
                            visible: dialog.nextRunText !== ""
                            text: dialog.nextRunText
                            color: theme.muted
                            font.pixelSize: 12
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        CorIcon { name: "moon"; color: theme.muted; size: 18 }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text { text: i18n.t("Keep this computer awake while syncing"); color: theme.text }
                            Text {
                                text: i18n.t("Prevents sleep until the job finishes, then releases it.")
                                color: theme.muted
                                font.pixelSize: 11
                            }
                        }
                        CorSwitch {
                            checked: dialog.keepAwake
                            onToggled: dialog.keepAwake = checked
                        }
                    }

                    Text {
                        objectName: "validationText"
                        visible: dialog.validationError !== ""
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        text: dialog.validationError
                        color: theme.danger
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 22
            Item { Layout.fillWidth: true }
            CorButton {
                text: i18n.t("Cancel")
                onClicked: dialog.close()
            }
            CorButton {
                objectName: "submitButton"
                text: i18n.t(dialog.editing ? "Save changes" : "Create job")
                variant: "primary"
                enabled: !dialog.vaultRefused
                onClicked: dialog.submit()
            }
        }
    }
}
