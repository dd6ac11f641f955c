/*
 * Polls a status model once a second, and again shortly after engine events, and draws a tray
 * icon, tooltip and context menu from the snapshot it returns. tick() stores that snapshot in
 * _snapshot; the icon and menu methods read the stored copy, so they show what the last tick saw.
 * Transfer start and progress enter the model straight on the emitting thread, while icon, menu
 * and messages are handled on the receiving object's own thread. Menu lines call the do_ methods,
 * which drive the engine or the window. install() must follow construction: it attaches the menu,
 * connects the signals and starts the timer.
 */
#include "tray/cor_tray.h"

#include "tray/animated_tray_icon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontMetrics>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QWidgetAction>

#include <cmath>
#include <exception>

Q_LOGGING_CATEGORY(lc_tray, "cor_tray")

namespace crv::tray {

namespace {

// A transfer animates the icon while it runs. The engine may tell from another
// thread; the icon is only touched on its own.
void animate(QSystemTrayIcon* tray, bool on)
{
    // A plain QSystemTrayIcon has no frames to play, so the cast fails and nothing happens.
    auto* animated = dynamic_cast<AnimatedTrayIcon*>(tray);
    if (!animated)
        return;
    // With the icon as context the call runs at once on the icon's thread and is queued from any
    // other; a queued call is dropped if the icon is destroyed first.
    QMetaObject::invokeMethod(animated, [animated, on] {
        if (on)
            animated->start_animation();
        else
            animated->stop_animation();
    });
}

// Rethrows the exception to get at its type. e must not be null, so call it from inside a catch
// block with std::current_exception().
QString what_of(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return QString::fromUtf8(ex.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

}  // namespace

// A target that is neither macOS nor Windows counts as "linux", so callers have three names to
// handle.
QString build_platform()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("darwin");
#elif defined(Q_OS_WIN)
    return QStringLiteral("win32");
#else
    return QStringLiteral("linux");
#endif
}

// The order of the steps matters: _make_tr() reads _engine and _tr_provider, and the status model
// and the notifier are handed the finished _tr_fn.
CorTray::CorTray(CorTrayOptions options, QObject* parent)
    : QObject(parent)
    , _tray(options.tray)
    , _engine(options.engine)
    , _quit_callback(std::move(options.quit_callback))
{
    // The fallback yields null, which show_window() takes as nothing to show.
    _window_provider =
        options.window_provider ? std::move(options.window_provider) : [] { return static_cast<QWindow*>(nullptr); };
    _dark_provider = options.dark_provider ? std::move(options.dark_provider) : [this] { return _engine_dark(); };
    _platform = options.platform.value_or(build_platform());
    // Follows _platform, not the build: passing "darwin" on another system, with widgets unset,
    // gives plain menu lines there too.
    _use_widgets = options.widgets.value_or(_platform != QLatin1String("darwin"));

    _tr_provider = std::move(options.tr_provider);
    _tr_fn = _make_tr();

    // A model passed in stays the caller's and must outlive this object. The default one is owned
    // by _own_status, and _status merely points at it.
    if (options.status) {
        _status = options.status;
    } else {
        _own_status = std::make_unique<TrayStatus>(std::make_shared<TrayEngine>(), wall_clock, _tr_fn);
        _status = _own_status.get();
    }
    // Needed for a model passed in, which has not been given this translator yet.
    _status->set_tr(_tr_fn);

    // The notifier gets a reader instead of values, so a setting is looked up at the moment it
    // asks.
    _notifier = std::make_unique<TrayNotifier>([this](const QString& k, const QString& d) { return _setting(k, d); },
                                               wall_clock, _tr_fn);

    _menu = std::make_unique<QMenu>();
    _timer = new QTimer(this);
    _timer->setInterval(1000);
    connect(_timer, &QTimer::timeout, this, &CorTray::tick);
    connect(_menu.get(), &QMenu::aboutToShow, this, &CorTray::_menu_shown);
    connect(_menu.get(), &QMenu::aboutToHide, this, &CorTray::_menu_hidden);
}

// The icon belongs to the caller and can outlive this object, so _tray must still be valid here.
// Its restore callback captures this and the menu is about to be deleted, so both are taken off; a
// context menu set by someone else is left in place.
CorTray::~CorTray()
{
    if (auto* animated = dynamic_cast<AnimatedTrayIcon*>(_tray))
        animated->set_restore_icon(nullptr);
    if (_tray && _tray->contextMenu() == _menu.get())
        _tray->setContextMenu(nullptr);
}

// Needs a non-null _tray and is meant to be called once: a second call would connect the signals
// again and run each handler twice.
void CorTray::install()
{
    // Stopping the animation then brings back the icon of the current state instead of the bare
    // logo.
    if (auto* animated = dynamic_cast<AnimatedTrayIcon*>(_tray))
        animated->set_restore_icon([this] { apply_state_icon(); });
    _tray->setContextMenu(_menu.get());
    connect(_tray, &QSystemTrayIcon::activated, this, &CorTray::on_activated);

    if (_engine) {
        connect(_engine, &TrayCommands::transferStarted, this, &CorTray::_fwd_started, Qt::DirectConnection);
        connect(_engine, &TrayCommands::transferProgress, this, &CorTray::_fwd_progress, Qt::DirectConnection);
        // From here on the default connection type is used: a signal emitted on another thread is
        // queued to this object's thread, because these handlers show messages and start timers.
        connect(_engine, &TrayCommands::transferFinished, this, &CorTray::_on_finished);
        connect(_engine, &TrayCommands::syncJobsChanged, this, &CorTray::_soon);
        connect(_engine, &TrayCommands::syncPausedChanged, this, &CorTray::_soon);
        connect(_engine, &TrayCommands::vaultLocked, this, &CorTray::_on_vault_locked);
    }
    // Fills in the icon and tooltip now instead of after the timer's first second.
    tick();
    _timer->start();
}

// Can run on a worker's thread, so it must leave _snapshot, the menu and the timer alone;
// animate() carries the icon work over to the right thread.
void CorTray::_fwd_started(const QString& title)
{
    _status->transfer_started(title);
    animate(_tray, true);
}

void CorTray::_fwd_progress(const QString& title, double progress, int done, int total, const QString& message)
{
    _status->transfer_progress(title, progress, done, total, message);
}

void CorTray::tick()
{
    Snapshot snap;
    try {
        snap = _status->snapshot();
    } catch (...) {
        // The previous snapshot, icon and tooltip stay as they are, and the next timeout tries
        // again.
        qCCritical(lc_tray).noquote() << "tray status" << what_of(std::current_exception());
        return;
    }
    _snapshot = snap;
    // _last_state starts without a value, which differs from every string, so the first tick sets
    // the icon. Later ticks leave it alone while the state holds.
    if (_snapshot.state != _last_state) {
        _last_state = _snapshot.state;
        apply_state_icon();
    }
    _tray->setToolTip(_snapshot.tooltip);
    // The notifier is asked on each tick and whatever it returns pops up, so keeping a lasting
    // problem from repeating is its job.
    for (const Message& m : _notifier->on_problems(_snapshot))
        show_message(m.first, m.second, QSystemTrayIcon::Warning);
    // A hidden menu needs no update, since _menu_shown() rebuilds it on opening.
    if (_menu->isVisible())
        refresh_menu();
}

// Each call starts a timer of its own, so three events in a burst give three ticks. A tick still
// pending when this object is destroyed is dropped.
void CorTray::_soon()
{
    QTimer::singleShot(150, this, &CorTray::tick);
}

void CorTray::apply_state_icon()
{
    const QString state = _snapshot.state;
    auto* animated = dynamic_cast<AnimatedTrayIcon*>(_tray);
    QMovie* movie = animated ? animated->movie() : nullptr;
    // A plain tray icon falls through and gets a still icon for "syncing" as well.
    if (state == QLatin1String("syncing") && animated) {
        animated->start_animation();
        return;
    }
    // Stops the movie directly: stop_animation() would call this method again through the restore
    // callback.
    if (movie && movie->state() != QMovie::NotRunning)
        movie->stop();
    _tray->setIcon(icon_for(state));
}

// Keeps one icon per state, because a miss scales the logo and paints it twice. Entries stay valid
// since the base image and _platform do not change once set.
QIcon CorTray::icon_for(const QString& state)
{
    auto it = _icons.find(state);
    if (it == _icons.end())
        it = _icons.insert(state, state_icon(base_image(), state, _platform));
    return *it;
}

// Tries the animated icon's logo or the built-in resource, then a file beside the executable. A
// null result is remembered too and not retried, so callers must check isNull().
QImage CorTray::base_image()
{
    if (!_base) {
        const auto* animated = dynamic_cast<AnimatedTrayIcon*>(_tray);
        QImage img = animated ? animated->logo() : QImage(QStringLiteral(":/icons/resources/icon_large.png"));
        if (img.isNull())
            img = QImage(QDir(QCoreApplication::applicationDirPath()).filePath("resources/icon_large.png"));
        _base = img;
    }
    return *_base;
}

// Picks the first source that applies: a translate function, a given language code, or the
// "language" setting. With no engine, or text that is not a JSON object, the map stays empty and
// each key serves as its own text, so "Retry now" is passed on as "Retry now".
TrFn CorTray::_make_tr()
{
    // An empty function is passed over, as calling it would throw; the language setting is used
    // then.
    if (const TrFn* fn = std::get_if<TrFn>(&_tr_provider); fn && *fn)
        return *fn;
    QVariantMap strings;
    try {
        QString code;
        if (const QString* c = std::get_if<QString>(&_tr_provider))
            code = *c;
        else
            code = _setting("language", "en");
        const QString text = _engine ? _engine->get_language_strings(code) : QString();
        strings = QJsonDocument::fromJson(text.toUtf8()).object().toVariantMap();
    } catch (...) {
        strings.clear();
    }
    // The strings are captured by value because the translator is copied into the model and the
    // notifier and lives on after this call.
    return [strings](const QString& key, const QStringList& values) {
        auto it = strings.constFind(key);
        const QString text = it == strings.constEnd() ? key : it->toString();
        return default_tr(text, values);
    };
}

// The model and the notifier hold their own translators, so both must be given the new one. Lines
// already in the menu keep their text until the next rebuild.
void CorTray::reload_language()
{
    _tr_fn = _make_tr();
    _status->set_tr(_tr_fn);
    _notifier->set_tr(_tr_fn);
}

// _engine reads null once the engine is destroyed, so a late call gets the default, just as one
// does when the engine throws.
QString CorTray::_setting(const QString& key, const QString& default_value)
{
    try {
        return _engine ? _engine->get_setting(key, default_value) : default_value;
    } catch (...) {
        return default_value;
    }
}

bool CorTray::_engine_dark()
{
    try {
        return _engine ? _engine->get_dark_mode() : true;
    } catch (...) {
        return true;
    }
}

void CorTray::show_message(const QString& title, const QString& body, QSystemTrayIcon::MessageIcon icon)
{
    try {
        // The 6000 milliseconds are a hint that the system may ignore.
        _tray->showMessage(title, body, icon, 6000);
    } catch (...) {
        qCCritical(lc_tray).noquote() << "tray message" << what_of(std::current_exception());
    }
}

void CorTray::_on_finished(const QString& title, bool success, const QString& message)
{
    const TransferRecord rec = _status->transfer_finished(title, success, message);
    // Stopping a running animation calls the restore callback, which still sees the snapshot from
    // the last tick. If that says "syncing", the animation starts again and runs until a tick
    // stores another state, which _soon() below brings about.
    animate(_tray, false);
    for (const Message& m : _notifier->on_finished(rec))
        show_message(m.first, m.second, QSystemTrayIcon::Information);
    _soon();
}

void CorTray::_on_vault_locked()
{
    for (const Message& m : _notifier->on_vault_locked())
        show_message(m.first, m.second, QSystemTrayIcon::Information);
    _soon();
}

void CorTray::on_activated(QSystemTrayIcon::ActivationReason reason)
{
    // On macOS a click on the icon opens the menu, so it must not bring up the window as well.
    if (_platform == QLatin1String("darwin"))
        return;
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        show_window();
}

void CorTray::show_window()
{
    QWindow* w = _window_provider();
    if (!w)
        return;
    try {
        if (w->visibility() == QWindow::Minimized)
            w->showNormal();
        else
            w->show();
        // A window that is already visible may be covered or without focus, so it is raised and
        // activation is requested too.
        w->raise();
        w->requestActivate();
    } catch (...) {
        qCCritical(lc_tray).noquote() << "show window" << what_of(std::current_exception());
    }
}

// ---- Menu building blocks ----

void CorTray::_menu_shown()
{
    // The fresh snapshot has to come before the rebuild that draws from it. The menu is not
    // visible yet at this point, so tick() leaves it alone and the rebuild is asked for here.
    tick();
    rebuild_menu();
}

// The provider is asked on each call, so a theme change shows at the next rebuild without a
// signal.
MenuPalette CorTray::pal() const
{
    return MenuPalette(_dark_provider());
}

// color is a palette name such as "danger" or a literal colour; a name the palette does not know
// is passed on as it is.
QIcon CorTray::_icon(const QString& name, const QString& color) const
{
    if (_platform == QLatin1String("darwin")) {
        if (color.isEmpty()) {
            QIcon icon(svg_pixmap(name, "#000000", 16, 2));
            // The system tints a mask icon to suit the menu, so only the shape of the black
            // drawing counts.
            icon.setIsMask(true);
            return icon;
        }
        // Coloured icons take the dark palette's shade whatever the theme is.
        return QIcon(svg_pixmap(name, palette_color(MenuPalette(true), color).value_or(color), 16, 2));
    }
    const MenuPalette p = pal();
    const QString c = color.isEmpty() ? p.muted : palette_color(p, color).value_or(color);
    return QIcon(svg_pixmap(name, c, 16, 2));
}

void CorTray::clear_menu()
{
    for (const QPointer<QAction>& a : _created) {
        if (!a)
            continue;
        _menu->removeAction(a);
        // Deleted later because this can be reached from an action's own triggered signal, by way
        // of a command, tick() and a rebuild.
        a->deleteLater();
    }
    _created.clear();
    // These are raw pointers to widgets that are deleted with their actions, so they must go
    // together with _created.
    _widgets.clear();
    _menu->clear();
}

QAction* CorTray::_add(QAction* action)
{
    _menu->addAction(action);
    _created.append(action);
    return action;
}

// The action takes ownership of the widget. refresh_menu() finds it again under name, so the two
// must use the same names.
QAction* CorTray::_add_widget(const QString& name, QWidget* widget)
{
    auto* action = new QWidgetAction(_menu.get());
    action->setDefaultWidget(widget);
    _widgets.insert(name, widget);
    return _add(action);
}

void CorTray::_sep()
{
    _created.append(_menu->addSeparator());
}

QAction* CorTray::_command(const QString& icon, const QString& text, std::function<void()> slot, const QString& color,
                           bool enabled)
{
    auto* action = new QAction(_icon(icon, color), text, _menu.get());
    action->setEnabled(enabled);
    // slot is called unchecked and must not be empty. With this as context, the connection ends
    // when the tray object is destroyed.
    connect(action, &QAction::triggered, this, [slot = std::move(slot)](bool) { slot(); });
    return _add(action);
}

QAction* CorTray::_info(const QString& icon, const QString& text, const QString& color)
{
    // An empty name must not reach _icon(), which would look for a drawing of that name and throw.
    auto* action = new QAction(icon.isEmpty() ? QIcon() : _icon(icon, color), text, _menu.get());
    action->setEnabled(false);
    return _add(action);
}

// ---- Menu content ----

QString CorTray::text_bar(double value, int width)
{
    // Clamping keeps both block counts from going negative. With value 0.25 and width 18 the
    // product is 4.5, which rounds to the even 4: four filled blocks, fourteen empty ones, then
    // "25%".
    const double clamped = std::max(0.0, std::min(1.0, value));
    const int full = static_cast<int>(std::nearbyint(clamped * width));
    return QString(full, QChar(0x25B0)) + QString(width - full, QChar(0x25B1)) +
           QStringLiteral("  %1%").arg(static_cast<long long>(std::nearbyint(value * 100)));
}

void CorTray::rebuild_menu()
{
    clear_menu();
    const Snapshot snap = _snapshot;
    const MenuPalette p = pal();
    // The macOS menu keeps the system's own look, so its sheet is set empty.
    _menu->setStyleSheet(_platform != QLatin1String("darwin") ? menu_stylesheet(p) : QString());
    _menu->setMinimumWidth(300);
    // refresh_menu() compares against this key to tell whether the existing rows can be updated in
    // place.
    _layout_key = layout_key(snap);
    ++_build_count;

    _add_status_lines(snap, p);
    for (const ProblemRow& pr : snap.problems)
        _info("alert-circle", pr.text, "danger");
    if (snap.problem_count > 0)
        _command("eye", t("Show what needs attention"), [this] { do_attention(); });
    _sep();
    _add_recent_lines(snap, p);

    _command("layout-grid", t("Open CorvaneSync"), [this] { do_open(); });
    _command(snap.paused ? "player-play" : "player-pause", snap.pause_label, [this] { do_pause(); });
    _command(
        "upload", t("Upload files…"), [this] { do_upload(); }, QString(), snap.signed_in);
    if (snap.show_retry)
        _command("refresh", t("Retry now"), [this] { do_retry(); });

    if (snap.vault) {
        _sep();
        _add_vault_lines(*snap.vault, p);
    }
    _sep();
    _command("power", t("Quit CorvaneSync"), [this] {
        if (_quit_callback)
            _quit_callback();
        else
            QCoreApplication::quit();
    });
}

void CorTray::_add_status_lines(const Snapshot& snap, const MenuPalette& p)
{
    QPixmap logo;
    const QImage base = base_image();
    if (!base.isNull()) {
        // 64 pixels at ratio 2 are drawn 32 wide, the size of a big Row's icon label.
        logo = QPixmap::fromImage(base.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        logo.setDevicePixelRatio(2);
    }
    const auto [status_icon_name, status_color] = status_icon(snap.status.kind);
    if (!_use_widgets) {
        _info(QString(), APP_NAME);
        _info(QString(), snap.header_sub);
        _sep();
        _info(status_icon_name, snap.status.title, status_color);
        if (!snap.status.sub.isEmpty())
            _info(QString(), snap.status.sub);
        if (snap.status.progress)
            _info(QString(), text_bar(*snap.status.progress));
        return;
    }
    _add_widget("header", new Row(p, QString(), QString(), APP_NAME, snap.header_sub, QString(), true, false, logo));
    _sep();
    // Whether the row has a bar is settled here; refresh_menu() can move an existing bar but not
    // add one.
    auto* row = new Row(p, status_icon_name, palette_color(p, status_color).value_or(status_color), snap.status.title,
                        snap.status.sub, QString(), false, snap.status.progress.has_value());
    if (row->bar() && snap.status.progress)
        row->bar()->set_value(snap.status.progress);
    _add_widget("status", row);
}

void CorTray::_add_recent_lines(const Snapshot& snap, const MenuPalette& p)
{
    if (snap.recent.empty())
        return;
    if (_use_widgets)
        _add_widget("recent_label", new Label(p, t("Recent").toUpper()));
    else
        _info(QString(), t("Recent"));
    const QFontMetrics fm(_menu->font());
    for (const RecentRow& r : snap.recent) {
        // Cut in the middle so that the start of the name and its extension both stay readable.
        const QString name = fm.elidedText(r.name, Qt::ElideMiddle, 170);
        // A menu sets text after a tab in its right-hand column, which lines the times up.
        const QString text =
            _use_widgets ? name + QLatin1Char('\t') + r.when : name + QString::fromUtf8(" — ") + r.when;
        const QString path = r.path;
        _command(
            r.direction == QLatin1String("up") ? "arrow-up" : "arrow-down", text, [this, path] { do_recent(path); },
            r.ok ? QString() : QStringLiteral("danger"));
    }
    _sep();
}

void CorTray::_add_vault_lines(const VaultLine& vault, const MenuPalette& p)
{
    if (vault.unlocked) {
        if (_use_widgets)
            _add_widget("vault", new Row(p, "shield-check", p.success, t("Vault unlocked"), QString(), vault.text));
        else
            _info("shield-check",
                  vault.text.isEmpty() ? t("Vault unlocked")
                                       : t("Vault unlocked") + QString::fromUtf8(" · ") + vault.text,
                  "success");
        _command("lock", t("Lock Vault now"), [this] { do_lock(); });
    } else {
        if (_use_widgets)
            _add_widget("vault", new Row(p, "lock", p.muted, t("Vault locked")));
        else
            _info("lock", t("Vault locked"), "muted");
        _command("eye", t("Unlock…"), [this] { do_unlock(); });
    }
}

void CorTray::refresh_menu()
{
    const Snapshot snap = _snapshot;
    // Plain lines are not updated while the menu is open; they change when it is next opened.
    if (!_use_widgets)
        return;
    // A changed layout needs other rows. With the same layout the texts are replaced in place,
    // which keeps the open menu from being torn down every second.
    if (!_layout_key || layout_key(snap) != *_layout_key) {
        rebuild_menu();
        return;
    }
    if (auto* row = qobject_cast<Row*>(_widgets.value("status"))) {
        row->set_texts(snap.status.title, snap.status.sub);
        if (row->bar() && snap.status.progress)
            row->bar()->set_value(snap.status.progress);
    }
    if (auto* row = qobject_cast<Row*>(_widgets.value("header")))
        row->set_texts(APP_NAME, snap.header_sub);
    if (auto* row = qobject_cast<Row*>(_widgets.value("vault")); row && snap.vault)
        row->set_texts(snap.vault->unlocked ? t("Vault unlocked") : t("Vault locked"), QString(), snap.vault->text);
}

// ---- Commands ----

void CorTray::_action(const QString& name, const QString& arg)
{
    if (_engine)
        _engine->tray_action(name, arg);
}

void CorTray::do_open()
{
    show_window();
}

void CorTray::do_pause()
{
    // Asked of the model's engine at the click, because the snapshot can be a second old and would
    // toggle the wrong way.
    const bool paused = _status->engine()->sync_paused();
    if (_engine)
        _engine->set_sync_paused(!paused);
    tick();
}

void CorTray::do_upload()
{
    show_window();
    _action("upload");
}

void CorTray::do_retry()
{
    // Old problems are dismissed before the retry, so a failure reported during retry_failed() is
    // not wiped out with them.
    _status->dismiss_problems();
    if (_engine)
        _engine->retry_failed();
    tick();
}

void CorTray::do_attention()
{
    // Failed transfers come first: if there are any, the window is sent to "transfers", otherwise
    // to "sync".
    const bool failures = _status->has_failures();
    show_window();
    _action("attention", failures ? "transfers" : "sync");
}

void CorTray::do_recent(const QString& path)
{
    show_window();
    _action("files", path.isEmpty() ? QStringLiteral("/") : path);
}

void CorTray::do_unlock()
{
    show_window();
    _action("unlock");
}

// No tick is needed here: when the engine emits vaultLocked, _on_vault_locked() shows the message
// and schedules one.
void CorTray::do_lock()
{
    if (_engine)
        _engine->lock_vault();
}

}  // namespace crv::tray
