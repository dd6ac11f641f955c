import QtQuick

// The audio player's state: the queue and its place, shuffle and repeat, volume, the
// track on screen; it plays through the main window's sound.
QtObject {
    id: player
    // The window's sound (`audio` of the main window).
    property QtObject sound: null
    property var queue: []
    property int index: -1
    property bool shuffle: false
    property int repeatMode: 0
    property string trackName: ""
    property string folderName: ""
    property string trackPath: ""
    property string coverUrl: ""
    property string pendingPath: ""
    property bool loading: false
    property string errorText: ""
    property real volume: 0.8
    property bool muted: false
    readonly property bool hasTrack: index >= 0 && index < queue.length
    // Qt 6.4 has no MediaPlayer.playing; the playback state says the same (1 is PlayingState:
    // this file does not import Qt Multimedia, whose module would load before the first frame).
    readonly property bool playing: sound.playbackState === 1
    property var history: []

    function field(item, key) {
        if (!item)
            return ""
        var v = item[key]
        return (v === undefined || v === null) ? "" : String(v)
    }
    function displayName(name) {
        var n = (name === undefined || name === null) ? "" : String(name)
        var dot = n.lastIndexOf(".")
        return dot > 0 ? n.slice(0, dot) : n
    }
    function readStored() {
        shuffle = ftpEngine.get_setting("player_shuffle", "0") === "1"
        var r = parseInt(ftpEngine.get_setting("player_repeat", "0"), 10)
        repeatMode = isNaN(r) ? 0 : r
        var v = parseFloat(ftpEngine.get_setting("player_volume", "0.8"))
        volume = isNaN(v) ? 0.8 : Math.max(0, Math.min(1, v))
    }
    function playQueue(items, startIndex, folder) {
        queue = items ? items.slice() : []
        folderName = (folder === undefined || folder === null) ? "" : String(folder)
        history = []
        index = -1
        playAt(startIndex)
    }
    function playAt(i) {
        if (i < 0 || i >= queue.length)
            return
        if (hasTrack && i !== index) {
            var h = history.slice()
            h.push(index)
            history = h.slice(Math.max(0, h.length - 50))
        }
        var item = queue[i]
        index = i
        trackName = displayName(field(item, "Name"))
        trackPath = field(item, "FullPath") || field(item, "Name")
        var thumb = field(item, "thumbnail")
        coverUrl = thumb.indexOf("/images/icon/") >= 0 ? "" : field(item, "thumbnail_local")
        pendingPath = trackPath
        errorText = ""
        loading = true
        sound.stop()
        ftpEngine.request_audio_url(trackPath, field(item, "file_code"), field(item, "link"), field(item, "Name"))
    }
    function onAddress(remotePath, url, name, message) {
        if (remotePath !== pendingPath || pendingPath === "")
            return
        loading = false
        if (!url) {
            if (hasTrack) {
                var item = queue[index]
                ftpEngine.preview_remote_file_with_meta(remotePath, field(item, "file_code"), field(item, "link"),
                                                        field(item, "thumbnail"), field(item, "Name"))
            }
            errorText = message ? String(message) : ""
            return
        }
        sound.source = url
        sound.play()
    }
    function next(auto) {
        if (!hasTrack)
            return
        if (auto && repeatMode === 2) {
            sound.position = 0
            sound.play()
            return
        }
        var n = queue.length
        if (n === 1) {
            if (auto && repeatMode === 0) {
                sound.stop()
                return
            }
            playAt(0)
            return
        }
        var target
        if (shuffle) {
            do {
                target = Math.floor(Math.random() * n)
            } while (target === index)
        } else {
            target = index + 1
            if (target >= n) {
                if (auto && repeatMode === 0) {
                    sound.stop()
                    return
                }
                target = 0
            }
        }
        playAt(target)
    }
    function prev() {
        if (!hasTrack)
            return
        if (sound.position > 4000) {
            sound.position = 0
            return
        }
        if (shuffle && history.length > 0) {
            var h = history.slice()
            var back = h.pop()
            history = h
            index = -1
            playAt(back)
            return
        }
        var target = index - 1
        if (target < 0)
            target = queue.length - 1
        playAt(target)
    }
    function togglePlay() {
        if (playing)
            sound.pause()
        else
            sound.play()
    }
    function stop() {
        sound.stop()
        sound.source = ""
        if (ftpEngine.vault && typeof ftpEngine.vault.audio_stopped === "function")
            ftpEngine.vault.audio_stopped()
        index = -1
        queue = []
        trackName = ""
        trackPath = ""
        pendingPath = ""
        loading = false
    }
    function toggleShuffle() {
        shuffle = !shuffle
        ftpEngine.save_setting("player_shuffle", shuffle ? "1" : "0")
    }
    function cycleRepeat() {
        repeatMode = (repeatMode + 1) % 3
        ftpEngine.save_setting("player_repeat", String(repeatMode))
    }
    function setVolume(v) {
        var x = Number(v)
        if (isNaN(x))
            x = 0
        volume = Math.max(0, Math.min(1, x))
        muted = false
        ftpEngine.save_setting("player_volume", String(volume))
    }
    function isCurrent(item) {
        if (!hasTrack || !item)
            return false
        return (field(item, "FullPath") || field(item, "Name")) === trackPath
    }
}
