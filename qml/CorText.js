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
// A key that ends in ": " heads a list ("%1 paths were left alone: "): it matches the start of
// a text, and what follows is the list. A place followed by a word or "%" holds a count, whose
// digits the language writes its own way.
function templates(table) {
    var out = []
    for (var key in table) {
        var list = /: $/.test(key)
        if (!list && !/%[0-9]/.test(key))
            continue
        var parts = key.split(/(%[0-9])/)
        var pattern = "^"
        var order = []
        var counts = []
        var fixed = 0
        for (var i = 0; i < parts.length; ++i) {
            if (i % 2 === 1) {
                pattern += "([\\s\\S]+?)"
                order.push(Number(parts[i].charAt(1)))
                counts.push(/^(%| [A-Za-z])/.test(parts[i + 1]))
            } else {
                pattern += parts[i].replace(/[.*+?^${}()|[\]\\]/g, "\\$&")
                fixed += parts[i].length
            }
        }
        if (fixed < 3)
            continue  // "%1 %2" would take any text
        pattern += list ? "([\\s\\S]*)$" : "$"
        out.push({ key: key, re: new RegExp(pattern), order: order, counts: counts, head: parts[0], fixed: fixed,
                   list: list, joined: key.indexOf("\n") >= 0 || key.indexOf(partJoint) >= 0 })
    }
    out.sort(function (a, b) { return b.fixed - a.fixed })
    return out
}

// The key and the values of its places for a filled message, or null; `rest` is a list's text.
// Only a template that holds a line break or a " · " itself takes a text that holds one.
function matchTemplate(list, text, whole) {
    for (var i = 0; i < list.length; ++i) {
        var t = list[i]
        if (whole && !t.joined)
            continue
        if (text.substring(0, t.head.length) !== t.head)
            continue
        var m = t.re.exec(text)
        if (!m)
            continue
        var values = []
        var counts = []
        for (var k = 0; k < t.order.length; ++k) {
            values[t.order[k] - 1] = m[k + 1]
            counts[t.order[k] - 1] = t.counts[k]
        }
        return { key: t.key, values: values, counts: counts, list: t.list, rest: t.list ? m[t.order.length + 1] : "" }
    }
    return null
}

// How the engine joins the parts of one line ("Completed · kept both copies of 2 files").
var partJoint = " \u00b7 "

// A text the engine put together, read in the language of `lang`: { exact(key) -> text or null,
// templates, number(n) -> text }. Each line, each " · " part, each value of a template and each
// item of a list is read on its own, so no English part is left in a translated window. A value
// is read again only when it is a phrase (a file name stays as it came) or a count.
function readComposed(text, lang) {
    var s = (text === undefined || text === null) ? "" : String(text)
    if (s.length === 0)
        return s
    var own = lang.exact(s)
    if (own !== null)
        return own
    var hit = matchTemplate(lang.templates, s, true)
    if (hit)
        return readHit(hit, lang)
    if (s.indexOf("\n") >= 0)
        return s.split("\n").map(function (line) { return readComposed(line, lang) }).join("\n")
    if (s.indexOf(partJoint) >= 0)
        return s.split(partJoint).map(function (part) { return readComposed(part, lang) }).join(partJoint)
    hit = matchTemplate(lang.templates, s, false)
    return hit ? readHit(hit, lang) : s
}

function readHit(hit, lang) {
    var values = []
    for (var i = 0; i < hit.values.length; ++i) {
        var v = hit.values[i] === undefined ? "" : hit.values[i]
        if (hit.counts[i] && /^[0-9]+$/.test(v))
            values.push(lang.number(Number(v)))
        else if (/\s/.test(v.trim()))
            values.push(readComposed(v, lang))
        else
            values.push(v)
    }
    var key = lang.exact(hit.key)
    var out = fill(key === null ? hit.key : key, values)
    return hit.list ? out + readList(hit.rest, lang) : out
}

// "a.txt (could not be read on this computer), b.txt (…) and 3 more": the names stay, the
// reasons in brackets and the tail are read.
function readList(text, lang) {
    var more = /^([\s\S]*) and ([0-9]+) more$/.exec(text)
    var items = (more ? more[1] : text).split(", ").map(function (item) {
        var why = /^([\s\S]*) \(([^()]+)\)$/.exec(item)
        if (why)
            return why[1] + " (" + readComposed(why[2], lang) + ")"
        return /\s/.test(item.trim()) ? readComposed(item, lang) : item
    })
    var out = items.join(", ")
    if (more)
        out += " " + readComposed("and " + more[2] + " more", lang)
    return out
}

// The font for figures and code, or the body font for a text in Arabic script: the monospace
// face has no Arabic, and the one the system falls back to sets the letters apart, unjoined.
function figuresFont(text, mono, body) {
    return /[\u0600-\u06FF\u0750-\u077F\u08A0-\u08FF\uFB50-\uFDFF\uFE70-\uFEFF]/.test(String(text)) ? body : mono
}

// A number in the language's digits and decimal sign (`locale`, the window's), without group
// separators.
function number(value, decimals, locale) {
    var text = Number(value).toLocaleString(locale, "f", decimals)
    return locale.groupSeparator.length > 0 ? text.split(locale.groupSeparator).join("") : text
}

// A size in bytes as the window writes it: "0 B", "512.0 B", "1.5 KB", "1.00 TB".
function bytes(value, locale) {
    var v = Number(value)
    if (value === undefined || value === null || isNaN(v) || !(v > 0))
        return number(0, 0, locale) + " B"
    var units = ["B", "KB", "MB", "GB", "TB", "PB"]
    var u = 0
    while (v >= 1024 && u < units.length - 1) {
        v /= 1024
        u++
    }
    return number(v, u >= 4 ? 2 : 1, locale) + " " + units[u]
}
