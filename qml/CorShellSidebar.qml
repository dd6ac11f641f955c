import QtQuick

// The sidebar of the first frame in plain Qt Quick items: drawn where the window's own sidebar
// draws it, signed out, so nothing moves when that one takes its place. Its entries take a click
// or a key from the first frame on; the window carries the choice out once it is made.
Rectangle {
    id: side
    objectName: "shellSidebar"
    // True while the stored account's sign-in goes on: its entries are open then.
    property bool signingIn: false
    // The entry a person chose here, for the window to take over; empty for none.
    property string chosenPage: ""
    readonly property string currentPage: chosenPage !== "" ? chosenPage : "account"
    // The entry that holds the keyboard focus, for the window to give it to its own; also while
    // another window is active, when none holds the active focus and the keys come back here.
    readonly property string focusedPage: {
        for (var i = 0; i < entries.count; ++i) {
            var e = entries.itemAt(i)
            if (e && e.focus)
                return e.page
        }
        return ""
    }
    readonly property bool collapsed: status.sidebarCollapsed
    readonly property bool fuseReady: typeof fuseInstalled !== "undefined" && fuseInstalled === true
    readonly property string version: typeof crvsyncVersion !== "undefined" && crvsyncVersion !== null
                                      ? String(crvsyncVersion) : ""
    width: collapsed ? 72 : 232
    color: theme.side

    // Open as the window's own entries are: the account's pages while its sign-in goes on.
    function isOpen(page) {
        if (page === "account" || page === "about")
            return true
        return signingIn && (page !== "mount" || fuseReady)
    }
    function choose(page) {
        if (!isOpen(page))
            return
        console.info(shellLog, "sidebar took a click: " + page)
        chosenPage = page
    }
    // The centre of an entry in the window, where a click lands on it; laid out first, as the
    // first frame draws it.
    function entryCentre(page) {
        entryColumn.forceLayout()
        for (var i = 0; i < entries.count; ++i) {
            var e = entries.itemAt(i)
            if (e && e.page === page)
                return e.mapToItem(null, e.width / 2, e.height / 2)
        }
        return null
    }

    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: theme.border
    }

    Column {
        id: top
        x: side.collapsed ? 12 : 16
        y: 18
        width: side.width - 2 * x
        spacing: 14
        Item {
            width: parent.width
            height: side.collapsed ? 40 : 36
            Image {
                id: logo
                anchors.left: parent.left
                anchors.leftMargin: side.collapsed ? 4 : 0
                width: side.collapsed ? 40 : 36
                height: width
                source: "qrc:/icons/resources/logo_80.png"
                sourceSize.width: 80
                sourceSize.height: 80
                fillMode: Image.PreserveAspectFit
                smooth: true
            }
            Column {
                visible: !side.collapsed
                anchors.left: logo.right
                anchors.leftMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    text: "CorvaneSync"
                    font.pixelSize: 16
                    font.family: theme.fontDisplay
                    font.weight: Font.DemiBold
                    color: theme.text
                }
                Text {
                    text: "v" + side.version
                    font.pixelSize: 11
                    font.family: theme.fontMono
                    color: theme.muted
                }
            }
        }
        Rectangle {
            width: parent.width
            height: side.collapsed ? 44 : 56
            radius: theme.radius
            color: side.collapsed ? "transparent" : theme.surface
            border.width: side.collapsed ? 0 : 1
            border.color: theme.border
            Item {
                id: picture
                // Anchored, not placed: anchors mirror right to left.
                anchors.left: side.collapsed ? undefined : parent.left
                anchors.leftMargin: 10
                anchors.horizontalCenter: side.collapsed ? parent.horizontalCenter : undefined
                anchors.verticalCenter: parent.verticalCenter
                width: 34
                height: 34
                Rectangle {
                    anchors.fill: parent
                    radius: width / 2
                    color: theme.accentSoft
                }
                Text {
                    anchors.centerIn: parent
                    text: "C"
                    font.pixelSize: 15
                    font.bold: true
                    font.family: theme.fontDisplay
                    color: theme.accent
                }
                Rectangle {
                    width: 11
                    height: 11
                    radius: 5.5
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    color: theme.muted
                    border.width: 2
                    border.color: theme.side
                }
            }
            Column {
                visible: !side.collapsed
                anchors.left: picture.right
                anchors.leftMargin: 10
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 1
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignLeft
                    text: i18n.t("Not signed in")
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: theme.text
                    elide: Text.ElideRight
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignLeft
                    text: i18n.t("Sign in to sync")
                    font.pixelSize: 11
                    color: theme.muted
                    elide: Text.ElideRight
                }
            }
        }
        Column {
            id: entryColumn
            width: parent.width
            spacing: 4
            Repeater {
                id: entries
                model: [
                    { label: "My Account", icon: "user", page: "account" },
                    { label: "My Files", icon: "folder", page: "files" },
                    { label: "Backup & Sync", icon: "sync", page: "sync" },
                    { label: "Transfers", icon: "transfer", page: "transfers" },
                    { label: "Mount Drive", icon: "drive", page: "mount" },
                    { label: "Advanced", icon: "sliders", page: "custom" },
                    { label: "About", icon: "info", page: "about" }
                ]
                delegate: Rectangle {
                    id: entry
                    required property var modelData
                    readonly property string page: modelData.page
                    readonly property bool current: page === side.currentPage
                    readonly property bool open: side.isOpen(page)
                    objectName: "shellNav_" + page
                    width: parent.width
                    height: 40
                    radius: theme.radius + 2
                    color: current ? theme.accentSoft : "transparent"
                    opacity: open ? 1 : 0.4
                    activeFocusOnTab: open
                    Keys.onSpacePressed: side.choose(page)
                    Keys.onReturnPressed: side.choose(page)
                    Keys.onEnterPressed: side.choose(page)
                    // Taken on the press: the window may take the shell's place before the release.
                    MouseArea {
                        anchors.fill: parent
                        enabled: entry.open
                        onPressed: side.choose(entry.page)
                    }
                    Rectangle {
                        visible: entry.current
                        anchors.left: parent.left
                        anchors.leftMargin: -8
                        anchors.verticalCenter: parent.verticalCenter
                        width: 3
                        height: parent.height - 16
                        radius: 1.5
                        color: theme.accent
                    }
                    CorIcon {
                        id: glyph
                        anchors.left: side.collapsed ? undefined : parent.left
                        anchors.leftMargin: 10
                        anchors.horizontalCenter: side.collapsed ? parent.horizontalCenter : undefined
                        anchors.verticalCenter: parent.verticalCenter
                        name: entry.modelData.icon
                        size: 19
                        color: entry.current ? theme.accent : theme.text
                    }
                    Text {
                        visible: !side.collapsed
                        anchors.left: glyph.right
                        anchors.leftMargin: 11
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        horizontalAlignment: Text.AlignLeft
                        text: i18n.t(entry.modelData.label)
                        font.pixelSize: 13
                        font.weight: entry.current ? Font.DemiBold : Font.Medium
                        color: entry.current ? theme.accent : theme.text
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        lineHeight: 0.9
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }
    // The collapse switch at the foot, as the window draws it.
    Item {
        x: top.x
        width: top.width
        height: 28
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        Row {
            anchors.centerIn: parent
            spacing: 6
            CorIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: side.collapsed !== i18n.rtl ? "chevrons-right" : "chevrons-left"
                size: 15
                color: theme.muted
            }
            Text {
                visible: !side.collapsed
                anchors.verticalCenter: parent.verticalCenter
                text: i18n.t("Collapse menu")
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: theme.muted
            }
        }
    }
}
