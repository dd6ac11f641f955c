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

// The keys that hold placeholders, as patterns, the most specific (longest fixed text) first:
// an engine message with its places filled ("Opened in VLC") finds its key ("Opened in %1").
function templates(table) {
    var out = []
    for (var key in table) {
        if (!/%[0-9]/.test(key))
            continue
        var parts = key.split(/(%[0-9])/)
        var pattern = "^"
        var order = []
        var fixed = 0
        for (var i = 0; i < parts.length; ++i) {
            if (i % 2 === 1) {
                pattern += "([\\s\\S]+?)"
                order.push(Number(parts[i].charAt(1)))
            } else {
                pattern += parts[i].replace(/[.*+?^${}()|[\]\\]/g, "\\$&")
                fixed += parts[i].length
            }
        }
        if (fixed < 3)
            continue  // "%1 %2" would take any text
        out.push({ key: key, re: new RegExp(pattern + "$"), order: order, head: parts[0], fixed: fixed })
    }
    out.sort(function (a, b) { return b.fixed - a.fixed })
    return out
}

// The key and the values of its places for a filled message, or null.
function matchTemplate(list, text) {
    for (var i = 0; i < list.length; ++i) {
        var t = list[i]
        if (text.substring(0, t.head.length) !== t.head)
            continue
        var m = t.re.exec(text)
        if (!m)
            continue
        var values = []
        for (var k = 0; k < t.order.length; ++k)
            values[t.order[k] - 1] = m[k + 1]
        return { key: t.key, values: values }
    }
    return null
}

// The font for figures and code, or the body font for a text in Arabic script: the monospace
// face has no Arabic, and the one the system falls back to sets the letters apart, unjoined.
function figuresFont(text, mono, body) {
    return /[\u0600-\u06FF\u0750-\u077F\u08A0-\u08FF\uFB50-\uFDFF\uFE70-\uFEFF]/.test(String(text)) ? body : mono
}
