import QtQuick
import QtQuick.Controls.Basic

// The seek slider of the music player: it follows the sound except while it is held.
Slider {
    id: seek
    property bool handleOnHover: false
    readonly property real shownPosition: pressed ? value : audio.position
    from: 0
    to: Math.max(1, audio.duration)
    enabled: audio.seekable && audio.duration > 0
    hoverEnabled: true
    Binding on value {
        when: !seek.pressed
        value: audio.position
        restoreMode: Binding.RestoreNone
    }
    onPressedChanged: if (!pressed) audio.position = value
    background: Rectangle {
        x: seek.leftPadding
        y: seek.topPadding + seek.availableHeight / 2 - height / 2
        width: seek.availableWidth
        height: 4
        radius: 2
        color: theme.surfaceAlt
        Rectangle {
            width: seek.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: theme.accent
        }
    }
    handle: Rectangle {
        visible: !seek.handleOnHover || seek.hovered || seek.pressed
        x: seek.leftPadding + seek.visualPosition * (seek.availableWidth - width)
        y: seek.topPadding + seek.availableHeight / 2 - height / 2
        width: 12
        height: 12
        radius: 6
        color: "#ffffff"
        border.color: theme.accent
        border.width: 2
    }
}
