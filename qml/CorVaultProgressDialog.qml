import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The card of a Vault task that takes a moment: it waits 250 ms before it
// shows, so a task that ends at once never flashes, and Cancel stops the task.
CorModalDialog {
    id: dialog
    objectName: "vaultProgressDialog"

    readonly property var vault: ftpEngine.vault
    property string token: ""
    property string jobTitle: ""
    property string what: "decrypt"
    property real fraction: 0
    readonly property real shown: Math.max(0, Math.min(1, fraction))

    iconName: what === "keys" ? "key" : "unlock"
    titleText: jobTitle
    subtitleText: what === "keys" ? i18n.t("Collecting the keys…") : i18n.t("Decrypting…")
    cardWidth: 420
    closePolicy: Popup.NoAutoClose

    Timer {
        id: delay
        interval: 250
        repeat: false
        onTriggered: if (dialog.token !== "") dialog.open()
    }
    Connections {
        target: dialog.vault
        ignoreUnknownSignals: true
        function onTaskStarted(token, title, what) {
            dialog.token = String(token)
            dialog.jobTitle = String(title)
            dialog.what = String(what)
            dialog.fraction = 0
            delay.restart()
        }
        function onTaskProgress(token, fraction) {
            if (String(token) === dialog.token) dialog.fraction = Number(fraction)
        }
        function onTaskDone(token, ok) {
            if (String(token) !== dialog.token) return
            delay.stop()
            dialog.token = ""
            dialog.close()
        }
    }
    function cancelTask() {
        dialog.vault.cancel_task(dialog.token)
        delay.stop()
        dialog.close()
    }

    Rectangle {
        id: track
        Layout.fillWidth: true
        Layout.preferredHeight: 8
        radius: 4
        color: theme.surfaceAlt
        border.width: 1
        border.color: theme.border
        Rectangle {
            objectName: "vaultProgressFill"
            height: parent.height
            width: Math.max(height, track.width * dialog.shown)
            radius: 4
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: theme.accent }
                GradientStop { position: 1; color: theme.accent2 }
            }
            Behavior on width { NumberAnimation { duration: 160; easing.type: Easing.OutCubic } }
        }
    }

    buttons: [
        Text {
            objectName: "vaultProgressPercent"
            Layout.alignment: Qt.AlignVCenter
            text: Math.round(dialog.fraction * 100) + "%"
            color: theme.muted
            font.pixelSize: 12
            font.family: theme.fontMono
        },
        Item { Layout.fillWidth: true },
        CorButton {
            objectName: "vaultTaskCancel"
            text: i18n.t("Cancel")
            Layout.preferredWidth: 104
            Layout.preferredHeight: 40
            onClicked: dialog.cancelTask()
        }
    ]
}
