#pragma once
// The Vault's session: unlock (typed or from a key file) and its cancel, lock,
// the keys the service holds, the folder page's hold, the 15 s tick that keeps
// the minutes left on screen fresh, and the thumbnails that live while unlocked.

#include "vault_ui/vault_context.h"

#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class QObject;
class QTimer;

namespace cor_vault_thumbs {
class ThumbProvider;
class VaultThumbs;
class VideoFrameGrabber;
}  // namespace cor_vault_thumbs

namespace cor_vault_qt {

class VaultSession {
public:
    // on_lock runs on every lock before the window hears of it.
    VaultSession(VaultContext& cx, QObject* parent, bool start_timer, const QString& thumbs_dir,
                 VaultContext::Fn on_lock);
    ~VaultSession();
    VaultSession(const VaultSession&) = delete;
    VaultSession& operator=(const VaultSession&) = delete;

    bool unlocked() const;
    int minutes_left() const;
    bool unlocking() const { return _unlocking.load(); }
    int key_version() const;
    bool device_upload() const;
    bool vault_enabled() const;
    int thumb_rev() const { return _thumb_rev.load(); }
    // Asked of Qt on the first call: listing them loads every image format plug-in, which a
    // start has no need of before the file page.
    QStringList thumb_types() const;

    void refresh_keys();
    void unlock(const QString& typed);
    void cancel_unlock();
    void unlock_key_file(const QUrl& url);
    void lock();
    // The folder page holds the Vault open while a Vault folder is on screen.
    void set_folder_open(bool on);
    // The 15 s tick: the minutes left are told again while unlocked.
    void tick();

    const QString& thumbs_dir() const { return _thumbs_dir; }
    const std::shared_ptr<cor_vault_thumbs::VaultThumbs>& thumbs() const { return _thumbs; }
    cor_vault_thumbs::VideoFrameGrabber& grabber() const { return *_grabber; }
    std::unique_ptr<cor_vault_thumbs::ThumbProvider>& thumb_provider() { return _thumb_provider; }

    void sign_out();
    void shutdown();
    // Stops listening to the Vault and ends the thumbnail workers; the first step of closing.
    void detach();

private:
    void _unlock_done(const std::optional<cor_vault::CorVaultError>& error);
    void _on_unlocked();
    void _on_locked();
    void _bump_thumb_rev();

    struct _LookupGuard;

    VaultContext& _cx;
    VaultContext::Fn _on_lock;
    std::atomic<bool> _unlocking{false};
    std::atomic<bool> _unlock_cancelled{false};
    std::mutex _unlock_step;  // makes cancel_unlock and the end of a check one step each
    const cor_vault::Owner _folder_owner = new_owner();
    std::atomic<int> _thumb_rev{0};
    mutable std::once_flag _thumb_types_once;
    mutable QStringList _thumb_types;
    QString _thumbs_dir;
    cor_vault_thumbs::VideoFrameGrabber* _grabber = nullptr;  // a child of the controller
    std::shared_ptr<cor_vault_thumbs::VaultThumbs> _thumbs;
    std::shared_ptr<_LookupGuard> _lookup_guard;  // the provider may outlive the controller
    // Start-up hands it to the QML engine, which then owns it.
    std::unique_ptr<cor_vault_thumbs::ThumbProvider> _thumb_provider;
    QTimer* _tick = nullptr;
    cor_vault::ListenerId _lock_listener = 0, _unlock_listener = 0;
};

}  // namespace cor_vault_qt
