// Process entry: the application, the media-player helper and the self-test.
#include "tray/animated_tray_icon.h"
#include "base/http_client.h"
#include "base/log_setup.h"
#include "base/paths.h"
#include "base/platform.h"
#include "base/private_folders.h"
#include "app/accessibility_ahead.h"
#include "app/after_first_frame.h"
#include "app/bundled_fonts.h"
#include "app/image_readers_ahead.h"
#include "app/qml_network.h"
#include "app/qt_env.h"
#include "app/startup_context.h"
#include "app/web_engine.h"
#include "engine/engine_tray.h"
#include "engine/engine_ui_helpers.h"
#include "engine/ftp_engine.h"
#include "preview/media_kit.h"
#include "tray/cor_tray.h"
#include "vault_ui/cor_vault_controller.h"
#include "vault_ui/thumb_provider.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QMetaProperty>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

Q_LOGGING_CATEGORY(lc_main, "main")

namespace {

// The full tray menu replaces the interim one; without it the tray keeps the quit entry.
QObject* corTray = nullptr;

void install_tray_menu(AnimatedTrayIcon* tray, FTPEngine* engine, QQmlApplicationEngine* qml)
{
    try {
        QPointer<QQmlApplicationEngine> window_source(qml);
        auto window = [window_source]() -> QWindow* {
            if (!window_source || window_source->rootObjects().isEmpty())
                return nullptr;
            return qobject_cast<QWindow*>(window_source->rootObjects().first());
        };
        crv::tray::CorTrayOptions options;
        options.tray = tray;
        options.engine = new crv::engine::EngineTrayCommands(engine);
        options.quit_callback = [] { crv::platform::clean_and_quit(); };
        options.window_provider = window;
        options.status = engine->tray_status();
        auto* controller = new crv::tray::CorTray(std::move(options), engine);
        controller->install();
        corTray = controller;
    } catch (const std::exception& e) {
        qCCritical(lc_main).noquote() << "Tray menu" << QString::fromUtf8(e.what());
    } catch (...) {
        qCCritical(lc_main) << "Tray menu";
    }
}

}  // namespace

// Every delivered build runs as the built program, with its files beside the executable.
constexpr bool IS_PACKAGED = true;

void set_if_absent(const char* name, const char* value)
{
    if (!qEnvironmentVariableIsSet(name))
        qputenv(name, value);
}

bool has_arg(int argc, char** argv, const char* arg)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], arg) == 0)
            return true;
    return false;
}

std::string openssl_error()
{
    const unsigned long e = ERR_get_error();
    if (!e)
        return "unknown OpenSSL failure";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// RSA-1024 key, OAEP with SHA-1 and MGF1-SHA-1, empty label: encrypt, decrypt, compare.
int run_self_test()
{
    const std::string plain = "corvanesync";
    using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
    using Ctx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
    Key key(EVP_RSA_gen(1024), EVP_PKEY_free);
    if (!key) {
        std::cerr << "self-test failed: key generation: " << openssl_error() << '\n';
        return 1;
    }
    const auto setup = [&](EVP_PKEY_CTX* ctx) {
        return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0 &&
               EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) > 0 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1()) > 0;
    };
    std::vector<unsigned char> cipher;
    {
        Ctx ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
        size_t len = 0;
        if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 || !setup(ctx.get()) ||
            EVP_PKEY_encrypt(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                             plain.size()) <= 0) {
            std::cerr << "self-test failed: encryption: " << openssl_error() << '\n';
            return 1;
        }
        cipher.resize(len);
        if (EVP_PKEY_encrypt(ctx.get(), cipher.data(), &len, reinterpret_cast<const unsigned char*>(plain.data()),
                             plain.size()) <= 0) {
            std::cerr << "self-test failed: encryption: " << openssl_error() << '\n';
            return 1;
        }
        cipher.resize(len);
    }
    std::vector<unsigned char> back;
    {
        Ctx ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
        size_t len = 0;
        if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 || !setup(ctx.get()) ||
            EVP_PKEY_decrypt(ctx.get(), nullptr, &len, cipher.data(), cipher.size()) <= 0) {
            std::cerr << "self-test failed: decryption: " << openssl_error() << '\n';
            return 1;
        }
        back.resize(len);
        if (EVP_PKEY_decrypt(ctx.get(), back.data(), &len, cipher.data(), cipher.size()) <= 0) {
            std::cerr << "self-test failed: decryption: " << openssl_error() << '\n';
            return 1;
        }
        back.resize(len);
    }
    if (std::string(back.begin(), back.end()) != plain) {
        std::cerr << "self-test failed: the decrypted text differs from the plain text\n";
        return 1;
    }
    std::cout << "self-test ok" << std::endl;
    return 0;
}

