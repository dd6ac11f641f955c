.pragma library
// How a listing row is drawn: its kind, icon, tone, size and date texts and the
// flags its badges read. Plain functions of the row, so they are tested alone.

var KINDS = [
    ["Image", "jpg jpeg png gif bmp webp svg heic"],
    ["Video", "mp4 m4v f4v mov webm ogv mkv avi wmv asf flv mpeg mpg mpe mp2 vob ts m2ts mts 3gp 3g2 divx rm rmvb m3u8"],
    ["Audio", "mp3 wav m4a aac flac ogg oga opus wma aiff aif"],
    ["PDF", "pdf"],
    ["Office", "doc docx xls xlsx ppt pptx odt ods odp rtf"],
    ["Text", "txt md csv json xml log html htm yml yaml ini cfg conf sh py js ts css srt vtt nfo"],
    ["Archive", "zip rar 7z tar gz tgz bz2 xz dmg iso"]
]
var MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]

function extension(name) {
    var n = String(name === undefined || name === null ? "" : name)
    var dot = n.lastIndexOf(".")
    return dot < 0 ? "" : n.substring(dot + 1).toLowerCase()
}

// The kinds are tried in table order, so "ts" is a video.
function fileKind(name) {
    var ext = extension(name)
    if (ext === "")
        return "File"
    for (var i = 0; i < KINDS.length; ++i)
        if ((" " + KINDS[i][1] + " ").indexOf(" " + ext + " ") >= 0)
            return KINDS[i][0]
    return "File"
}

function officeFlavour(name) {
    var ext = extension(name)
    if (ext === "xls" || ext === "xlsx" || ext === "ods")
        return "sheet"
    if (ext === "ppt" || ext === "pptx" || ext === "odp")
        return "slides"
    return "doc"
}

function kindIcon(row) {
    if (!row)
        return "file"
    if (row.IsDir)
        return "folder"
    switch (fileKind(row.Name)) {
    case "Image": return "image"
    case "Video": return "video"
    case "Audio": return "music"
    case "PDF": return "doc"
    case "Office": return officeFlavour(row.Name)
    case "Text": return "text"
    case "Archive": return "archive"
    }
    return "file"
}

// The English label under a file's name (a translation key).
function kindLabel(row) {
    var kind = fileKind(row ? row.Name : "")
    switch (kind) {
    case "PDF": return "PDF document"
    case "Office": {
        var f = officeFlavour(row.Name)
        return f === "sheet" ? "Spreadsheet" : (f === "slides" ? "Presentation" : "Document")
    }
    }
    return kind
}

function validColor(text) {
    return /^#[0-9a-fA-F]{6}$/.test(String(text === undefined || text === null ? "" : text))
}

// Glyph and tile colours of a row: { glyph, tile }; `theme` gives the fallbacks.
function tone(row, theme) {
    var dark = theme.dark === true
    if (row && row.IsDir) {
        if (validColor(row.fld_color))
            return { glyph: row.fld_color, tile: mix(theme.surface, row.fld_color, dark ? 0.22 : 0.16) }
        return dark ? { glyph: "#f5b942", tile: "#3a2f12" } : { glyph: "#f0a020", tile: "#fff1da" }
    }
    switch (fileKind(row ? row.Name : "")) {
    case "Image": return dark ? { glyph: "#f472b6", tile: "#3a1c33" } : { glyph: "#db2777", tile: "#fce7f3" }
    case "Video": return dark ? { glyph: "#a78bfa", tile: "#2a2250" } : { glyph: "#6d4be8", tile: "#ece7ff" }
    case "Audio": return dark ? { glyph: "#2dd4bf", tile: "#0f2f2d" } : { glyph: "#0f8a7e", tile: "#d8f4ef" }
    case "PDF":
    case "Office":
    case "Text": return dark ? { glyph: "#7fb2ff", tile: "#172a4d" } : { glyph: "#2457c5", tile: "#dfe9ff" }
    }
    return { glyph: String(theme.muted), tile: String(theme.surfaceAlt) }
}

// `base` tinted towards the "#rrggbb" colour by `share` (0..1), as "#rrggbb".
function mix(base, color, share) {
    var b = hexParts(String(base)), c = hexParts(String(color))
    var out = "#"
    for (var i = 0; i < 3; ++i) {
        var v = Math.round(b[i] * (1 - share) + c[i] * share)
        out += (v < 16 ? "0" : "") + v.toString(16)
    }
    return out
}
function hexParts(text) {
    var t = text.length === 9 ? "#" + text.substring(3) : text  // "#aarrggbb" from a QML colour
    return [parseInt(t.substring(1, 3), 16) || 0, parseInt(t.substring(3, 5), 16) || 0, parseInt(t.substring(5, 7), 16) || 0]
}

