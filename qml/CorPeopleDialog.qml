import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Share a folder with other accounts by user name.
CorModalDialog {
    id: dialog
    objectName: "peopleDialog"
    iconName: "users"
    titleText: i18n.t("Share with people")
    subtitleText: i18n.t("They sign in to Corvane and find this folder in their files.")

    property var settings: typeof ftpEngine !== "undefined" && ftpEngine ? ftpEngine.folderSettings : null
    property var item: null
    property var users: []
    property int maxPeople: 3
    property bool loading: true
    property bool working: false
    property string errorText: ""

    signal countChanged(var item, int count)

    function folderId() {
        if (!item || item.fld_id === undefined || item.fld_id === null)
            return ""
        return String(item.fld_id)
    }

    function openFor(row) {
        // A Vault is never shared with people, whoever asks.
        if (!row || Number(row.fld_vault) === 1)
            return
        item = row
        users = []
        loading = true
        working = false
        errorText = ""
        nameField.text = ""
        open()
        if (settings)
            settings.people_list(folderId())
    }

    function add() {
        var name = nameField.text.trim()
        if (name.length === 0 || working)
            return
        working = true
        errorText = ""
        settings.people_add(folderId(), name)
    }

    function removeOne(name) {
        if (working)
            return
        working = true
        errorText = ""
        settings.people_remove(folderId(), name)
    }

    function removeAll() {
        if (working)
            return
        working = true
        errorText = ""
        settings.people_remove_all(folderId())
    }

    Connections {
        target: dialog.settings
        ignoreUnknownSignals: true
        function onPeopleResult(fldId, ok, usersJson, maxPeople, message) {
            if (!dialog.item || dialog.folderId() !== fldId)
                return
            dialog.loading = false
            dialog.working = false
            if (!ok) {
                dialog.errorText = i18n.t(message)
                return
            }
            var parsed = []
            try { parsed = JSON.parse(usersJson) } catch (e) { parsed = [] }
            dialog.users = parsed
            dialog.maxPeople = maxPeople
            nameField.text = ""
            dialog.countChanged(dialog.item, parsed.length)
        }
    }

    Rectangle {
        id: listFrame
        objectName: "peopleFrame"
        Layout.fillWidth: true
        Layout.preferredHeight: (dialog.loading || dialog.users.length === 0)
                                ? 64 : Math.min(44 * dialog.users.length + 2, 220)
        radius: 10
        color: "transparent"
        border.width: 1
        border.color: theme.border
        clip: true
        Behavior on Layout.preferredHeight { NumberAnimation { duration: 140; easing.type: Easing.OutCubic } }

        CorSpinner {
            anchors.centerIn: parent
            size: 20
            visible: dialog.loading
            running: dialog.loading
        }
        Text {
            objectName: "peopleEmpty"
            anchors.centerIn: parent
            visible: !dialog.loading && dialog.users.length === 0
            text: i18n.t("Nobody yet")
            color: theme.muted
            font.pixelSize: 13
        }
        ListView {
            id: list
            objectName: "peopleList"
            anchors.fill: parent
            anchors.margins: 1
            visible: !dialog.loading && dialog.users.length > 0
            model: dialog.users
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            delegate: Item {
                width: ListView.view.width
                height: 44
                Rectangle {
                    visible: index > 0
                    x: 14
                    width: parent.width - 28
                    height: 1
                    color: theme.border
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 8
                    spacing: 10
                    Rectangle {
                        Layout.preferredWidth: 26
                        Layout.preferredHeight: 26
                        radius: 13
                        color: theme.accentSoft
                        Text {
                            anchors.centerIn: parent
                            text: String(modelData).length > 0 ? String(modelData).charAt(0).toUpperCase() : ""
                            color: theme.accent
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: String(modelData)
                        color: theme.text
                        font.pixelSize: 13
                        elide: Text.ElideRight
                    }
                    CorButton {
                        objectName: "peopleRemove"
                        variant: "ghost"
                        compact: true
                        iconName: "close"
                        Accessible.name: i18n.t("Remove")
                        enabled: !dialog.working
                        onClicked: dialog.removeOne(String(modelData))
                    }
                }
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        CorTextInput {
            id: nameField
            objectName: "peopleName"
            Layout.fillWidth: true
            implicitHeight: 42
            placeholderText: i18n.t("Username")
            enabled: !dialog.working
            onAccepted: dialog.add()
        }
        CorButton {
            objectName: "peopleAdd"
            text: i18n.t("Add")
            variant: "soft"
            iconName: "user-plus"
            enabled: nameField.text.trim().length > 0 && !dialog.working
            onClicked: dialog.add()
        }
    }

    Text {
        objectName: "peopleError"
        Layout.fillWidth: true
        visible: dialog.errorText.length > 0
        text: dialog.errorText
        color: theme.danger
        wrapMode: Text.Wrap
        font.pixelSize: 12
    }

    Text {
        Layout.fillWidth: true
        text: i18n.tf("You can add up to %1 people.", dialog.maxPeople)
        color: theme.muted
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }

    CorButton {
        objectName: "peopleRemoveAll"
        visible: dialog.users.length > 0
        text: i18n.t("Remove everyone")
        variant: "danger"
        enabled: !dialog.working
        onClicked: dialog.removeAll()
    }

    buttons: [
        Item { Layout.fillWidth: true },
        CorButton {
            text: i18n.t("Done")
            variant: "primary"
            Layout.preferredWidth: 116
            Layout.preferredHeight: 40
            onClicked: dialog.close()
        }
    ]
}