int run_media_player(int argc, char** argv)
{
    // Path, title, kind and the person's language follow the first --media-player.
    QString path, title, kind = "video", language;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--media-player") == 0) {
            if (i + 1 < argc)
                path = QString::fromLocal8Bit(argv[i + 1]);
            if (i + 2 < argc)
                title = QString::fromLocal8Bit(argv[i + 2]);
            if (i + 3 < argc)
                kind = QString::fromLocal8Bit(argv[i + 3]);
            if (i + 4 < argc)
                language = QString::fromLocal8Bit(argv[i + 4]);
            break;
        }
    }
    QApplication app(argc, argv);
    crv::platform::set_macos_accessory_app();
    // The window deletes itself after closing and then quits the loop.
    const QStringList dirs = crv::ui::language_dirs();
    crv::media::MediaKit* kit = crv::media::media_kit();
    if (!kit)
        return 1;
    crv::media::PlayerRequest request;
    request.url = path;
    request.title = title;
    request.kind = kind;
    request.quit_on_close = true;
    request.words = crv::ui::words_of(dirs, language);
    request.outside = crv::media::app_outside();
    QDialog* window = kit->make_player(request);
    if (crv::ui::language_rtl(dirs, language))
        window->setLayoutDirection(Qt::RightToLeft);
    window->show();
    window->raise();
    window->activateWindow();
    return app.exec();
}

void add_plugin_folder()
{
    const QString exe_dir = QFileInfo(QApplication::applicationFilePath()).absolutePath();
    const QString pkg = crv::kQtPackageName;
    for (const QString& rel : {QString("qt-plugins"), pkg + "/qt-plugins", pkg + "/Qt/plugins"}) {
        const QString dir = QDir(exe_dir).filePath(rel);
        if (QFileInfo(dir).isDir()) {
            QApplication::addLibraryPath(dir);
            return;
        }
    }
}

// No exception crosses Qt's event handling: one that escapes a handler is logged and the
// event counts as not handled, and the app goes on.
class CorApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            qCCritical(lc_main).noquote() << "Unhandled error in an event handler: " + QString::fromUtf8(e.what());
        } catch (...) {
            qCCritical(lc_main) << "Unhandled error in an event handler";
        }
        return false;
    }
};

// What the process sets up before anything is shown: the renderer, signals, the opener, fonts
// (registered on their own thread until `fonts.finish()`) and plugins.
void prepare_platform(crv::BundledFonts& fonts, const std::shared_future<void>& font_configuration)
{
    // A session's logout (SIGTERM, SIGHUP) or Ctrl+C ends the app as its Quit does; private
    // folders of earlier runs that did not end so are removed.
    crv::platform::quit_on_signals();
    crv::remove_private_folders_of_ended_processes();
    // The desktop's own opener first (it knows the portals); the platform layer's xdg-open after it.
    auto& open = crv::platform::hooks().open;
    open = [fallback = open](const QString& target, const QString& program) {
        const QUrl url = QFileInfo::exists(target) ? QUrl::fromLocalFile(target) : QUrl(target);
        return (program.isEmpty() && QDesktopServices::openUrl(url)) || fallback(target, program);
    };

    fonts.start(font_configuration);
    if (IS_PACKAGED)
        add_plugin_folder();
}

// The FUSE check runs a child program and may show a modal box, so it comes after the first
// frame; the sign-in, the one reader of its answer, answers only after that.
void check_fuse()
{
    const bool fuse = crv::platform::check_macfuse_installed();
    if (!fuse) {
        if (crv::platform::dialogs_allowed()) {
            QMessageBox::warning(
                nullptr, "macFUSE Required",
                QString("macFUSE is required for mounting functionality.\nPlease install macFUSE from ") +
                    CRV_FUSE_DOWNLOAD_URL,
                QMessageBox::Ok);
        }
        qCWarning(lc_main) << "macFUSE not installed - mounting will not work";
    }
    crv::fuse_installed = fuse;
}

