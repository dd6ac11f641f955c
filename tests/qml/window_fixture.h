#pragma once
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QFontDatabase>
#include <QJSEngine>
#include <QApplication>
#include <QGuiApplication>
#include <QMutex>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QUrl>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "app/qml_network.h"
#include "app/startup_context.h"
#include "qml/fake_engine.h"
#include "support/event_wait.h"
#include "support/find_item.h"

namespace qmltest {

inline QStringList& messages()
{
    static QStringList list;
    return list;
}
inline QMutex& messages_lock()
{
    static QMutex m;
    return m;
}

inline void on_message(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    // The machine's sound server and runtime folder are not the window's business.
    if (text.startsWith("PulseAudioService:") || text.contains("Failed to connect: Connection refused") ||
        text.startsWith("QStandardPaths:") || text.startsWith("This plugin does not support") ||
        text.contains("OpenType support missing"))
        return;
    // Qt 6.4's web engine registers a few value types noisily, and finds no GPU in the test's window.
    if (text.contains("is neither a QObject, nor default- and copy-constructible") ||
        text.startsWith("No suitable graphics backend found"))
        return;
    // Its PDF viewer's own page tells the browser's console of an old way it loads its scripts.
    if (text.contains("crbug/1173575, non-JS module files deprecated"))
        return;
    // Qt's network reply says this when a picture's request is dropped while its error is told
    // (a busy machine, a picture address changed or the window closed): Qt's, and harmless.
    if (text.startsWith("QNetworkReplyImplPrivate::error: Internal problem, this method must only be called once"))
        return;
    // Qt's list view says this when its model is reset while it makes a row beyond the shown ones
    // ahead of time (a folder opened as soon as the list is filled, on a busy machine): the reset
    // has dropped that row already, and the view's own cancel of it finds nothing to cancel.
    if (text.startsWith("DelegateModel::cancel: index out range"))
        return;
    QMutexLocker lock(&messages_lock());
    messages() << text;
}

inline QGuiApplication* app()
{
    // Left alive until the process ends: tearing it down among static destructors crashes.
    static QGuiApplication* instance = nullptr;
    if (!instance) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_QUICK_BACKEND", "software");
        qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
        // The document preview's web view needs its engine before the application exists, as at start-up.
        QtWebEngineQuick::initialize();
        static int argc = 1;
        static char name[] = "qml_window_tests";
        static char* argv[] = {name, nullptr};
        // A widgets application, as in the app itself: QtTest's mouse helpers treat it as one.
        instance = new QApplication(argc, argv);
        qInstallMessageHandler(on_message);
        // The application's own fonts, as start-up registers them.
        QDir fonts(QStringLiteral(CRV_SOURCE_DIR "/resources/fonts"));
        for (const auto& f : fonts.entryList({"*.ttf"}, QDir::Files))
            QFontDatabase::addApplicationFont(fonts.filePath(f));
        QFont font(QStringLiteral("IBM Plex Sans"));
        font.setPointSizeF(13);
        QGuiApplication::setFont(font);
    }
    return instance;
}

// The page stack of the loaded window, so waits can outlast its transitions.
inline QPointer<QObject>& current_stack()
{
    static QPointer<QObject> stack;
    return stack;
}

// Runs the event loop for ms, then on until the page stack has finished any
// transition: a loaded machine must not turn a fade into a failure.
inline void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        crvtest::process_events_a_while();
    while (current_stack() && current_stack()->property("busy").toBool() && t.elapsed() < ms + 10000)
        crvtest::process_events_a_while();
}

// Runs the event loop until done() holds (at most ms), then until the page stack is still.
// Like spin(), it leaves deferred deletions alone.
inline bool spin_until(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        crvtest::process_events_a_while();
    const bool ok = done();
    spin(0);
    return ok;
}

