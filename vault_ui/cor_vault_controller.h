#pragma once
// The one QObject through which the window, the tray and the engine reach the
// Vault: its state for the screens, unlock and lock, which folders are Vaults,
// refusals of plain downloads and edits of encrypted files, and opening,
// streaming, playing, saving and sharing encrypted files.
//
// Threads: the controller lives on the GUI thread. Every blocking step runs on
// a worker owned by the Vault engine (joined when the controller goes) and
// answers through signals; GUI work is handed back through _gui. The master
// key is handed to the Vault engine and never kept, logged or signalled.

#include "vault/cor_vault.h"
#include "vault/vault_jobs.h"
#include "vault_ui/file_kinds.h"
#include "vault_ui/vault_map.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

class QTimer;

namespace cor_vault_thumbs {
class ThumbProvider;
class VaultThumbs;
class VideoFrameGrabber;
}  // namespace cor_vault_thumbs

namespace cor_vault_qt {

inline constexpr std::int64_t OPEN_FILE_CAP = 314572800;
inline constexpr std::size_t TEXT_PREVIEW_LIMIT = 2097152;
inline constexpr int EXTERNAL_HOLD_SECONDS = 120;

inline const QString T_LINK_COPIED = QStringLiteral("Link copied");
inline const QString T_LINK_TRUNCATED = QStringLiteral("The link covers the first %1 encrypted files of this folder.");
inline const QString T_SAVED_TO = QStringLiteral("Saved a decrypted copy to %1");
inline const QString T_OPENED_EXTERNAL = QStringLiteral("Opened with your default app");
inline const QString T_USE_SAVE_COPY = QStringLiteral("This file is encrypted. Use Save copy to get a decrypted copy.");
inline const QString T_NO_EDIT = QStringLiteral("Encrypted files can't be edited here.");
inline const QString T_LOCKED = QStringLiteral("Your Vault is locked");
inline const QString T_NEEDS_DOWNLOAD_PLAYER = QStringLiteral("This format needs the download player");
inline const QString T_BAD_KEY_FILE = QStringLiteral("That file isn't a master key file.");
inline const QString P_BAD_KEY_FILE = QStringLiteral("bad_key_file");
inline const QString T_SAVE_FAILED = QStringLiteral("Couldn't save the file. Check the folder and try again.");
// Block reasons of plain roads into or out of a Vault folder.
inline const QString T_VAULT_FOLDER =
    QStringLiteral("Vault folders can't take plain uploads or downloads yet. Nothing was moved.");
inline const QString T_NOT_CHECKED =
    QStringLiteral("Couldn't check whether this is in your Vault. Check your connection and try again.");

// A set-once flag that any thread may set and poll.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct _Task {
    QString token;
    QString title;
    CancelFlag cancel;
};

// What the controller uses of the engine object; every member may be empty.
struct VaultEngineServices {
    cor_vault::ApiGet api_get;  // the service call (worker threads)
    std::function<bool(const QString& ext, const QString& kind)> can_stream_natively;
    // GUI thread: the app's own player window, or none.
    std::function<QObject*(const QString& url, const QString& name, const QString& kind)> open_native_media_player;
    // GUI thread: the process id of the helper player; throws when it cannot start.
    std::function<qint64(const QString& path, const QString& title, const QString& kind)> launch_media_helper;
    // Any thread: the engine's qmlTextPreviewReady and qmlAudioUrlReady.
    std::function<void(const QString&, const QString&, const QString&, bool)> text_preview_ready;
    std::function<void(const QString&, const QString&, const QString&, const QString&)> audio_url_ready;
    QString state_dir;  // where backup jobs keep what they sent
    // The engine's transfer signals, its rclone upload and the tray's note of a
    // transfer's remote folder, for Vault uploads and downloads (any thread).
    std::function<void(const QString& title)> transfer_uploading;
    std::function<void(const QString& title)> transfer_started;
    std::function<void(const QString& title, double progress, int done, int total, const QString& message)>
        transfer_progress;
    std::function<void(const QString& title, bool success, const QString& message)> transfer_finished;
    std::function<void(double progress)> upload_progress;
    std::function<void()> uploading_done;
    std::function<void(const QStringList& paths, const QString& remote_path)> rclone_upload;
    std::function<void(const QString& title, const QString& folder)> note_path;
};

