import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "CorFileKinds.js" as Kinds
import "CorText.js" as CorText

// The file page's header: title and count, breadcrumb, search, view switch and the
// Trash, Paste, New and Upload commands.
RowLayout {
    id: toolbar
    objectName: "filesToolbar"
    // The file page whose state and commands the bar shows.
    property Item filesPage: null
    readonly property alias searchField: searchField
    // Narrow headers show "Paste here" and "New" as icons only.
    readonly property bool pasteShown: !filesPage.trashMode && filesPage.clipboardRows.length > 0
    // Read from the page (less its 20 px margins), not from the bar's own width: the bar's layout
    // would miss a change of its buttons' widths made while it lays them out.
    readonly property real headerWidth: filesPage.width - 40
    readonly property bool narrow: headerWidth < (pasteShown ? 800 : 700)
    spacing: 8
    ColumnLayout {
        spacing: 2
        RowLayout {
            spacing: 10
            Text {
                objectName: "filesTitle"
                Layout.maximumWidth: 260
                text: filesPage.trashMode ? filesPage.tr("Trash") : filesPage.tr("My Files")
                font.family: theme.fontDisplay
                font.pixelSize: 19
                font.weight: Font.DemiBold
                color: theme.text
                elide: Text.ElideRight
            }
            Text {
                objectName: "filesCount"
                text: filesPage.countLine()
                font.pixelSize: 12
                color: filesPage.myFilesUploadActive ? theme.accent : theme.muted
            }
        }
        Text {
            visible: filesPage.trashMode
            text: filesPage.tr("Removed files and folders show up here.")
            font.pixelSize: 12
            color: theme.muted
        }
        RowLayout {
            visible: !filesPage.trashMode
            spacing: 2
            Repeater {
                model: filesPage.crumbModel()
                delegate: RowLayout {
                    required property var modelData
                    required property int index
                    spacing: 2
                    CorIcon {
                        visible: index > 0
                        name: "chevron-right"
                        size: 12
                        color: theme.muted
                    }
                    CorButton {
                        id: crumbButton
                        objectName: modelData.kind === "more" ? "crumbMore" : ""
                        variant: "ghost"
                        compact: true
                        iconName: modelData.kind === "home" ? "home" : ""
                        text: modelData.kind === "home" ? "" : modelData.name
                        Layout.maximumWidth: 190
                        enabled: !modelData.last
                        onClicked: modelData.kind === "more" ? hiddenCrumbs.open() : filesPage.navigate(modelData.path)
                        // The folders that "…" stands for.
                        CorMenu {
                            id: hiddenCrumbs
                            objectName: modelData.kind === "more" ? "hiddenCrumbs" : ""
                            y: crumbButton.height + 4
                            Instantiator {
                                model: modelData.kind === "more" ? modelData.hidden : []
                                delegate: MenuItem {
                                    required property var modelData
                                    text: modelData.name
                                    onTriggered: filesPage.navigate(modelData.path)
                                }
                                onObjectAdded: function (index, object) { hiddenCrumbs.insertItem(index, object) }
                                onObjectRemoved: function (index, object) { hiddenCrumbs.removeItem(object) }
                            }
                        }
                    }
                }
            }
        }
    }
    Item { Layout.fillWidth: true }
    CorTextInput {
        id: searchField
        objectName: "searchField"
        Layout.preferredWidth: filesPage.width < 900 ? 168 : (filesPage.width < 1180 ? 208 : 248)
        Layout.minimumWidth: 120
        placeholderText: filesPage.tr("Search")
        // The magnifier sits at the start and the clear button at the end, in either direction.
        readonly property int startPad: 32
        readonly property int endPad: text !== "" ? 30 : 12
        leftPadding: filesPage.LayoutMirroring.enabled ? endPad : startPad
        rightPadding: filesPage.LayoutMirroring.enabled ? startPad : endPad
        onTextChanged: filesPage.searchText = text
        Keys.onEscapePressed: { text = ""; filesPage.listView.forceActiveFocus() }
        CorIcon {
            anchors.left: parent.left
            anchors.leftMargin: 11
            anchors.verticalCenter: parent.verticalCenter
            name: "search"
            size: 14
            color: theme.muted
        }
        CorIcon {
            objectName: "searchClear"
            visible: searchField.text !== ""
            anchors.right: parent.right
            anchors.rightMargin: 9
            anchors.verticalCenter: parent.verticalCenter
            name: "close"
            size: 13
            color: theme.muted
            MouseArea {
                anchors.fill: parent
                anchors.margins: -5
                cursorShape: Qt.ArrowCursor
                onClicked: { searchField.text = ""; searchField.forceActiveFocus() }
            }
        }
    }
    Rectangle {
        objectName: "viewSwitch"
        visible: !filesPage.trashMode
        Layout.preferredWidth: 76
        Layout.preferredHeight: 36
        radius: theme.radius
        color: theme.surface
        border.width: 1
        border.color: theme.border
        Row {
            anchors.fill: parent
            anchors.margins: 3
            Repeater {
                model: [["list", false], ["grid", true]]
                delegate: Rectangle {
                    required property var modelData
                    objectName: "viewSwitch_" + modelData[0]
                    width: 35
                    height: 30
                    radius: theme.radius - 3
                    color: filesPage.gridMode === modelData[1] ? theme.accentSoft : "transparent"
                    activeFocusOnTab: true
                    Keys.onReturnPressed: filesPage.setGridMode(modelData[1])
                    Keys.onSpacePressed: filesPage.setGridMode(modelData[1])
                    CorIcon {
                        anchors.centerIn: parent
                        name: modelData[0]
                        size: 16
                        color: filesPage.gridMode === modelData[1] ? theme.accent : theme.muted
                    }
                    MouseArea { anchors.fill: parent; onClicked: filesPage.setGridMode(parent.modelData[1]) }
                }
            }
        }
    }
    CorButton {
        objectName: "trashButton"
        iconName: filesPage.trashMode ? "folder" : "trash"
        text: filesPage.trashMode ? filesPage.tr("Back to files") : ""
        ToolTip.visible: !filesPage.trashMode && hovered
        ToolTip.text: filesPage.tr("Trash")
        onClicked: filesPage.trashMode ? filesPage.leaveTrash() : filesPage.openTrash()
    }
    Rectangle {
        objectName: "trashDivider"
        visible: !filesPage.trashMode
        Layout.preferredWidth: 1
        Layout.preferredHeight: 22
        color: theme.border
    }
    CorButton {
        objectName: "pasteHereButton"
        visible: toolbar.pasteShown
        iconName: toolbar.narrow ? "clipboard" : ""
        text: toolbar.narrow ? "" : filesPage.tr("Paste here")
        ToolTip.visible: toolbar.narrow && hovered
        ToolTip.text: filesPage.tr("Paste here")
        Accessible.name: filesPage.tr("Paste here")
        onClicked: filesPage.pasteHere()
    }
    CorButton {
        id: newButton
        objectName: "newButton"
        visible: !filesPage.trashMode
        iconName: "plus"
        text: toolbar.narrow ? "" : filesPage.tr("New")
        ToolTip.visible: toolbar.narrow && hovered
        ToolTip.text: filesPage.tr("New")
        Accessible.name: filesPage.tr("New")
        onClicked: newMenu.open()
        CorMenu {
            id: newMenu
            objectName: "newMenu"
            y: newButton.height + 4
            // Under the button, held inside the window on either side.
            x: newButton.LayoutMirroring.enabled ? 0 : newButton.width - width
            width: 232
            MenuItem { objectName: "newFolderEntry"; text: filesPage.tr("Folder"); onTriggered: filesPage.openNewFolder() }
            MenuItem { objectName: "newVaultEntry"; visible: !filesPage.inVault; height: visible ? implicitHeight : 0
                       text: filesPage.tr("New Vault"); onTriggered: filesPage.openNewVault() }
            MenuSeparator { visible: !filesPage.inVault }
            // A menu reads "&" as a shortcut mark: doubled, it is drawn.
            MenuItem { objectName: "newCreateHeading"; enabled: false; visible: !filesPage.inVault
                       height: visible ? 30 : 0
                       palette.windowText: theme.muted; font.pixelSize: 11; font.weight: Font.DemiBold
                       text: String(filesPage.tr("CREATE & EDIT")).replace(/&/g, "&&") }
            MenuItem { visible: !filesPage.inVault; height: visible ? implicitHeight : 0
                       text: filesPage.tr("Document (.docx)"); onTriggered: filesPage.createFile("docx") }
            MenuItem { visible: !filesPage.inVault; height: visible ? implicitHeight : 0
                       text: filesPage.tr("Spreadsheet (.xlsx)"); onTriggered: filesPage.createFile("xlsx") }
            MenuItem { visible: !filesPage.inVault; height: visible ? implicitHeight : 0
                       text: filesPage.tr("Presentation (.pptx)"); onTriggered: filesPage.createFile("pptx") }
            MenuItem { visible: !filesPage.inVault; height: visible ? implicitHeight : 0
                       text: filesPage.tr("Text file (.txt)"); onTriggered: filesPage.createFile("txt") }
            MenuItem { visible: !filesPage.inVault; height: visible ? implicitHeight : 0
                       text: filesPage.tr("Markdown (.md)"); onTriggered: filesPage.createFile("md") }
        }
    }
    CorButton {
        id: uploadButton
        objectName: "uploadButton"
        visible: !filesPage.trashMode
        variant: "primary"
        iconName: "upload"
        text: filesPage.tr("Upload")
        onClicked: uploadMenu.open()
        CorMenu {
            id: uploadMenu
            objectName: "uploadMenu"
            y: uploadButton.height + 4
            x: uploadButton.LayoutMirroring.enabled ? 0 : uploadButton.width - width
            width: 190
            MenuItem { text: filesPage.tr("Upload files"); onTriggered: filesPage.openUploadPicker() }
            MenuItem { text: filesPage.tr("Upload folder"); onTriggered: filesPage.openUploadFolderPicker() }
        }
    }
}
