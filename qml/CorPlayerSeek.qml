import QtQuick

// The seek slider of the music player: it follows the sound except while it is held.
CorPlayerSlider {
    id: seek
    readonly property real shownPosition: pressed ? value : audio.position
    from: 0
    to: Math.max(1, audio.duration)
    enabled: audio.seekable && audio.duration > 0
    Binding on value {
        when: !seek.pressed
        value: audio.position
        restoreMode: Binding.RestoreNone
    }
    onPressedChanged: if (!pressed) audio.position = value
}