// A new hold-owner token, distinct from every other (odd, so never an object's address).
cor_vault::Owner _new_owner();

class CorVaultController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool unlocked READ unlocked NOTIFY stateChanged)
    Q_PROPERTY(int minutesLeft READ minutesLeft NOTIFY stateChanged)
    Q_PROPERTY(bool unlocking READ unlocking NOTIFY stateChanged)
    Q_PROPERTY(int thumbRev READ thumbRev NOTIFY thumbRevChanged)
    Q_PROPERTY(QStringList thumbTypes READ thumbTypes CONSTANT)
    Q_PROPERTY(int keyVersion READ keyVersion NOTIFY keysChanged)
    Q_PROPERTY(bool deviceUpload READ deviceUpload NOTIFY keysChanged)
    Q_PROPERTY(bool vaultEnabled READ vaultEnabled NOTIFY keysChanged)

public:
    using Fn = std::function<void()>;

    // vault: null makes one over services.api_get with default settings.
    CorVaultController(VaultEngineServices services, std::unique_ptr<cor_vault::CorVault> vault = nullptr,
                       QObject* parent = nullptr, bool start_timer = true, const QString& thumbs_dir = {});
    ~CorVaultController() override;

    bool unlocked() const;
    int minutesLeft() const;
    bool unlocking() const { return _unlocking.load(); }
    int thumbRev() const { return _thumb_rev.load(); }
    QStringList thumbTypes() const { return _thumb_types; }
    int keyVersion() const;
    bool deviceUpload() const;
    bool vaultEnabled() const;

    // ---- for the engine and the job router ----
    bool note_listing(const QString& path, int page, const Json& rows);
    bool in_vault(const QString& path);
    QVariantMap row_for_code(const QString& code) const;
    QString code_for_path(const QString& path) const;
    QString download_block_reason(const QString& remote_path, bool is_folder) const;
    QString edit_block_reason(const QString& remote_path = {}, const QString& file_code = {}) const;
    // Plain uploads and new files into remote_path: empty, or why not.
    QString upload_block_reason(const QString& remote_path) const;
    // When the listings never said whether folder is in a Vault: asks the
    // service on a worker and returns true; then runs retry on the GUI thread
    // once the answer is recorded, or refuse with the reason when it could not
    // be had. False: the map knows, go on at once.
    bool ask_first(const QString& folder, Fn retry, std::function<void(const QString&)> refuse);
    static QString parent_of(const QString& remote_path);
    void attach_jobs(std::unique_ptr<cor_vault_jobs::JobsEngine> engine,
                     std::unique_ptr<cor_vault_jobs::JobsRclone> rclone, QThread* rclone_thread);
    bool open_audio_url(const QString& remote_path, const QString& file_code, const QString& name);
    QString transfer_message(const QString& name, bool success, const QString& message);
    // Uploads into remote_path: false leaves them to the plain rclone upload.
    bool route_upload(const QStringList& paths, const QString& remote_path);
    bool start_download(const std::vector<Json>& rows, const QString& folder);
    // A folder download: false when the caller is to download it the plain way at once.
    bool download_route(const QString& remote_path, const QString& name, const QString& dest, Fn plain);
    void cancel_uploads();
    void sign_out();
    void shutdown();

    // ---- the controller's own parts ----
    void _spawn(Fn fn, const std::string& name = "CorVaultWork");
    static void _guarded(const Fn& fn);
    static void _set_clipboard(const QString& text);
    _Task _new_task(const QString& title, const QString& what = QStringLiteral("decrypt"));
    void _end_task(const _Task& task, bool ok);
    void _say(const QString& level, const QString& text, const QString& arg = {}, const QString& title = {});
    void _say_error(const cor_vault::CorVaultError& e);
    // A folder that became a Vault, or lies in one now: the job router asks again, the
    // window is told with text ('%1' is the folder's name) and reads the folder again.
    void _folder_now_vault(const std::string& path, const QString& text);
    void _bump_thumb_rev();
    // Runs fn on a worker after seconds, or at once when the controller closes.
    void _after(double seconds, Fn fn);

    void _unlock_done(const std::optional<cor_vault::CorVaultError>& error);
    void _on_vault_unlocked();
    void _on_vault_locked();
    void _on_tick();

    void _open_worker(const _Task& task, const Json& row);
    std::shared_ptr<cor_vault::CorVaultStream> _open_stream(const std::shared_ptr<cor_vault::CorVaultLink>& link,
                                                            cor_vault::Owner owner);
    void _show_player(std::shared_ptr<cor_vault::CorVaultStream> stream, const QString& name, const QString& kind);
    void _player_closed(quintptr pid);
    bool _open_whole(const _Task& task, const std::shared_ptr<cor_vault::CorVaultLink>& link, const Json& row,
                     const std::string& kind, cor_vault::Owner owner);
    std::function<void(double)> _decrypt_progress(const _Task& task);
    void _open_external(const std::filesystem::path& temp);
    void _hold_for_external(cor_vault::Owner owner);
    void _play_local(const std::filesystem::path& temp, const QString& name, const QString& kind,
                     cor_vault::Owner owner);
    void _audio_worker(const Json& row, const QString& remote_path, const QString& name);
    void _save_copies(const Json& rows, const QString& folder);
    void _save_worker(const _Task& task, const Json& rows, const std::string& folder);
    void _link_worker(std::optional<_Task> task, const Json& row);
    // Uploads into Vault folders (one batch per route_upload).
    void _upload_batch(const QStringList& paths, const QString& remote_path, const CancelFlag& cancel);
    void _done_each(const QStringList& paths);
    struct _UploadList;
    void _upload_device(const QStringList& paths, const QString& remote_path, const cor_vault::VaultKeys& keys,
                        const CancelFlag& cancel);
    void _upload_one_top(const std::filesystem::path& src, const QString& remote_path, const cor_vault::VaultKeys& keys,
                         _UploadList& list, const CancelFlag& cancel);
    static std::vector<std::pair<std::filesystem::path, std::string>> _collect(const std::filesystem::path& src);
    const std::set<std::string>& _remote_names(const std::string& folder,
                                               std::map<std::string, std::set<std::string>>& cache);
    void _make_remote_dir(const std::string& path, std::set<std::string>& made);
    void _note_path(const QString& title, const QString& folder);
    // Decrypted downloads (one batch at a time).
    void _download_ended(cor_vault::Owner owner, const CancelFlag& cancel);
    void _download_worker(const QString& title, const std::vector<Json>& rows, const QString& folder,
                          cor_vault::Owner owner, const CancelFlag& cancel);
    void _close_stream_async(std::shared_ptr<cor_vault::CorVaultStream> stream);
    void _close_all_streams();
    void _audio_close();

    VaultEngineServices services;
    std::unique_ptr<cor_vault::CorVault> vault;
    std::shared_ptr<VaultMap> map;  // replaced at sign-out; read with map_now()
    std::function<void(const QUrl&)> opener;
    std::function<void(const QString&)> set_clipboard;
    std::unique_ptr<cor_vault_jobs::VaultJobs> jobs;
    std::set<QString> _server_labels;  // guarded by _labels_lock
    std::mutex _labels_lock;
    std::set<CancelFlag> _upload_cancels;    // one per running upload batch; guarded by _tasks_lock
    std::set<CancelFlag> _download_cancels;  // guarded by _tasks_lock
    std::mutex _download_gate;               // one decrypted-download batch at a time
    QString thumbs_dir;
    std::shared_ptr<cor_vault_thumbs::VaultThumbs> thumbs;
    // Start-up hands it to the QML engine, which then owns it.
    std::unique_ptr<cor_vault_thumbs::ThumbProvider> thumb_provider;
    cor_vault_thumbs::VideoFrameGrabber* _grabber = nullptr;

    std::shared_ptr<VaultMap> map_now() const;

