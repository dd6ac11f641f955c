#pragma once
// What the parts of the Vault controller share: the Vault, the host, the
// folder map, the workers and their hand-over to the GUI thread, the tasks of
// the progress dialog and the window's notices. The controller owns one.

#include "vault/cor_vault.h"
#include "vault_ui/vault_map.h"

#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace cor_vault_qt {

// A failure of the window side of the Vault, in the Vault's log under this side's name.
inline void log_error(const std::string& message)
{
    cor_vault::log(cor_vault::LogLevel::error, "cor_vault_qt", message);
}

class CorVaultController;
class VaultHost;

// A set-once flag that any thread may set and poll.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// One entry of the progress dialog.
struct VaultTask {
    QString token;
    QString title;
    CancelFlag cancel;
};

// A new hold-owner token, distinct from every other (odd, so never an object's address).
cor_vault::Owner new_owner();

class VaultContext {
public:
    using Fn = std::function<void()>;

    VaultContext(CorVaultController& ctl, VaultHost& host, cor_vault::CorVault& vault);

    CorVaultController& ctl() const { return _ctl; }
    VaultHost& host() const { return _host; }
    cor_vault::CorVault& vault() const { return _vault; }

    // The map of what listings said; replaced at sign-out.
    std::shared_ptr<VaultMap> map_now() const;
    void reset_map();
    // Whether path lies in a Vault: from the map, else asked of the service (blocks).
    bool in_vault(const QString& path);

    void spawn(Fn fn, const std::string& name = "CorVaultWork");
    // Runs fn on a worker after seconds, or at once when the controller closes.
    void after(double seconds, Fn fn);
    // Waits up to wait for the close; true once the controller closes.
    bool closing_within(std::chrono::milliseconds wait);
    void close();
    // Runs fn on the GUI thread: at once when called there, else queued.
    void gui(Fn fn);

    VaultTask new_task(const QString& title, const QString& what = QStringLiteral("decrypt"));
    void end_task(const VaultTask& task, bool ok);
    void cancel_task(const QString& token);

    // task: the token of the task the notice is about (empty: none), so a card that waits on
    // one task takes no other task's words.
    void say(const QString& level, const QString& text, const QString& arg = {}, const QString& title = {},
             const QString& task = {});
    void say_error(const cor_vault::CorVaultError& e, const QString& task = {});

    // The desktop's opener and the clipboard; tests put recorders in.
    void open_url(const QUrl& url) const;
    void set_clipboard(const QString& text) const;
    void replace_opener(std::function<void(const QUrl&)> opener) { _opener = std::move(opener); }
    void replace_clipboard(std::function<void(const QString&)> set) { _clipboard = std::move(set); }

private:
    static void _guarded(const Fn& fn, const char* what);

    CorVaultController& _ctl;
    VaultHost& _host;
    cor_vault::CorVault& _vault;
    mutable std::mutex _map_lock;
    std::shared_ptr<VaultMap> _map;
    std::mutex _tasks_lock;
    std::map<QString, VaultTask> _tasks;
    std::mutex _closing_lock;
    std::condition_variable _closing_cv;
    bool _closing = false;
    std::function<void(const QUrl&)> _opener;
    std::function<void(const QString&)> _clipboard;
};

}  // namespace cor_vault_qt
