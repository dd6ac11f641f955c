#pragma once
// The test binary's one application object, made as App on first use and never
// destroyed: Qt's own objects go at exit after a static application would. An
// application another fixture of the same binary made first is kept; it is
// handed out as As.
#include <QCoreApplication>

#include <string>

template <class App, class As = App>
As* one_app(const char* name)
{
    static int argc = 1;
    static std::string arg0 = name;
    static char* argv[] = {arg0.data(), nullptr};
    static As* app =
        QCoreApplication::instance() ? qobject_cast<As*>(QCoreApplication::instance()) : new App(argc, argv);
    return app;
}