// The tray icon with only its quit entry, shown until the full menu replaces that menu.
class InterimTray {
public:
    InterimTray() : _quit(new QAction("Quit CorvaneSync")), _menu(new QMenu()), _tray(new AnimatedTrayIcon())
    {
        QObject::connect(_quit.get(), &QAction::triggered, [] { crv::platform::clean_and_quit(); });
        _menu->addAction(_quit.get());
        // The logo the tray icon decoded: the same picture as ":/icons/resources/icon_large.png".
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(_tray->logo())));
        _tray->setToolTip("CorvaneSync");
        _tray->setContextMenu(_menu.get());
        _tray->show();
    }
    AnimatedTrayIcon* tray() const { return _tray.get(); }

private:
    // Declared so that the icon goes first, then its menu, then the menu's action.
    std::unique_ptr<QAction> _quit;
    std::unique_ptr<QMenu> _menu;
    std::unique_ptr<AnimatedTrayIcon> _tray;
};

void open_log(bool console)
{
    if (console) {
        crv::logsetup::use_console();
        return;
    }
    const QString log_path = QDir(crv::get_working_app_folder(false, true)).filePath("app.log");
    if (!crv::logsetup::use_file(log_path))
        throw std::runtime_error("cannot open the log file " + log_path.toStdString());
}

// The sign-in's answer after the first frame the whole window draws: the first frame is a light
// shell, and the pages that hear the answer are made after it. A window that starts hidden draws
// no frame, so once made it waits no longer than a moment. The steps left for after the first
// frame (the FUSE check the answer reads among them) have run by then.
void answer_after_first_frame(QQmlApplicationEngine* qml, FTPEngine* engine, crv::AfterFirstFrame* later)
{
    auto* window = qobject_cast<QQuickWindow*>(qml->rootObjects().first());
    QPointer<crv::AfterFirstFrame> steps(later);
    auto drawn = [engine, steps] {
        if (steps)
            steps->run();
        engine->window_drawn();
    };
    if (!window) {
        drawn();
        return;
    }
    auto when_made = [window, engine, drawn] {
        auto first = std::make_shared<QMetaObject::Connection>();
        // Queued: the answer's work comes after the frame is done, not inside its swap.
        *first = QObject::connect(
            window, &QQuickWindow::frameSwapped, engine,
            [drawn, first] {
                QObject::disconnect(*first);
                drawn();
            },
            Qt::QueuedConnection);
        window->update();
        QTimer::singleShot(1000, engine, drawn);
    };
    if (window->property("windowReady").toBool()) {
        when_made();
        return;
    }
    // A window that could not be made still lets the sign-in answer.
    QTimer::singleShot(10000, engine, drawn);
    // The property's change reaches a functor only through a slot: a one-shot timer's start.
    auto* made = new QTimer(window);
    made->setSingleShot(true);
    made->setInterval(0);
    QObject::connect(made, &QTimer::timeout, engine, [made, when_made] {
        made->deleteLater();
        when_made();
    });
    const QMetaProperty ready = window->metaObject()->property(window->metaObject()->indexOfProperty("windowReady"));
    QObject::connect(window, ready.notifySignal(), made,
                     made->metaObject()->method(made->metaObject()->indexOfSlot("start()")));
}

// What start-up does after the window's first frame, in this order: the FUSE check, the tray icon
// with its interim menu, then the full tray menu. The window hears both answers as they come.
void add_after_first_frame(crv::AfterFirstFrame& later, std::unique_ptr<InterimTray>& interim,
                           QQmlApplicationEngine* qml, FTPEngine* engine)
{
    QPointer<QQmlApplicationEngine> source(qml);
    later.add([source] {
        check_fuse();
        if (source)
            source->rootContext()->setContextProperty("fuseInstalled", crv::fuse_installed);
    });
    later.add([source, &interim] {
        interim = std::make_unique<InterimTray>();
        if (source)
            source->rootContext()->setContextProperty("iconTray", interim->tray());
    });
    later.add([source, &interim, engine] {
        if (source)
            install_tray_menu(interim->tray(), engine, source);
    });
}

