/*
 * Carries work and its results between the Vault's background workers and the GUI thread for the
 * parts that share one context. Work goes out through spawn and comes back through gui, and both
 * wrap it in _guarded, so a thrown exception ends as a log line. The folder map, the task table
 * and the closing flag each have a mutex of their own, released before a signal is emitted or the
 * folder service is asked.
 */
#include "vault_ui/vault_context.h"

#include "vault/folders.h"
#include "vault_ui/cor_vault_controller.h"
#include "vault_ui/qt_text.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMetaObject>
#include <QUuid>

namespace cor_vault_qt {

namespace cv = cor_vault;

cv::Owner new_owner()
{
    // The counter's value is shifted left and the low bit set, so the tokens run 1, 3, 5: the
    // first fetch_add returns 0, and (0 << 1) | 1 is 1.
    static std::atomic<std::uintptr_t> next{0};
    return reinterpret_cast<cv::Owner>((next.fetch_add(1) << 1) | 1);
}

VaultContext::VaultContext(CorVaultController& ctl, VaultHost& host, cv::CorVault& vault)
    : _ctl(ctl)
    , _host(host)
    , _vault(vault)
    , _map(std::make_shared<VaultMap>())
    , _opener([](const QUrl& url) { QDesktopServices::openUrl(url); })
    , _clipboard([](const QString& text) {
        if (QClipboard* c = QGuiApplication::clipboard())
            c->setText(text);
    })
{}

std::shared_ptr<VaultMap> VaultContext::map_now() const
{
    std::lock_guard g(_map_lock);
    return _map;
}

void VaultContext::reset_map()
{
    std::lock_guard g(_map_lock);
    _map = std::make_shared<VaultMap>();
}

bool VaultContext::in_vault(const QString& path)
{
    const std::string p = path.toStdString();
    const auto m = map_now();
    if (const auto known = m->cached(p))
        return *known;
    // Asked with no lock held, and the answer goes into the map taken before the call: if
    // reset_map ran meanwhile, a late answer lands in the replaced map and not in the new one.
    const bool answer = _vault.folders().path_in_vault(p);
    if (answer)
        m->mark_vault(p);
    else
        m->mark_plain_chain(p);
    return answer;
}

void VaultContext::_guarded(const Fn& fn, const char* what)
{
    try {
        if (fn)
            fn();
    } catch (const std::exception& e) {
        cv::log(cv::LogLevel::error, "cor_vault_qt", std::string(what) + " failed: " + e.what());
    } catch (...) {
        cv::log(cv::LogLevel::error, "cor_vault_qt", std::string(what) + " failed");
    }
}

void VaultContext::spawn(Fn fn, const std::string& name)
{
    _vault.background(name, [fn = std::move(fn)] { _guarded(fn, "vault worker"); });
}

void VaultContext::after(double seconds, Fn fn)
{
    spawn(
        [this, seconds, fn = std::move(fn)] {
            {
                std::unique_lock l(_closing_lock);
                _closing_cv.wait_for(l, std::chrono::duration<double>(seconds), [this] { return _closing; });
            }
            // Runs after the block has released _closing_lock, so fn may itself call
            // closing_within or close.
            fn();
        },
        "CorVaultTimer");
}

bool VaultContext::closing_within(std::chrono::milliseconds wait)
{
    std::unique_lock l(_closing_lock);
    return _closing_cv.wait_for(l, wait, [this] { return _closing; });
}

void VaultContext::close()
{
    {
        // Set under the lock, so a waiter that has just found _closing false cannot miss the
        // notify and sleep out its full time.
        std::lock_guard g(_closing_lock);
        _closing = true;
    }
    _closing_cv.notify_all();
}

void VaultContext::gui(Fn fn)
{
    QMetaObject::invokeMethod(
        &_ctl, [fn = std::move(fn)] { _guarded(fn, "vault gui call"); }, Qt::AutoConnection);
}

VaultTask VaultContext::new_task(const QString& title, const QString& what)
{
    // The copy in _tasks and the one returned share one cancel flag, which is how cancel_task
    // reaches a worker that polls its own copy.
    VaultTask task{QUuid::createUuid().toString(QUuid::Id128), title, std::make_shared<std::atomic<bool>>(false)};
    {
        std::lock_guard g(_tasks_lock);
        _tasks[task.token] = task;
    }
    // Emitted after the task is in the table, so a slot that cancels at once finds the token.
    emit _ctl.taskStarted(task.token, title, what);
    return task;
}

void VaultContext::end_task(const VaultTask& task, bool ok)
{
    {
        std::lock_guard g(_tasks_lock);
        _tasks.erase(task.token);
    }
    emit _ctl.taskDone(task.token, ok);
}

void VaultContext::cancel_task(const QString& token)
{
    std::lock_guard g(_tasks_lock);
    const auto it = _tasks.find(token);
    if (it != _tasks.end())
        *it->second.cancel = true;
}

void VaultContext::say(const QString& level, const QString& text, const QString& arg, const QString& title,
                       const QString& task)
{
    emit _ctl.notice(level, title, text, arg, task);
}

void VaultContext::say_error(const cv::CorVaultError& e, const QString& task)
{
    const bool folder = dynamic_cast<const cv::CorVaultFolderError*>(&e) != nullptr;
    emit _ctl.notice(QStringLiteral("error"), folder ? QString() : q(e.title()), q(e.message()), QString(), task);
}

void VaultContext::open_url(const QUrl& url) const
{
    _opener(url);
}

void VaultContext::set_clipboard(const QString& text) const
{
    _clipboard(text);
}

}  // namespace cor_vault_qt
