import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import "CorText.js" as CorText

// Everything of the window but its first frame: made after that frame, in the background.
T.Control {
    id: mainApp
    objectName: "windowBody"
    anchors.fill: parent
    padding: 0
    // Controls take the chosen language's number forms from here.
    locale: i18n.locale

    // Context properties published by start-up; a missing one counts as empty.
    function hint(name) {
        var v
        switch (name) {
        case "startPage": v = typeof startPage !== "undefined" ? startPage : ""; break
        case "startPath": v = typeof startPath !== "undefined" ? startPath : ""; break
        case "startDialog": v = typeof startDialog !== "undefined" ? startDialog : ""; break
        case "startDark": v = typeof startDark !== "undefined" ? startDark : ""; break
        case "startSelect": v = typeof startSelect !== "undefined" ? startSelect : ""; break
        case "devAction": v = typeof devAction !== "undefined" ? devAction : ""; break
        case "devLoadMore": v = typeof devLoadMore !== "undefined" ? devLoadMore : ""; break
        }
        return (v === undefined || v === null) ? "" : String(v)
    }
    readonly property string appVersion: typeof crvsyncVersion !== "undefined" && crvsyncVersion !== null
                                         ? String(crvsyncVersion) : ""
    readonly property bool fuseReady: typeof fuseInstalled !== "undefined" && fuseInstalled === true
    // The web site root comes from the engine's configuration; links stay inert without it.
    readonly property string siteRoot: {
        var r = ""
        if (typeof siteRootUrl !== "undefined" && siteRootUrl)
            r = String(siteRootUrl)
        return r.replace(/\/+$/, "")
    }
    function openSite(path) {
        if (siteRoot.length > 0)
            Qt.openUrlExternally(siteRoot + path)
    }

    // ---- format helpers -------------------------------------------------
    function formatBytes(bytes) { return CorText.bytes(bytes, i18n.locale) }
    // The figures font for this text, or the body font when it holds Arabic letters.
    function figuresFont(text) { return CorText.figuresFont(text, theme.fontMono, Qt.application.font.family) }
    // A number in the chosen language's digits and decimal sign; no group separator, as before.
    function formatNumber(value, decimals) { return CorText.number(value, decimals, i18n.locale) }
    // A stored date ("2024-05-01 10:20:30") in the chosen language's short form; time too when asked.
    function formatDate(value, withTime) {
        var s = (value === undefined || value === null) ? "" : String(value).trim()
        var hit = /^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2}))?)?/.exec(s)
        if (!hit)
            return s
        var d = new Date(Number(hit[1]), Number(hit[2]) - 1, Number(hit[3]), Number(hit[4] || 0), Number(hit[5] || 0),
                         Number(hit[6] || 0))
        if (isNaN(d.getTime()))
            return s
        // The short form, with the year written whole ("5/1/2031", not "5/1/31").
        var loc = i18n.locale
        var day = loc.dateFormat(Locale.ShortFormat).replace(/(^|[^y])yy(?!y)/, "$1yyyy")
        return withTime && hit[4] !== undefined ? d.toLocaleString(loc, day + " " + loc.timeFormat(Locale.ShortFormat))
                                                : d.toLocaleDateString(loc, day)
    }
    function parseNumber(value) {
        if (value === undefined || value === null || value === "")
            return 0
        var v = Number(value)
        return isNaN(v) ? 0 : v
    }
    function parseGb(value) { return parseNumber(value) * 1024 * 1024 * 1024 }
    function parseTb(value) { return parseNumber(value) * 1024 * 1024 * 1024 * 1024 }
    function formatTime(ms) {
        var v = Number(ms)
        if (isNaN(v) || v < 0)
            v = 0
        var s = Math.floor(v / 1000)
        var h = Math.floor(s / 3600)
        var m = Math.floor((s % 3600) / 60)
        var sec = s % 60
        function two(x) { return x < 10 ? "0" + x : String(x) }
        return h > 0 ? h + ":" + two(m) + ":" + two(sec) : m + ":" + two(sec)
    }
    // A transfer row's line; its percent stands beside it, so "Uploading 47%" reads "Uploading".
    function transferText(message) {
        var m = (message === undefined || message === null) ? "" : String(message)
        var hit = /^(Encrypting|Uploading) ([0-9]+)%$/.exec(m)
        return i18n.t(hit ? hit[1] : m)
    }

    // ---- navigation -----------------------------------------------------
    readonly property var pageNames: ["account", "files", "sync", "transfers", "mount", "custom", "about"]
    // The page of that name, made now if it was not made yet.
    function pageByName(name) {
        if (name === "account")
            return page_account
        if (laterPageFiles[name] === undefined)
            return null
        var page = laterPages[name]
        return page === undefined ? makePage(name) : page
    }
    function showPage(name) {
        var page = pageByName(name)
        if (!page || name === status.currentPage)
            return
        status.currentPage = name
        stack.replace(page)
        checkNavFor(name)
    }
    // A sidebar click on a page that needs the account, made while the sign-in is under way,
    // waits here and shows once the sign-in is through.
    property string pendingPage: ""
    readonly property bool signingIn: page_account.loginBusy
    // told: the shell's sidebar took the click and said so.
    function navClicked(name, told) {
        if (told !== true)
            console.info(startupLog, "sidebar took a click: " + name)
        // The file page not made yet is made in the background: the shell draws My Files meanwhile.
        const madeLater = name === "files" && laterPages[name] === undefined
        if (pageReady(name) && !madeLater) {
            pendingPage = ""
            showPage(name)
            return
        }
        pendingPage = name
        checkNavFor(name)
        console.info(startupLog, (pageReady(name) ? "page is being made: " : "page waits for the sign-in: ") + name)
        // Made in the background while the sign-in's network work runs, so it is there when the
        // sign-in is through; the window draws the checked entry meanwhile, and a page still
        // compiling when the sign-in is through is finished then.
        if (laterPages[name] === undefined && !pageLoads[name])
            makePageInBackground(name)
    }
    // Whether a page can show now: the file page once the service took the password, the other
    // pages of the account once the sign-in is through (they need rclone).
    function pageReady(name) {
        return status.connected || name === "account" || name === "about"
                || (name === "files" && status.serviceSignedIn)
    }
    function showPendingPage() {
        var name = pendingPage
        if (name === "")
            return
        // The file page still made in the background shows once made (makePageInBackground).
        if (name === "files" && pageReady(name) && pageLoads[name] !== undefined)
            return
        pendingPage = ""
        if (pageReady(name))
            showPage(name)
        else
            checkNavFor(status.currentPage)
    }
    function navButton(name) {
        for (var i = 0; i < navRepeater.count; ++i) {
            var b = navRepeater.itemAt(i)
            if (b && b.page === name)
                return b
        }
        return null
    }
    function checkNavFor(name) {
        var b = navButton(name)
        if (b)
            b.checked = true
    }
    function toggleSidebar() {
        status.sidebarCollapsed = !status.sidebarCollapsed
        ftpEngine.save_setting("sidebar_collapsed", status.sidebarCollapsed ? "1" : "0")
    }
    // The pickers are QML parts that need modules of their own; a missing one is looked for
    // before a picker opens, so the window can say which.
    // The modules they need: `pickerModules`, the shell's.
    property var moduleChecks: ({})
    function missingModule(modules) {
        for (var i = 0; i < modules.length; ++i) {
            var m = String(modules[i])
            if (moduleChecks[m] === undefined) {
                var ok = true
                try {
                    Qt.createQmlObject("import " + m + "\nimport QtQml\nQtObject {}", mainApp, "moduleCheck").destroy()
                } catch (e) {
                    ok = false
                }
                var checks = Object.assign({}, moduleChecks)
                checks[m] = ok
                moduleChecks = checks
            }
            if (!moduleChecks[m])
                return m
        }
        return ""
    }
    // A picker made on demand (CorOnDemand) is made here, once its modules are known to load.
    function openPicker(dialog) {
        var missing = missingModule(pickerModules)
        if (missing !== "") {
            windowToast.showLine("error", i18n.tf("This picker cannot open: the Qt module %1 is not installed.", missing))
            return false
        }
        var picker = typeof dialog.get === "function" ? dialog.get() : dialog
        if (!picker)
            return false
        picker.open()
        return true
    }
    function setPageProp(page, prop, value) {
        if (page && page[prop] !== undefined)
            page[prop] = value
    }

    function onAccountInfo(accountJson) {
        var data
        try {
            data = JSON.parse(accountJson)
        } catch (e) {
            data = null
        }
        if (!data || typeof data !== "object") {
            status.premium = false
            status.premiumExpire = ""
            status.email = ""
            status.memberSince = ""
            status.lastLogin = ""
            status.filesCount = 0
            status.foldersCount = 0
            status.twofaEnabled = false
            status.avatarUrl = ""
            status.bandwidthUsed = 0
            status.bandwidthTotal = 0
            status.bandwidthPercent = 0
            status.typeUsage = []
            return
        }
        var r = (data.result && typeof data.result === "object") ? data.result : {}
        function str(v) { return (v === undefined || v === null) ? "" : String(v) }
        status.email = str(r.email)
        status.premiumExpire = str(r.premium_expire)
        status.memberSince = str(r.member_since)
        status.lastLogin = str(r.last_login)
        status.filesCount = Math.floor(parseNumber(r.files_count))
        status.foldersCount = Math.floor(parseNumber(r.folders_count))
        status.twofaEnabled = Number(r.twofa_enabled) === 1
        status.avatarUrl = r.avatar_local_url !== undefined && r.avatar_local_url !== null ? str(r.avatar_local_url)
                         : str(r.avatar_url)
        var prem = str(r.utype).toLowerCase() === "prem"
        if (!prem && status.premiumExpire.length > 0) {
            var when = new Date(status.premiumExpire.replace(" ", "T"))
            prem = !isNaN(when.getTime()) && when.getTime() > Date.now()
        }
        status.premium = prem
        if (r.storage !== undefined) {
            var used = parseGb(r.storage_used), total = parseGb(r.storage)
            status.storageUsed = used
            status.storageTotal = total
            status.storagePercent = total > 0 ? used / total * 100 : 0
        }
        var bwUsed = parseGb(r.bandwidth_usage_gb)
        var bwTotal = parseGb(r.bandwidth_limit_gb)
        if (!(bwTotal > 0))
            bwTotal = parseTb(r.bandwidth_limit_tb)
        var pct = parseNumber(r.bandwidth_percent_usage)
        if (!(pct > 0) && bwTotal > 0)
            pct = bwUsed / bwTotal * 100
        status.bandwidthUsed = bwUsed
        status.bandwidthTotal = bwTotal
        status.bandwidthPercent = pct
        var kinds = [["Photos", "#2d8cff", "photo"], ["Videos", "#2ecc71", "video"],
                     ["Documents", "#f2a93b", "document"], ["Apps", "#7c5cff", "app"],
                     ["Music", "#ec4899", "music"], ["Other", "#64748b", "other"]]
        var rows = []
        for (var i = 0; i < kinds.length; ++i)
            rows.push({ label: kinds[i][0], color: kinds[i][1],
                        size: parseGb(r["total_size_" + kinds[i][2]]),
                        count: Math.floor(parseNumber(r["total_" + kinds[i][2]])) })
        status.typeUsage = rows
        Qt.callLater(function() { page_account.refreshStorageChart() })
    }
    function onUsage(usageJson) {
        var data
        try {
            data = JSON.parse(usageJson)
        } catch (e) {
            data = null
        }
        if (!data || typeof data !== "object") {
            status.storageUsed = 0
            status.storageTotal = 0
            status.storagePercent = 0
            return
        }
        var used = parseNumber(data.used), total = parseNumber(data.total)
        status.storageUsed = used
        status.storageTotal = total
        status.storagePercent = total > 0 ? used / total * 100 : 0
    }
    // Signed out: nothing of the account stays on screen, its storage line included.
    function forgetAccount() {
        onAccountInfo("")
        onUsage("")
        status.username = ""
        status.serviceUnreachable = false
    }
    function onJobs(jobsJson) {
        var n = 0
        try {
            var jobs = JSON.parse(jobsJson)
            if (Array.isArray(jobs))
                for (var i = 0; i < jobs.length; ++i)
                    if (jobs[i] && (jobs[i].state === "syncing" || jobs[i].state === "queued"))
                        n++
        } catch (e) {
            n = 0
        }
        status.activeJobs = n
    }
    function onTrayAction(action, arg) {
        switch (action) {
        case "files":
            showPage("files")
            pageByName("files").navigate(arg ? arg : "/")
            break
        case "upload":
            showPage("files")
            pageByName("files").openUploadPicker()
            break
        case "unlock":
            showPage("files")
            askVaultUnlock(null)
            break
        case "attention":
            showPage(arg === "sync" ? "sync" : "transfers")
            break
        default:
            return
        }
        checkNavFor(status.currentPage)
    }
    // The Vault's unlock dialog; callback runs once after a successful unlock.
    function askVaultUnlock(callback) { dialogFromFile("CorVaultUnlockDialog.qml").openFor(callback) }
    function ensureVaultUnlocked(action) {
        if (ftpEngine.vault.unlocked)
            action()
        else
            dialogFromFile("CorVaultUnlockDialog.qml").openFor(action)
    }
    // The end of a download of Vault items as decrypted copies.
    function showDownloadSummary(summaryJson) {
        var s
        try {
            s = JSON.parse(summaryJson)
        } catch (e) {
            return
        }
        if (s.planError) {
            windowToast.showLine("error", i18n.t(String(s.planError)))
            return
        }
        var saved = Number(s.saved) || 0
        if (!(Number(s.notSaved) > 0) && !(Number(s.shared) > 0) && !(Number(s.existing) > 0) && s.cancelled !== true
                && saved > 0) {
            windowToast.showLine("info", saved === 1 ? i18n.tf("Saved 1 file to %1", s.folder)
                                                     : i18n.tf("Saved %1 files to %2", saved, s.folder))
            return
        }
        dialogFromFile("CorVaultSummaryDialog.qml").show(s)
    }
    // ---- My Files drawn by the shell until the file page shows its rows ----
    // Set once the file page has shown its rows: the shell's light listing is not wanted again.
    property bool filesShownOnce: false
    // My Files is asked for while the account signs in or is signed in, and the page cannot
    // show its rows yet (or the shell draws them until the page takes over).
    readonly property QtObject filesPage: pagesMade >= 0 && !!laterPages && laterPages["files"] !== undefined
                                          ? laterPages["files"] : null
    readonly property bool wantsLightFiles: !filesShownOnce && (signingIn || status.serviceSignedIn || status.connected)
                                            && (pendingPage === "files"
                                                || (status.currentPage === "files"
                                                    && (!(filesPage && filesPage.listReady)
                                                        || (!!mainApp.Window.window && mainApp.Window.window.lightFilesUp))))
    // The file page is shown, whole and still, with its rows (or what it shows instead); or
    // still loading them when the light listing has none to show either.
    function filesPageShown(lightRows) {
        var page = laterPages["files"]
        return !!page && status.currentPage === "files" && !stack.busy && (page.listReady === true || !lightRows)
    }
    // What a person did in the shell's light listing, carried out as on the page's own rows; taken
    // again after the person does more there. True when a row was opened: the page shows what
    // it opened (a folder's first page loading, a file's preview) from then on.
    function takeLightFiles(light) {
        var page = laterPages["files"]
        if (!light || !page)
            return false
        var ticked = light.rows ? light.rows.selection.selectedRows() : []
        for (var i = 0; i < ticked.length; ++i) {
            var t = page.rows.find(String(ticked[i].FullPath))
            if (t && !page.isSelected(t))
                page.setSelected(t, true)
        }
        var chosen = light.chosenPath !== "" ? page.rows.find(light.chosenPath) : null
        if (chosen && !page.sameRow(chosen, page.selectedItem))
            page.pointerClick(chosen, Qt.LeftButton, 0, 0, 0, null)
        // Scrolled as far as there: the rows stand where they stood.
        var view = page.listView
        view.contentY = Math.max(view.originY, Math.min(light.view.contentY,
                                                        view.originY + view.contentHeight - view.height))
        var opened = light.openedPath !== "" ? page.rows.find(light.openedPath) : null
        if (!opened)
            return false
        page.openItem(opened)
        return true
    }

    // What the first frame's sign-in card and sidebar took before this was made.
    function takeShellInput(card, side) {
        // Laid out now, not at the next frame: a click that comes before that frame lands on the
        // entry drawn there, not on a button still at its first size and place.
        windowRow.ensurePolished()
        sideColumn.ensurePolished()
        navColumn.ensurePolished()
        page_account.takeTyped(card)
        if (!side)
            return
        var focused = side.focusedPage
        if (side.chosenPage !== "")
            navClicked(side.chosenPage, true)
        var b = focused !== "" ? navButton(focused) : null
        if (b)
            b.forceActiveFocus(Qt.TabFocusReason)
    }
    function raiseWindow() {
        var window = mainApp.Window.window
        window.show()
        window.raise()
        window.requestActivate()
    }

    Connections {
        target: ftpEngine
        function onQmlTransferStarted(name) {
            transfers.upsert(name, 0, 0, 0, "Starting", "running")
        }
        function onQmlTransferProgress(name, progress, filesDone, filesTotal, message) {
            // Kept as the engine said it: the page reads it in the language shown then.
            transfers.upsert(name, progress, filesDone, filesTotal, message, "running")
        }
        function onQmlTransferFinished(name, success, message) {
            // A run ended by a pause is "Paused" from the engine: amber, not a failure.
            var state = success ? "done" : (message === "Paused" ? "paused" : "failed")
            transfers.upsert(name, success ? 1 : 0, 0, 0, message, state)
            ftpEngine.refresh_usage()
        }
        function onQmlTrayAction(action, arg) { mainApp.onTrayAction(action, arg) }
        function onQmlServiceSignedIn(username) {
            status.serviceSignedIn = true
            if (mainApp.pendingPage === "files")
                Qt.callLater(mainApp.showPendingPage)
        }
        function onQmlUserAuthDisconnected() {
            status.serviceSignedIn = false
            mainApp.forgetAccount()
        }
        function onQmlUserAuthState(username, password, isConnected, reason) {
            // A sign-in that fails after the service took the password (rclone could not be set
            // up) takes the file page back to the account page, which says why.
            if (!isConnected && status.serviceSignedIn) {
                status.serviceSignedIn = false
                if (status.currentPage === "files")
                    mainApp.showPage("account")
            }
            // The pages the sign-in talks to are made in the background from here on; the
            // mount's answers wait for its page (mountStatus).
            if (isConnected && mainApp.pagesStarted)
                nextPageTimer.start()
            // After every handler of this answer, so the page finds the account signed in.
            if (mainApp.pendingPage !== "")
                Qt.callLater(mainApp.showPendingPage)
            // Told once a run: without a keyring the password lives only until the app quits.
            if (isConnected && !mainApp.passwordNoticeTold && typeof ftpEngine.password_remembered === "function"
                    && !ftpEngine.password_remembered()) {
                mainApp.passwordNoticeTold = true
                dialogFromFile("CorPasswordNotice.qml").open()
            }
        }
        function onQmlUpdateCheckResult(updateAvailable, version, downloadUrl) {
            if (mainApp.laterPages["about"] !== undefined)
                return
            mainApp.updateAnswer = { "available": updateAvailable, "version": version, "url": downloadUrl }
            // A new version is told at once: its page is made, and shows its dialog.
            if (updateAvailable)
                mainApp.pageByName("about")
        }
        function onQmlMountStatus(mounted, message) {
            if (mainApp.laterPages["mount"] === undefined)
                mainApp.mountStatus = { "mounted": mounted, "message": message }
        }
        function onQmlSyncJobsChanged(jobsJson) { mainApp.onJobs(jobsJson) }
        function onQmlUsageReady(usageJson) { mainApp.onUsage(usageJson) }
        function onQmlAccountInfoReady(accountJson) { mainApp.onAccountInfo(accountJson) }
        function onQmlAudioUrlReady(remotePath, url, name, message) { player.onAddress(remotePath, url, name, message) }
    }
    // Dialogs made from their files the first time one is needed, and kept: the Vault's, whose
    // key picker brings Qt modules (QtCore, Qt.labs.folderlistmodel) that would otherwise load
    // before the first frame, and the notices that most starts never show.
    property var fileDialogs: ({})
    property bool passwordNoticeTold: false
    function dialogFromFile(file) {
        if (!fileDialogs[file]) {
            var component = Qt.createComponent(file)
            var dialog = component.status === Component.Ready ? component.createObject(mainApp) : null
            if (!dialog) {
                console.warn("The dialog " + file + " could not be made: " + component.errorString())
                return null
            }
            fileDialogs[file] = dialog
        }
        return fileDialogs[file]
    }
    Connections {
        target: ftpEngine ? ftpEngine.vault : null
        function onDownloadFinished(summaryJson) { mainApp.showDownloadSummary(summaryJson) }
        function onLocked() {
            if (player.hasTrack && typeof ftpEngine.vault.is_encrypted_code === "function"
                    && ftpEngine.vault.is_encrypted_code(player.field(player.queue[player.index], "file_code")))
                player.stop()
        }
    }
    Connections {
        target: typeof iconTray !== "undefined" ? iconTray : null
        ignoreUnknownSignals: true
        function onActivated(reason) {
            if (Number(reason) === 3 || Number(reason) === 2)
                mainApp.raiseWindow()
        }
    }

    Timer {
        id: startHintTimer
        objectName: "startHintTimer"
        interval: 2500
        repeat: false
        onTriggered: mainApp.applyStartHints()
    }
    function applyStartHints() {
        var page = hint("startPage")
        showPage(page)
        raiseWindow()
        if (page === "files") {
            if (hint("startPath") !== "")
                pageByName("files").navigate(hint("startPath"))
            if (hint("startSelect") !== "")
                setPageProp(pageByName("files"), "devSelectName", hint("startSelect"))
            if (hint("devLoadMore") === "1")
                setPageProp(pageByName("files"), "devLoadMore", true)
        }
        var act = hint("devAction")
        if (act !== "") {
            setPageProp(pageByName("files"), "devAction", act)
            if (act === "fakeloginerror") {
                status.connected = false
                page_account.loginError = i18n.t("Incorrect username or password.")
            } else if (act === "collapse") {
                status.sidebarCollapsed = true
            }
        }
        var dlg = hint("startDialog")
        if (page === "sync" && dlg.indexOf("newjob") === 0)
            pageByName("sync").openNewJobDialog(dlg === "newjob-schedule" ? "schedule" : "")
        checkNavFor(status.currentPage)
    }

    Component.onCompleted: {
        var notice = ftpEngine.take_startup_notice()
        if (notice !== "") {
            var told = dialogFromFile("CorStartupNotice.qml")
            told.message = notice
            told.open()
        }
        player.readStored()
        if (hint("startPage") !== "")
            startHintTimer.start()
    }

    // Only the first page is made before the window's first frame, and the stored account
    // is read as soon as the window exists. The pages the sign-in talks to (the update
    // check's and the mount's answers) are made after the first frame in the background,
    // or at once when the sign-in needs them first. Every other page is made when something
    // first asks for it, so an idle window holds none of them.
    Item {
        id: pageShelf
        visible: false
        CorPageAccount { id: page_account; objectName: "page_account" }
    }
    readonly property var laterPageFiles: ({ "files": "CorPageUpload.qml", "sync": "CorPageSync.qml",
                                             "transfers": "CorPageTransfers.qml", "mount": "CorPageMount.qml",
                                             "custom": "CorPageCustomCommand.qml", "about": "CorPageAbout.qml" })
    readonly property var signInPages: ["about", "mount"]
    // The mount's last answer while its page is not made yet; the page takes it when made.
    property var mountStatus: null
    // The same for the update check, whose answer the About page shows.
    property var updateAnswer: null
    function checkForUpdates() { ftpEngine.check_for_updates() }
    property var laterPages: ({})
    property int pagesMade: 0
    property int signInPagesMade: 0
    readonly property bool pagesReady: signInPagesMade === signInPages.length
    property bool pagesStarted: false
    // Pages being compiled in the background, by name.
    property var pageLoads: ({})
    function pageMade(name, page, error) {
        if (!page) {
            console.warn("The page " + name + " could not be made: " + error)
        } else {
            // Laid out at the stack's size while still on the shelf, so a page made ahead has
            // its rows in place before it shows; the stack keeps a size bound this way as it is.
            page.width = Qt.binding(function () { return stack.width })
            page.height = Qt.binding(function () { return stack.height })
        }
        if (page && name === "mount" && mountStatus)
            page.showMountStatus(mountStatus.mounted, mountStatus.message)
        else if (page && name === "about" && updateAnswer)
            page.showUpdateResult(updateAnswer.available, updateAnswer.version, updateAnswer.url)
        else if (page && name === "transfers") {
            page.transferRows = Qt.binding(function () { return transfers.rows })
            page.clearTransfers = function () { transfers.clear() }
        }
        laterPages[name] = page
        pagesMade += 1
        if (signInPages.indexOf(name) >= 0)
            signInPagesMade += 1
        return page
    }
    // At once; one still compiling in the background is waited for.
    function makePage(name) {
        // Still compiling in the background: the load below waits for it, and the background
        // making goes on with the next page, since the superseded load will not.
        var wasLoading = pageLoads[name] !== undefined
        delete pageLoads[name]
        delete pageCompiles[name]
        var component = Qt.createComponent(laterPageFiles[name])
        var page = component.status === Component.Ready ? component.createObject(pageShelf) : null
        pageMade(name, page, component.errorString())
        if (wasLoading)
            nextPageTimer.start()
        if (wasLoading && pendingPage === name && pageReady(name))
            Qt.callLater(showPendingPage)
        return page
    }
    // Compiled on the QML loader's thread, then made at once: a render loop with nothing to draw
    // would not make it a little at a time.
    function makePageInBackground(name) {
        var component = pageCompiles[name] || Qt.createComponent(laterPageFiles[name], Component.Asynchronous)
        delete pageCompiles[name]
        pageLoads[name] = component
        // A compile can end while the window goes: its lists are gone then, and naming them throws.
        var current = function () {
            var loads
            try { loads = pageLoads } catch (e) { return false }
            return !!loads && loads[name] === component
        }
        var make = function () {
            if (!current() || component.status === Component.Loading)
                return
            // The shell's light listing draws its rows first when they are on their way.
            mainApp.Window.window.whenRowsDrawn(function () {
                if (!current())
                    return
                delete pageLoads[name]
                if (laterPages[name] === undefined) {
                    if (component.status === Component.Ready)
                        pageMade(name, component.createObject(pageShelf), component.errorString())
                    else
                        makePage(name)
                }
                // Waited for by a click the sign-in has already let through.
                if (pendingPage === name && pageReady(name))
                    Qt.callLater(showPendingPage)
                nextPageTimer.start()
            })
        }
        if (component.status === Component.Loading)
            component.statusChanged.connect(make)
        else
            make()
    }
    // Started while the first frame is drawn, so the page is compiled by the time it is made.
    property var pageCompiles: ({})
    onSigningInChanged: {
        // Also told while the window is still being made, before these lists exist.
        if (!signingIn || !pageCompiles || !pageLoads || !laterPages)
            return
        if (laterPages["files"] !== undefined || pageCompiles["files"] || pageLoads["files"])
            return
        pageCompiles["files"] = Qt.createComponent(laterPageFiles["files"], Component.Asynchronous)
        if (pagesStarted)
            nextPageTimer.start()
    }
    // quiet: called once the window has had a moment without background making.
    function makeNextPage(quiet) {
        if (!pagesStarted)
            pagesDeadline.start()
        pagesStarted = true
        // The file page first once there is an account: it is the first a person asks for.
        var names = status.connected || signingIn ? ["files"].concat(signInPages) : signInPages
        for (var i = 0; i < names.length; ++i) {
            var name = names[i]
            if (pageLoads[name])
                return
            if (laterPages[name] === undefined) {
                // The others keep their answers until they are made: they wait for a quiet
                // moment, so a quick first click does not queue behind them.
                if (name !== "files" && quiet !== true) {
                    quietPageTimer.restart()
                    return
                }
                makePageInBackground(name)
                return
            }
        }
    }
    Timer {
        id: nextPageTimer
        interval: 0
        onTriggered: mainApp.makeNextPage()
    }
    Timer {
        id: quietPageTimer
        interval: 300
        onTriggered: mainApp.makeNextPage(true)
    }
    // Background making that has not finished by then is finished at once.
    Timer {
        id: pagesDeadline
        interval: 5000
        onTriggered: {
            for (var i = 0; i < mainApp.signInPages.length; ++i)
                mainApp.pageByName(mainApp.signInPages[i])
        }
    }
    // A window that starts hidden draws no frame; its pages are made all the same.
    Timer {
        id: hiddenStartTimer
        interval: 400
        running: true
        onTriggered: if (!mainApp.pagesStarted) mainApp.makeNextPage()
    }
    Connections {
        target: mainApp.Window.window
        function onFrameSwapped() {
            if (!mainApp.pagesStarted && !nextPageTimer.running)
                nextPageTimer.start()
            startMarks.frame()
        }
    }

    // Marks of the start for bench/startup, off unless QT_LOGGING_RULES turns on crv.startup.info.
    LoggingCategory {
        id: startupLog
        name: "crv.startup"
        defaultLogLevel: LoggingCategory.Warning
    }
    QtObject {
        id: startMarks
        property bool navTold: false
        function frame() {
            // Told once the whole window is drawn: a frame during the making shows no sidebar yet,
            // and a place read then is not where the button lands.
            var window = mainApp.Window.window
            if (!window || !window.windowDrawn)
                return
            if (!navTold) {
                var nav = mainApp.navButton("files")
                if (nav) {
                    navTold = true
                    var at = nav.mapToItem(null, nav.width / 2, nav.height / 2)
                    console.info(startupLog, "My Files at " + Math.round(at.x) + "," + Math.round(at.y))
                }
            }
            // Told once, by this or by the shell's light listing, whichever is drawn first.
            if (window.listingTold || status.currentPage !== "files")
                return
            var page = mainApp.laterPages["files"]
            if (page && page.listReady === true && Number(page.filesTotal) > 0) {
                window.listingTold = true
                var held = page.rows ? page.rows.heldCount : 0
                console.info(startupLog, "listing drawn: " + page.filesTotal + " items, " + held + " rows")
            }
        }
    }
    Connections {
        target: status
        function onConnectedChanged() { if (status.connected) console.info(startupLog, "signed in") }
        function onCurrentPageChanged() { console.info(startupLog, "page shown: " + status.currentPage) }
    }

    // Menus, dialogs and other pop-ups live in the window's overlay, outside the content: it mirrors too.
    function mirrorPopups() {
        var overlay = windowRow.T.Overlay.overlay
        if (!overlay)
            return
        overlay.LayoutMirroring.childrenInherit = true
        overlay.LayoutMirroring.enabled = i18n.rtl
    }

    RowLayout {
        id: windowRow
        anchors.fill: parent
        spacing: 0
        // Right to left, the sidebar moves to the right and everything in it mirrors.
        LayoutMirroring.enabled: i18n.rtl
        LayoutMirroring.childrenInherit: true
        Component.onCompleted: mainApp.mirrorPopups()

        Rectangle {
            id: sidebar
            objectName: "sidebar"
            Layout.fillHeight: true
            Layout.preferredWidth: status.sidebarCollapsed ? 72 : 232
            Behavior on Layout.preferredWidth { NumberAnimation { duration: 160; easing.type: Easing.OutCubic } }
            color: theme.side
            clip: true
            readonly property bool collapsed: status.sidebarCollapsed

            Rectangle {
                anchors.right: parent.right
                width: 1
                height: parent.height
                color: theme.border
            }

            ColumnLayout {
                id: sideColumn
                anchors.fill: parent
                anchors.leftMargin: sidebar.collapsed ? 12 : 16
                anchors.rightMargin: sidebar.collapsed ? 12 : 16
                anchors.topMargin: 18
                anchors.bottomMargin: 16
                spacing: 14

                RowLayout {
                    id: brandRow
                    Layout.fillWidth: true
                    spacing: 10
                    Image {
                        // Collapsed, the column is 72 - 2 * 12 wide; centre the 40 px logo in it.
                        Layout.leftMargin: sidebar.collapsed ? 4 : 0
                        source: "qrc:/icons/resources/logo_80.png"
                        Layout.preferredWidth: sidebar.collapsed ? 40 : 36
                        Layout.preferredHeight: sidebar.collapsed ? 40 : 36
                        sourceSize.width: 80
                        sourceSize.height: 80
                        fillMode: Image.PreserveAspectFit
                        smooth: true
                    }
                    ColumnLayout {
                        visible: !sidebar.collapsed
                        Layout.fillWidth: true
                        spacing: 0
                        Text {
                            text: "CorvaneSync"
                            font.pixelSize: 16
                            font.family: theme.fontDisplay
                            font.weight: Font.DemiBold
                            color: theme.text
                        }
                        Text {
                            text: "v" + mainApp.appVersion
                            font.pixelSize: 11
                            font.family: theme.fontMono
                            color: theme.muted
                        }
                    }
                }

                // Account chip
                Rectangle {
                    id: chip
                    objectName: "accountChip"
                    Layout.fillWidth: true
                    Layout.preferredHeight: sidebar.collapsed ? 44 : 56
                    radius: theme.radius
                    color: sidebar.collapsed ? "transparent" : theme.surface
                    border.width: sidebar.collapsed ? 0 : 1
                    border.color: theme.border
                    readonly property string initial: status.username.length > 0
                                                      ? status.username.charAt(0).toUpperCase() : "C"
                    HoverHandler { id: chipHover }
                    ToolTip.visible: sidebar.collapsed && chipHover.hovered
                    readonly property string stateText: status.serviceUnreachable ? i18n.t("No connection")
                                                        : (status.premium ? i18n.t("Premium") : i18n.t("Connected"))
                    ToolTip.text: status.connected ? status.username + " · " + chip.stateText
                                                   : i18n.t("Not signed in")
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: sidebar.collapsed ? 0 : 10
                        anchors.rightMargin: sidebar.collapsed ? 0 : 10
                        spacing: 10
                        Item {
                            Layout.preferredWidth: 34
                            Layout.preferredHeight: 34
                            Layout.alignment: sidebar.collapsed ? Qt.AlignHCenter : Qt.AlignVCenter
                            CorAccountRoundPicture {
                                anchors.fill: parent
                                source: status.avatarUrl
                                letter: chip.initial
                                letterSize: 15
                            }
                            Rectangle {
                                width: 11
                                height: 11
                                radius: 5.5
                                anchors.right: parent.right
                                anchors.bottom: parent.bottom
                                color: status.connected ? (status.serviceUnreachable ? theme.warning : theme.success) : theme.muted
                                border.width: 2
                                border.color: theme.side
                            }
                        }
                        ColumnLayout {
                            visible: !sidebar.collapsed
                            Layout.fillWidth: true
                            spacing: 1
                            // Set, not natural: a Latin name still starts at the picture's side right to left.
                            Text {
                                Layout.fillWidth: true
                                horizontalAlignment: Text.AlignLeft
                                text: status.username.length > 0 ? status.username : i18n.t("Not signed in")
                                font.pixelSize: 13
                                font.weight: Font.DemiBold
                                color: theme.text
                                elide: Text.ElideRight
                            }
                            Text {
                                Layout.fillWidth: true
                                horizontalAlignment: Text.AlignLeft
                                objectName: "accountChipState"
                                text: status.connected ? chip.stateText
                                                       : i18n.t("Sign in to sync")
                                font.pixelSize: 11
                                color: status.connected ? (status.serviceUnreachable ? theme.warning : theme.success) : theme.muted
                                elide: Text.ElideRight
                            }
                        }
                    }
                }

                ButtonGroup { id: navGroup; exclusive: true }
                ColumnLayout {
                    id: navColumn
                    Layout.fillWidth: true
                    spacing: 4
                    Repeater {
                        id: navRepeater
                        model: [
                            { label: "My Account", icon: "user", page: "account" },
                            { label: "My Files", icon: "folder", page: "files" },
                            { label: "Backup & Sync", icon: "sync", page: "sync" },
                            { label: "Transfers", icon: "transfer", page: "transfers" },
                            { label: "Mount Drive", icon: "drive", page: "mount" },
                            { label: "Advanced", icon: "sliders", page: "custom" },
                            { label: "About", icon: "info", page: "about" }
                        ]
                        delegate: CorMainButton {
                            required property var modelData
                            readonly property string page: modelData.page
                            objectName: "nav_" + modelData.page
                            Layout.fillWidth: true
                            text: i18n.t(modelData.label)
                            iconName: modelData.icon
                            collapsed: sidebar.collapsed
                            checkable: true
                            checked: modelData.page === "account"
                            ButtonGroup.group: navGroup
                            enabled: page === "account" || page === "about" ? true
                                   : page === "mount" ? (status.connected || mainApp.signingIn) && mainApp.fuseReady
                                   : status.connected || mainApp.signingIn
                            badge: page === "sync" && status.activeJobs > 0 ? String(status.activeJobs) : ""
                            onClicked: mainApp.navClicked(page)
                        }
                    }
                }

                Item { Layout.fillHeight: true }

                // Storage gauge
                readonly property real usedShare: status.storageTotal > 0
                                                  ? Math.max(0, Math.min(1, status.storageUsed / status.storageTotal)) : 0
                readonly property string usageText: status.storageTotal > 0
                        ? i18n.tf("%1 of %2 used", formatBytes(status.storageUsed), formatBytes(status.storageTotal))
                        : i18n.t("Usage unavailable")
                ColumnLayout {
                    id: gaugeExpanded
                    objectName: "storageGauge"
                    visible: !sidebar.collapsed && status.connected
                    Layout.fillWidth: true
                    spacing: 8
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            Layout.fillWidth: true
                            text: i18n.t("Storage")
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                            color: theme.text
                        }
                        Text {
                            text: formatNumber(Math.round(status.storagePercent), 0) + "%"
                            font.pixelSize: 12
                            font.family: theme.fontMono
                            color: theme.muted
                        }
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 6
                        radius: 3
                        color: theme.surfaceAlt
                        border.width: 1
                        border.color: theme.border
                        Rectangle {
                            objectName: "sideGaugeFill"
                            anchors.left: parent.left
                            height: parent.height
                            width: parent.width * sideColumn.usedShare
                            radius: 3
                            gradient: Gradient {
                                orientation: Gradient.Horizontal
                                GradientStop { position: 0; color: theme.accent }
                                GradientStop { position: 1; color: theme.accent2 }
                            }
                        }
                    }
                    Text {
                        objectName: "usageText"
                        Layout.fillWidth: true
                        text: sideColumn.usageText
                        font.pixelSize: 11
                        color: theme.muted
                        elide: Text.ElideRight
                    }
                    CorButton {
                        Layout.fillWidth: true
                        variant: "primary"
                        compact: true
                        text: i18n.t("Add more space")
                        onClicked: mainApp.openSite("/premium/")
                    }
                }
                ColumnLayout {
                    visible: sidebar.collapsed && status.connected
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 6
                    Rectangle {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 6
                        Layout.preferredHeight: 80
                        radius: 3
                        color: theme.surfaceAlt
                        border.width: 1
                        border.color: theme.border
                        HoverHandler { id: gaugeHover }
                        ToolTip.visible: gaugeHover.hovered
                        ToolTip.text: sideColumn.usageText
                        Rectangle {
                            anchors.bottom: parent.bottom
                            width: parent.width
                            height: parent.height * sideColumn.usedShare
                            radius: 3
                            gradient: Gradient {
                                GradientStop { position: 0; color: theme.accent2 }
                                GradientStop { position: 1; color: theme.accent }
                            }
                        }
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: formatNumber(Math.round(status.storagePercent), 0) + "%"
                        font.pixelSize: 10
                        font.family: theme.fontMono
                        color: theme.muted
                    }
                }

                CorButton {
                    id: collapseToggle
                    objectName: "collapseToggle"
                    Layout.fillWidth: !sidebar.collapsed
                    Layout.alignment: Qt.AlignHCenter
                    variant: "ghost"
                    compact: true
                    iconName: sidebar.collapsed !== i18n.rtl ? "chevrons-right" : "chevrons-left"
                    text: sidebar.collapsed ? "" : i18n.t("Collapse menu")
                    ToolTip.visible: sidebar.collapsed && hovered
                    ToolTip.text: i18n.t("Expand menu")
                    onClicked: mainApp.toggleSidebar()
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0
            StackView {
                id: stack
                objectName: "stack"
                Layout.fillWidth: true
                Layout.fillHeight: true
                initialItem: page_account
                replaceEnter: Transition {
                    NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 120 }
                }
                replaceExit: Transition {
                    NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 80 }
                }
            }
            // Made from its file with the first track, and kept.
            Loader {
                Layout.fillWidth: true
                Layout.preferredHeight: item ? item.implicitHeight : 0
                active: player.hasTrack || item !== null
                visible: player.hasTrack
                source: "CorNowPlayingBar.qml"
            }
        }
    }

    CorToast {
        id: windowToast
        objectName: "windowToast"
        z: 10
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
    }
}
