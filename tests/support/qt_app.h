#pragma once
// One QApplication for the whole test binary (offscreen platform).
#include <QApplication>

inline QApplication* test_app()
{
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}