// Below 1 KiB the rounded byte count (in the chosen language's digits when `formatNumber` is
// given), else the window's shared format.
function sizeLabel(bytes, formatBytes, formatNumber) {
    var n = Number(bytes)
    if (isNaN(n) || n < 0)
        n = 0
    if (n < 1024)
        return (formatNumber ? formatNumber(Math.round(n), 0) : String(Math.round(n))) + " B"
    return formatBytes(n)
}

// A day with a short month name as the language writes it: its long form without the weekday,
// the month abbreviated ("MMM d, yyyy" in English, "d. MMM yyyy" in German, "yyyy年M月d日").
// Each language's, made once: every row asks.
var dayFormats = {}
function dayFormat(locale) {
    var name = locale.name
    if (Object.prototype.hasOwnProperty.call(dayFormats, name))
        return dayFormats[name]
    var f = locale.dateFormat(0)  // Locale.LongFormat; a library script sees no QML types
    f = /^dddd/.test(f) ? f.replace(/^dddd[^dMy']*/, "") : f.replace(/[\s,\u060C]*dddd$/, "")
    dayFormats[name] = f.replace("MMMM", "MMM").trim()
    return dayFormats[name]
}

// "Oct 5, 2026" for a date with an optional time, else the first 16 characters, else "—";
// with a locale, the day as that language writes it, in its digits.
function modifiedLabel(row, locale) {
    var text = row ? String(row.ModTime || row.uploaded || "") : ""
    if (text === "")
        return "\u2014"
    var m = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?)?/.exec(text)
    if (m) {
        var d = m[4] !== undefined ? new Date(text.replace(" ", "T")) : new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]))
        if (isNaN(d.getTime()))
            d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]))
        if (locale)
            return d.toLocaleDateString(locale, dayFormat(locale))
        return MONTHS[d.getMonth()] + " " + d.getDate() + ", " + d.getFullYear()
    }
    return text.substring(0, 16)
}

function flagOn(v) {
    return v === 1 || v === "1" || v === true
}
function itemEncrypted(row) {
    if (!row)
        return false
    return row.IsDir ? flagOn(row.fld_vault) : String(row.file_key || "") !== ""
}
// A file's `public` carries the service's only-me flag: 0 means shared.
function itemIsPublic(row) {
    if (!row)
        return false
    if (row.IsDir)
        return flagOn(row.fld_public) || flagOn(row["public"])
    return row["public"] === 0 || row["public"] === "0"
}
function itemHasPassword(row) {
    return !!row && (String(row.password || "") !== "" || String(row.fld_password || "") !== "")
}
function itemUploadLink(row) {
    return !!row && row.IsDir === true && (flagOn(row.fld_filedrop) || flagOn(row.filedrop))
}
function itemS3Bucket(row) {
    return !!row && row.IsDir === true && (flagOn(row.fld_s3_bucket) || flagOn(row.fld_bucket))
}

// A video's length as "m:ss", or "h:mm:ss" from an hour up; "" when the row has none.
function durationLabel(row) {
    if (!row)
        return ""
    var given = function (v) { return v !== undefined && v !== null && v !== "" }
    var v = given(row.duration) ? row.duration : (given(row.file_length) ? row.file_length : row.length)
    var s = Math.round(Number(v))
    if (!(s > 0))
        return ""
    var two = function (n) { return (n < 10 ? "0" : "") + n }
    var h = Math.floor(s / 3600), m = Math.floor(s % 3600 / 60), sec = s % 60
    return h > 0 ? h + ":" + two(m) + ":" + two(sec) : m + ":" + two(sec)
}

// Which list columns fit a card of `width` px.
function listColumns(width) {
    return { size: width >= 430, modified: width >= 560, access: width >= 680 }
}

// ---- sharing settings and link end dates ----

// What a row shows for a setting key now.
function settingNow(row, key) {
    switch (key) {
    case "sharedLink": return itemIsPublic(row)
    case "uploadLink": return itemUploadLink(row)
    case "password": return itemHasPassword(row)
    case "color": return String(row.fld_color || "")
    case "people": return Number(row.shared_with) || 0
    case "versions": return flagOn(row.versions_enabled)
    }
    return undefined
}

