import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "CorFileKinds.js" as Kinds
import "CorText.js" as CorText

// The bar for ticked rows: count, the commands for all of them, and Close.
Rectangle {
    id: bulkBar
    property Item filesPage: null
    objectName: "bulkBar"
    visible: filesPage.selectedCount > 0
    width: Math.min(filesPage.width - 48, bulkRow.implicitWidth + 24)
    height: 52
    radius: 14
    color: theme.surface
    border.width: 1
    border.color: theme.border
    readonly property bool narrow: filesPage.width < 860
    RowLayout {
        id: bulkRow
        anchors.centerIn: parent
        spacing: 6
        Rectangle {
            Layout.preferredHeight: 28
            Layout.preferredWidth: countText.implicitWidth + 20
            radius: 14
            color: theme.accentSoft
            Text {
                id: countText
                objectName: "bulkCount"
                anchors.centerIn: parent
                text: filesPage.fill(filesPage.tr("%1 selected"), filesPage.selectedCount)
                color: theme.accent
                font.pixelSize: 12
                font.weight: Font.DemiBold
            }
        }
        CorButton { objectName: "bulkRestore"; visible: filesPage.trashMode; iconName: "restore"
                    text: bulkBar.narrow ? "" : filesPage.tr("Restore"); onClicked: filesPage.bulkRestore() }
        CorButton { objectName: "bulkPurge"; visible: filesPage.trashMode; variant: "danger"; iconName: "trash"
                    text: bulkBar.narrow ? "" : filesPage.tr("Delete for good"); onClicked: filesPage.bulkDelete() }
        CorButton { objectName: "bulkDownload"; visible: !filesPage.trashMode; variant: "ghost"; iconName: "download"
                    text: bulkBar.narrow ? "" : filesPage.tr("Download"); onClicked: filesPage.bulkDownload() }
        CorButton { objectName: "bulkShare"; visible: !filesPage.trashMode; variant: "ghost"; iconName: "share"
                    text: bulkBar.narrow ? "" : filesPage.tr("Share"); onClicked: filesPage.bulkSharing(true) }
        CorButton { objectName: "bulkMove"; visible: !filesPage.trashMode; variant: "ghost"; iconName: "move"
                    text: bulkBar.narrow ? "" : filesPage.tr("Move"); onClicked: filesPage.beginBulkPaste("Move") }
        CorButton { objectName: "bulkCopy"; visible: !filesPage.trashMode; variant: "ghost"; iconName: "copy"
                    text: bulkBar.narrow ? "" : filesPage.tr("Copy"); onClicked: filesPage.beginBulkPaste("Copy") }
        CorButton { objectName: "bulkDelete"; visible: !filesPage.trashMode; variant: "danger"; iconName: "trash"
                    text: bulkBar.narrow ? "" : filesPage.tr("Delete"); onClicked: filesPage.bulkDelete() }
        CorButton {
            id: bulkMore
            visible: !filesPage.trashMode
            variant: "ghost"
            iconName: "more"
            onClicked: bulkMenu.open()
            CorMenu {
                id: bulkMenu
                width: 190
                y: -implicitHeight - 6
                MenuItem { text: filesPage.tr("Stop sharing"); onTriggered: filesPage.bulkSharing(false) }
                MenuItem { text: filesPage.tr("Select all"); onTriggered: filesPage.setAllVisibleSelected(true) }
            }
        }
        CorButton { objectName: "bulkClose"; variant: "ghost"; iconName: "close"; onClicked: filesPage.clearSelection() }
    }
}