// Makes the window for the engine and runs the event loop; the exit code. `window_compiled` is
// main.qml's compile, started with the QML engine.
int run_window(QApplication& app, QQmlApplicationEngine* qml, std::unique_ptr<QQmlComponent> window_compiled,
               FTPEngine* engine, std::unique_ptr<InterimTray>& interim, crv::BundledFonts& fonts,
               const QString& version)
{
    QObject::connect(&app, &QCoreApplication::aboutToQuit, engine, &FTPEngine::shutdown);
    // The QML engine owns the provider from here on.
    if (auto* thumbs = engine->vault_ui() ? engine->vault_ui()->take_thumb_provider() : nullptr)
        qml->addImageProvider(QStringLiteral("vaultthumb"), thumbs);
    // The tray icon and the FUSE check's answer come after the first frame (add_after_first_frame).
    crv::set_context_properties(qml->rootContext(), engine, nullptr, version, crv::fuse_installed);
    qml->rootContext()->setContextProperty("webEngine", new crv::WebEngineStarter(qml));
    const bool signed_in = engine->sign_in_before_window();
    // Waits for the fonts and the compile, then makes the window.
    fonts.finish();
    qml->load(window_compiled->url());
    window_compiled.reset();
    if (qml->rootObjects().isEmpty()) {
        qCCritical(lc_main) << "Failed to load qrc:/qml/main.qml";
        return -1;
    }
    // The rest of the window compiles on the QML loader's thread while the shell's first frame is
    // drawn, and is made once that frame is out; not earlier: the loader holds its lock while it
    // compiles, and making the shell, or asking for a compile, waits for that lock.
    // When the stored account signs in, the shell's own drawing of My Files compiles first (it is
    // small, and what a quick person asks for first), and the file page after the window, while
    // the window is made; the window makes each from that.
    if (signed_in)
        new QQmlComponent(qml, QUrl("qrc:/qml/CorShellFiles.qml"), QQmlComponent::Asynchronous, qml);
    new QQmlComponent(qml, QUrl("qrc:/qml/CorWindowBody.qml"), QQmlComponent::Asynchronous, qml);
    if (signed_in)
        new QQmlComponent(qml, QUrl("qrc:/qml/CorPageUpload.qml"), QQmlComponent::Asynchronous, qml);
    // The window hears where the sign-in stands, before the tray menu is made: the sign-in card
    // it fills is there, and from then on the sidebar takes clicks. The window makes the pages
    // that hear the rest of the sign-in before those answers can come.
    engine->load_defaults();
    auto* later = new crv::AfterFirstFrame(engine);
    add_after_first_frame(*later, interim, qml, engine);
    auto* shell = qobject_cast<QQuickWindow*>(qml->rootObjects().first());
    // They hold the GUI thread a while: a signed-in start's first listing, which a person may ask
    // for in the first frame, is drawn first.
    QPointer<QQuickWindow> held_by(shell);
    later->hold_while(
        [held_by] {
            using Hold = crv::AfterFirstFrame::Hold;
            if (!held_by)
                return Hold::Nothing;
            if (held_by->property("firstListingPending").toBool())
                return Hold::Work;
            // Its rows are here and not asked for yet: a click of the first frame may be queued.
            const bool asked = held_by->property("lightFilesAsked").toBool();
            return asked && !held_by->property("listingTold").toBool() ? Hold::Moment : Hold::Nothing;
        },
        1000);
    later->run_after_first_frame_of(shell, 300);
    answer_after_first_frame(qml, engine, later);
    // Test runs end themselves through the same quit path as the menu.
    bool ok = false;
    const int quit_ms = qEnvironmentVariableIntValue("CRV_TEST_QUIT_MS", &ok);
    if (ok && quit_ms >= 0)
        QTimer::singleShot(quit_ms, &app, [] { crv::platform::clean_and_quit(); });
    // Or once the test has seen what it waited for, and made this file.
    const QString quit_file = qEnvironmentVariable("CRV_TEST_QUIT_FILE");
    if (!quit_file.isEmpty()) {
        auto* poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, &app, [quit_file, poll] {
            if (QFileInfo::exists(quit_file)) {
                poll->stop();
                crv::platform::clean_and_quit();
            }
        });
        poll->start(50);
    }
    return crv::platform::exec_unless_signalled();
}

