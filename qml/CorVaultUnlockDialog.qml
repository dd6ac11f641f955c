import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Asks for the master key, typed or from a key file, and hands it to the Vault
// controller. The check runs on a worker; the dialog stays open meanwhile.
CorModalDialog {
    id: dialog
    objectName: "vaultUnlockDialog"
    iconName: "lock"
    titleText: i18n.t("Unlock your Vault")
    subtitleText: i18n.t("Enter your master key to see thumbnails and open files.")

    readonly property var vault: ftpEngine.vault
    readonly property bool busy: vault ? vault.unlocking : false
    property bool showKey: false
    property string errorText: ""
    property bool blocked: false
    property bool loadFailed: false
    property bool unlockedNow: false
    // Closed while the check ran: an unlock that finishes anyway is undone.
    property bool cancelledWhileBusy: false
    property var afterUnlock: null
    property real shake: 0
    readonly property bool keyError: errorText.length > 0 && !blocked && !loadFailed

    function openFor(callback) {
        afterUnlock = callback || null
        unlockedNow = false
        cancelledWhileBusy = false
        showKey = false
        blocked = false
        loadFailed = false
        errorText = ""
        keyField.clear()
        open()
        if (!busy)
            vault.refresh_keys()
    }
    function submit() {
        if (busy || blocked)
            return
        if (keyField.text.trim().length === 0) {
            wrongKey("")
            return
        }
        errorText = ""
        // The key leaves QML with the call: the field keeps no copy while the check runs.
        vault.unlock(keyField.text)
        keyField.clear()
    }
    function wrongKey(text) {
        errorText = text.length > 0 ? text : i18n.t("That key doesn't open your Vault.")
        shakeAnimation.restart()
        keyField.forceActiveFocus()
    }

    onOpened: keyField.forceActiveFocus()
    onClosed: {
        keyField.clear()
        if (!unlockedNow && busy) {
            cancelledWhileBusy = true
            vault.cancel_unlock()
        }
    }

    Connections {
        target: dialog.vault
        function onKeysLoaded(ok, problem, title, message) {
            if (!dialog.visible)
                return
            dialog.blocked = !ok && (problem === "not_set_up" || problem === "update_app")
            dialog.loadFailed = !ok && !dialog.blocked
            if (!ok)
                dialog.errorText = i18n.t(message)
        }
        function onUnlockFinished(ok, problem, title, message, hint) {
            if (ok && dialog.cancelledWhileBusy && !dialog.visible)
                dialog.vault.lock()
            dialog.cancelledWhileBusy = false
            if (problem === "cancelled" || !dialog.visible)
                return
            keyField.clear()
            if (ok) {
                var after = dialog.afterUnlock
                dialog.afterUnlock = null
                dialog.unlockedNow = true
                dialog.close()
                if (after)
                    after()
                return
            }
            if (problem === "wrong_key" || problem === "bad_key_file") {
                var text = i18n.t(message)
                if (hint === "old_key_on_v2")
                    text = i18n.t("Your key was changed by the encryption upgrade. Use the 24-character key you saved when you upgraded.")
                else if (hint === "new_key_on_v1")
                    text = i18n.t("Your Vault uses the 16-character key.")
                dialog.wrongKey(text)
                return
            }
            dialog.errorText = i18n.t(message)
            dialog.blocked = problem === "not_set_up" || problem === "update_app"
        }
    }

    SequentialAnimation {
        id: shakeAnimation
        NumberAnimation { target: dialog; property: "shake"; to: -10; duration: 50 }
        NumberAnimation { target: dialog; property: "shake"; to: 10; duration: 90 }
        NumberAnimation { target: dialog; property: "shake"; to: -7; duration: 90 }
        NumberAnimation { target: dialog; property: "shake"; to: 5; duration: 90 }
        NumberAnimation { target: dialog; property: "shake"; to: 0; duration: 60 }
    }

    Item {
        id: fieldHolder
        objectName: "fieldHolder"
        Layout.fillWidth: true
        Layout.preferredHeight: 46
        transform: Translate { x: dialog.shake }

        Rectangle {
            anchors.fill: box
            anchors.margins: -3
            radius: 13
            color: "transparent"
            border.width: 3
            border.color: dialog.keyError ? theme.dangerSoft : theme.accentSoft
            visible: keyField.activeFocus || dialog.keyError
        }
        Rectangle {
            id: box
            anchors.fill: parent
            radius: 10
            color: theme.bg
            border.width: 1
            border.color: dialog.keyError ? theme.danger : (keyField.activeFocus ? theme.accent : theme.border)
            opacity: keyField.enabled ? 1 : 0.6
            Behavior on opacity { NumberAnimation { duration: 120 } }

            TextField {
                id: keyField
                objectName: "vaultKeyField"
                anchors.left: parent.left
                anchors.leftMargin: 14
                anchors.right: showKeyButton.left
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                enabled: !dialog.busy && !dialog.blocked
                echoMode: dialog.showKey ? TextInput.Normal : TextInput.Password
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhSensitiveData | Qt.ImhNoAutoUppercase
                font.family: theme.fontMono
                font.pixelSize: 14
                color: theme.text
                placeholderTextColor: theme.muted
                background: null
                placeholderText: dialog.vault && dialog.vault.keyVersion === 2 ? i18n.t("Your 24-character master key")
                               : dialog.vault && dialog.vault.keyVersion === 1 ? i18n.t("Your 16-character master key")
                               : i18n.t("Your master key")
                onAccepted: dialog.submit()
                onTextEdited: if (dialog.keyError) dialog.errorText = ""
            }
            ToolButton {
                id: showKeyButton
                objectName: "vaultShowKey"
                anchors.right: parent.right
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                width: 34
                height: 34
                enabled: !dialog.busy && !dialog.blocked
                hoverEnabled: true
                onClicked: dialog.showKey = !dialog.showKey
                ToolTip.visible: hovered
                ToolTip.delay: 450
                ToolTip.text: dialog.showKey ? i18n.t("Hide key") : i18n.t("Show key")
                background: Rectangle {
                    radius: 9
                    color: showKeyButton.hovered ? theme.surfaceAlt : "transparent"
                }
                contentItem: CorIcon {
                    name: dialog.showKey ? "eye-off" : "eye"
                    size: 17
                    color: showKeyButton.hovered ? theme.text : theme.muted
                }
            }
        }
    }

    Text {
        objectName: "vaultBusyLine"
        Layout.fillWidth: true
        visible: dialog.busy
        text: i18n.t("Checking your key. This can take a few seconds.")
        color: theme.muted
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }

    RowLayout {
        Layout.fillWidth: true
        visible: !dialog.busy && dialog.errorText.length > 0
        spacing: 10
        Text {
            objectName: "vaultErrorLine"
            Layout.fillWidth: true
            text: dialog.errorText
            font.pixelSize: 13
            wrapMode: Text.Wrap
            color: dialog.blocked || dialog.loadFailed ? theme.warning : theme.danger
        }
        CorButton {
            objectName: "vaultRetry"
            visible: dialog.loadFailed
            compact: true
            text: i18n.t("Retry")
            onClicked: {
                dialog.errorText = ""
                dialog.loadFailed = false
                dialog.vault.refresh_keys()
            }
        }
    }

    Rectangle {
        id: keyFileLink
        objectName: "vaultKeyFileLink"
        Layout.preferredWidth: keyFileRow.implicitWidth + 16
        Layout.preferredHeight: 30
        radius: 8
        color: keyFileMouse.containsMouse || activeFocus ? theme.accentSoft : "transparent"
        opacity: dialog.busy || dialog.blocked ? 0.45 : 1
        enabled: !dialog.busy && !dialog.blocked
        activeFocusOnTab: true
        Keys.onReturnPressed: keyFileDialog.open()
        Keys.onSpacePressed: keyFileDialog.open()
        RowLayout {
            id: keyFileRow
            anchors.centerIn: parent
            spacing: 6
            CorIcon { name: "key"; size: 15; color: theme.accent }
            Text {
                text: i18n.t("Use the key file instead")
                font.pixelSize: 13
                font.weight: Font.Medium
                color: theme.accent
            }
        }
        MouseArea {
            id: keyFileMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: keyFileDialog.open()
        }
    }

    Text {
        Layout.fillWidth: true
        text: i18n.t("Your master key stays on this computer. Corvane never sees it and can't reset it.")
        color: theme.muted
        font.pixelSize: 12
        lineHeight: 1.25
        wrapMode: Text.Wrap
    }

    CorFilePicker {
        id: keyFileDialog
        objectName: "keyFilePicker"
        title: i18n.t("Use the key file instead")
        onAccepted: {
            dialog.errorText = ""
            dialog.vault.unlock_key_file(selectedFile)
        }
    }

    buttons: [
        Item { Layout.fillWidth: true },
        CorButton {
            objectName: "vaultCancelButton"
            text: i18n.t("Cancel")
            Layout.preferredWidth: 104
            Layout.preferredHeight: 40
            onClicked: dialog.close()
        },
        Button {
            id: unlockButton
            objectName: "vaultUnlockSubmit"
            Layout.preferredWidth: 140
            Layout.preferredHeight: 40
            enabled: !dialog.busy && !dialog.blocked
            hoverEnabled: true
            opacity: dialog.busy ? 0.85 : (dialog.blocked ? 0.4 : 1)
            onClicked: dialog.submit()
            background: Rectangle {
                radius: 10
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop {
                        position: 0
                        color: unlockButton.hovered && unlockButton.enabled ? Qt.lighter(theme.accent, 1.08) : theme.accent
                    }
                    GradientStop {
                        position: 1
                        color: unlockButton.hovered && unlockButton.enabled ? Qt.lighter(theme.accent2, 1.08) : theme.accent2
                    }
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 10
                    color: "#1f000000"
                    visible: unlockButton.pressed
                }
            }
            contentItem: Item {
                RowLayout {
                    anchors.centerIn: parent
                    spacing: 7
                    CorSpinner { visible: dialog.busy; size: 15; color: "#ffffff" }
                    CorIcon { visible: !dialog.busy; name: "unlock"; size: 15; color: "#ffffff" }
                    Text {
                        text: dialog.busy ? i18n.t("Unlocking…") : i18n.t("Unlock")
                        color: "#ffffff"
                        font.bold: true
                        font.pixelSize: 13
                    }
                }
            }
        }
    ]
}
