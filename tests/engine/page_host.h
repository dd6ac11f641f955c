#pragma once
// A window-capable application and a host item that gives a page or dialog the
// main window's palette (`theme`) and translation object (`i18n`).
#include <QGuiApplication>
#include <QString>

namespace enginetest {

inline void ensure_gui_app()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "engine_page_tests";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

// QML text of an unshown window holding `theme`, `i18n` and then `inner`.
inline QByteArray page_host(const char* inner)
{
    return QByteArray(R"(
import QtQuick
Window {
    width: 900; height: 900; visible: false
    QtObject {
        id: theme
        property bool dark: false
        property color bg: "#f5f6f8"; property color surface: "#ffffff"; property color surfaceAlt: "#f0f2f5"
        property color border: "#e1e5eb"; property color text: "#12161b"; property color muted: "#66717f"
        property color accent: "#0b6cff"; property color accent2: "#6a4bff"; property color accentSoft: "#e3eeff"
        property color success: "#159a4a"; property color warning: "#d08512"; property color warningSoft: "#fff1da"
        property color danger: "#d93b3b"; property color dangerSoft: "#fde4e4"
        property int radius: 10; property int radiusLarge: 14; property string fontDisplay: "Outfit"
    }
    QtObject {
        id: i18n
        property string code: "en"
        function t(key) { return key }
        function tf(key, a, b) { return String(key).replace("%1", a).replace("%2", b) }
    }
)") + inner +
           "\n}\n";
}

}  // namespace enginetest
