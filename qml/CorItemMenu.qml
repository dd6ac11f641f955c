import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "CorFileKinds.js" as Kinds
import "CorText.js" as CorText

// The item menu of one row, card or tile. Every entry closes the menu first, but the two rows
// with a switch, which stay open on their new state.
CorMenu {
    id: itemMenu
    property Item filesPage: null
    objectName: "itemMenu"
    width: 220
    readonly property var row: filesPage.actionItem
    readonly property bool isDir: !!(row && row.IsDir)
    // Nothing that hands out a link for a row whose Vault state is unknown.
    readonly property bool linksOffered: !filesPage.vaultUnknown(row)
    MenuItem { objectName: "menuOpen"; text: itemMenu.isDir ? filesPage.tr("Open Folder") : filesPage.tr("Preview")
               onTriggered: itemMenu.isDir ? filesPage.navigate(filesPage.itemPath(itemMenu.row)) : filesPage.previewRow(itemMenu.row) }
    MenuItem { objectName: "menuEditText"; text: filesPage.tr("Edit text"); visible: filesPage.canEditText(itemMenu.row)
               height: visible ? implicitHeight : 0
               onTriggered: filesPage.startTextEdit(itemMenu.row) }
    MenuItem { objectName: "menuEditInApp"; text: filesPage.tr("Edit in desktop app")
               visible: filesPage.canEditInApp(itemMenu.row); height: visible ? implicitHeight : 0
               onTriggered: filesPage.editRow(itemMenu.row) }
    MenuItem { objectName: "menuCopyShareLinkFolder"; text: filesPage.tr("Copy Share Link"); visible: itemMenu.isDir && itemMenu.linksOffered
               height: visible ? implicitHeight : 0
               onTriggered: filesPage.copyLink(itemMenu.row) }
    MenuItem { objectName: "menuEnableUploadLink"; text: filesPage.tr("Enable Upload Link")
               visible: itemMenu.isDir && itemMenu.linksOffered && !Kinds.itemUploadLink(itemMenu.row); height: visible ? implicitHeight : 0
               onTriggered: { ftpEngine.set_folder_upload_link(filesPage.itemPath(itemMenu.row), true); filesPage.clearExpiryLocal(itemMenu.row) } }
    MenuItem { objectName: "menuDisableUploadLink"; text: filesPage.tr("Disable Upload Link")
               visible: itemMenu.isDir && itemMenu.linksOffered && Kinds.itemUploadLink(itemMenu.row); height: visible ? implicitHeight : 0
               onTriggered: { ftpEngine.set_folder_upload_link(filesPage.itemPath(itemMenu.row), false); filesPage.clearExpiryLocal(itemMenu.row) } }
    MenuItem { objectName: "menuFolderSettings"; text: filesPage.tr("Folder settings"); visible: itemMenu.isDir
               height: visible ? implicitHeight : 0
               onTriggered: filesPage.showFolderSettings(itemMenu.row) }
    MenuItem { objectName: "menuEncryptFolder"; text: filesPage.tr("Encrypt folder")
               visible: filesPage.canEncryptFolder(itemMenu.row); height: visible ? implicitHeight : 0
               onTriggered: filesPage.openEncryptFolder(itemMenu.row) }
    MenuItem { objectName: "menuRename"; text: filesPage.tr("Rename"); onTriggered: filesPage.openRename(itemMenu.row) }
    MenuItem { objectName: "versionHistoryButton"
               text: filesPage.fill(filesPage.tr("Version history (%1)"), filesPage.versionCount(itemMenu.row))
               visible: filesPage.versionCount(itemMenu.row) > 0; height: visible ? implicitHeight : 0
               onTriggered: filesPage.openVersions(itemMenu.row) }
    MenuItem { objectName: "menuDownload"; text: filesPage.downloadLabel(itemMenu.row); onTriggered: filesPage.downloadRow(itemMenu.row)
               visible: !filesPage.vaultUnknown(itemMenu.row); height: visible ? implicitHeight : 0 }
    MenuSeparator {}
    MenuItem { objectName: "menuCopyShareLinkFile"; text: filesPage.tr("Copy Share Link"); visible: !itemMenu.isDir && itemMenu.linksOffered
               height: visible ? implicitHeight : 0
               onTriggered: filesPage.copyLink(itemMenu.row) }
    MenuItem { objectName: "menuMove"; text: filesPage.tr("Move"); onTriggered: filesPage.startPaste("Move", itemMenu.row) }
    MenuItem { objectName: "menuCopy"; text: filesPage.tr("Copy"); visible: !filesPage.plainBlocked(itemMenu.row); height: visible ? implicitHeight : 0
               onTriggered: filesPage.startPaste("Copy", itemMenu.row) }
    CorMenuSwitchRow {
        objectName: "menuVersions"
        readonly property int state_: filesPage.folderSettingsRev >= 0 ? filesPage.folderVersionsState(itemMenu.row) : -1
        visible: state_ >= 0
        height: visible ? implicitHeight : 0
        font: itemMenu.font
        text: filesPage.tr(state_ === 1 ? "File versions: on" : "File versions: off")
        on: state_ === 1
        onToggledTo: function (value) { filesPage.setFolderVersions(itemMenu.row, value) }
    }
    CorMenuSwitchRow {
        objectName: "menuSharing"
        visible: itemMenu.linksOffered
        height: visible ? implicitHeight : 0
        font: itemMenu.font
        text: filesPage.tr("Sharing")
        on: filesPage.folderSettingsRev >= 0 && Kinds.itemIsPublic(itemMenu.row)
        onToggledTo: function (value) { filesPage.setSharing(itemMenu.row, value) }
    }
    MenuItem {
        objectName: "menuExpiryRow"
        text: filesPage.tr("Link expires")
        visible: itemMenu.row !== null && itemMenu.linksOffered && filesPage.folderSettingsRev >= 0
                 && Kinds.itemIsPublic(itemMenu.row)
        height: visible ? implicitHeight : 0
        onTriggered: filesPage.openExpiry(itemMenu.row)
        readonly property int left_: filesPage.expiryTick >= 0 && filesPage.folderSettingsRev >= 0 ? filesPage.itemExpiryLeft(itemMenu.row) : 0
        Text {
            objectName: "menuExpiryValue"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 112)
            horizontalAlignment: Text.AlignRight
            elide: Text.ElideLeft
            text: parent.left_ > 0 ? filesPage.expiryText(parent.left_) : filesPage.tr("Never")
            color: parent.left_ > 0 && parent.left_ < 86400 ? theme.warning : theme.muted
            font.pixelSize: 12
        }
    }
    MenuItem { objectName: "menuShareLimited"; text: filesPage.tr("Share for a limited time")
               visible: itemMenu.row !== null && itemMenu.linksOffered && filesPage.folderSettingsRev >= 0
                        && !Kinds.itemIsPublic(itemMenu.row)
               height: visible ? implicitHeight : 0
               onTriggered: filesPage.openShareLimited(itemMenu.row) }
    MenuItem { objectName: "menuPassword"; text: filesPage.tr("Set Link Password"); visible: itemMenu.linksOffered
               height: visible ? implicitHeight : 0; onTriggered: filesPage.openPassword(itemMenu.row) }
    MenuSeparator {}
    MenuItem { objectName: "menuDelete"; text: filesPage.tr("Delete"); palette.windowText: theme.danger
               onTriggered: filesPage.deleteRows([itemMenu.row]) }
}
