import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "CorFileKinds.js" as Kinds
import "CorText.js" as CorText

// The list view of the file page: column header, one CorFileRow per shown row, the
// footer line and the placeholders of the first load.
Item {
    id: filesList
    property Item filesPage: null
    // Which of the Modified, Size and Access columns fit.
    property var columns: ({ size: true, modified: true, access: true })
    property Item dragProxy: null
    // The rows shown.
    property var rows: null
    readonly property alias view: listView
    readonly property bool headerVisible: columnHeader.visible

    RowLayout {
        id: columnHeader
        objectName: "columnHeader"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 18
        // Where the rows' columns end: the list's 10 px inset, the row's 6 px margin and, beside
        // the columns, the 28 px "…" slot 10 px away (none in the trash).
        anchors.rightMargin: filesPage.trashMode ? 16 : 54
        height: 38
        spacing: 10
        visible: !filesPage.emptyVisible && !filesPage.gridMode
        Rectangle {
            objectName: "selectAllBox"
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            radius: 5
            readonly property bool all: filesPage.selectedCount > 0 && filesPage.allVisibleSelected()
            opacity: headerHover.hovered || filesPage.selectedCount > 0 ? 1 : 0
            color: all ? theme.accent : theme.surface
            border.width: 1
            border.color: all || filesPage.selectedCount > 0 ? theme.accent : theme.border
            CorIcon {
                anchors.centerIn: parent
                visible: filesPage.selectedCount > 0
                name: parent.all ? "check" : "minus"
                size: 13
                color: parent.all ? "#ffffff" : theme.accent
            }
            MouseArea {
                anchors.fill: parent
                onClicked: filesPage.setAllVisibleSelected(!parent.all)
            }
        }
        CorFilesHeaderCell { Layout.fillWidth: true; Layout.leftMargin: 40; label: "Name"; key: "name" }
        CorFilesHeaderCell {
            visible: filesList.columns.modified
            Layout.preferredWidth: 112
            label: "Modified"
            key: "date"
            alignRight: true
        }
        CorFilesHeaderCell {
            visible: filesList.columns.size
            Layout.preferredWidth: 80
            label: "Size"
            key: "size"
            alignRight: true
        }
        CorFilesHeaderCell {
            visible: filesList.columns.access
            Layout.preferredWidth: filesPage.anyExpiry ? 124 : 80
            label: filesPage.trashMode ? "" : "Access"
            key: ""
            alignRight: true
        }
        HoverHandler { id: headerHover }
    }

    ListView {
        id: listView
        objectName: "filesList"
        anchors.fill: parent
        anchors.topMargin: 40
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        clip: true
        spacing: 1
        visible: !filesPage.gridMode
        model: filesPage.gridMode ? null : filesList.rows
        activeFocusOnTab: true
        onContentYChanged: filesPage.viewScrolled(listView)
        onMovementEnded: filesPage.endPull()
        onContentHeightChanged: settleTimer.restart()
        Timer { id: settleTimer; interval: 80; onTriggered: filesPage.maybeLoadMore() }
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        delegate: CorFileRow {
            id: rowItem
            required property int index
            required property var fileRow
            required property string key
            required property bool selected
            width: ListView.view.width
            row: fileRow
            ticked: selected
            current: filesPage.selectedKey === key
            keyFocus: filesPage.hasKeyFocus(row)
            anyTicked: filesPage.selectedCount > 0
            trashMode: filesPage.trashMode
            columns: filesList.columns
            accessWidth: filesPage.anyExpiry ? 124 : 80
            subtitle: filesPage.subtitleOf(row) + (filesPage.folderSettingsRev < 0 ? "" : "")
            sizeText: filesPage.sizeLabel(row)
            dateText: Kinds.modifiedLabel(row, i18n.locale)
            thumbnail: filesPage.thumbnailSource(row)
            expiryLeft: filesPage.folderSettingsRev >= 0 ? filesPage.itemExpiryLeft(row) : 0
            expiryText: expiryLeft > 0 ? filesPage.expiryText(expiryLeft) : ""
            expiryAmber: expiryLeft > 0 && expiryLeft < 86400
            versionPill: filesPage.versionPill(row)
            onVersionsRequested: filesPage.openVersions(row)
            dragProxy: filesPage.trashMode ? null : filesList.dragProxy
            dropEnabled: filesPage.draggedRows.length > 0 && filesPage.canDropOn(row, filesPage.draggedRows)
            onDragPressed: function (x, y) { filesPage.armDrag(row, rowItem, x, y) }
            onDragMoved: function (active) { filesPage.dragMoved(active) }
            onDragReleased: filesPage.endDrag()
            onRowsDropped: filesPage.dropOnFolder(row)
            onLeftClicked: function (modifiers) { filesPage.pointerClick(row, Qt.LeftButton, modifiers, 0, 0, rowItem) }
            onRightClicked: function (x, y) { filesPage.pointerClick(row, Qt.RightButton, 0, x, y, rowItem) }
            onDoubleClicked: filesPage.openItem(row)
            onTickToggled: filesPage.setSelected(row, !ticked)
            onMenuRequested: function (anchor) {
                filesPage.selectRow(row)
                filesPage.openActionMenu(row, anchor, anchor.width - 220, anchor.height + 6)
            }
        }
        footer: CorFilesFooter { width: listView.width; filesPage: filesList.filesPage }
        Keys.onPressed: function (event) { filesPage.handleViewKey(event) }
    }

    // Placeholders while the first page loads; anchored, so they mirror with the rows.
    Column {
        objectName: "skeleton"
        anchors.fill: listView
        visible: filesPage.skeletonVisible && !filesPage.gridMode
        spacing: 1
        Repeater {
            model: filesPage.skeletonVisible && !filesPage.gridMode ? Math.max(6, Math.min(18, Math.ceil(listView.height / 47))) : 0
            delegate: Item {
                required property int index
                width: listView.width
                height: 46
                opacity: Math.max(0.25, 1 - 0.07 * index)
                CorFilesSkel { objectName: "skeletonIcon"; anchors.left: parent.left; anchors.leftMargin: 38; y: 8; width: 30; height: 30; radius: 8 }
                CorFilesSkel { anchors.left: parent.left; anchors.leftMargin: 78; y: 11; width: 110 + (index * 53) % 150; height: 10; radius: 5 }
                CorFilesSkel { anchors.left: parent.left; anchors.leftMargin: 78; y: 27; width: 50 + (index * 37) % 50; height: 8; radius: 4 }
                CorFilesSkel { visible: filesList.columns.modified; anchors.right: parent.right; anchors.rightMargin: 40 + 80 + 80 + 30
                               y: 18; width: 70; height: 9; radius: 4 }
                CorFilesSkel { visible: filesList.columns.size; anchors.right: parent.right; anchors.rightMargin: 40 + 80 + 10
                               y: 18; width: 44; height: 9; radius: 4 }
                CorFilesSkel { visible: filesList.columns.access; anchors.right: parent.right; anchors.rightMargin: 40
                               y: 13; width: 56; height: 20; radius: 10 }
            }
        }
    }
}
