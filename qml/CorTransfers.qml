import QtQuick

// The window's list of recent transfers, newest first, 25 at most.
QtObject {
    property var rows: []
    function upsert(name, progress, filesDone, filesTotal, message, state) {
        var row = { name: name, progress: progress, filesDone: filesDone, filesTotal: filesTotal,
                    message: message, state: state }
        var copy = rows.slice()
        var at = -1
        for (var i = 0; i < copy.length; ++i)
            if (copy[i].name === name) {
                at = i
                break
            }
        if (at >= 0)
            copy[at] = row
        else
            copy.unshift(row)
        rows = copy.slice(0, 25)
    }
    function clear() {
        rows = []
    }
}
