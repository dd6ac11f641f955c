.pragma library

// The one placeholder filler of the window and its pages, the same rule as the tray's: for
// i = 1, 2, ... every "%i" of the text so far becomes the i-th value, so "%10" with "a" gives "a0".
function fill(text, values) {
    var out = String(text)
    for (var i = 0; values && i < values.length; ++i) {
        var v = (values[i] === undefined || values[i] === null) ? "" : String(values[i])
        out = out.split("%" + (i + 1)).join(v)
    }
    return out
}