public slots:
    void _run_gui(const std::function<void()>& fn);
    void cancel_task(const QString& token);
    void refresh_keys();
    void unlock(const QString& typed);
    void cancel_unlock();
    void unlock_key_file(const QUrl& url);
    void lock();
    void set_folder_open(bool on);
    bool is_vault_path(const QString& path) const;
    bool is_encrypted_code(const QString& code) const;
    bool is_encrypted_path(const QString& path) const;
    QString open_file(const QString& row_json);
    void close_preview(const QString& temp_path);
    void audio_stopped();
    void save_copy(const QString& row_json, const QUrl& folder_url);
    void save_copies(const QString& rows_json, const QUrl& folder_url);
    void copy_share_link(const QString& row_json);
    void open_local_folder(const QString& path);
    void download_items(const QString& rows_json, const QUrl& folder_url);
    void create_vault(const QString& path);
    void encrypt_folder(const QString& fld_id, const QString& path);
    void check_folder(const QString& path);

signals:
    void stateChanged();
    void keysChanged();
    void keysLoaded(bool ok, const QString& problem, const QString& title, const QString& message);
    void unlockStarted();
    void unlockFinished(bool ok, const QString& problem, const QString& title, const QString& message,
                        const QString& hint);
    void locked();
    void folderVaultState(const QString& path, bool inVault);
    void folderVaultChanged(const QString& path);
    void notice(const QString& level, const QString& title, const QString& text, const QString& arg);
    void taskStarted(const QString& token, const QString& title, const QString& what);
    void taskProgress(const QString& token, double fraction);
    void taskDone(const QString& token, bool ok);
    void previewReady(const QString& token, const QString& kind, const QString& url, const QString& name,
                      const QString& tempPath, const QString& remotePath);
    void uploadsFinished(const QString& remotePath);
    void downloadFinished(const QString& summaryJson);
    void pathChecked(const QString& path, bool inVault, bool deviceUpload, bool ok);
    void thumbRevChanged();
    void _gui(const std::function<void()>& fn);

