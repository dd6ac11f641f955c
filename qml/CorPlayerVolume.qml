import QtQuick
import QtQuick.Layouts

// Mute and volume of the music player; moving the slider unmutes.
RowLayout {
    id: volumeRow
    property real sliderWidth: 90
    spacing: 6
    Item {
        objectName: "playerMute"
        implicitWidth: 26
        implicitHeight: 26
        CorIcon {
            anchors.centerIn: parent
            name: player.muted || player.volume === 0 ? "mute" : "volume"
            size: 16
            color: muteMouse.containsMouse ? theme.text : theme.muted
        }
        MouseArea {
            id: muteMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: player.muted = !player.muted
        }
    }
    CorPlayerSlider {
        objectName: "playerVolume"
        Layout.preferredWidth: volumeRow.sliderWidth
        Layout.fillWidth: volumeRow.sliderWidth <= 0
        from: 0
        to: 1
        value: player.muted ? 0 : player.volume
        onMoved: player.setVolume(value)
    }
}
