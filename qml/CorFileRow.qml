import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "CorFileKinds.js" as Kinds
import "CorText.js" as CorText

// One row of the file list: tick box, icon or thumbnail, name with badges and a
// second line, then the Modified, Size and Access columns and the "…" button.
Item {
    id: rowRoot
    property var row: null
    property bool ticked: false
    property bool current: false
    property bool keyFocus: false   // current and reached by the keyboard: a 2 px ring
    property bool anyTicked: false
    property bool trashMode: false
    property var columns: ({ size: true, modified: true, access: true })
    property int accessWidth: 80
    property string subtitle: ""
    property string sizeText: ""
    property string dateText: ""
    property string thumbnail: ""
    property int expiryLeft: 0
    property string expiryText: ""
    property bool expiryAmber: false
    property string versionPill: ""   // "v3" when the file has older versions
    // Moving rows by dragging: the page's floating label, and whether a drop may land on this folder.
    property Item dragProxy: null
    property bool dropEnabled: false

    signal leftClicked(int modifiers)
    signal rightClicked(real x, real y)
    signal doubleClicked()
    signal tickToggled()
    signal menuRequested(var anchor)
    signal versionsRequested()
    signal dragPressed(real x, real y)
    signal dragMoved(bool active)
    signal dragReleased()
    signal rowsDropped()

    readonly property bool isDir: !!(row && row.IsDir)
    readonly property bool hovered: mouse.containsMouse || tickArea.containsMouse || menuButton.hovered
    readonly property var toneColors: Kinds.tone(row, theme)
    // The main window's player plays this row's song.
    readonly property bool playing: typeof player !== "undefined" && player !== null && player.playing === true
                                    && player.isCurrent(row)
    height: 46

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: rowRoot.ticked || rowRoot.current ? theme.accentSoft
             : (rowRoot.hovered ? theme.surfaceAlt : "transparent")
        border.width: rowRoot.keyFocus ? 2 : (rowRoot.ticked || rowRoot.current || dropHere.containsDrag ? 1 : 0)
        border.color: theme.accent
    }

    DropArea {
        id: dropHere
        anchors.fill: parent
        enabled: rowRoot.isDir && rowRoot.dropEnabled
        keys: ["corvane-rows"]
        onDropped: function (drop) { rowRoot.rowsDropped(); drop.accept() }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        drag.target: rowRoot.dragProxy
        drag.threshold: 8
        preventStealing: rowRoot.dragProxy !== null
        onPressed: function (e) { if (e.button === Qt.LeftButton) rowRoot.dragPressed(e.x, e.y) }
        onReleased: rowRoot.dragReleased()
        drag.onActiveChanged: rowRoot.dragMoved(drag.active)
        onClicked: function (e) {
            if (e.button === Qt.RightButton)
                rowRoot.rightClicked(e.x, e.y)
            else
                rowRoot.leftClicked(e.modifiers)
        }
        onDoubleClicked: function (e) { if (e.button === Qt.LeftButton) rowRoot.doubleClicked() }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 6
        spacing: 10

        Rectangle {
            objectName: "rowTick"
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            radius: 5
            opacity: rowRoot.hovered || rowRoot.ticked || rowRoot.anyTicked ? 1 : 0
            color: rowRoot.ticked ? theme.accent : theme.surface
            border.width: 1
            border.color: rowRoot.ticked ? theme.accent : theme.border
            // The row's rarer parts are made only while they show: a page makes many rows at once.
            Loader {
                anchors.centerIn: parent
                active: rowRoot.ticked
                sourceComponent: Component { CorIcon { name: "check"; size: 13; color: "#ffffff" } }
            }
            MouseArea {
                id: tickArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: rowRoot.tickToggled()
            }
        }

        Rectangle {
            Layout.preferredWidth: 30
            Layout.preferredHeight: 30
            radius: 8
            color: thumb.status === Image.Ready ? "transparent" : rowRoot.toneColors.tile
            clip: true
            CorIcon {
                anchors.centerIn: parent
                visible: thumb.status !== Image.Ready
                name: Kinds.kindIcon(rowRoot.row)
                filled: rowRoot.isDir
                size: rowRoot.isDir ? 18 : 16
                color: rowRoot.toneColors.glyph
            }
            CorThumbnail {
                id: thumb
                objectName: "rowThumb"
                anchors.fill: parent
                row: rowRoot.row
                address: rowRoot.thumbnail
                sourceSize.width: 60
                sourceSize.height: 60
            }
            Loader {
                anchors.centerIn: parent
                active: thumb.status === Image.Ready && Kinds.fileKind(rowRoot.row ? rowRoot.row.Name : "") === "Video"
                sourceComponent: Component {
                    Rectangle {
                        objectName: "rowPlayBadge"
                        width: 14
                        height: 14
                        radius: 7
                        color: "#b3000000"
                        CorIcon { anchors.centerIn: parent; anchors.horizontalCenterOffset: 0.5; name: "play"; size: 7; color: "#ffffff" }
                    }
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            RowLayout {
                Layout.fillWidth: true
                spacing: 5
                Text {
                    objectName: "rowName"
                    Layout.fillWidth: implicitWidth > width
                    Layout.maximumWidth: implicitWidth
                    text: CorText.shownName(rowRoot.row ? rowRoot.row.Name : "")
                    horizontalAlignment: Text.AlignLeft
                    color: theme.text
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    elide: Text.ElideRight
                }
                Loader {
                    active: Kinds.itemEncrypted(rowRoot.row)
                    visible: active
                    sourceComponent: Component {
                        CorIcon { objectName: "rowEncryptedBadge"; name: "shield-check"; size: 13; color: theme.success }
                    }
                }
                // Listed while the service could not say whether it is in a Vault.
                Loader {
                    active: Kinds.flagOn(rowRoot.row && rowRoot.row.vault_unknown) && !Kinds.itemEncrypted(rowRoot.row)
                    visible: active
                    sourceComponent: Component {
                        CorIcon {
                            objectName: "rowVaultUnknownBadge"
                            name: "shield"
                            size: 13
                            color: theme.warning
                            HoverHandler { id: unknownHover }
                            ToolTip.visible: unknownHover.hovered
                            ToolTip.delay: 400
                            ToolTip.text: i18n.t("Couldn't check whether this is in your Vault. Check your connection and try again.")
                        }
                    }
                }
                Loader {
                    active: Kinds.itemHasPassword(rowRoot.row)
                    visible: active
                    sourceComponent: Component { CorIcon { name: "lock"; size: 12; color: theme.muted } }
                }
                Loader {
                    active: Kinds.itemUploadLink(rowRoot.row)
                    visible: active
                    sourceComponent: Component { CorIcon { name: "upload"; size: 12; color: theme.muted } }
                }
                Text {
                    visible: !rowRoot.columns.access && rowRoot.expiryLeft > 0
                    text: rowRoot.expiryText
                    font.pixelSize: 11
                    color: rowRoot.expiryAmber ? theme.warning : theme.muted
                }
                Loader {
                    active: rowRoot.versionPill !== ""
                    visible: active
                    Layout.preferredHeight: 16
                    sourceComponent: Component {
                        Rectangle {
                            objectName: "rowVersionPill"
                            implicitHeight: 16
                            implicitWidth: pillText.implicitWidth + 10
                            radius: 8
                            color: theme.accentSoft
                            Text {
                                id: pillText
                                anchors.centerIn: parent
                                text: rowRoot.versionPill
                                color: theme.accent
                                font.pixelSize: 10
                                font.weight: Font.DemiBold
                            }
                            MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: rowRoot.versionsRequested() }
                        }
                    }
                }
                Loader {
                    active: Kinds.itemS3Bucket(rowRoot.row)
                    visible: active
                    Layout.preferredHeight: 16
                    sourceComponent: Component {
                        Rectangle {
                            objectName: "rowS3Pill"
                            implicitHeight: 16
                            implicitWidth: s3Text.implicitWidth + 10
                            radius: 8
                            color: theme.warningSoft
                            Text {
                                id: s3Text
                                anchors.centerIn: parent
                                text: i18n.t("S3")
                                color: theme.warning
                                font.pixelSize: 10
                                font.weight: Font.DemiBold
                            }
                        }
                    }
                }
                Loader {
                    active: rowRoot.playing
                    visible: active
                    Layout.leftMargin: 3
                    sourceComponent: Component { CorPlayingBars { objectName: "rowPlayingBars" } }
                }
                Item { Layout.fillWidth: true }
            }
            Text {
                objectName: "rowSubtitle"
                Layout.fillWidth: true
                text: rowRoot.subtitle
                horizontalAlignment: Text.AlignLeft
                color: theme.muted
                font.pixelSize: 11
                elide: Text.ElideRight
            }
        }

        Text {
            objectName: "rowModified"
            visible: rowRoot.columns.modified
            Layout.preferredWidth: 112
            horizontalAlignment: Text.AlignRight
            text: rowRoot.dateText
            color: theme.muted
            font.pixelSize: 12
            elide: Text.ElideRight
        }
        Text {
            objectName: "rowSize"
            visible: rowRoot.columns.size
            Layout.preferredWidth: 80
            horizontalAlignment: Text.AlignRight
            text: rowRoot.sizeText
            color: theme.muted
            font.pixelSize: 12
            font.family: theme.fontMono
        }
        Item {
            visible: rowRoot.columns.access
            Layout.preferredWidth: rowRoot.accessWidth
            Layout.preferredHeight: 22
            Rectangle {
                objectName: "rowAccess"
                visible: !rowRoot.trashMode
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                readonly property bool shared: Kinds.itemIsPublic(rowRoot.row)
                readonly property string label: rowRoot.expiryLeft > 0 ? rowRoot.expiryText
                                                : i18n.t(shared ? "Shared" : "Private")
                width: accessText.implicitWidth + 16
                height: 22
                radius: 11
                color: rowRoot.expiryLeft > 0 ? (rowRoot.expiryAmber ? theme.warningSoft : theme.accentSoft)
                     : (shared ? theme.successSoft : theme.surfaceAlt)
                Text {
                    id: accessText
                    anchors.centerIn: parent
                    text: parent.label
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: rowRoot.expiryLeft > 0 ? (rowRoot.expiryAmber ? theme.warning : theme.accent)
                         : (parent.shared ? theme.success : theme.muted)
                }
            }
        }
        // The "…" button shows on a row pointed at or chosen; it is made the first time one is.
        Item {
            id: menuSlot
            Layout.preferredWidth: 28
            Layout.preferredHeight: 28
            visible: !rowRoot.trashMode
            readonly property bool asked: mouse.containsMouse || tickArea.containsMouse || rowRoot.current
            property bool made: false
            onAskedChanged: if (asked) made = true
            Component.onCompleted: made = asked
            Loader {
                id: menuButton
                anchors.fill: parent
                active: menuSlot.made
                readonly property bool hovered: item !== null && item.hovered
                sourceComponent: Component {
                    CorButton {
                        id: menuItem
                        objectName: "rowMenuButton"
                        opacity: rowRoot.hovered || rowRoot.current ? 1 : 0
                        variant: "ghost"
                        compact: true
                        iconName: "more"
                        onClicked: rowRoot.menuRequested(menuItem)
                    }
                }
            }
        }
    }
}
