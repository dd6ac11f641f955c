import QtQuick
import "CorText.js" as CorText

// The window's texts in the chosen language: the table of the language file, its
// direction, and the placeholder filler.
QtObject {
    id: lang
    property string code: "en"
    property var strings: ({})
    property var languages: []
    property bool rtl: false
    // Numbers and dates on screen follow the chosen language.
    readonly property var locale: Qt.locale(code)

    // What CorText.readComposed needs of this language.
    readonly property var reader: ({
        exact: function (k) {
            var tbl = strings
            if (tbl && Object.prototype.hasOwnProperty.call(tbl, k)) {
                var v = tbl[k]
                if (typeof v === "string" && v.length > 0)
                    return v
            }
            return null
        },
        // Made when a text first needs them, not with the table: most texts are keys of it, and
        // the patterns of a whole language cost the first frame several milliseconds.
        get templates() { return lang.templatesOf(lang.strings) },
        number: function (n) { return lang.number(n) }
    })

    // The patterns of a table's keys with placeholders, made once for that table. Kept outside
    // the properties: making them inside a binding must not count as a change.
    readonly property var made: ({ table: null, list: [] })
    function templatesOf(table) {
        if (made.table !== table) {
            made.list = CorText.templates(table)
            made.table = table
        }
        return made.list
    }

    // A key, or a message the engine filled in ("Opened in VLC") or put together of parts
    // ("Completed · kept both copies of 2 files"), in the chosen language.
    function t(key) {
        return CorText.readComposed(key, reader)
    }
    // Whole numbers go in the language's digits (Arabic writes ٣ for 3); texts as they are.
    function fill(text, values) {
        var shown = []
        for (var i = 0; values && i < values.length; ++i) {
            var v = values[i]
            shown.push(typeof v === "number" && isFinite(v) && Math.floor(v) === v ? number(v) : v)
        }
        return CorText.fill(text, shown)
    }
    // A whole number in the language's digits, without group separators.
    function number(v) {
        var text = Number(v).toLocaleString(locale, "f", 0)
        return locale.groupSeparator.length > 0 ? text.split(locale.groupSeparator).join("") : text
    }
    function tf(key, a, b) {
        return fill(t(key), [a, b])
    }
    function load(c, persist) {
        var lang = (c === undefined || c === null || String(c) === "") ? "en" : String(c)
        var table = {}
        try {
            var parsed = JSON.parse(ftpEngine.get_language_strings(lang))
            if (parsed && typeof parsed === "object" && !Array.isArray(parsed))
                table = parsed
        } catch (e) {
            table = {}
        }
        strings = table
        code = lang
        var right = false
        for (var i = 0; i < languages.length; ++i)
            if (languages[i].code === lang) {
                right = languages[i].rtl === true
                break
            }
        rtl = right
        if (persist !== false)
            ftpEngine.save_setting("language", lang)
    }
    function refreshLanguages() {
        var rows = []
        try {
            var parsed = JSON.parse(ftpEngine.get_languages())
            if (Array.isArray(parsed))
                rows = parsed
        } catch (e) {
            rows = []
        }
        languages = rows
    }
}
