import QtQuick

// The file page's empty state: the trash, a search without matches, or an empty folder.
Column {
    property Item filesPage: null
    objectName: "emptyState"
    visible: filesPage.emptyVisible
    spacing: 10
    readonly property string kind: filesPage.trashMode ? "trash" : (filesPage.searchText !== "" ? "search" : "folder")
    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 72
        height: 72
        radius: 20
        color: theme.accentSoft
        CorIcon {
            anchors.centerIn: parent
            name: parent.parent.kind === "trash" ? "trash" : (parent.parent.kind === "search" ? "search" : "folder")
            size: 30
            color: theme.accent
        }
    }
    Text {
        objectName: "filesEmptyText"
        anchors.horizontalCenter: parent.horizontalCenter
        text: parent.kind === "trash" ? filesPage.tr("Trash is empty")
            : (parent.kind === "search" ? (filesPage.filesHasMore ? filesPage.tr("No matches in the loaded items")
                                                             : filesPage.tr("No matches"))
                                        : (filesPage.listUnreadable ? filesPage.tr("This folder could not be read.")
                                                               : filesPage.tr("This folder is empty")))
        font.pixelSize: 16
        font.weight: Font.DemiBold
        color: theme.text
    }
    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: parent.kind === "trash" ? filesPage.tr("Removed files and folders show up here.")
            : (parent.kind === "search" ? filesPage.tr("Nothing here matches your search.")
                                        : filesPage.tr("Drag files here or click Upload to add some."))
        font.pixelSize: 13
        color: theme.muted
    }
    CorButton {
        objectName: "loadRestButton"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: parent.kind === "search" && filesPage.filesHasMore
        enabled: !filesPage.filesLoadingMore
        text: filesPage.tr("Load the rest")
        onClicked: filesPage.loadTheRest()
    }
    CorButton {
        anchors.horizontalCenter: parent.horizontalCenter
        visible: parent.kind === "folder"
        variant: "primary"
        iconName: "upload"
        text: filesPage.tr("Upload")
        onClicked: filesPage.openUploadPicker()
    }
}
