import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtCore
import Qt.labs.folderlistmodel
import "CorText.js" as CorText

// The window's own picker of local files or of a folder. Qt's built-in one draws its path bar
// white whatever the theme and takes one file at a time; this one follows the theme and the
// language's direction, and takes several files where `multiple` is set.
Popup {
    id: picker
    property string title: ""
    property bool selectFolder: false
    property bool multiple: false
    property url currentFolder: StandardPaths.writableLocation(StandardPaths.HomeLocation)
    property var selectedFiles: []
    property url selectedFile: ""
    property url selectedFolder: ""
    signal accepted()
    signal rejected()

    function accept() {
        if (selectFolder && String(selectedFolder) === "")
            selectedFolder = currentFolder
        if (!selectFolder && selectedFiles.length === 0)
            return
        accepted()
        close()
    }
    function reject() {
        rejected()
        close()
    }
    function localPath(u) {
        var s = String(u)
        return s.indexOf("file://") === 0 ? decodeURIComponent(s.slice(7)) : s
    }
    function goTo(folder) {
        currentFolder = folder
    }
    function goUp() {
        var parentUrl = folderModel.parentFolder
        if (String(parentUrl) !== "")
            goTo(parentUrl)
    }
    function isSelected(u) {
        var s = String(u)
        for (var i = 0; i < selectedFiles.length; ++i)
            if (String(selectedFiles[i]) === s)
                return true
        return false
    }
    // A click picks a file; with `multiple` it adds or takes back that file.
    function toggle(u) {
        if (!multiple) {
            selectedFiles = [u]
            return
        }
        var s = String(u)
        var next = []
        var had = false
        for (var i = 0; i < selectedFiles.length; ++i) {
            if (String(selectedFiles[i]) === s)
                had = true
            else
                next.push(selectedFiles[i])
        }
        if (!had)
            next.push(u)
        selectedFiles = next
    }

    onSelectedFileChanged: {
        if (String(selectedFile) !== "" && !(selectedFiles.length === 1 && String(selectedFiles[0]) === String(selectedFile)))
            selectedFiles = [selectedFile]
    }
    onSelectedFilesChanged: {
        var first = selectedFiles.length > 0 ? selectedFiles[0] : ""
        if (String(first) !== String(selectedFile))
            selectedFile = first
    }
    onCurrentFolderChanged: {
        selectedFiles = []
        if (selectFolder)
            selectedFolder = currentFolder
    }
    onAboutToShow: {
        selectedFiles = []
        selectedFolder = selectFolder ? currentFolder : ""
        list.currentIndex = -1
    }

    parent: Overlay.overlay
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    width: parent ? Math.min(720, parent.width - 80) : 720
    height: parent ? Math.min(540, parent.height - 80) : 540
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape

    Overlay.modal: Rectangle { color: theme.dark ? "#99000000" : "#66000000" }

    background: Rectangle {
        radius: theme.radiusLarge
        color: theme.surface
        border.width: 1
        border.color: theme.border
    }

    contentItem: ColumnLayout {
        spacing: 0

        Text {
            Layout.fillWidth: true
            Layout.margins: 18
            Layout.bottomMargin: 10
            text: picker.title
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: theme.text
            elide: Text.ElideRight
        }

        // The path bar: up one folder, and the folder's path, which can be typed.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.bottomMargin: 10
            spacing: 8
            CorButton {
                objectName: "pickerUp"
                variant: "secondary"
                iconName: "arrow-up"
                enabled: String(folderModel.parentFolder) !== ""
                Accessible.name: i18n.t("Back")
                onClicked: picker.goUp()
            }
            TextField {
                id: pathField
                objectName: "pickerPath"
                Layout.fillWidth: true
                implicitHeight: 34
                text: picker.localPath(picker.currentFolder)
                color: theme.text
                selectionColor: theme.accent
                selectedTextColor: "#ffffff"
                font.pixelSize: 13
                font.family: theme.fontMono
                leftPadding: 10
                rightPadding: 10
                background: Rectangle {
                    objectName: "pickerPathBack"
                    radius: theme.radius
                    color: theme.bg
                    border.width: 1
                    border.color: pathField.activeFocus ? theme.accent : theme.border
                }
                onAccepted: {
                    var t = text.trim()
                    if (t.length > 0)
                        picker.goTo(t.indexOf("file://") === 0 ? t : "file://" + t)
                }
            }
        }

        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: theme.border }

        ListView {
            id: list
            objectName: "pickerList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            currentIndex: -1
            ScrollBar.vertical: ScrollBar {}
            model: FolderListModel {
                id: folderModel
                folder: picker.currentFolder
                showDirsFirst: true
                showDotAndDotDot: false
                showHidden: false
                // Files show in a folder picker too, greyed, so a person sees what a folder holds.
                showFiles: true
                sortCaseSensitive: false
            }
            delegate: Rectangle {
                id: entry
                required property int index
                required property string fileName
                required property url fileUrl
                required property bool fileIsDir
                required property var fileSize
                readonly property bool choosable: fileIsDir || !picker.selectFolder
                readonly property bool chosen: fileIsDir ? picker.selectFolder && String(picker.selectedFolder) === String(fileUrl)
                                                         : picker.isSelected(fileUrl)
                width: ListView.view.width
                height: 34
                opacity: choosable ? 1 : 0.45
                color: chosen ? theme.accentSoft : entryHover.hovered && choosable ? theme.surfaceAlt : "transparent"
                HoverHandler { id: entryHover }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 18
                    anchors.rightMargin: 18
                    spacing: 10
                    CorIcon {
                        name: entry.fileIsDir ? "folder" : "file"
                        size: 16
                        color: entry.fileIsDir ? theme.accent : theme.muted
                    }
                    Text {
                        Layout.fillWidth: true
                        // Set, not natural, so a Latin name stays beside its icon right to left.
                        horizontalAlignment: Text.AlignLeft
                        text: CorText.shownName(entry.fileName)
                        font.pixelSize: 13
                        color: theme.text
                        elide: Text.ElideMiddle
                    }
                    Text {
                        visible: !entry.fileIsDir
                        text: formatBytes(entry.fileSize)
                        font.pixelSize: 11
                        color: theme.muted
                    }
                    CorIcon {
                        visible: entry.chosen && !entry.fileIsDir
                        name: "check"
                        size: 14
                        color: theme.accent
                    }
                }
                TapHandler {
                    enabled: entry.choosable
                    onTapped: {
                        list.currentIndex = entry.index
                        if (entry.fileIsDir) {
                            if (picker.selectFolder)
                                picker.selectedFolder = entry.fileUrl
                        } else {
                            picker.toggle(entry.fileUrl)
                        }
                    }
                    onDoubleTapped: {
                        if (entry.fileIsDir)
                            picker.goTo(entry.fileUrl)
                        else if (!picker.multiple)
                            picker.accept()
                    }
                }
            }
            Text {
                anchors.centerIn: parent
                visible: list.count === 0 && folderModel.status === FolderListModel.Ready
                text: i18n.t("This folder is empty")
                font.pixelSize: 13
                color: theme.muted
            }
        }

        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: theme.border }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 14
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            spacing: 10
            Text {
                objectName: "pickerCount"
                Layout.fillWidth: true
                visible: !picker.selectFolder
                text: picker.selectedFiles.length > 0 ? i18n.tf("%1 selected", picker.selectedFiles.length) : ""
                font.pixelSize: 12
                color: theme.muted
                elide: Text.ElideRight
            }
            Item { Layout.fillWidth: picker.selectFolder }
            CorButton {
                objectName: "pickerCancel"
                text: i18n.t("Cancel")
                onClicked: picker.reject()
            }
            CorButton {
                objectName: "pickerOpen"
                variant: "primary"
                text: picker.selectFolder ? i18n.t("Choose") : i18n.t("Open")
                enabled: picker.selectFolder || picker.selectedFiles.length > 0
                onClicked: picker.accept()
            }
        }
    }
}
