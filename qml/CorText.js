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

// Bytes of the text in UTF-8, as the file systems count a name.
function utf8Length(text) {
    var s = String(text === undefined || text === null ? "" : text)
    var n = 0
    for (var i = 0; i < s.length; ++i) {
        var c = s.charCodeAt(i)
        if (c < 0x80) {
            n += 1
        } else if (c < 0x800) {
            n += 2
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.length && (s.charCodeAt(i + 1) & 0xFC00) === 0xDC00) {
            n += 4
            ++i
        } else {
            n += 3
        }
    }
    return n
}

// The longest file name, in UTF-8 bytes, the file systems hold; the engine refuses longer ones too.
var maxNameBytes = 255
function nameFits(name) { return utf8Length(name) <= maxNameBytes }

// A name as the page shows it: bidirectional controls (the right-to-left override
// among them) are written as \uXXXX, so they cannot reorder the text and disguise
// an extension. Only the shown text changes; the row keeps the stored name.
function shownName(name) {
    var s = String(name === undefined || name === null ? "" : name)
    return s.replace(/[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g, function (c) {
        return "\\u" + ("000" + c.charCodeAt(0).toString(16).toUpperCase()).slice(-4)
    })
}
