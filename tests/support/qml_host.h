#pragma once
// The main window's palette (`theme`) and translation object (`i18n`) as QML text,
// for tests that host a page or dialog without the whole window.
namespace crvtest {

inline constexpr const char* kQmlThemeAndTexts = R"(
    QtObject {
        id: theme
        property bool dark: false
        property color bg: "#f5f6f8"; property color surface: "#ffffff"; property color surfaceAlt: "#f0f2f5"
        property color border: "#e1e5eb"; property color text: "#12161b"; property color muted: "#66717f"
        property color accent: "#0b6cff"; property color accent2: "#6a4bff"; property color accentSoft: "#e3eeff"
        property color success: "#159a4a"; property color successSoft: "#e2f5e9"
        property color warning: "#d08512"; property color warningSoft: "#fff1da"
        property color danger: "#d93b3b"; property color dangerSoft: "#fde4e4"
        property int radius: 10; property int radiusLarge: 14
        property string fontDisplay: "Outfit"; property string fontMono: "IBM Plex Mono"
    }
    QtObject {
        id: i18n
        property string code: "en"
        function t(key) { return key }
        function tf(key, a, b) { return String(key).replace("%1", a).replace("%2", b) }
    }
)";

}  // namespace crvtest
