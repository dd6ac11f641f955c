import QtQuick
import "CorText.js" as CorText

// The window's texts in the chosen language: the table of the language file, its
// direction, and the placeholder filler.
QtObject {
    property string code: "en"
    property var strings: ({})
    property var languages: []
    property bool rtl: false
    // Numbers and dates on screen follow the chosen language.
    readonly property var locale: Qt.locale(code)

    function t(key) {
        var k = (key === undefined || key === null) ? "" : String(key)
        var tbl = strings
        if (tbl && Object.prototype.hasOwnProperty.call(tbl, k)) {
            var v = tbl[k]
            if (typeof v === "string" && v.length > 0)
                return v
        }
        return k
    }
    function fill(text, values) {
        return CorText.fill(text, values)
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