// Writes a setting's value into the row's own fields.
function applySettingValue(row, key, value) {
    switch (key) {
    case "sharedLink":
        if (row.IsDir) {
            row.fld_public = value ? 1 : 0
            row["public"] = value ? 1 : 0
        } else {
            row["public"] = value ? 0 : 1
            row.only_me = value ? 0 : 1
        }
        break
    case "uploadLink":
        row.filedrop = value ? 1 : 0
        row.fld_filedrop = value ? 1 : 0
        break
    case "password":
        row.password = value ? "1" : ""
        row.fld_password = value ? "1" : ""
        break
    case "color": row.fld_color = String(value || ""); break
    case "people": row.shared_with = Number(value) || 0; break
    case "versions": row.versions_enabled = value ? 1 : 0; break
    }
}

// Seconds left on a row's link end date, or -1 when it has none.
function expirySecondsRaw(row, nowMs) {
    if (!row)
        return -1
    var v = row.link_expires_in
    if (v === undefined || v === null || v === "" || isNaN(Number(v)))
        return -1
    var t0 = Number(row.link_expiry_t0) || 0
    var elapsed = t0 > 0 ? Math.floor((nowMs - t0) / 1000) : 0
    return Math.max(0, Number(v) - elapsed)
}

// The English words for the time left, with the number for "%1".
function expiryWords(seconds) {
    if (seconds < 60)
        return { text: "less than a minute left", arg: "" }
    var m = Math.floor((seconds + 59) / 60)
    if (m < 60)
        return { text: "%1 min left", arg: m }
    if (m < 1440) {
        var h = Math.floor(m / 60)
        return h === 1 ? { text: "1 hour left", arg: "" } : { text: "%1 hours left", arg: h }
    }
    var d = Math.floor(m / 1440)
    return d === 1 ? { text: "1 day left", arg: "" } : { text: "%1 days left", arg: d }
}

// ---- grid geometry ----

// Square file tiles near 155 px across `span` px, 2 px apart: { columns, cell }.
function gridColumns(span) {
    var lo = Math.max(1, Math.floor(span / (155 + 2)))
    var columns = Math.abs(span / (lo + 1) - 2 - 155) < Math.abs(span / lo - 2 - 155) ? lo + 1 : lo
    return { columns: columns, cell: Math.max(24, Math.floor(span / columns)) }
}
// Left edge and width of tile column `c`: the leftover pixels are spread so every row fills the width.
function tileSpan(c, columns, span) {
    var left = Math.round(c * span / columns)
    return { x: left, width: Math.round((c + 1) * span / columns) - 2 - left }
}
function folderColumns(span) {
    return Math.max(2, Math.min(5, Math.floor((span - 2) / 230)))
}

// Where a grid key moves the current item. Folder cards (`folders` of them, `cardCols` a row) and
// file tiles (`tileCols` a row) are two blocks: Down from the last card row crosses to the tile
// at about the same place, Up from the first tile row back to the last card row. -1: no move.
function gridMove(key, at, folders, total, cardCols, tileCols, pageRows) {
    if (total <= 0) return -1
    var last = total - 1, files = total - folders
    if (at < 0 || at > last)
        return key === "up" || key === "left" || key === "pageup" || key === "end" ? last : 0
    var cols = at < folders ? cardCols : tileCols
    switch (key) {
    case "home": return 0
    case "end": return last
    case "right": return Math.min(last, at + 1)
    case "left": return Math.max(0, at - 1)
    case "pagedown": return Math.min(last, at + cols * Math.max(1, pageRows - 1))
    case "pageup": return Math.max(0, at - cols * Math.max(1, pageRows - 1))
    case "down":
        if (at < folders) {
            if (at + cardCols < folders) return at + cardCols
            if (Math.floor(at / cardCols) < Math.floor((folders - 1) / cardCols)) return folders - 1
            if (files === 0) return at
            var tc = Math.floor((at % cardCols + 0.5) * tileCols / cardCols)
            return folders + Math.min(tc, files - 1)
        }
        var i = at - folders
        if (i + tileCols < files) return at + tileCols
        return Math.floor(i / tileCols) < Math.floor((files - 1) / tileCols) ? last : at
    case "up":
        if (at < folders) return at >= cardCols ? at - cardCols : at
        var j = at - folders
        if (j >= tileCols) return at - tileCols
        if (folders === 0) return at
        var cc = Math.floor((j + 0.5) * cardCols / tileCols)
        var rowStart = Math.floor((folders - 1) / cardCols) * cardCols
        return Math.min(rowStart + cc, folders - 1)
    }
    return -1
}
