#pragma once
// One offscreen GUI application for the tests that load the window over a real engine.
#include <QCoreApplication>
#include <QGuiApplication>

namespace enginetest {

inline void window_app()
{
    if (QCoreApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    static int argc = 1;
    static char name[] = "engine_page_tests";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

}  // namespace enginetest
