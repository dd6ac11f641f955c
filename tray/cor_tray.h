#pragma once
// The tray controller: keeps the tray icon, its tooltip and the open menu in
// step with the engine, pops up messages and turns menu lines into commands.
#include "tray/tray_commands.h"
#include "tray/tray_images.h"
#include "tray/tray_notifier.h"
#include "tray/tray_status.h"

#include <QAction>
#include <QList>
#include <QMap>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace crv::tray {

// The translator's source: a translate function, a language code, or nothing
// (the language setting is read).
using TrProvider = std::variant<std::monostate, TrFn, QString>;

// The platform name of this build: "darwin", "win32" or "linux".
QString build_platform();

struct CorTrayOptions {
    QSystemTrayIcon* tray = nullptr;
    // The engine side; null: the commands do nothing.
    TrayCommands* engine = nullptr;
    std::function<void()> quit_callback;
    std::function<QWindow*()> window_provider;
    // Default: the engine's dark-mode setting.
    std::function<bool()> dark_provider;
    TrProvider tr_provider;
    // Default: build_platform().
    std::optional<QString> platform;
    // Default: widget rows everywhere but on "darwin".
    std::optional<bool> widgets;
    // Default: a model of the tray's own.
    TrayStatus* status = nullptr;
};

class CorTray : public QObject {
    Q_OBJECT
public:
    explicit CorTray(CorTrayOptions options, QObject* parent = nullptr);
    ~CorTray() override;

    void install();
    void tick();
    void apply_state_icon();
    QIcon icon_for(const QString& state);
    QImage base_image();
    void reload_language();
    void show_message(const QString& title, const QString& body,
                      QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information);
    void on_activated(QSystemTrayIcon::ActivationReason reason);
    void show_window();

    MenuPalette pal() const;
    void clear_menu();

    // Menu content.
    void rebuild_menu();
    void refresh_menu();
    static QString text_bar(double value, int width = 18);

    // Commands.
    void do_open();
    void do_pause();
    void do_upload();
    void do_retry();
    void do_attention();
    void do_recent(const QString& path);
    void do_unlock();
    void do_lock();

private slots:
    void _soon();
    void _on_finished(const QString& title, bool success, const QString& message);
    void _on_vault_locked();
    // Run on the emitting thread: the status model guards itself.
    void _fwd_started(const QString& title);
    void _fwd_progress(const QString& title, double progress, int done, int total, const QString& message);

private:
    friend struct CorTrayTestAccess;

    TrFn _make_tr();
    QString _setting(const QString& key, const QString& default_value);
    bool _engine_dark();

    // Menu building blocks.
    void _menu_shown();
    void _menu_hidden() {}
    QIcon _icon(const QString& name, const QString& color = QString()) const;
    QAction* _add(QAction* action);
    QAction* _add_widget(const QString& name, QWidget* widget);
    void _sep();
    QAction* _command(const QString& icon, const QString& text, std::function<void()> slot,
                      const QString& color = QString(), bool enabled = true);
    QAction* _info(const QString& icon, const QString& text, const QString& color = QString());
    void _action(const QString& name, const QString& arg = QString());
    // The menu's parts, top to bottom.
    void _add_status_lines(const Snapshot& snap, const MenuPalette& p);
    void _add_recent_lines(const Snapshot& snap, const MenuPalette& p);
    void _add_vault_lines(const VaultLine& vault, const MenuPalette& p);

    QSystemTrayIcon* _tray;
    QPointer<TrayCommands> _engine;
    std::function<void()> _quit_callback;
    std::function<QWindow*()> _window_provider;
    std::function<bool()> _dark_provider;
    QString _platform;
    bool _use_widgets;
    TrFn _tr_fn;  // `tr` would hide QObject::tr
    TrayStatus* _status;
    std::unique_ptr<TrayNotifier> _notifier;
    std::unique_ptr<QMenu> _menu;
    // What the last tick read; the menu is drawn from it.
    Snapshot _snapshot;
    // How often the menu was made whole, for tests.
    int _build_count = 0;
    QTimer* _timer;
    TrProvider _tr_provider;
    std::optional<LayoutKey> _layout_key;
    QMap<QString, QWidget*> _widgets;
    QList<QPointer<QAction>> _created;
    QMap<QString, QIcon> _icons;
    std::optional<QImage> _base;
    std::optional<QString> _last_state;
    std::unique_ptr<TrayStatus> _own_status;
    QString t(const QString& key, const QStringList& values = {}) const { return _tr_fn(key, values); }
};

}  // namespace crv::tray
