import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "CorFileKinds.js" as Kinds
import "CorText.js" as CorText

// The file page's side pane: the current item's details, settings and commands with the
// preview and the text editor in its card, or a rail while collapsed.
Rectangle {
    id: sidePane
    property Item filesPage: null
    signal peopleRequested(var row)
    readonly property alias preview: preview
    // The card opens for a preview even while the pane is folded, and widens for a document.
    readonly property bool expanded: filesPage.folderPanelOpen || preview.opened
    // The folder panel is narrower than a file's details card, which a document widens.
    readonly property bool folderPanel: !preview.opened && (!row || (isDir && !filesPage.trashMode))
    readonly property int wantedWidth: !expanded ? 44
                                       : folderPanel ? 280
                                       : (preview.opened && preview.kind === "document" && preview.showWeb
                                          ? Math.max(460, Math.round(0.46 * filesPage.width)) : 340)
    objectName: "sidePane"
    radius: theme.radiusLarge
    color: theme.surface
    border.width: 1
    border.color: theme.border
    clip: true
    readonly property var row: filesPage.folderSettingsRev >= 0 ? filesPage.selectedItem : null
    readonly property bool isDir: !!(row && row.IsDir)
    readonly property bool shared: filesPage.folderSettingsRev >= 0 && Kinds.itemIsPublic(row)
    // The preview belongs to the current row: another row (or none) ends it, but not the music.
    // Nothing that hands out a link for a row whose Vault state is unknown.
    readonly property bool linksOffered: !filesPage.vaultUnknown(row)
    readonly property bool previewsRow: preview.opened && !!row && preview.samePath(filesPage.itemPath(row), preview.path)
    readonly property bool webShown: previewsRow && preview.showWeb
    readonly property bool videoPlaying: previewsRow && preview.kind === "video"

    Connections {
        target: sidePane.filesPage
        function onSelectedItemChanged() {
            var r = sidePane.filesPage.selectedItem
            if (preview.opened && preview.kind !== "audio"
                    && (!r || !preview.samePath(sidePane.filesPage.itemPath(r), preview.path)))
                preview.close()
        }
    }

    // The full-screen preview over the page, made when first asked for.
    CorOnDemand {
        id: fullPreview
        host: sidePane.filesPage
        CorFullPreview {
            onOpened: preview.fullScreen = true
            onClosed: preview.fullScreen = false
            onWebFailed: sidePane.filesPage.statusAbout(preview.path, "Document preview failed. WebEngine resources are missing from the app bundle.")
        }
    }
    // Closed with the preview it shows.
    Connections {
        target: preview
        function onClosed() { if (fullPreview.item) fullPreview.item.close() }
    }

    Text {
        objectName: "paneTitle"
        visible: sidePane.expanded && !preview.opened && sidePane.row !== null
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 16
        anchors.rightMargin: 48
        anchors.topMargin: 14
        horizontalAlignment: Text.AlignLeft
        text: filesPage.tr(sidePane.isDir && !filesPage.trashMode ? "Folder settings" : "Details")
        font.pixelSize: 12
        font.weight: Font.DemiBold
        color: theme.muted
        elide: Text.ElideRight
    }

    CorButton {
        objectName: "paneToggle"
        visible: !preview.opened
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 8
        variant: "ghost"
        compact: true
        iconName: filesPage.folderPanelOpen ? "chevrons-right" : "chevrons-left"
        ToolTip.visible: hovered
        ToolTip.text: filesPage.folderPanelOpen ? filesPage.tr("Hide details") : filesPage.tr("Show details")
        onClicked: filesPage.setFolderPanelOpen(!filesPage.folderPanelOpen)
    }

    Text {
        visible: sidePane.expanded && !sidePane.row && !preview.opened
        anchors.centerIn: parent
        width: parent.width - 48
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: filesPage.tr("Select a file or folder to see its details here.")
        color: theme.muted
        font.pixelSize: 13
    }

    ColumnLayout {
        objectName: "paneCard"
        visible: sidePane.expanded
        anchors.fill: parent
        anchors.margins: 16
        anchors.topMargin: preview.opened ? 10 : 44
        spacing: 10
        CorPreviewPane {
            id: preview
            Layout.fillWidth: true
            Layout.fillHeight: preview.hasView
            Layout.preferredHeight: preview.hasView ? -1 : preview.implicitHeight
            onSaveRequested: function (text) {
                sidePane.filesPage.textEditPath = preview.path
                sidePane.filesPage.textEditCode = preview.field(preview.row, "file_code")
                sidePane.filesPage.textEditName = preview.shownName
                sidePane.filesPage.saveTextEdit(text)
            }
            onDownloadRequested: sidePane.filesPage.downloadRow(preview.row)
            onDismissed: sidePane.filesPage.selectedItem = null
            unlockFirst: function (action) { sidePane.filesPage.ensureUnlocked(action) }
            pageStatus: sidePane.filesPage.paneStatus
            versionPill: sidePane.filesPage.folderSettingsRev >= 0 ? sidePane.filesPage.versionPill(preview.row) : ""
            onFullScreenRequested: {
                var full = fullPreview.get()
                full.show(preview.shownName, preview.kind, preview.kind === "image" ? preview.address : preview.webUrl)
            }
        }
        // The details scroll when the card is shorter than they are; the buttons stay above the status line.
        // Made when a row is first chosen, and kept from then on.
        Loader {
            active: false
            readonly property bool wanted: sidePane.row !== null
            onWantedChanged: if (wanted) active = true
            visible: sidePane.row !== null && !preview.hasView
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: Flickable {
                id: detailsScroll
                objectName: "paneDetails"
                clip: true
                contentWidth: width
                contentHeight: details.height
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                // A pixel in from each side: a button at the edge keeps its border inside the clip.
                ColumnLayout {
                    id: details
                    x: 1
                    width: detailsScroll.width - 2
                    height: Math.max(implicitHeight, detailsScroll.height)
                    spacing: 10
                    RowLayout {
                        spacing: 10
                        Rectangle {
                            Layout.preferredWidth: 44
                            Layout.preferredHeight: 44
                            radius: 12
                            color: Kinds.tone(sidePane.row, theme).tile
                            CorIcon {
                                anchors.centerIn: parent
                                name: Kinds.kindIcon(sidePane.row)
                                filled: sidePane.isDir
                                size: 22
                                color: Kinds.tone(sidePane.row, theme).glyph
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                objectName: "paneName"
                                Layout.fillWidth: true
                                // Set, not natural: a Latin name still starts at the icon's side right to left.
                                horizontalAlignment: Text.AlignLeft
                                text: CorText.shownName(sidePane.row ? sidePane.row.Name : "")
                                font.pixelSize: 15
                                font.weight: Font.DemiBold
                                color: theme.text
                                elide: Text.ElideMiddle
                            }
                            Text {
                                Layout.fillWidth: true
                                horizontalAlignment: Text.AlignLeft
                                text: filesPage.subtitleOf(sidePane.row)
                                font.pixelSize: 12
                                color: theme.muted
                            }
                        }
                    }
                    RowLayout {
                        objectName: "paneBusy"
                        readonly property int busy: sidePane.isDir && filesPage.folderSettingsRev >= 0 ? Number(sidePane.row.fld_busy) || 0 : 0
                        visible: busy > 0 && !filesPage.trashMode
                        Layout.fillWidth: true
                        spacing: 8
                        CorSpinner { size: 14; color: theme.warning; running: parent.visible }
                        Text { Layout.fillWidth: true; wrapMode: Text.Wrap; font.pixelSize: 12; color: theme.warning
                               text: filesPage.fill(filesPage.tr("Encrypting %1 files in the background."), parent.busy) }
                    }
                    GridLayout {
                        Layout.fillWidth: true
                        columns: 2
                        columnSpacing: 12
                        rowSpacing: 6
                        Text { text: filesPage.tr("Size"); color: theme.muted; font.pixelSize: 12 }
                        Text { Layout.fillWidth: true; horizontalAlignment: Text.AlignRight; text: filesPage.sizeLabel(sidePane.row)
                               color: theme.text; font.pixelSize: 12 }
                        Text { text: filesPage.tr("Modified"); color: theme.muted; font.pixelSize: 12 }
                        Text { Layout.fillWidth: true; horizontalAlignment: Text.AlignRight; text: Kinds.modifiedLabel(sidePane.row, i18n.locale)
                               color: theme.text; font.pixelSize: 12 }
                        Text { text: filesPage.tr("Access"); color: theme.muted; font.pixelSize: 12; visible: !filesPage.trashMode }
                        Text {
                            objectName: "paneAccess"
                            visible: !filesPage.trashMode
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignRight
                            readonly property int secondsLeft: filesPage.itemExpiryLeft(sidePane.row)
                            text: secondsLeft > 0 ? filesPage.expiryText(secondsLeft) : filesPage.tr(sidePane.shared ? "Shared" : "Private")
                            color: secondsLeft > 0 && secondsLeft < 86400 ? theme.warning
                                                                          : (sidePane.shared ? theme.success : theme.muted)
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                        }
                    }
                    Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: theme.border; visible: !filesPage.trashMode }
                    CorFilesPaneSwitch {
                        objectName: "paneSharing"
                        visible: !filesPage.trashMode && sidePane.linksOffered
                        label: filesPage.tr("Shared link")
                        checked: sidePane.shared
                        onToggledTo: function (on) { filesPage.setSharing(sidePane.row, on) }
                    }
                    CorFilesPaneSwitch {
                        objectName: "paneUploadLink"
                        visible: !filesPage.trashMode && sidePane.isDir && sidePane.linksOffered
                        label: filesPage.tr("Upload link")
                        checked: filesPage.folderSettingsRev >= 0 && Kinds.itemUploadLink(sidePane.row)
                        onToggledTo: function (on) { filesPage.applyFolderSetting(sidePane.row, "uploadLink", on) }
                    }
                    CorFilesPaneSwitch {
                        objectName: "paneVersions"
                        readonly property int state_: filesPage.folderSettingsRev >= 0 ? filesPage.folderVersionsState(sidePane.row) : -1
                        visible: state_ >= 0
                        label: filesPage.tr("File versions")
                        note: filesPage.tr("Turning this off also applies to folders inside.")
                        checked: state_ === 1
                        onToggledTo: function (on) { filesPage.setFolderVersions(sidePane.row, on) }
                    }
                    CorFilesPaneLink {
                        visible: !filesPage.trashMode && sidePane.shared && sidePane.linksOffered
                        label: filesPage.tr("Link expires")
                        value: filesPage.itemExpiryLeft(sidePane.row) > 0 ? filesPage.expiryText(filesPage.itemExpiryLeft(sidePane.row))
                                                                      : filesPage.tr("Never")
                        onActivated: filesPage.openExpiry(sidePane.row)
                    }
                    CorFilesPaneLink {
                        visible: !filesPage.trashMode && !sidePane.shared && sidePane.linksOffered
                        label: filesPage.tr("Share for a limited time")
                        onActivated: filesPage.openShareLimited(sidePane.row)
                    }
                    CorFilesPaneLink {
                        objectName: "panePassword"
                        visible: !filesPage.trashMode && sidePane.linksOffered
                        label: filesPage.tr("Password")
                        value: filesPage.tr(filesPage.folderSettingsRev >= 0 && Kinds.itemHasPassword(sidePane.row) ? "Switched on" : "Not set")
                        onActivated: filesPage.openPassword(sidePane.row)
                    }
                    CorFolderColourRow {
                        objectName: "colourRow"
                        visible: !filesPage.trashMode && sidePane.isDir
                        label: filesPage.tr("Colour")
                        current: filesPage.folderSettingsRev >= 0 && sidePane.row ? String(sidePane.row.fld_color || "") : ""
                        onChosen: function (value) { filesPage.applyFolderSetting(sidePane.row, "color", value) }
                    }
                    CorFilesPaneLink {
                        objectName: "peopleRow"
                        readonly property bool vaulted: filesPage.isVaultFolder(sidePane.row)
                        readonly property int count: filesPage.folderSettingsRev >= 0 && sidePane.row ? Number(sidePane.row.shared_with) || 0 : 0
                        visible: !filesPage.trashMode && sidePane.isDir
                        enabled: !vaulted
                        opacity: vaulted ? 0.65 : 1
                        label: filesPage.tr("People")
                        note: filesPage.tr(vaulted ? "A Vault can't be shared with people." : "They sign in to Corvane and find this folder in their files.")
                        value: vaulted ? "" : (count <= 0 ? filesPage.tr("Nobody yet") : count === 1 ? filesPage.tr("1 person")
                                                                                    : filesPage.fill(filesPage.tr("%1 people"), count))
                        onActivated: sidePane.peopleRequested(sidePane.row)
                    }
                    CorFilesPaneLink {
                        objectName: "paneEncryptFolder"
                        visible: filesPage.canEncryptFolder(sidePane.row)
                        label: filesPage.tr("Vault")
                        value: filesPage.tr("Encrypt folder")
                        onActivated: filesPage.openEncryptFolder(sidePane.row)
                    }
                    RowLayout {
                        objectName: "paneVaultOn"
                        visible: !filesPage.trashMode && sidePane.isDir && filesPage.isVaultFolder(sidePane.row)
                        Layout.fillWidth: true
                        Text { Layout.fillWidth: true; text: filesPage.tr("Vault"); color: theme.text; font.pixelSize: 13 }
                        CorIcon { name: "shield"; size: 14; color: theme.success }
                        Text { text: filesPage.tr("Switched on"); color: theme.success; font.pixelSize: 12; font.weight: Font.DemiBold }
                    }
                    Text {
                        objectName: "paneVideoPlaying"
                        visible: sidePane.videoPlaying
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignLeft
                        wrapMode: Text.Wrap
                        text: filesPage.tr("Playing in the video window.")
                        color: theme.accent
                        font.pixelSize: 12
                    }
                    Item { Layout.fillHeight: true }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 6
                        CorButton { objectName: "paneOpenFolder"; text: filesPage.tr("Open folder"); visible: !filesPage.trashMode && sidePane.isDir
                                    onClicked: filesPage.openFolder(sidePane.row) }
                        CorButton { objectName: "paneOpen"; iconName: "eye"
                                    visible: filesPage.paneOpenLabel(sidePane.row) !== "" && !sidePane.videoPlaying
                                    readonly property bool online: filesPage.paneOpenLabel(sidePane.row) === "Preview online"
                                    text: filesPage.tr(online && sidePane.webShown ? "Hide online preview"
                                                                                   : filesPage.paneOpenLabel(sidePane.row))
                                    onClicked: online ? filesPage.previewOnline(sidePane.row) : filesPage.previewRow(sidePane.row) }
                        CorButton { objectName: "paneEditInApp"; iconName: "edit"; text: filesPage.tr("Edit in desktop app")
                                    visible: !filesPage.trashMode && filesPage.canEditInApp(sidePane.row)
                                    onClicked: filesPage.editRow(sidePane.row) }
                        CorButton { objectName: "paneDownload"; text: filesPage.downloadLabel(sidePane.row); iconName: "download"
                                    visible: !filesPage.trashMode && !filesPage.vaultUnknown(sidePane.row)
                                    onClicked: filesPage.downloadRow(sidePane.row) }
                        CorButton { objectName: "renameButton"; text: filesPage.tr("Rename"); visible: !filesPage.trashMode
                                    onClicked: filesPage.openRename(sidePane.row) }
                        CorButton { objectName: "paneVersionHistory"; iconName: "clock"
                                    visible: filesPage.folderSettingsRev >= 0 && filesPage.itemVersions(sidePane.row) > 0
                                    text: filesPage.fill(filesPage.tr("Version history (%1)"), filesPage.itemVersions(sidePane.row))
                                    onClicked: filesPage.openVersions(sidePane.row) }
                        CorButton { text: filesPage.tr("Restore"); iconName: "restore"; visible: filesPage.trashMode
                                    onClicked: filesPage.restoreRow(sidePane.row) }
                    }
                    Text {
                        objectName: "paneEditHint"
                        visible: !filesPage.trashMode && filesPage.canEditInApp(sidePane.row)
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignLeft
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                        text: filesPage.tr("Opens in your default app (Word, Pages, LibreOffice…). Every save uploads the new version to Corvane.")
                        color: theme.muted
                        font.pixelSize: 11
                    }
                }
            }
        }
        // Keeps the status line at the bottom while nothing fills the card.
        Item { Layout.fillHeight: true; visible: !sidePane.row && !preview.hasView }
        // The page's last message, under the card's buttons, never over them.
        Text {
            objectName: "actionStatus"
            visible: text !== ""
            Layout.fillWidth: true
            text: filesPage.paneStatus
            color: theme.muted
            font.pixelSize: 11
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
        }
    }
}
