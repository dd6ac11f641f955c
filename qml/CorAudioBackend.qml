import QtMultimedia

// The window's player, made on the first play (main.qml's `audioLoader`): Qt Multimedia's QML
// module loads with this file, not before the window's first frame. `audio` and `player` are
// main.qml's.
MediaPlayer {
    audioOutput: AudioOutput {
        volume: player.muted ? 0 : player.volume
    }
    onPositionChanged: function () { audio.position = position }
    onMediaStatusChanged: {
        if (mediaStatus === MediaPlayer.EndOfMedia)
            player.next(true)
        else if (mediaStatus === MediaPlayer.LoadedMedia || mediaStatus === MediaPlayer.BufferedMedia)
            player.loading = false
    }
    onErrorOccurred: function(error, errorString) {
        player.loading = false
        player.errorText = errorString && errorString.length > 0 ? errorString : i18n.t("Could not play this track")
    }
}
