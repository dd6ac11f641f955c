// The reference of bench/startup: a Qt Quick window with one rectangle, drawn
// by the software scene graph like the app. With --webengine it first does
// what the app does for its web preview, so the cost of that step shows alone.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <cstring>

int main(int argc, char** argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    if (argc > 1 && std::strcmp(argv[1], "--webengine") == 0)
        QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nWindow { visible: true; width: 640; height: 480\n"
                    "    Rectangle { anchors.fill: parent; color: \"steelblue\" } }");
    return app.exec();
}