private:
    mutable std::mutex _map_lock;
    std::map<QString, _Task> _tasks;
    mutable std::mutex _tasks_lock;
    std::atomic<bool> _unlocking{false};
    std::atomic<bool> _unlock_cancelled{false};
    std::mutex _unlock_step;  // makes cancel_unlock and the end of a check one step each
    const cor_vault::Owner _folder_owner = _new_owner();
    std::map<quintptr, std::shared_ptr<cor_vault::CorVaultStream>> _streams;  // GUI thread only
    std::vector<quintptr> _stream_order;
    std::mutex _audio_lock;
    std::shared_ptr<cor_vault::CorVaultStream> _audio;
    const cor_vault::Owner _audio_owner = _new_owner();
    std::mutex _preview_lock;
    std::map<QString, cor_vault::Owner> _preview_owners;
    std::mutex _save_gates_lock;
    std::map<std::string, std::shared_ptr<std::mutex>> _save_gates;  // one batch per folder at a time
    std::atomic<int> _thumb_rev{0};
    struct _LookupGuard;
    std::shared_ptr<_LookupGuard> _lookup_guard;  // the provider may outlive this object
    QStringList _thumb_types;
    QTimer* _tick = nullptr;
    cor_vault::ListenerId _lock_listener = 0, _unlock_listener = 0;
    std::mutex _closing_lock;
    std::condition_variable _closing_cv;
    bool _closing = false;
};

}  // namespace cor_vault_qt
