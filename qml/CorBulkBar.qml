import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "CorFileKinds.js" as Kinds
import "CorText.js" as CorText

// The bar for ticked rows: count, the commands for all of them, and Close; and, while a job of
// many rows runs, how far it is with its Cancel.
Rectangle {
    id: bulkBar
    property Item filesPage: null
    objectName: "bulkBar"
    readonly property bool ticked: filesPage.selectedCount > 0
    visible: ticked || filesPage.jobId > 0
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
        Text {
            objectName: "bulkJobText"
            visible: filesPage.jobId > 0
            text: filesPage.jobLine
            color: theme.text
            font.pixelSize: 12
            Layout.leftMargin: 6
        }
        CorButton { objectName: "bulkJobCancel"; visible: filesPage.jobId > 0; variant: "ghost"
                    text: filesPage.tr("Cancel"); onClicked: filesPage.cancelJob() }
        Rectangle {
            visible: bulkBar.ticked
            Layout.preferredHeight: 28
            Layout.preferredWidth: countText.implicitWidth + 20
            radius: 14
            color: theme.accentSoft
            Text {
                id: countText
                objectName: "bulkCount"
                anchors.centerIn: parent
                text: filesPage.partOfFolderSelected
                      ? filesPage.i18nTf("%1 of %2 selected", filesPage.selectedCount, filesPage.filesTotal)
                      : filesPage.fill(filesPage.tr("%1 selected"), filesPage.selectedCount)
                color: theme.accent
                font.pixelSize: 12
                font.weight: Font.DemiBold
            }
        }
        // Only the rows listed so far are ticked: the whole folder is one click away.
        CorButton { objectName: "bulkSelectWhole"; visible: filesPage.partOfFolderSelected; variant: "ghost"
                    enabled: !filesPage.folderView.selectingAll
                    text: filesPage.fill(filesPage.tr("Select all %1"), filesPage.filesTotal)
                    onClicked: filesPage.selectWholeFolder() }
        CorButton { objectName: "bulkRestore"; visible: bulkBar.ticked && filesPage.trashMode; iconName: "restore"
                    text: bulkBar.narrow ? "" : filesPage.tr("Restore"); onClicked: filesPage.bulkRestore() }
        CorButton { objectName: "bulkPurge"; visible: bulkBar.ticked && filesPage.trashMode; variant: "danger"; iconName: "trash"
                    text: bulkBar.narrow ? "" : filesPage.tr("Delete for good"); onClicked: filesPage.bulkDelete() }
        CorButton { objectName: "bulkDownload"; visible: bulkBar.ticked && !filesPage.trashMode; variant: "ghost"; iconName: "download"
                    text: bulkBar.narrow ? "" : filesPage.tr("Download"); onClicked: filesPage.bulkDownload() }
        CorButton { objectName: "bulkShare"; visible: bulkBar.ticked && !filesPage.trashMode; variant: "ghost"; iconName: "share"
                    text: bulkBar.narrow ? "" : filesPage.tr("Share"); onClicked: filesPage.bulkSharing(true) }
        CorButton { objectName: "bulkMove"; visible: bulkBar.ticked && !filesPage.trashMode; variant: "ghost"; iconName: "move"
                    text: bulkBar.narrow ? "" : filesPage.tr("Move"); onClicked: filesPage.beginBulkPaste("Move") }
        CorButton { objectName: "bulkCopy"; visible: bulkBar.ticked && !filesPage.trashMode; variant: "ghost"; iconName: "copy"
                    text: bulkBar.narrow ? "" : filesPage.tr("Copy"); onClicked: filesPage.beginBulkPaste("Copy") }
        CorButton { objectName: "bulkDelete"; visible: bulkBar.ticked && !filesPage.trashMode; variant: "danger"; iconName: "trash"
                    text: bulkBar.narrow ? "" : filesPage.tr("Delete"); onClicked: filesPage.bulkDelete() }
        CorButton {
            id: bulkMore
            visible: bulkBar.ticked && !filesPage.trashMode
            variant: "ghost"
            iconName: "more"
            onClicked: bulkMenu.open()
            CorMenu {
                id: bulkMenu
                width: 190
                y: -implicitHeight - 6
                MenuItem { text: filesPage.tr("Stop sharing"); onTriggered: filesPage.bulkSharing(false) }
                MenuItem { text: filesPage.tr("Select all"); onTriggered: filesPage.selectWholeFolder() }
            }
        }
        CorButton { objectName: "bulkClose"; visible: bulkBar.ticked; variant: "ghost"; iconName: "close"; onClicked: filesPage.clearSelection() }
    }
}
