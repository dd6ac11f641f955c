import QtQuick
import "CorFileKinds.js" as Kinds
import "CorIconPaths.js" as Paths
import Corvane.Drawing

// My Files as the file page lays it out, drawn by the light shell until that page shows its own
// rows: the header, the list card with its column titles and the root's first page, and the side
// pane's frame (the page's are Controls and Layouts, made after the first frame). The header, the
// column titles and the rows in view are each painted by one item (app/shell_header.h,
// app/shell_rows.h), the rest are plain Qt Quick items. The rows are the engine's, as the listing ahead brought them
// (`ftpEngine.firstListing`); placeholders stand in until they come, as on the page. What a
// person does here (scrolling, choosing, ticking, opening a row) is kept for the page, which
// carries it out when it takes over, drawn where this drew everything.
Item {
    id: light
    objectName: "shellFiles"
    anchors.fill: parent
    // The engine's first listing (state: 0 none, 1 a check under way, 2 the rows asked for, 3 here).
    property QtObject listing: null
    // On screen (the shell makes it ahead and shows it once wanted).
    property bool shown: false
    readonly property var rows: listing ? listing.rows : null
    readonly property bool ready: !!listing && listing.state === 3
    // Its rows come with one answer of the service, or are here but not drawn yet.
    readonly property bool imminent: (!!listing && listing.state === 2) || (ready && !drawn)
    // Set by the frame that shows the rows.
    property bool drawn: false
    onReadyChanged: if (!ready) drawn = false
    readonly property int held: ready && rows ? rows.heldCount : 0
    readonly property int total: ready ? listing.total : 0
    readonly property bool hasMore: ready && listing.hasMore
    // Read from the rows, not from `held`: when `ready` turns, `held` may not have heard yet, and
    // the empty folder's notice was made and let go in the same moment.
    readonly property bool empty: ready && !!rows && rows.heldCount === 0
    // The rows the view shows, so drawn at the next frame.
    readonly property int drawnRows: ready ? listView.count : 0
    // What the person did here, for the page: the row chosen (its path), the row opened with a
    // double click (folders open, files are previewed), and the scroll position.
    property string chosenPath: ""
    property bool chosenIsDir: false
    property string openedPath: ""
    readonly property alias view: listView
    readonly property int ticks: rows ? rows.selectedCount : 0
    // A press, a scroll or a double click not finished yet: the page takes over after it.
    function busy() {
        return listView.moving || listView.dragging || pressedRows > 0 || scrollBar.showing
                || Date.now() - lastClickAt < Qt.styleHints.mouseDoubleClickInterval
    }
    property int pressedRows: 0
    property real lastClickAt: 0

    // The page's settings, read as the page reads them when it is made.
    readonly property bool panelOpen: ftpEngine.get_setting("files_folder_panel", "1") !== "0"
    readonly property bool anyExpiry: ready && rows.links.anyExpiry(Date.now())
    readonly property int accessWidth: anyExpiry ? 124 : 80
    // File versions show only while the account offers them.
    readonly property bool versionsOffered: !!ftpEngine.versions && ftpEngine.versions.available === true
    readonly property var columns: Kinds.listColumns(card.width)
    // The side pane as wide as the page makes it for what is chosen.
    readonly property int paneWidth: !panelOpen ? 44 : (chosenPath !== "" && !chosenIsDir ? 340 : 280)

    // Placeholders stand in for rows that keep the person waiting a moment: most come sooner, and
    // making them would only hold the rows up. Their light band sweeps over them as on the page.
    readonly property bool waiting: !ready && shown
    property bool placeholders: false
    onWaitingChanged: placeholders = false
    Timer {
        interval: 120
        running: light.waiting && !light.placeholders
        onTriggered: light.placeholders = true
    }

    function tr(key) { return i18n.t(key) }
    function countLine() {
        if (total > held)
            return i18n.fill(tr("%1 of %2 items"), [held, total])
        if (held > 0)
            return held === 1 ? tr("1 item") : i18n.fill(tr("%1 items"), [held])
        return ""
    }
    function choose(row) {
        chosenPath = row ? String(row.FullPath || row.Name || "") : ""
        chosenIsDir = !!(row && row.IsDir)
        chosenKey = row ? rows.keyOf(row) : ""
    }
    function rowClicked(row) {
        lastClickAt = Date.now()
        choose(row)
    }
    function rowOpened(row) {
        lastClickAt = Date.now()
        choose(row)
        openedPath = chosenPath
    }
    property string chosenKey: ""
    function rowAt(index) { return index >= 0 && index < listView.count ? rows.get(index) : null }
    function isTicked(row) { return ticks > 0 && rows.selection.isSelected(row) }

    // What the painted rows need of the theme, the language and the columns; they work out
    // what each row shows themselves (app/shell_row_texts.h).
    readonly property var rowsLook: ({
        text: theme.text, muted: theme.muted, accent: theme.accent, accentSoft: theme.accentSoft,
        surface: theme.surface, surfaceAlt: theme.surfaceAlt, border: theme.border, radius: theme.radius,
        success: theme.success, successSoft: theme.successSoft, warning: theme.warning, warningSoft: theme.warningSoft,
        dark: theme.dark, language: i18n.code, words: wordsOf(painted.words), versionsOffered: versionsOffered,
        size: columns.size, modified: columns.modified, access: columns.access, accessWidth: accessWidth,
        mirrored: LayoutMirroring.enabled, ground: theme.bg,
        card: Qt.rect(-listView.x, -listView.y, card.width, card.height), cardRadius: theme.radiusLarge
    })
    // The English texts `keys` in the window's language.
    function wordsOf(keys) {
        var out = {}
        for (var i = 0; i < keys.length; ++i)
            out[keys[i]] = i18n.t(keys[i])
        return out
    }

    // The window's ground, over the page the window shows under it.
    Rectangle {
        anchors.fill: parent
        color: theme.bg
    }
    // Qt.AllButtons, as a number: the first look at Qt's enums in a binding makes the table of all
    // of them, which a first listing felt.
    readonly property int allButtons: 0x07ffffff
    // Takes what the pointer does over the frame, so nothing reaches the window under it.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: light.allButtons
        hoverEnabled: true
        onWheel: function (wheel) { wheel.accepted = true }
    }

    // The header, as the page's toolbar lays it out: painted in one item.
    CorShellHeader {
        id: bar
        objectName: "shellFilesHeader"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 20
        height: 54
        look: ({
            text: theme.text, muted: theme.muted, accent: theme.accent, accent2: theme.accent2,
            accentSoft: theme.accentSoft, surface: theme.surface, border: theme.border, ground: theme.bg,
            radius: theme.radius, display: theme.fontDisplay, mirrored: light.LayoutMirroring.enabled
        })
        icons: ({
            "home": Paths.shapesOf("home"), "search": Paths.shapesOf("search"), "list": Paths.shapesOf("list"),
            "grid": Paths.shapesOf("grid"), "trash": Paths.shapesOf("trash"), "plus": Paths.shapesOf("plus"),
            "upload": Paths.shapesOf("upload")
        })
        title: light.tr("My Files")
        count: light.countLine()
        search: light.tr("Search")
        searchWidth: light.width < 900 ? 168 : (light.width < 1180 ? 208 : 248)
        newText: light.width - 40 < 700 ? "" : light.tr("New")
        uploadWidth: uploadButton.width
        // Upload, at the header's end: its gradient is the scene graph's.
        CorShellButton {
            id: uploadButton
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            variant: "primary"
            iconName: "upload"
            text: light.tr("Upload")
        }
    }

    Item {
        id: main
        anchors.fill: parent
        anchors.margins: 20
        anchors.topMargin: 20 + 54 + 8

        Rectangle {
            id: card
            objectName: "shellListCard"
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: Math.max(0, parent.width - 12 - light.paneWidth)
            radius: theme.radiusLarge
            color: theme.surface
            border.width: 1
            border.color: theme.border
            clip: true

            // The column titles, where the rows' columns stand: painted in one item, a pixel under the
            // card's border.
            CorShellColumns {
                id: header
                x: LayoutMirroring.enabled ? 54 : 18
                y: 1
                width: Math.max(0, card.width - 18 - 54)
                height: 37
                visible: !light.empty
                look: ({
                    text: theme.text, muted: theme.muted, accent: theme.accent, surface: theme.surface,
                    border: theme.border, mirrored: light.LayoutMirroring.enabled, size: light.columns.size,
                    modified: light.columns.modified, access: light.columns.access, accessWidth: light.accessWidth
                })
                icons: ({ "check": Paths.shapesOf("check"), "minus": Paths.shapesOf("minus"),
                          "chevron-down": Paths.shapesOf("chevron-down") })
                titles: ({ name: light.tr("Name"), modified: light.tr("Modified"), size: light.tr("Size"),
                           access: light.tr("Access") })
                pointed: headerHover.hovered
                ticks: light.ticks
                allTicked: light.ticks > 0 && light.rows.selection.allShownSelected()
                HoverHandler { id: headerHover }
            }
            Rectangle {
                anchors.top: parent.top
                anchors.topMargin: 38
                anchors.left: parent.left
                anchors.right: parent.right
                height: 1
                color: theme.border
                visible: header.visible
            }

            // The rows as the page's list shows them (46 px high, 1 px apart, the footer under the
            // last): the list scrolls an empty content and the rows in view are painted where they
            // stand (CorShellRows), so that nothing is made for a row.
            Flickable {
                id: listView
                objectName: "shellFilesList"
                anchors.fill: parent
                anchors.topMargin: 40
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                clip: true
                visible: light.ready
                readonly property int count: light.ready ? light.rows.count : 0
                readonly property int pitch: 47
                contentWidth: width
                onMovementStarted: scrollBar.active = true
                contentHeight: (listView.count > 0 ? listView.count * listView.pitch - 1 : 0) + footer.height
                // The rows in view, painted in one item over the list (it does not scroll with the
                // content, it paints the rows where they stand); the footer under the last row shows.
                CorShellRows {
                    id: painted
                    objectName: "shellRows"
                    parent: listView
                    width: listView.width
                    height: Math.max(0, Math.min(listView.height, listView.count * listView.pitch - 1 - listView.contentY))
                    offset: listView.contentY
                    pitch: listView.pitch
                    look: light.rowsLook
                    source: light.ready ? light.rows : null
                    chosen: light.chosenKey
                    icons: ({
                        "folder": Paths.shapesOf("folder"), "file": Paths.shapesOf("file"), "image": Paths.shapesOf("image"),
                        "video": Paths.shapesOf("video"), "music": Paths.shapesOf("music"), "doc": Paths.shapesOf("doc"),
                        "sheet": Paths.shapesOf("sheet"), "slides": Paths.shapesOf("slides"), "text": Paths.shapesOf("text"),
                        "archive": Paths.shapesOf("archive"), "shield-check": Paths.shapesOf("shield-check"),
                        "shield": Paths.shapesOf("shield"), "lock": Paths.shapesOf("lock"), "upload": Paths.shapesOf("upload"),
                        "check": Paths.shapesOf("check"), "more": Paths.shapesOf("more")
                    })
                    hovered: rowsMouse.containsMouse ? rowsMouse.over : -1
                    menuHovered: rowsMouse.containsMouse && rowsMouse.part === "menu"
                    // A row's picture where the page shows one, drawn as the page draws it.
                    Repeater {
                        model: painted.thumbnails
                        delegate: Rectangle {
                            required property var modelData
                            x: light.LayoutMirroring.enabled ? painted.width - 38 - 30 : 38
                            y: modelData.index * listView.pitch - listView.contentY + 8
                            width: 30
                            height: 30
                            radius: 8
                            color: thumbImage.status === Image.Ready ? "transparent" : modelData.tile
                            clip: true
                            CorIcon {
                                anchors.centerIn: parent
                                visible: thumbImage.status !== Image.Ready
                                name: modelData.iconName
                                filled: modelData.filled
                                size: modelData.iconSize
                                color: modelData.glyph
                            }
                            Image {
                                id: thumbImage
                                anchors.fill: parent
                                asynchronous: true
                                fillMode: Image.PreserveAspectCrop
                                visible: status === Image.Ready
                                sourceSize.width: 60
                                sourceSize.height: 60
                                source: modelData.thumbnailAddress
                            }
                        }
                    }
                    MouseArea {
                        id: rowsMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        // The row under the pointer and what of it, looked at again as the rows scroll
                        // under a pointer that stays.
                        readonly property int over: painted.offset, painted.count, containsMouse || pressed ? painted.rowAt(mouseY) : -1
                        readonly property string part: painted.offset, over >= 0 ? painted.partAt(mouseX, mouseY) : ""
                        onPressed: function (mouse) { mouse.accepted = painted.rowAt(mouse.y) >= 0 }
                        onPressedChanged: light.pressedRows += pressed ? 1 : -1
                        onClicked: function (mouse) {
                            var row = light.rowAt(over)
                            if (!row)
                                return
                            if (part === "tick")
                                light.rows.selection.setSelected(row, !light.isTicked(row))
                            else if (part === "menu")
                                light.rowClicked(row)
                            else if (mouse.modifiers & (Qt.ControlModifier | Qt.MetaModifier))
                                light.rows.selection.setSelected(row, !light.isTicked(row))
                            else
                                light.rowClicked(row)
                        }
                        onDoubleClicked: function (mouse) {
                            var row = light.rowAt(over)
                            if (row && part !== "tick" && part !== "menu")
                                light.rowOpened(row)
                        }
                    }
                }
                Item {
                    id: footer
                    y: listView.count > 0 ? listView.count * listView.pitch - 1 : 0
                    width: listView.width
                    height: 44 + 72
                    Row {
                        visible: light.ready && light.held > 0 && (light.hasMore || light.total > light.held)
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 12
                        height: 20
                        spacing: 8
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            color: theme.muted
                            font.pixelSize: 12
                            text: light.hasMore ? light.tr("Scroll for more") : light.tr("All items loaded")
                        }
                    }
                }
            }
            // The list's scroll bar as the page's shows it: while the rows move, and a moment after;
            // made when they first move.
            Loader {
                id: scrollBar
                anchors.right: listView.right
                anchors.rightMargin: 2
                y: listView.y + 2 + listView.visibleArea.yPosition * (listView.height - 4)
                width: 6
                height: listView.visibleArea.heightRatio * (listView.height - 4)
                visible: listView.visible
                active: false
                readonly property bool showing: !!item && item.opacity > 0
                sourceComponent: Component {
                    Rectangle {
                        id: bar
                        radius: width / 2
                        color: theme.border
                        opacity: 0
                        states: State {
                            name: "active"
                            when: listView.moving && listView.visibleArea.heightRatio < 1
                            PropertyChanges { bar.opacity: 0.75 }
                        }
                        transitions: Transition {
                            from: "active"
                            SequentialAnimation {
                                PauseAnimation { duration: 450 }
                                NumberAnimation { target: bar; duration: 200; property: "opacity"; to: 0 }
                            }
                        }
                    }
                }
            }

            // Placeholders until the rows come, as the page draws them while its first page loads;
            // made only while they show.
            Loader {
                anchors.fill: listView
                active: light.placeholders && light.waiting
                sourceComponent: Component {
                    Column {
                        id: placeholderColumn
                        objectName: "shellFilesPlaceholders"
                        spacing: 1
                        // The band's place, sweeping while they show.
                        property real phase: 0
                        NumberAnimation on phase {
                            from: 0
                            to: 1
                            duration: 1500
                            loops: Animation.Infinite
                        }
                        Repeater {
                            model: Math.max(6, Math.min(18, Math.ceil(listView.height / 47)))
                            delegate: Item {
                                required property int index
                                width: listView.width
                                height: 46
                                opacity: Math.max(0.25, 1 - 0.07 * index)
                                CorShellPlaceholder { phase: placeholderColumn.phase; anchors.left: parent.left; anchors.leftMargin: 38; y: 8; width: 30; height: 30; radius: 8 }
                                CorShellPlaceholder { phase: placeholderColumn.phase; anchors.left: parent.left; anchors.leftMargin: 78; y: 11; width: 110 + (index * 53) % 150; height: 10; radius: 5 }
                                CorShellPlaceholder { phase: placeholderColumn.phase; anchors.left: parent.left; anchors.leftMargin: 78; y: 27; width: 50 + (index * 37) % 50; height: 8; radius: 4 }
                                CorShellPlaceholder { phase: placeholderColumn.phase; visible: light.columns.modified; anchors.right: parent.right; anchors.rightMargin: 40 + 80 + 80 + 30
                                                      y: 18; width: 70; height: 9; radius: 4 }
                                CorShellPlaceholder { phase: placeholderColumn.phase; visible: light.columns.size; anchors.right: parent.right; anchors.rightMargin: 40 + 80 + 10
                                                      y: 18; width: 44; height: 9; radius: 4 }
                                CorShellPlaceholder { phase: placeholderColumn.phase; visible: light.columns.access; anchors.right: parent.right; anchors.rightMargin: 40
                                                      y: 13; width: 56; height: 20; radius: 10 }
                            }
                        }
                    }
                }
            }

            // An empty folder, as the page says it.
            Loader {
                anchors.centerIn: parent
                active: light.empty
                sourceComponent: Component {
                    Column {
                        spacing: 10
                        Rectangle {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 72
                            height: 72
                            radius: 20
                            color: theme.accentSoft
                            CorIcon {
                                anchors.centerIn: parent
                                name: "folder"
                                size: 30
                                color: theme.accent
                            }
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: light.tr("This folder is empty")
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                            color: theme.text
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: light.tr("Drag files here or click Upload to add some.")
                            font.pixelSize: 13
                            color: theme.muted
                        }
                        CorShellButton {
                            anchors.horizontalCenter: parent.horizontalCenter
                            variant: "primary"
                            iconName: "upload"
                            text: light.tr("Upload")
                        }
                    }
                }
            }
        }

        // The side pane's frame: the row chosen here heads it, the rest comes with the page.
        Rectangle {
            id: pane
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: light.paneWidth
            radius: theme.radiusLarge
            color: theme.surface
            border.width: 1
            border.color: theme.border
            clip: true
            readonly property bool chosen: light.chosenPath !== ""
            Item {
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: 8
                width: 28
                height: 28
                CorIcon {
                    x: 6.5
                    anchors.verticalCenter: parent.verticalCenter
                    name: light.panelOpen ? "chevrons-right" : "chevrons-left"
                    size: 15
                    color: theme.muted
                }
            }
            Text {
                visible: light.panelOpen && !pane.chosen
                anchors.centerIn: parent
                width: parent.width - 48
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: light.tr("Select a file or folder to see its details here.")
                color: theme.muted
                font.pixelSize: 13
            }
            Text {
                visible: light.panelOpen && pane.chosen
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.leftMargin: 16
                anchors.rightMargin: 48
                anchors.topMargin: 14
                horizontalAlignment: Text.AlignLeft
                text: light.tr(light.chosenIsDir ? "Folder settings" : "Details")
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: theme.muted
                elide: Text.ElideRight
            }
        }
    }

    // The bar for ticked rows, where the page shows it; its commands come with the page.
    Loader {
        z: 5
        active: light.ticks > 0
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.horizontalCenterOffset: item && item.width <= card.width - 24 ? -(pane.width + 12) / 2 : 0
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 28
        sourceComponent: Component {
            Rectangle {
                readonly property bool narrow: light.width < 860
                width: Math.min(light.width - 48, bulkRow.width + 24)
                height: 52
                radius: 14
                color: theme.surface
                border.width: 1
                border.color: theme.border
                Row {
                    id: bulkRow
                    anchors.centerIn: parent
                    spacing: 6
                    // Its place on whole pixels, as the page's layout keeps it; the pill as wide as it asks.
                    Item {
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.ceil(pill.width)
                        height: 28
                        Rectangle {
                            id: pill
                            anchors.left: parent.left
                            width: countText.implicitWidth + 20
                            height: 28
                            radius: 14
                            color: theme.accentSoft
                            Text {
                                id: countText
                                anchors.centerIn: parent
                                text: i18n.fill(light.tr("%1 selected"), [light.ticks])
                                color: theme.accent
                                font.pixelSize: 12
                                font.weight: Font.DemiBold
                            }
                        }
                    }
                    Repeater {
                        model: [["download", "Download", "ghost"], ["share", "Share", "ghost"], ["move", "Move", "ghost"],
                                ["copy", "Copy", "ghost"], ["trash", "Delete", "danger"], ["more", "", "ghost"],
                                ["close", "", "ghost"]]
                        delegate: CorShellButton {
                            required property var modelData
                            anchors.verticalCenter: parent.verticalCenter
                            iconName: modelData[0]
                            text: modelData[1] === "" || parent.parent.narrow ? "" : light.tr(modelData[1])
                            variant: modelData[2]
                        }
                    }
                }
            }
        }
    }
}
