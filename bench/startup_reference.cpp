// The references of bench/startup: a Qt Quick window with one rectangle, the size of the app's
// window and drawn by the software scene graph like the app. Built twice: `startup_reference`
// links only Qt Quick; `startup_webengine` also links the web engine and first does what the app
// would do for its web preview, so that step's cost shows alone.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#ifdef CRV_WITH_WEB_ENGINE
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#endif

int main(int argc, char** argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
#ifdef CRV_WITH_WEB_ENGINE
    QtWebEngineQuick::initialize();
#endif
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nWindow { visible: true; width: 1280; height: 820\n"
                    "    Rectangle { anchors.fill: parent; color: \"steelblue\" } }");
    return app.exec();
}
