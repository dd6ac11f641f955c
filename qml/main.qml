import QtQuick

// The first frame is this light shell: the window, the sidebar's frame and the sign-in card,
// plain Qt Quick items only. The rest of the window (pages, dialogs, menus and the Controls
// they use) is made after that frame, in the background, and takes over what was typed here.
Window {
    id: mainApp
    objectName: "mainApp"
    visible: true
    width: 1280
    height: 820
    minimumWidth: 1040
    minimumHeight: 680
    title: "CorvaneSync"
    color: theme.bg

    // The Controls' palette, for the rest of the window and its popups: the shell draws none, so
    // it is bound when the rest is made.
    function bindPalette() {
        var roles = {
            window: "bg", windowText: "text", base: "surface", text: "text", button: "surfaceAlt",
            buttonText: "text", highlight: "accent", placeholderText: "muted", mid: "border",
            dark: "muted", light: "surfaceAlt", midlight: "border"
        }
        Object.keys(roles).forEach(function (role) {
            var colour = roles[role]
            palette[role] = Qt.binding(function () { return theme[colour] })
        })
        palette.highlightedText = "#ffffff"
    }

    // The rest of the window, once made.
    property Item window: null
    readonly property bool windowReady: window !== null
    // Set by the first frame that draws it.
    property bool windowDrawn: false
    // A frame swapped as the rest arrives may have been laid out before it: the next one is sure.
    property int framesWithWindow: 0
    onFrameSwapped: {
        if (!shellPlaceTold) {
            shellPlaceTold = true
            var at = outlineSide.entryCentre("files")
            if (at)
                console.info(shellLog, "My Files at " + Math.round(at.x) + "," + Math.round(at.y))
        }
        if (window !== null && !windowDrawn) {
            framesWithWindow += 1
            if (framesWithWindow >= 2)
                windowDrawn = true
            else
                update()
        }
        lightFilesFrame()
        startWindow()
    }
    // Marks of the start for bench/startup, off unless QT_LOGGING_RULES turns on crv.startup.info.
    LoggingCategory {
        id: shellLog
        name: "crv.startup"
        defaultLogLevel: LoggingCategory.Warning
    }
    property bool shellPlaceTold: false
    // The rest of the window's state, as the tests and start-up read it from here.
    readonly property bool pagesReady: window ? window.pagesReady : false
    readonly property bool pagesStarted: window ? window.pagesStarted : false
    readonly property int pagesMade: window ? window.pagesMade : 0
    readonly property string pendingPage: window ? window.pendingPage : ""
    function showPage(name) { if (window) window.showPage(name) }
    function pageByName(name) { return window ? window.pageByName(name) : null }
    function onTrayAction(action, arg) { if (window) window.onTrayAction(action, arg) }
    function toggleSidebar() { if (window) window.toggleSidebar() }
    function openSite(path) { if (window) window.openSite(path) }
    function hint(name) { return window ? window.hint(name) : "" }
    function missingModule(modules) { return window ? window.missingModule(modules) : "" }
    function formatBytes(bytes) { return window ? window.formatBytes(bytes) : "" }
    function formatTime(ms) { return window ? window.formatTime(ms) : "" }
    function transferText(message) { return window ? window.transferText(message) : "" }
    function parseGb(value) { return window ? window.parseGb(value) : 0 }
    // The Qt modules the file pickers need, looked for before one opens.
    property var pickerModules: ["QtCore", "Qt.labs.folderlistmodel"]
    function parseTb(value) { return window ? window.parseTb(value) : 0 }

    QtObject {
        id: status
        objectName: "status"
        property bool connected: false
        // Signed in, but the service gives no answer: listings come from rclone.
        property bool serviceUnreachable: false
        // The service took the password while the sign-in goes on: the file page may list, the
        // pages that need rclone wait for `connected`.
        property bool serviceSignedIn: false
        property string username: ""
        property bool uploadInProgress: false
        property bool darkMode: true
        property real storageUsed: 0
        property real storageTotal: 0
        property real storagePercent: 0
        property bool premium: false
        property string premiumExpire: ""
        property string email: ""
        property string memberSince: ""
        property string lastLogin: ""
        property int filesCount: 0
        property int foldersCount: 0
        property bool twofaEnabled: false
        property string avatarUrl: ""
        property real bandwidthUsed: 0
        property real bandwidthTotal: 0
        property real bandwidthPercent: 0
        property var typeUsage: []
        property int activeJobs: 0
        property bool sidebarCollapsed: false
        property string currentPage: "account"
    }

    CorTheme {
        id: theme
        objectName: "theme"
        dark: status.darkMode
    }

    CorI18n {
        id: i18n
        objectName: "i18n"
        onRtlChanged: if (mainApp.window) mainApp.window.mirrorPopups()
    }

    CorTransfers {
        id: transfers
        objectName: "transfers"
    }

    // The window's sound. The media back end is made on the first play, so start-up
    // does not pay for its plug-in scan; until then `audio` answers as a stopped player.
    // Playback states as MediaPlayer numbers them (0 stopped, 1 playing): this file does
    // not import Qt Multimedia, whose module would load before the first frame.
    QtObject {
        id: audio
        objectName: "audio"
        property url source: ""
        property real position: 0
        readonly property var backend: audioLoader.item
        readonly property int playbackState: backend ? backend.playbackState : 0
        readonly property real duration: backend ? backend.duration : 0
        readonly property bool seekable: backend ? backend.seekable : false
        onSourceChanged: if (backend) backend.source = source
        onPositionChanged: if (backend && Math.abs(backend.position - position) > 1) backend.position = position
        function play() {
            audioLoader.active = true
            if (backend.source !== source)
                backend.source = source
            backend.play()
        }
        function pause() { if (backend) backend.pause() }
        function stop() {
            if (backend)
                backend.stop()
            position = 0
        }
    }
    Loader {
        id: audioLoader
        active: false
        source: "CorAudioBackend.qml"
    }

    CorPlayerState {
        id: player
        objectName: "player"
        sound: audio
    }

    onClosing: function (close) {
        close.accepted = false
        mainApp.hide()
    }

    Component.onCompleted: {
        status.darkMode = ftpEngine.get_dark_mode()
        i18n.refreshLanguages()
        i18n.load(ftpEngine.get_setting("language", "en"), false)
        var dark = typeof startDark !== "undefined" && startDark !== null ? String(startDark) : ""
        if (dark !== "")
            status.darkMode = dark === "1"
        status.sidebarCollapsed = ftpEngine.get_setting("sidebar_collapsed", "0") === "1"
    }
    // The rest starts compiling once the first frame is out, so it takes nothing from that frame;
    // a window that starts hidden draws no frame and starts it after a moment.
    property bool windowStarted: false
    function startWindow() {
        if (windowStarted)
            return
        windowStarted = true
        // Asked for first: it is small, and what a quick person picks first once signed in. Both
        // are made, in this order, once the frame's swap is over, so the frame is told out while
        // they are made and a click it brings waits behind them.
        if (lightCard.busy)
            makeLightFiles(true)
        Qt.callLater(makeWindow)
    }
    Timer {
        interval: 300
        running: true
        onTriggered: mainApp.startWindow()
    }

    // The first frame's outline, until the window is made.
    Item {
        id: outline
        anchors.fill: parent
        visible: !mainApp.windowReady
        LayoutMirroring.enabled: i18n.rtl
        LayoutMirroring.childrenInherit: true
        CorShellSidebar {
            id: outlineSide
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            signingIn: lightCard.busy
        }
        CorShellSignIn {
            id: lightCard
            anchors.centerIn: parent
            // Mirrored with the rest right to left.
            anchors.horizontalCenterOffset: outlineSide.width / 2
        }
    }

    // My Files drawn by the shell (CorShellFiles.qml) while the window cannot show the file
    // page's rows yet: wanted for the shell's sidebar choice until the window is made, then as
    // the window says. Made after the first frame of a start whose stored account signs in, or
    // when first wanted; over the window, in its content area, until the page takes over.
    readonly property bool lightFilesWanted: window ? window.wantsLightFiles : outlineSide.currentPage === "files"
    property Item lightFiles: null
    readonly property bool lightFilesShown: lightFiles !== null && lightFilesWanted
    // Set once it is shown, until it goes: only a listing on screen stays until the page takes
    // over from it. One made after the page has its rows (slowly, on a busy machine) never hides them.
    property bool lightFilesUp: false
    onLightFilesShownChanged: if (lightFilesShown) lightFilesUp = true
    property bool lightFilesAsked: false
    // Told once, by whichever listing is drawn first with rows.
    property bool listingTold: false
    onLightFilesWantedChanged: if (lightFilesWanted) makeLightFiles()
    // A signed-in start's first listing is on its way, or wanted and not drawn yet: start-up's
    // steps that a person does not see (the tray) wait for it.
    readonly property bool firstListingPending: {
        var first = typeof ftpEngine.firstListing !== "undefined" ? ftpEngine.firstListing : null
        if (!first || !lightFilesAsked || listingTold)
            return false
        if (first.state === 1 || first.state === 2)
            return true
        return first.state === 3 && lightFilesWanted && !(lightFiles && lightFiles.drawn)
    }
    Item {
        id: lightFilesHost
        z: 1
        anchors.fill: parent
        // Beside the sidebar, on its right or, right to left, on its left.
        anchors.leftMargin: status.sidebarCollapsed ? 72 : 232
        // Made ahead, laid out and drawn only once wanted: a start that never shows it spends
        // nothing more on it.
        visible: mainApp.lightFilesShown
        LayoutMirroring.enabled: i18n.rtl
        LayoutMirroring.childrenInherit: true
    }
    // Made in one step: incubated a slice at a time, it waited behind the making of the rest.
    // `later`: asked for now (what waits for it waits from here), made once this event is handled.
    function makeLightFiles(later) {
        if (lightFilesAsked)
            return
        // The page's grid is not drawn here: a start that shows the grid waits for the page.
        if (ftpEngine.get_setting("files_view", "list") === "grid")
            return
        lightFilesAsked = true
        var component = Qt.createComponent("CorShellFiles.qml", Component.Asynchronous)
        var make = function () {
            // Also told when the window has gone before the compile ended (its id names nothing then).
            if (component.status === Component.Loading || !mainApp)
                return
            // Too late to be wanted: the page shows its own rows already.
            if (!mainApp.lightFilesWanted && mainApp.window && mainApp.window.filesPage
                    && mainApp.window.filesPage.listReady) {
                mainApp.dropLightFiles()
                return
            }
            var listing = typeof ftpEngine.firstListing !== "undefined" ? ftpEngine.firstListing : null
            // Rows that came are made with it, not bound again a moment later.
            if (listing)
                listing.take_arrived()
            var made = component.status === Component.Ready ? component.createObject(lightFilesHost, { listing: listing })
                                                            : null
            if (!made) {
                console.warn("The light listing could not be made: " + component.errorString())
                return
            }
            made.shown = Qt.binding(function () { return mainApp.lightFilesShown })
            mainApp.lightFiles = made
            // Its rows may come, or fail to, with nothing else to draw: the waiting work hears it.
            made.imminentChanged.connect(mainApp.update)
        }
        if (component.status === Component.Loading)
            component.statusChanged.connect(make)
        else if (later)
            Qt.callLater(make)
        else
            make()
    }
    // Each frame: the light listing's first rows are told as drawn, work waiting for them goes on,
    // and once the window's file page shows its rows it takes over what was done here.
    property int handOverFrames: 0
    function lightFilesFrame() {
        var light = lightFilesShown ? lightFiles : null
        if (light && light.ready)
            light.drawn = true
        if (light && !listingTold && light.drawnRows > 0 && light.total > 0) {
            listingTold = true
            console.info(shellLog, "listing drawn: " + light.total + " items, " + light.held + " rows")
        }
        if (afterRows.length > 0 && !rowsImminent())
            runAfterRows()
        // Not wanted again once the page has its rows to show.
        if (lightFiles && !lightFilesShown && window && window.filesPage && window.filesPage.listReady) {
            dropLightFiles()
            return
        }
        if (!window || window.filesShownOnce || !window.filesPageShown(!!light && light.ready)) {
            handOverFrames = 0
            return
        }
        // After what the person is doing there (a press, a scroll, a double click), the page
        // takes it over under the light listing, and draws it (the icons of rows it makes only
        // take a frame or two), and then the light listing goes.
        if (light && light.busy()) {
            handOverFrames = 0
            handOverRetry.start()
            return
        }
        var opened = handOverFrames === 0 && window.takeLightFiles(light)
        handOverFrames += 1
        if (handOverFrames < 4 && !opened) {
            handOverRetry.start()
            return
        }
        window.filesShownOnce = true
        dropLightFiles()
    }
    function dropLightFiles() {
        if (lightFiles)
            lightFiles.destroy()
        lightFiles = null
        lightFilesUp = false
        if (typeof ftpEngine.firstListing !== "undefined" && ftpEngine.firstListing)
            ftpEngine.firstListing.release()
    }
    Timer {
        id: handOverRetry
        interval: 30
        onTriggered: mainApp.update()
    }
    // Work that holds the GUI thread a while (making the rest of the window, a page) waits while
    // the light listing's rows are on their way, until they are drawn: they come with one answer
    // of the service and are what the person asked for. Never longer than a moment.
    property var afterRows: []
    function rowsImminent() { return lightFilesShown && lightFiles.imminent }
    function whenRowsDrawn(work) {
        if (!rowsImminent() && afterRows.length === 0) {
            work()
            return
        }
        afterRows.push(work)
        if (!rowsWait.running)
            rowsWait.start()
    }
    function runAfterRows() {
        rowsWait.stop()
        var waiting = afterRows
        afterRows = []
        for (var i = 0; i < waiting.length; ++i)
            waiting[i]()
    }
    Timer {
        id: rowsWait
        interval: 150
        onTriggered: mainApp.runAfterRows()
    }

    // Compiled on the QML loader's thread and made a little at a time between frames; made from
    // here rather than by a Loader, whose own properties would hide the window's `status`.
    function makeWindow() {
        bindPalette()
        var component = Qt.createComponent("CorWindowBody.qml", Component.Asynchronous)
        var incubate = function () {
            if (component.status === Component.Loading)
                return
            if (component.status !== Component.Ready) {
                console.warn("The window could not be made: " + component.errorString())
                return
            }
            // The light listing's rows first, when they are on their way.
            mainApp.whenRowsDrawn(function () { mainApp.makeBody(component) })
        }
        if (component.status === Component.Loading)
            component.statusChanged.connect(incubate)
        else
            incubate()
    }
    function makeBody(component) {
        // Hidden while it is made: no frame shows half a window. Made in one step: it is light,
        // and incubated a slice at a time it took four times as long, the incubator idling
        // between its slices while the shell had nothing new to draw.
        var making = component.incubateObject(mainApp.contentItem, { visible: false }, Qt.Asynchronous)
        making.forceCompletion()
        var made = function () {
            if (making.status !== Component.Ready) {
                console.warn("The window could not be made: " + component.errorString())
                return
            }
            making.object.visible = true
            making.object.takeShellInput(lightCard, outlineSide)
            mainApp.window = making.object
        }
        if (making.status === Component.Loading)
            making.onStatusChanged = made
        else
            made()
    }
}
