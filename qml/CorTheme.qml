import QtQuick

// The window's colours, radii and fonts, light or dark.
QtObject {
    property bool dark: true
    property color bg: dark ? "#0b0d10" : "#f5f6f8"
    property color side: dark ? "#0f1216" : "#ffffff"
    property color surface: dark ? "#14181d" : "#ffffff"
    property color surfaceAlt: dark ? "#1a1f26" : "#f0f2f5"
    property color border: dark ? "#242b34" : "#e1e5eb"
    property color text: dark ? "#f4f6f9" : "#12161b"
    property color muted: dark ? "#8b95a3" : "#66717f"
    property color accent: dark ? "#2d8cff" : "#0b6cff"
    property color accent2: dark ? "#7c5cff" : "#6a4bff"
    property color accentSoft: dark ? "#132a45" : "#e3eeff"
    property color success: dark ? "#2ecc71" : "#159a4a"
    property color successSoft: dark ? "#10301f" : "#e2f5e9"
    property color warning: dark ? "#f2a93b" : "#d08512"
    property color warningSoft: dark ? "#3a2a0c" : "#fff1da"
    property color danger: dark ? "#ff5c5c" : "#d93b3b"
    property color dangerSoft: dark ? "#3d1717" : "#fde4e4"
    property int radius: 10
    property int radiusLarge: 14
    property string fontDisplay: "Outfit"
    property string fontMono: "IBM Plex Mono"
}