int run_application(int argc, char** argv, bool console, const QString& version)
{
    // Every Qt Quick window is drawn by the software scene graph. The document preview's
    // web engine starts with its first preview (app/web_engine.h), not here.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Read while the application object connects to the display; the fonts wait for it.
    const std::shared_future<void> font_configuration = crv::BundledFonts::read_configuration();
    CorApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    crv::BundledFonts fonts;
    prepare_platform(fonts, font_configuration);
    crv::ImageReadersAhead pictures;
    pictures.start();
    crv::AccessibilityAhead accessibility;
    accessibility.start();
    // Made after the window's first frame, and kept until the process ends.
    std::unique_ptr<InterimTray> interim;
    open_log(console);

    auto* qml = new QQmlApplicationEngine();
    crv::use_app_network(qml);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, qml, &QObject::deleteLater);
    const QPointer<QQmlApplicationEngine> qml_left(qml);
    // The window compiles on the QML loader's thread from here, while the engine is built and the
    // stored account is read from the credential store; its check and rclone's configuration go
    // on while the window loads.
    auto window_compiled =
        std::make_unique<QQmlComponent>(qml, QUrl(QStringLiteral("qrc:/qml/main.qml")), QQmlComponent::Asynchronous);

    accessibility.make_bridge();

    const QString working_dir = crv::get_working_app_folder(console, false);
    // Stores, caches and edit copies that an earlier version left open to other users.
    if (!console)
        crv::make_private_tree(working_dir);

    std::unique_ptr<FTPEngine> engine;
    int exit_code = 0;
    try {
        engine = std::make_unique<FTPEngine>(working_dir, version);
        exit_code = run_window(app, qml, std::move(window_compiled), engine.get(), interim, fonts, version);
    } catch (const std::exception& e) {
        qCCritical(lc_main).noquote() << "Fatal startup error\n" + QString::fromUtf8(e.what());
        exit_code = 1;
    } catch (...) {
        qCCritical(lc_main) << "Fatal startup error";
        exit_code = 1;
    }
    // Where the event loop did not run (a signal before it, a failure) the QML engine is still
    // there, and its loader may be compiling the rest of the window: it ends here, as it does
    // when the loop winds up, before the application object does.
    window_compiled.reset();
    delete qml_left.data();
    // The engine stops its own threads and children, within its bounds.
    if (engine)
        engine->shutdown();
    engine.reset();
    crv::remove_own_private_folders();
    return exit_code;
}

}  // namespace

int main(int argc, char** argv)
{
    // A peer that closes a socket must not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    set_if_absent("QTWEBENGINE_DISABLE_SANDBOX", "1");
    set_if_absent("QML_XHR_ALLOW_FILE_READ", "1");
    set_if_absent("QT_QUICK_CONTROLS_STYLE", "Basic");
    // A frame asked for is drawn once the events already queued are handled, not 5 ms later:
    // a click that shows the first listing waited that long for its frame with nothing to do.
    set_if_absent("QT_QPA_UPDATE_IDLE_TIME", "0");
    if (has_arg(argc, argv, "--media-player"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
        // The default backend of macOS has no Linux counterpart; elsewhere Qt picks its own.
#ifdef Q_OS_MACOS
    set_if_absent("QT_MEDIA_BACKEND", "darwin");
#endif
    try {
        crv::configure_qtwebengine_paths();
        Q_INIT_RESOURCE(corvanesync);
        // The HTTPS client takes its trust store now, in every role.
        crv::http::ca_file();
        qputenv("QT_QUICK_BACKEND", "software");

        const bool console = qEnvironmentVariableIsSet("crvconsole");
        const QString version = crv::read_version();

        if (has_arg(argc, argv, "--self-test"))
            return run_self_test();
        if (has_arg(argc, argv, "--media-player"))
            return run_media_player(argc, argv);
        return run_application(argc, argv, console, version);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    } catch (...) {
        std::cerr << "start-up failed" << std::endl;
        return 1;
    }
}
