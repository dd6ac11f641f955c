#pragma once
// A window-capable application and a host item that gives a page or dialog the
// main window's palette (`theme`) and translation object (`i18n`).
#include <QGuiApplication>
#include <QString>

#include "support/qml_host.h"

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
)") + crvtest::kQmlThemeAndTexts +
           inner + "\n}\n";
}

}  // namespace enginetest
