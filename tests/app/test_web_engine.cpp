// The document preview's web engine starts with the first preview: start-up makes no GL
// context, and the preview makes the shared one before the web view's module loads.
#include "app/web_engine.h"
#include "support/qt_app.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QQmlApplicationEngine>

namespace {

// The web engine ends its own threads as the application goes. Left to the process's exit, as a
// test's application is, it went after objects those threads still used, and now and then the
// exit broke the heap: here the application goes once the tests are over.
class ApplicationEndsWithTheTests : public ::testing::Environment {
    void TearDown() override { delete QCoreApplication::instance(); }
};
[[maybe_unused]] const auto* const application_ends =
    ::testing::AddGlobalTestEnvironment(new ApplicationEndsWithTheTests);

}  // namespace

TEST(WebEngine, ADocumentOpensInAnAppThatStartedWithoutIt)
{
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    test_app();
    EXPECT_EQ(QOpenGLContext::globalShareContext(), nullptr) << "nothing made at start";
    crv::WebEngineStarter starter;
    starter.prepare();
    QOpenGLContext* made = QOpenGLContext::globalShareContext();
    ASSERT_NE(made, nullptr);
    starter.prepare();
    EXPECT_EQ(QOpenGLContext::globalShareContext(), made) << "made once";

    QQmlApplicationEngine qml;
    qml.loadData("import QtQuick\nimport QtWebEngine\n"
                 "Window { width: 320; height: 200; visible: true\n"
                 "  property alias view: view\n"
                 "  WebEngineView { id: view; anchors.fill: parent;"
                 " url: \"data:text/html,<title>Plan</title><p>A page</p>\" } }");
    ASSERT_EQ(qml.rootObjects().size(), 1);
    QObject* view = qml.rootObjects().first()->property("view").value<QObject*>();
    ASSERT_NE(view, nullptr);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000 &&
           (view->property("loading").toBool() || view->property("title").toString() != "Plan"))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(view->property("title").toString(), "Plan");
    EXPECT_EQ(view->property("loadProgress").toInt(), 100);
}
