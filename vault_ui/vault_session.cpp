/*
 * Joins the Vault's lock state to the window: unlock, lock and key loading go in as calls and come
 * back as signals on the controller. An unlock passes through unlock() to the Vault's worker and
 * ends in _unlock_done() on the window's thread, while the two listeners registered in the
 * constructor report each change of the lock itself. Two flags, _unlocking and _unlock_cancelled,
 * carry a running check between these methods. Thumbnails follow the lock: their memory is dropped
 * on lock, their disk files at sign-out. detach() has to run before destruction, as the destructor
 * doesn't unhook the listeners.
 */
#include "vault_ui/vault_session.h"

#include "corvane_vault/errors.h"
#include "corvane_vault/keys.h"
#include "vault_ui/cor_vault_controller.h"
#include "vault_ui/frame_grabber.h"
#include "vault_ui/qt_text.h"
#include "vault_ui/thumb_provider.h"
#include "vault_ui/thumbs.h"
#include "vault_ui/vault_texts.h"

#include <QFile>
#include <QStringDecoder>
#include <QTimer>

namespace cor_vault_qt {

namespace cv = cor_vault;
namespace fs = std::filesystem;

// Shared by the session and the thumbnail provider's lookup. detach() nulls cx under the mutex, so
// a later lookup finds no row instead of reaching a context that is gone.
struct VaultSession::_LookupGuard {
    std::mutex m;
    VaultContext* cx = nullptr;
};

VaultSession::VaultSession(VaultContext& cx, QObject* parent, bool start_timer, const QString& thumbs_dir,
                           VaultContext::Fn on_lock)
    : _cx(cx)
    , _on_lock(std::move(on_lock))
    , _thumbs_dir(thumbs_dir)
{
    cv::CorVault& vault = _cx.vault();
    // The default folder sits beside the Vault's temp folder, not in it: with /tmp/abc as the temp
    // folder, thumbnails go to /tmp/corvane_vault_thumbs.
    if (_thumbs_dir.isEmpty())
        _thumbs_dir = q((vault.made_temp_dir().parent_path() / "corvane_vault_thumbs").string());
    _grabber = new cor_vault_thumbs::VideoFrameGrabber(cor_vault_thumbs::VIDEO_TIMEOUT, parent);
    _thumbs = std::make_shared<cor_vault_thumbs::VaultThumbs>(
        &vault, fs::path(_thumbs_dir.toStdString()),
        [grabber = _grabber](const std::string& url) { return grabber->grab(url); });
    _lookup_guard = std::make_shared<_LookupGuard>();
    _lookup_guard->cx = &_cx;
    _thumb_provider =
        cor_vault_thumbs::make_provider(_thumbs, [guard = _lookup_guard](const QString& code) -> std::optional<Json> {
            std::lock_guard g(guard->m);
            const auto row = guard->cx ? guard->cx->map_now()->row_for_code(code.toStdString()) : std::nullopt;
            return row ? std::optional<Json>(crv::window_row(*row)) : std::nullopt;
        });
    _lock_listener = vault.add_lock_listener([this] { _on_locked(); });
    _unlock_listener = vault.add_unlock_listener([this] { _on_unlocked(); });
    _tick = new QTimer(parent);
    _tick->setInterval(15000);
    QObject::connect(_tick, &QTimer::timeout, parent, [this] { tick(); });
    if (start_timer)
        _tick->start();
}

// Defined here because the header only forward-declares ThumbProvider, and its unique_ptr needs
// the full type to delete it.
VaultSession::~VaultSession() = default;

QStringList VaultSession::thumb_types() const
{
    std::call_once(_thumb_types_once, [this] { _thumb_types = cor_vault_thumbs::supported_types(); });
    return _thumb_types;
}

void VaultSession::detach()
{
    _cx.vault().remove_lock_listener(_lock_listener);
    _cx.vault().remove_unlock_listener(_unlock_listener);
    {
        // Taking the mutex also waits for a lookup that is already reading the context.
        std::lock_guard g(_lookup_guard->m);
        _lookup_guard->cx = nullptr;
    }
    // A video worker may wait for this (GUI) thread: answer it, then join.
    _thumbs->close();
    _grabber->abandon_all();
    _thumbs->join();
}

// ---- state ----

bool VaultSession::unlocked() const
{
    // A Vault that opened although its check was cancelled counts as locked until _unlock_done()
    // has really locked it again.
    return _cx.vault().is_unlocked() && !_unlock_cancelled.load();
}

int VaultSession::minutes_left() const
{
    // -1 means there are no minutes to show, either because the Vault is locked or because it
    // gives no figure.
    if (!unlocked())
        return -1;
    const auto m = _cx.vault().minutes_left();
    return m ? static_cast<int>(*m) : -1;
}

int VaultSession::key_version() const
{
    const auto k = _cx.vault().keys();
    return k ? static_cast<int>(k->key_version()) : 0;
}

bool VaultSession::device_upload() const
{
    const auto k = _cx.vault().keys();
    return k && k->device_upload();
}

bool VaultSession::vault_enabled() const
{
    const auto k = _cx.vault().keys();
    if (!k || !k->enabled())
        return false;
    // The enabled flag alone isn't enough: a public key that is null or an empty string still
    // counts as no Vault.
    const Json& pub = k->master_key_public();
    return !pub.is_null() && !(pub.is_string() && pub.get_ref<const std::string&>().empty());
}

void VaultSession::_bump_thumb_rev()
{
    ++_thumb_rev;
    emit _cx.ctl().thumbRevChanged();
}

// ---- keys, unlock and lock ----

void VaultSession::refresh_keys()
{
    _cx.spawn(
        [this] {
            CorVaultController& c = _cx.ctl();
            std::optional<cv::VaultKeys> keys;
            try {
                keys = _cx.vault().load_keys();
            } catch (const cv::CorVaultError& e) {
                emit c.keysLoaded(false, q(e.problem()), q(e.title()), q(e.message()));
                emit c.keysChanged();
                return;
            }
            emit c.keysChanged();
            std::optional<cv::CorVaultError> refused;
            // Missing keys are tested before the cipher, so an account without a Vault is told to
            // set one up and not to update the app.
            if (!keys->enabled() || keys->master_key_wrapped().empty())
                refused.emplace(std::string(cv::Problem::NOT_SET_UP));
            else if (keys->file_cipher() != cv::FILE_CIPHER)
                refused.emplace(std::string(cv::Problem::UPDATE_APP), "server cipher " + keys->file_cipher());
            if (refused)
                emit c.keysLoaded(false, q(refused->problem()), q(refused->title()), q(refused->message()));
            else
                emit c.keysLoaded(true, {}, {}, {});
        },
        "CorVaultKeys");
}

void VaultSession::unlock(const QString& typed)
{
    // Test and set in one step, so of two quick calls only one starts a check.
    if (_unlocking.exchange(true))
        return;
    _unlock_cancelled = false;
    emit _cx.ctl().unlockStarted();
    emit _cx.ctl().stateChanged();
    // The key goes to the Vault's worker; our copy is wiped as soon as it is handed over.
    std::string key = typed.toStdString();
    // The end is told on the window's thread: the state flips there with its signal, so the
    // dialog never sees the check over while its own busy flag still says it runs.
    _cx.vault().unlock_async(
        key, [this](const std::optional<cv::CorVaultError>& e) { _cx.gui([this, e] { _unlock_done(e); }); });
    std::fill(key.begin(), key.end(), '\0');
}

void VaultSession::_unlock_done(const std::optional<cv::CorVaultError>& error)
{
    CorVaultController& c = _cx.ctl();
    bool cancelled = false;
    {
        // The cancel flag is read and _unlocking cleared under one lock. A cancel therefore either
        // comes in time and is seen here, or finds no check running and does nothing.
        std::lock_guard g(_unlock_step);
        cancelled = _unlock_cancelled.load();
        if (!cancelled)
            _unlocking = false;
    }
    if (cancelled) {
        // The Vault may have opened before the cancel was seen. It is locked while
        // _unlock_cancelled is still set, because unlocked() would briefly say true if the flag
        // fell first.
        if (_cx.vault().is_unlocked())
            _cx.vault().lock();
        _unlocking = false;
        _unlock_cancelled = false;
        emit c.unlockFinished(false, QStringLiteral("cancelled"), {}, {}, {});
    } else if (!error) {
        emit c.unlockFinished(true, {}, {}, {}, {});
    } else {
        emit c.unlockFinished(false, q(error->problem()), q(error->title()), q(error->message()),
                              error->hint() ? q(*error->hint()) : QString());
    }
    emit c.stateChanged();
    emit c.keysChanged();
}

// Only marks the check as cancelled; the worker isn't interrupted. unlocking() stays true until
// _unlock_done() runs, so no new check can start in between.
void VaultSession::cancel_unlock()
{
    {
        std::lock_guard g(_unlock_step);
        if (!_unlocking.load())
            return;
        _unlock_cancelled = true;
    }
    emit _cx.ctl().stateChanged();
}

void VaultSession::unlock_key_file(const QUrl& url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
    if (_unlocking.load())
        return;
    std::string line;
    QFile f(path);
    if (!path.isEmpty() && f.open(QIODevice::ReadOnly)) {
        // 5000 characters take at most four bytes each.
        QByteArray bytes = f.read(20000);
        QStringDecoder d(QStringConverter::Utf8);
        QString text = QString(d.decode(bytes)).left(5000);
        try {
            line = corvane_vault::parse_key_file(text.toStdString());
        } catch (const corvane_vault::FormatError&) {
            line.clear();
        }
        text.fill(QChar(0));
        bytes.fill('\0');
    }
    // A file that can't be opened and one that doesn't parse both end here, with no check started
    // and _unlocking untouched.
    if (line.empty()) {
        emit _cx.ctl().unlockFinished(false, P_BAD_KEY_FILE, QStringLiteral("Wrong key"), T_BAD_KEY_FILE, {});
        return;
    }
    QString typed = QString::fromStdString(line);
    std::fill(line.begin(), line.end(), '\0');
    unlock(typed);
    typed.fill(QChar(0));
}

void VaultSession::lock()
{
    _cx.vault().lock();
}

void VaultSession::set_folder_open(bool on)
{
    if (on)
        _cx.vault().hold(_folder_owner);
    else
        _cx.vault().release(_folder_owner);
}

void VaultSession::_on_unlocked()
{
    // _unlock_done() is about to lock this Vault again, so the window isn't told that it opened.
    if (_unlock_cancelled.load())
        return;
    _bump_thumb_rev();
    emit _cx.ctl().stateChanged();
}

// Decrypted state goes first, the signals last: a handler of locked() finds the thumbnail memory
// cleared and _on_lock already run.
void VaultSession::_on_locked()
{
    _thumbs->clear_memory();
    if (_on_lock)
        _on_lock();
    _bump_thumb_rev();
    emit _cx.ctl().stateChanged();
    emit _cx.ctl().locked();
}

void VaultSession::tick()
{
    if (_cx.vault().is_unlocked())
        emit _cx.ctl().stateChanged();
}

// A plain lock clears thumbnails from memory only; signing out removes those on disk too.
void VaultSession::sign_out()
{
    _cx.vault().sign_out();
    _thumbs->wipe_disk();
}

// Closes the thumbnails without waiting for their workers; the join is left to detach().
void VaultSession::shutdown()
{
    _cx.vault().lock();
    _thumbs->clear_memory();
    _thumbs->close();
}

}  // namespace cor_vault_qt