// A small picture as PNG bytes, as the service would send one.
inline QByteArray png_picture(int width = 40, int height = 30, Qt::GlobalColor colour = Qt::darkCyan)
{
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(colour);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

inline QString source_dir()
{
    return QStringLiteral(CRV_SOURCE_DIR);
}

inline QVariant call(QObject* o, const char* fn, const QVariantList& a = {})
{
    QVariant ret;
    bool ok = false;
    switch (a.size()) {
    case 0:
        ok = QMetaObject::invokeMethod(o, fn, Q_RETURN_ARG(QVariant, ret));
        break;
    case 1:
        ok = QMetaObject::invokeMethod(o, fn, Q_RETURN_ARG(QVariant, ret), Q_ARG(QVariant, a[0]));
        break;
    case 2:
        ok =
            QMetaObject::invokeMethod(o, fn, Q_RETURN_ARG(QVariant, ret), Q_ARG(QVariant, a[0]), Q_ARG(QVariant, a[1]));
        break;
    case 3:
        ok = QMetaObject::invokeMethod(o, fn, Q_RETURN_ARG(QVariant, ret), Q_ARG(QVariant, a[0]), Q_ARG(QVariant, a[1]),
                                       Q_ARG(QVariant, a[2]));
        break;
    default:
        ADD_FAILURE() << "too many arguments";
        break;
    }
    EXPECT_TRUE(ok) << "could not call " << fn;
    return ret;
}

// The file page's shown rows, read through the page as the views read them.
inline QJSValue page_row(QObject* page, int i)
{
    return qjsEngine(page)->toScriptValue(call(page, "rowAt", {i}));
}
inline int page_row_count(QObject* page)
{
    return call(page, "shownCount").toInt();
}
inline QVariantList page_rows(QObject* page)
{
    return qjsEngine(page)->toScriptValue(call(page, "shownList")).toVariant().toList();
}

// Loads the window from the source folder with the test double behind it.
class Window : public ::testing::Test {
protected:
    QTemporaryDir langs;
    std::unique_ptr<FakeEngine> engine;
    FakeTray tray;
    std::unique_ptr<QQmlApplicationEngine> qml;
    QObject* root = nullptr;
    QVariantMap hints;
    bool publish_hints = true;    // false: the start-up hints are not published at all
    bool wait_for_pages = true;   // false: load() returns before the later pages are made
    bool wait_for_window = true;  // false: load() returns with the first frame's light shell alone
    bool make_every_page = true;  // false: pages are made only when the window asks for them
    QVariantMap extra_context;

    void SetUp() override
    {
        app();
        {
            QMutexLocker lock(&messages_lock());
            messages().clear();
        }
        ASSERT_TRUE(langs.isValid());
        // The built-in files plus whatever a test adds.
        const auto drafts = qEnvironmentVariable("CRV_LANGUAGES_DIR");
        QDir src(drafts.isEmpty() ? source_dir() + "/resources/languages" : drafts);
        for (const auto& name : src.entryList({"*.json"}, QDir::Files))
            QFile::copy(src.filePath(name), QDir(langs.path()).filePath(name));
        engine = std::make_unique<FakeEngine>(langs.path());
    }

    void add_language(const QString& file, const QByteArray& json)
    {
        QFile f(QDir(langs.path()).filePath(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json);
    }

    void load()
    {
        crv::register_window_types();  // start-up's part; the test hands the window its own stand-ins
        qml = std::make_unique<QQmlApplicationEngine>();
        crv::use_app_network(qml.get());  // as start-up does
        auto* ctx = qml->rootContext();
        ctx->setContextProperty("ftpEngine", engine.get());
        ctx->setContextProperty("iconTray", &tray);
        ctx->setContextProperty("crvsyncVersion", "1.4.2");
        ctx->setContextProperty("fuseInstalled", true);
        if (publish_hints)
            for (const char* h :
                 {"startPage", "startPath", "startDialog", "startDark", "startSelect", "devAction", "devLoadMore"})
                ctx->setContextProperty(h, hints.value(h, QString()).toString());
        for (auto it = extra_context.begin(); it != extra_context.end(); ++it)
            ctx->setContextProperty(it.key(), it.value());
        qml->load(QUrl::fromLocalFile(source_dir() + "/qml/main.qml"));
        ASSERT_EQ(qml->rootObjects().size(), 1);
        root = qml->rootObjects().first();
        if (!wait_for_window)
            return;
        // The shell makes the rest of the window after its first frame; a person sees it drawn.
        for (int i = 0; i < 400 && !root->property("windowDrawn").toBool(); ++i)
            spin(10);
        ASSERT_TRUE(root->property("windowDrawn").toBool());
        current_stack() = find_in(root, "stack");
        if (!wait_for_pages)
            return;
        spin(50);
        // The pages after the first are made once the first frame is out.
        for (int i = 0; i < 200 && !root->property("pagesReady").toBool(); ++i)
            spin(25);
        ASSERT_TRUE(root->property("pagesReady").toBool());
        // Most pages are made when first shown; the tests reach into pages they do not show.
        if (make_every_page)
            for (const char* page : {"files", "sync", "transfers", "mount", "custom", "about"})
                call(root, "pageByName", {page});
    }

    // The window made anew for a test's next case, with only the pages it asks for, and the
    // engine's calls so far forgotten.
    void load_again()
    {
        if (qml) {
            qml.reset();
            spin(20);
            engine->calls.clear();
        }
        make_every_page = false;
        load();
    }

    void TearDown() override
    {
        spin(20);
        if (qml) {
            qml.reset();
            spin(20);
        }
        QMutexLocker lock(&messages_lock());
        EXPECT_TRUE(messages().isEmpty()) << "QML printed:\n" << messages().join('\n').toStdString();
    }

    static QObject* find_in(QObject* from, const QString& name) { return crvtest::find_named(from, name); }
    // The window signed in, showing the file page.
    QObject* open_files_page()
    {
        load();
        obj("status")->setProperty("connected", true);
        call(root, "showPage", {"files"});
        spin(400);
        // A person acts on the page once it shows: until then the shell's light listing covers it.
        EXPECT_TRUE(spin_until([&] { return !root->property("lightFilesShown").toBool(); }, 8000));
        return obj("page_files");
    }
    QObject* obj(const char* name)
    {
        QObject* o = find_in(root, name);
        if (!o)
            if (auto* w = qobject_cast<QQuickWindow*>(root))
                o = find_in(w->contentItem(), name);
        if (!o)
            throw std::runtime_error(std::string("no object named ") + name);
        return o;
    }
    QVariant prop(const char* object, const char* name) { return obj(object)->property(name); }
    QString current_page()
    {
        auto* stack = obj("stack");
        auto* item = stack->property("currentItem").value<QObject*>();
        return item ? item->objectName() : QString();
    }
    // Saves what the window shows when CRV_QML_SHOT_DIR names a folder (tests/support/screenshots.sh).
    void shot(const QString& name)
    {
        const auto dir = qEnvironmentVariable("CRV_QML_SHOT_DIR");
        if (dir.isEmpty())
            return;
        spin(400);
        auto* w = qobject_cast<QQuickWindow*>(root);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->grabWindow().save(QDir(dir).filePath(name + ".png")));
    }
    // The same, of the frame on screen now: the first frame's shell is gone after a moment.
    void shot_at_once(const QString& name)
    {
        const auto dir = qEnvironmentVariable("CRV_QML_SHOT_DIR");
        if (dir.isEmpty())
            return;
        auto* w = qobject_cast<QQuickWindow*>(root);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->grabWindow().save(QDir(dir).filePath(name + ".png")));
    }
    QObject* create(const QString& qml_text)
    {
        QQmlComponent c(qml.get());
        c.setData(qml_text.toUtf8(), QUrl::fromLocalFile(source_dir() + "/qml/TestItem.qml"));
        auto* o = c.create(qmlContext(root));
        EXPECT_NE(o, nullptr) << c.errorString().toStdString();
        if (auto* item = qobject_cast<QQuickItem*>(o))
            item->setParentItem(qobject_cast<QQuickWindow*>(root)->contentItem());
        return o;
    }
};

}  // namespace qmltest
