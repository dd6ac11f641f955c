import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "CorFileKinds.js" as Kinds
import "CorText.js" as CorText

// A folder card in the grid's header: coloured folder icon, name with its end-date chip,
// the second line and the "…" button; folders take dropped rows.
Rectangle {
    id: card
    // The file page; not named "page", so that "filesPage: page" in a delegate reaches the page.
    property Item filesPage: null
    // The grid whose header holds the cards.
    property Item grid: null
    property Item dragProxy: null
    required property int index
    required property var fileRow
    required property string key
    required property bool selected
    readonly property var row: fileRow
    readonly property real cardWidth: (grid.width - 2 - 8 * (grid.folderColumns - 1)) / grid.folderColumns
    readonly property bool ticked: selected
    readonly property var toneColors: Kinds.tone(row, theme)
    readonly property bool keyFocus: filesPage.hasKeyFocus(row)
    readonly property int expiryLeft: filesPage.folderSettingsRev >= 0 ? filesPage.itemExpiryLeft(row) : 0
    // Inside a Vault every folder is one.
    readonly property bool encrypted: filesPage.inVault || Kinds.itemEncrypted(row)
    objectName: "folderCard"
    readonly property real leftX: (index % grid.folderColumns) * (cardWidth + 8)
    x: filesPage.LayoutMirroring.enabled ? grid.width - 2 - cardWidth - leftX : leftX
    y: 24 + Math.floor(index / grid.folderColumns) * 64
    width: cardWidth
    height: 56
    radius: 12
    color: ticked || filesPage.selectedKey === card.key ? theme.accentSoft
         : (cardMouse.containsMouse ? theme.surfaceAlt : theme.bg)
    border.color: ticked || filesPage.selectedKey === card.key || cardDrop.containsDrag ? theme.accent : theme.border
    border.width: ticked || filesPage.selectedKey === card.key || cardDrop.containsDrag ? 2 : 1
    DropArea {
        id: cardDrop
        anchors.fill: parent
        enabled: filesPage.draggedRows.length > 0 && filesPage.canDropOn(card.row, filesPage.draggedRows)
        keys: ["corvane-rows"]
        onDropped: function (drop) { filesPage.dropOnFolder(card.row); drop.accept() }
    }
    CorItemMouse {
        id: cardMouse
        anchors.fill: parent
        filesPage: card.filesPage
        row: card.row
        dragProxy: card.dragProxy
        anchorItem: card
    }
    Rectangle {
        objectName: "cardFocusRing"
        anchors.fill: parent
        anchors.margins: 3
        radius: parent.radius - 3
        color: "transparent"
        visible: card.keyFocus
        border.width: 1
        border.color: theme.accent
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 8
        spacing: 10
        Rectangle {
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            radius: 9
            color: card.toneColors.tile
            CorIcon { anchors.centerIn: parent; name: "folder"; filled: true; size: 18; color: card.toneColors.glyph }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            Item {
                // The name, then the end-date chip; a long name gives way to the chip.
                Layout.fillWidth: true
                implicitHeight: cardName.implicitHeight
                Text {
                    id: cardName
                    anchors.left: parent.left
                    width: Math.min(implicitWidth, parent.width - (cardShield.visible ? cardShield.width + 5 : 0)
                                                   - (cardChip.visible ? cardChip.width + 6 : 0))
                    text: CorText.shownName(card.row ? card.row.Name : "")
                    horizontalAlignment: Text.AlignLeft
                    color: theme.text
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    elide: Text.ElideRight
                }
                CorIcon {
                    id: cardShield
                    objectName: "cardEncryptedBadge"
                    visible: card.encrypted
                    anchors.left: cardName.right
                    anchors.leftMargin: 5
                    anchors.verticalCenter: cardName.verticalCenter
                    name: "shield-check"
                    size: 13
                    color: theme.success
                }
                CorExpiryChip {
                    id: cardChip
                    objectName: "expiryChipCard"
                    anchors.left: cardShield.visible ? cardShield.right : cardName.right
                    anchors.leftMargin: 6
                    anchors.verticalCenter: cardName.verticalCenter
                    visible: card.expiryLeft > 0
                    compact: true
                    words: visible ? filesPage.expiryText(card.expiryLeft) : ""
                    amber: card.expiryLeft < 86400
                }
            }
            Text {
                Layout.fillWidth: true
                text: filesPage.subtitleOf(card.row)
                horizontalAlignment: Text.AlignLeft
                color: theme.muted
                font.pixelSize: 11
                elide: Text.ElideRight
            }
        }
        CorButton {
            id: cardMore
            visible: !filesPage.trashMode
            opacity: cardMouse.containsMouse || hovered || card.keyFocus ? 1 : 0
            variant: "ghost"
            compact: true
            iconName: "more"
            onClicked: filesPage.openActionMenu(card.row, cardMore, cardMore.width - 220, cardMore.height + 6)
        }
    }
    // The tick circle sits on the corner of the folder glyph, ringed in the card's colour.
    Rectangle {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 3
        width: 22
        height: 22
        radius: 11
        visible: cardMouse.containsMouse || tickMouse.containsMouse || card.ticked || filesPage.selectedCount > 0
        color: card.color
        Rectangle {
            id: cardTick
            objectName: "cardTickCircle"
            anchors.centerIn: parent
            width: 18
            height: 18
            radius: 9
            color: card.ticked ? theme.accent : theme.surface
            border.width: 1.5
            border.color: card.ticked ? theme.accent : theme.muted
            CorIcon { anchors.centerIn: parent; visible: card.ticked; name: "check"; size: 11; strokeWidth: 2.4; color: "#ffffff" }
            MouseArea {
                id: tickMouse
                anchors.fill: parent
                anchors.margins: -2
                hoverEnabled: true
                onClicked: filesPage.setSelected(card.row, !card.ticked)
            }
        }
    }
}
