import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "CorFileKinds.js" as Kinds
import "CorText.js" as CorText

// A square file tile of the grid: picture or kind icon, name, tick circle, end-date chip,
// version pill and the "…" button.
Item {
    id: cell
    // The file page; not named "page", so that "filesPage: page" in a delegate reaches the page.
    property Item filesPage: null
    property Item grid: null
    property Item dragProxy: null
    required property int index
    required property var fileRow
    required property string key
    required property bool selected
    readonly property var row: fileRow
    readonly property int column: index % grid.columns
    readonly property var spanOf: Kinds.tileSpan(column, grid.columns, grid.span)
    readonly property bool ticked: selected
    readonly property bool current: filesPage.selectedKey === key
    readonly property bool keyFocus: filesPage.hasKeyFocus(row)
    readonly property int expiryLeft: filesPage.folderSettingsRev >= 0 ? filesPage.itemExpiryLeft(row) : 0
    readonly property var toneColors: Kinds.tone(row, theme)
    readonly property bool encrypted: Kinds.itemEncrypted(row)
    readonly property bool isVideo: Kinds.fileKind(row ? row.Name : "") === "Video"
    readonly property bool photoShown: photo.status === Image.Ready
    // Badges along the bottom edge. A photo's name shows above them; a flat tile's name keeps to the
    // bottom and clears the encrypted badge on both sides, unless a version pill needs the room too.
    readonly property bool liftName: photoShown ? encrypted || versionPill.visible || videoBadge.visible
                                                : versionPill.visible
    readonly property int nameInset: !photoShown && encrypted && !liftName ? 30 : 6
    width: grid.cellWidth
    height: grid.cellHeight
    Rectangle {
        id: tile
        objectName: "fileTile"
        x: (filesPage.LayoutMirroring.enabled ? grid.span - cell.spanOf.x - cell.spanOf.width
                                         : cell.spanOf.x) - cell.x
        width: cell.spanOf.width
        height: grid.cellHeight - 2
        radius: 6
        clip: true
        color: photo.status === Image.Ready ? theme.surfaceAlt : cell.toneColors.tile
        CorIcon {
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -8
            visible: photo.status !== Image.Ready
            name: Kinds.kindIcon(cell.row)
            size: Math.max(28, Math.min(56, Math.round(0.3 * tile.width)))
            color: cell.toneColors.glyph
        }
        CorThumbnail {
            id: photo
            objectName: "tilePhoto"
            anchors.fill: parent
            row: cell.row
            address: filesPage.thumbnailSource(cell.row)
            sourceSize.width: 320
            sourceSize.height: 320
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 34 + (cell.liftName ? 24 : 0)
            visible: photo.status !== Image.Ready || tileMouse.containsMouse || cell.ticked || cell.keyFocus
            color: photo.status === Image.Ready ? "#99000000" : "transparent"
            Text {
                anchors.fill: parent
                anchors.margins: 6
                anchors.leftMargin: cell.nameInset
                anchors.rightMargin: cell.nameInset
                anchors.bottomMargin: 6 + (cell.liftName ? 24 : 0)
                text: CorText.shownName(cell.row ? cell.row.Name : "")
                color: photo.status === Image.Ready ? "#ffffff" : theme.text
                font.pixelSize: 12
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignBottom
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
        Rectangle {
            anchors.fill: parent
            color: theme.accent
            opacity: cell.ticked ? 0.16 : 0
        }
        Rectangle {
            anchors.fill: parent
            color: "transparent"
            radius: 6
            border.width: cell.ticked || cell.current ? 3 : 0
            border.color: theme.accent
        }
        Rectangle {
            objectName: "tileFocusRing"
            anchors.fill: parent
            anchors.margins: 3
            radius: 3
            color: "transparent"
            visible: cell.keyFocus
            border.width: 1
            border.color: "#ffffff"
        }
        CorExpiryChip {
            objectName: "expiryChipTile"
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.margins: 6
            visible: cell.expiryLeft > 0 && !tickCircle.visible
            compact: true
            onImage: photo.status === Image.Ready
            words: visible ? filesPage.expiryText(cell.expiryLeft) : ""
            amber: cell.expiryLeft < 86400
        }
        Rectangle {
            id: tickCircle
            objectName: "tileTickCircle"
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.margins: 6
            width: 22
            height: 22
            radius: 11
            visible: tileMouse.containsMouse || cell.ticked || filesPage.selectedCount > 0
            color: cell.ticked ? theme.accent : "#cc000000"
            border.width: 1
            border.color: "#ffffff"
            CorIcon { anchors.centerIn: parent; visible: cell.ticked; name: "check"; size: 13; color: "#ffffff" }
            MouseArea { anchors.fill: parent; onClicked: filesPage.setSelected(cell.row, !cell.ticked) }
        }
        CorItemMouse {
            id: tileMouse
            anchors.fill: parent
            z: -1
            filesPage: cell.filesPage
            row: cell.row
            dragProxy: cell.dragProxy
            anchorItem: tile
        }
        Rectangle {
            id: videoBadge
            objectName: "tileVideoBadge"
            visible: cell.photoShown && cell.isVideo
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.margins: 6
            height: 20
            width: videoLine.implicitWidth + 14
            radius: 10
            color: "#b3000000"
            Row {
                id: videoLine
                anchors.centerIn: parent
                spacing: 4
                CorIcon { anchors.verticalCenter: parent.verticalCenter; name: "play"; size: 9; color: "#ffffff" }
                Text {
                    objectName: "tileVideoLength"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: text !== ""
                    text: Kinds.durationLabel(cell.row)
                    color: "#ffffff"
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                }
            }
        }
        Rectangle {
            objectName: "tileEncryptedBadge"
            visible: cell.encrypted
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 6
            width: 20
            height: 20
            radius: 10
            color: cell.photoShown ? "#b3000000" : theme.surface
            border.width: cell.photoShown ? 0 : 1
            border.color: theme.border
            CorIcon { anchors.centerIn: parent; name: "shield-check"; size: 12; strokeWidth: 2; color: theme.success }
        }
        // Listed while the service could not say whether it is in a Vault.
        Rectangle {
            objectName: "tileVaultUnknownBadge"
            visible: !cell.encrypted && Kinds.flagOn(cell.row && cell.row.vault_unknown)
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 6
            width: 20
            height: 20
            radius: 10
            color: cell.photoShown ? "#b3000000" : theme.surface
            border.width: cell.photoShown ? 0 : 1
            border.color: theme.border
            CorIcon { anchors.centerIn: parent; name: "shield"; size: 12; strokeWidth: 2; color: theme.warning }
        }
        Rectangle {
            id: versionPill
            objectName: "tileVersionPill"
            readonly property string pill: filesPage.versionPill(cell.row)
            visible: pill !== ""
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.rightMargin: cell.encrypted ? 30 : 6
            anchors.bottomMargin: 6
            height: 18
            width: tilePill.implicitWidth + 12
            radius: 9
            color: theme.accent
            Text { id: tilePill; anchors.centerIn: parent; text: parent.pill; color: "#ffffff"
                   font.pixelSize: 10; font.weight: Font.DemiBold }
            MouseArea { anchors.fill: parent; onClicked: filesPage.openVersions(cell.row) }
        }
        CorButton {
            id: tileMore
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 4
            visible: !filesPage.trashMode && (tileMouse.containsMouse || hovered)
            variant: "soft"
            compact: true
            iconName: "more"
            onClicked: filesPage.openActionMenu(cell.row, tileMore, tileMore.width - 220, tileMore.height + 6)
        }
    }
}
