import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Shuffle, previous, play/pause, next and repeat of the window's music player.
RowLayout {
    id: controls
    property real discSize: 50
    spacing: 6

    CorPlayerToggleIcon {
        objectName: "playerShuffle"
        iconName: "shuffle"
        active: player.shuffle
        tip: i18n.t("Shuffle")
        onClicked: player.toggleShuffle()
    }
    Item { Layout.fillWidth: true }
    CorPlayerToggleIcon { objectName: "playerPrev"; iconName: "prev"; tip: i18n.t("Previous"); onClicked: player.prev() }
    Rectangle {
        id: disc
        objectName: "playerPlay"
        Layout.preferredWidth: controls.discSize
        Layout.preferredHeight: controls.discSize
        radius: width / 2
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: discMouse.containsMouse ? Qt.lighter(theme.accent, 1.12) : theme.accent }
            GradientStop { position: 1; color: discMouse.containsMouse ? Qt.lighter(theme.accent2, 1.12) : theme.accent2 }
        }
        CorIcon {
            anchors.centerIn: parent
            visible: !player.loading
            name: player.playing ? "pause" : "play"
            size: controls.discSize * 0.38
            color: "#ffffff"
        }
        CorSpinner {
            anchors.centerIn: parent
            visible: player.loading
            running: visible
            size: controls.discSize * 0.45
            color: "#ffffff"
        }
        MouseArea {
            id: discMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: player.togglePlay()
        }
    }
    CorPlayerToggleIcon { objectName: "playerNext"; iconName: "next"; tip: i18n.t("Next"); onClicked: player.next(false) }
    Item { Layout.fillWidth: true }
    CorPlayerToggleIcon {
        objectName: "playerRepeat"
        iconName: player.repeatMode === 2 ? "repeat-one" : "repeat"
        active: player.repeatMode !== 0
        tip: player.repeatMode === 0 ? i18n.t("Repeat off")
           : player.repeatMode === 1 ? i18n.t("Repeat all") : i18n.t("Repeat one")
        onClicked: player.cycleRepeat()
    }
}
