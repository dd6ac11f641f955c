#pragma once
// The engine: the one backend object of the window and the tray.
#include "controllers/folder_settings_controller.h"
#include "controllers/link_expiry_controller.h"
#include "controllers/versions_controller.h"
#include "engine/account.h"
#include "engine/api.h"
#include "engine/credential_store.h"
#include "engine/edit_service.h"
#include "engine/engine_files.h"
#include "engine/file_browser.h"
#include "engine/languages_ahead.h"
#include "engine/preview_service.h"
#include "engine/settings_store.h"
#include "engine/window_gate.h"
#include "vault_ui/cor_vault_controller.h"
#include "engine/workers.h"
#include "jobs/job_runner.h"
#include "tray/tray_status.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <atomic>
#include <condition_variable>
#include <future>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

class RCloneWrapper;
namespace crv::engine {
class EngineListing;
class FirstListing;
class EngineTrayView;
}  // namespace crv::engine

using crv::jobs::back_type_from_int;
using crv::jobs::back_type_text;
using crv::jobs::back_type_to_int;
using crv::jobs::BackType;

using crv::engine::AppStatus;

// Extensions the built-in player streams, lower case without the dot.
inline constexpr std::array<std::string_view, 7> NATIVE_STREAM_VIDEO_EXTS = {"mp4", "m4v", "mov", "3gp",
                                                                             "3g2", "f4v", "m3u8"};
inline constexpr std::array<std::string_view, 7> NATIVE_STREAM_AUDIO_EXTS = {"mp3", "m4a",  "aac", "wav",
                                                                             "aif", "aiff", "flac"};

class FTPEngine : public QObject {
    Q_OBJECT

signals:
    void qmlDataReady(const QString& username, const QString& password);
    void qmlUserAuthState(const QString& username, const QString& password, bool isConnected, const QString& reason);
    void qmlUserAuthDisconnected();
    void qmlUserNotifyFileUploadingDone();
    void qmlUpdateCheckResult(bool updateAvailable, const QString& version, const QString& downloadUrl);
    void qmlMountStatus(bool mounted, const QString& message);
    void qmlUploadProgress(double progress);
    void qmlAccountInfoReady(const QString& accountJson);
    void qmlRemoteFilesReady(const QString& filesJson);
    void qmlRemoteFilesPageReady(const QString& filesJson, bool hasMore, int page, int perPage, int total);
    void qmlRemoteFilesPageReadyForPath(const QString& remotePath, const QString& filesJson, bool hasMore, int page,
                                        int perPage, int total);
    void qmlTransferStarted(const QString& name);
    void qmlTransferProgress(const QString& name, double progress, int filesDone, int filesTotal,
                             const QString& message);
    void qmlTransferFinished(const QString& name, bool success, const QString& message);
    void qmlUsageReady(const QString& usageJson);
    void qmlFileActionFinished(const QString& action, bool success, const QString& message);
    // A preview's answers name the file they answer for; the card takes only its own.
    void qmlPreviewReady(const QString& url, const QString& kind, const QString& name, const QString& remotePath);
    void qmlPreviewStatus(const QString& remotePath, bool success, const QString& message);
    void qmlSupportLogReady(const QString& path);
    void qmlFolderCountsReady(const QString& countsJson);
    void qmlThumbnailCached(const QString& fullPath, const QString& thumbnailUrl);
    void openUrlRequested(const QString&);
    void qmlSyncJobsChanged(const QString& jobsJson);
    void qmlAudioUrlReady(const QString& remotePath, const QString& url, const QString& name, const QString& message);
    void qmlTextPreviewReady(const QString& remotePath, const QString& name, const QString& text, bool truncated);
    void qmlLoginBusy(bool busy);
    // The service took the password of a sign-in under way: the window may list through the service
    // from now on, while rclone's configuration is still being written. What needs rclone waits for
    // qmlUserAuthState, which still ends the sign-in.
    void qmlServiceSignedIn(const QString& username);
    void qmlFileCreated(const QString& folderPath, const QString& name);
    // The check's answer.
    void credentialsChecked(bool, const QString&, const QString&, const QString&);
    // The password of sign-in `turn` is in the credential store.
    void passwordStored(int turn);
    void openLocalPathRequested(const QString&);
    void rclone_create_config(const QString&, const QString&, const QString&);
    void rclone_request_mount(const QString&);
    void rclone_request_unmount();
    void rclone_request_folder_open();
    void rclone_request_upload(const QVariantList&, const QString&);
    void rclone_request_upload_crypt(const QVariantList&, const QString&);
    void rclone_request_download(const QString&, const QString&, const QString&, bool);
    void rclone_request_download_crypt(const QString&, const QString&, const QString&, bool);
    void rclone_request_sync(const QString&, const QString&, int);
    void qmlTrayAction(const QString& action, const QString& arg);
    void qmlSyncPausedChanged(bool paused);
    void jobSkipped(const QString&, const QString&);
    void rclone_request_clear_twoway_state(const QString&, const QString&);
    void rclone_request_clear_local_mirror_state(const QString&, const QString&);
    // The folder and its listing generation, which the answer carries back.
    void rclone_request_list_files(const QString&, int);
    void rclone_request_list_crypt_files(const QString&);
    void rclone_request_delete_crypt_path(const QString&);
    void rclone_request_rename_crypt_path(const QString&, const QString&);
    void rclone_request_about();
    void rclone_request_mkdir_crypt(const QString&);
    void rclone_request_preview_file(const QString&, const QString&);
    void rclone_request_paste_path(const QString&, const QString&, const QString&, const QString&, bool);
    void rclone_request_paste_crypt_path(const QString&, const QString&, const QString&, const QString&, bool);
    void rclone_request_extra_args(const QString&);
    void rclone_request_exclude_patterns(const QString&);
    void rclone_request_mount_options(const QString&);
    void rclone_request_use_crypt(bool);
    // The crypt-remote switch.
    void qmlCryptConfigured(bool success, const QString& message);
    void rclone_request_crypt_config(const QString&, const QString&);
    // The edit sessions as JSON; nothing in the window listens yet.
    void qmlEditSessionsChanged(const QString& sessionsJson);
    // A run the person started stopped short of deleting `count` files on `side` ("local",
    // "remote" or "both"); the window asks whether to delete them (confirm_mass_delete).
    void qmlSyncDeleteQuestion(const QString& jobKey, int count, const QString& side);

public:
    Q_PROPERTY(QObject* vault READ vault CONSTANT)
    Q_PROPERTY(QObject* folderSettings READ folderSettings CONSTANT)
    Q_PROPERTY(QObject* versions READ versions CONSTANT)
    Q_PROPERTY(QObject* linkExpiry READ linkExpiry CONSTANT)
    // The file page's listing side (a FolderSource): its folder view asks and hears here.
    Q_PROPERTY(QObject* listing READ listing CONSTANT)
    // The root's first page as the light shell draws it before the file page is made.
    Q_PROPERTY(QObject* firstListing READ firstListing CONSTANT)

public:
    explicit FTPEngine(const QString& working_dir = ".", const QString& version = "0.0.0", QObject* parent = nullptr);
    ~FTPEngine() override;

    QObject* vault() const { return _vault_ui; }
    QObject* folderSettings() const { return _folder_settings_ui; }
    QObject* versions() const { return _versions_ui; }
    QObject* linkExpiry() const { return _link_expiry_ui; }
    QObject* listing() const;
    QObject* firstListing() const;

public slots:
    // Account (sign-in, sign-out).
    void load_defaults();
    void try_connect(const QString& username = QString(), const QString& password = QString());
    void try_disconnect();
    // False once the credential store was found not answering: the password then
    // lives only until the app quits.
    bool password_remembered();

    // Sync jobs.
    void submit_task(const QString& local_folder, const QString& remote_dir, int backup_type, bool start,
                     const QString& trigger_mode = QStringLiteral("change"), const QString& schedule_json = QString(),
                     bool keep_awake = true);
    void delete_task(int index);
    void update_task_status(bool new_status, int index);
    void update_job_settings(int index, const QString& trigger_mode, const QString& schedule_json, bool keep_awake);
    void run_job_now(int index);
    // The person agreed to the deletes a two-way run held back: it runs again and deletes them.
    void confirm_mass_delete(int index);
    void set_sync_paused(bool paused);
    void retry_failed();
    QString get_sync_jobs_json();

    // Uploads, mount, update check.
    void upload_to_path(const QVariantList& list_of_uploads, const QString& remote_path = QStringLiteral("/"));
    void upload_to_crypt_path(const QVariantList& list_of_uploads, const QString& remote_path = QStringLiteral("/"));
    void mount_webdav(bool mount);
    void check_for_updates();

    void cancel_all_transfers();

    // Dark mode.
    bool get_dark_mode();
    void save_dark_mode(bool enabled);
    // What the window tells the person once after start-up (a settings file or a sync job
    // list that had to be moved aside); empty when there is nothing, or once it was taken.
    QString take_startup_notice();

    // Mount.
    void open_mount_folder();

    // Account information, upload links, listing, trash.
    void refresh_account_info();
    int set_folder_upload_link(const QString& remote_path, bool enabled);
    void list_remote_files(const QString& remote_path = QStringLiteral("/"));
    void list_trash();

    // Quit path: does its work on the first call only.
    void shutdown();

    // Remote files.
    void list_remote_files_page(const QString& remote_path = QStringLiteral("/"), int page = 1, int per_page = 200,
                                bool append = false);
    void refresh_usage();
    int create_remote_folder(const QString& remote_path);
    void create_crypt_remote_folder(const QString& remote_path);
    int delete_remote_item(const QString& remote_path, bool is_folder, const QString& file_code = QString());
    int rename_remote_item(const QString& remote_path, const QString& new_name, bool is_folder,
                           const QString& file_code = QString(), int fld_id = 0);
    int paste_remote_path(const QString& source_path, const QString& destination_folder, const QString& name,
                          const QString& mode, bool is_folder, const QString& file_code = QString(), int fld_id = 0);
    void paste_crypt_remote_path(const QString& source_path, const QString& destination_folder, const QString& name,
                                 const QString& mode, bool is_folder);
    void download_remote_path(const QString& remote_path, const QString& name, bool is_folder);
    void list_crypt_files(const QString& remote_path = QStringLiteral("/"));
    void download_crypt_remote_path(const QString& remote_path, const QString& name, bool is_folder);
    void delete_crypt_remote_path(const QString& remote_path);
    void rename_crypt_remote_path(const QString& remote_path, const QString& new_name);
    int restore_remote_path(const QString& remote_path, bool is_folder);

    // Media players.
    void open_native_media_player(const QString& url, const QString& name = QStringLiteral("Media Preview"));
    void open_native_video_player(const QString& url, const QString& name = QStringLiteral("Video Preview"));
    void open_native_audio_player(const QString& url, const QString& name = QStringLiteral("Audio Preview"));
    // The video windows go with the preview that opened them.
    void close_video_players();
    // The preview card's address, opened with the system's default application.
    void open_preview_outside(const QString& url, const QString& remote_path);

    // Languages and window settings.
    QString get_languages();
    QString get_language_strings(const QString& code);
    QString get_setting(const QString& key, const QString& default_value = QString());
    void save_setting(const QString& key, const QString& value);

public:
    static constexpr int TEXT_PREVIEW_LIMIT = crv::engine::PreviewService::TEXT_PREVIEW_LIMIT;

public slots:
    // Text previews and edit in place.
    void preview_text_file(const QString& remote_path, const QString& file_code, const QString& name);
    void save_text_file(const QString& remote_path, const QString& file_code, const QString& name,
                        const QString& content);
    void edit_file_locally(const QString& remote_path, const QString& file_code, const QString& name);
    void stop_editing(const QString& local_path);

public:
    static constexpr std::array<NewFileKind, 5> NEW_FILE_KINDS = crv::engine::EditService::NEW_FILE_KINDS;

public slots:
    void create_new_file(const QString& folder_path, const QString& kind, const QString& name);
    void request_audio_url(const QString& remote_path, const QString& file_code, const QString& share_link,
                           const QString& name);
    void preview_remote_file_with_meta(const QString& remote_path, const QString& file_code, const QString& share_link,
                                       const QString& thumbnail, const QString& name);
    void prepare_support_email();
    void copy_text(const QString& text);
    int set_public_state(const QString& remote_path, bool is_folder, bool make_public);
    int share_and_copy_link(const QString& remote_path, bool is_folder, const QString& share_link,
                            const QString& file_code, const QString& fld_token);
    int encrypt_remote_item(const QString& remote_path, bool is_folder, const QString& file_code = QString(),
                            int fld_id = 0);
    int decrypt_remote_item(const QString& remote_path, bool is_folder, const QString& file_code = QString(),
                            int fld_id = 0, const QString& decryption_key = QString());
    QString clipboard_text();
    QString read_text_key_file(const QUrl& file_url);
    void save_rclone_extra_args(const QString& raw_args);
    void save_rclone_exclude_patterns(const QString& raw_patterns);
    QString get_rclone_exclude_patterns();
    void save_advanced_settings(const QString& settings_json);
    QString get_advanced_settings();
    void save_rclone_mount_options(const QString& options_json);
    QString get_rclone_mount_options();
    int set_link_password(const QString& remote_path, bool is_folder, const QString& password);
    void ftp_direct_upload(const QVariantList& list_of_uploads, bool encryption_needed = false);

public:
    // ---- Remote file browser (plain methods) ----
    // The listings, counts, item operations and thumbnails of the file page.
    crv::engine::FileBrowser& files() { return *_files; }

public slots:
    // The crypt-remote switch; no page calls these.
    void configure_crypt(const QString& password, const QString& password2 = QString());
    void set_use_crypt(bool enabled);
    bool get_use_crypt();
    // Removing an item for good (a trash row, or a file the trash cannot take back); runs on a
    // worker and answers through qmlFileActionFinished with "Delete for good".
    // The item slots return the id of their job (0: none was made; the answer comes without one).
    int remove_remote_item_for_good(const QString& remote_path, bool is_folder, const QString& file_code = QString());
    // A request over many rows of the file page is one job (rows as the page holds them:
    // FullPath, Name, IsDir, file_code); its progress and its one answer reach the folder view.
    int delete_remote_items(const QVariantList& rows);
    int remove_remote_items_for_good(const QVariantList& rows);
    int restore_remote_items(const QVariantList& rows);
    int set_public_states(const QVariantList& rows, bool make_public);
    int paste_remote_items(const QVariantList& rows, const QString& destination_folder, const QString& mode);
    bool cancel_file_job(int id);

public:
    // ---- Plain methods (not reachable from QML) ----

    // Previews and media playback: the dispatcher, the proxy, the players, text previews.
    crv::engine::PreviewService& preview() { return *_preview; }
    // Edit in place, text saves and new files from templates.
    crv::engine::EditService& edit() { return *_edit; }

    void shutdown_vault();
    // True when a plain action on a Vault path stops here: refused with its reason
    // (as qmlFileActionFinished of action), or waiting for a check of folder.
    bool vault_blocks(const QString& action, const QString& folder, const std::function<QString()>& reason,
                      std::function<void()> retry);
    void signals_connect();

    void ftp_connection_status(bool connected, const QString& reason);
    // The stored account's sign-in, started before the window is loaded; load_defaults then
    // tells the window where it stands, and window_drawn gives it the sign-in's answer.
    // True when there was a stored account to sign in.
    bool sign_in_before_window();
    // The window has drawn its first frame (or will not draw soon): the answer held for it goes now.
    void window_drawn();
    // Sign-in, credentials and the API session.
    crv::engine::Account& account() { return *_account; }
    // One call of the service API; nothing when no readable answer came. Any thread.
    std::optional<crv::engine::Json> api_get(const QString& op, const crv::engine::ApiParams& params = {})
    {
        return _account->api_get(op, params);
    }
    // The sync jobs: store, queue, live states, triggers.
    crv::jobs::JobRunner& job_runner() { return *_jobs; }

    // Legacy key file path: kept under `corkey`, announced through the hook.
    void update_key_path(const QString& key_path);
    void importKeys();

    // ---- What the engine's hosts and app/ read of it ----
    // The settings store's file `data.db` in the working folder; the folder of this path holds the app's state.
    const QString& db_path() const { return _db_path; }
    // The rclone wrapper, on the engine's own thread; none once the engine has stopped it.
    RCloneWrapper* rclone() const { return _rclone; }
    cor_vault_qt::CorVaultController* vault_ui() const { return _vault_ui; }
    crv::tray::TrayStatus* tray_status() const { return _tray_status; }

    // The default mount options, written without spaces.
    static QString default_mount_options();

private slots:
    // Relays: answers of the rclone wrapper and of the engine's own signals, timers and watchers.
    void _on_credentials_checked(bool ok, const QString& message, const QString& username, const QString& password);
    void _on_password_stored(int turn);
    void _on_job_skipped(const QString& local_folder, const QString& remote_folder);
    void sync_job_started(const QString& local_folder, const QString& remote_folder);
    void sync_job_finished(const QString& local_folder, const QString& remote_folder, bool ok, const QString& message);
    void config_creation_status(bool success, const QString& msg);
    void run_config_for_local_folder(const QString& base_dir);
    void scheduler_tick();
    void transfer_started(const QString& name);
    void transfer_progress(const QString& name, double progress, int files_done, int files_total,
                           const QString& message);
    void transfer_finished(const QString& name, bool success, const QString& message);
    void mountStarted(bool success, const QString& msg);
    void mountStopped(bool success, const QString& msg);
    // `remote_path` and `generation` are those of the request the answer is for;
    // without a path the answer takes the folder of the last fallback request.
    void remote_files_listed(const QString& files_json, const QString& remote_path = QString(), int generation = 0);
    void _open_local_path(const QString& local_path);
    void _edited_file_changed(const QString& path);
    void _edited_dir_changed(const QString& folder);
    void _open_url(const QString& url);
    void crypt_configured(bool success, const QString& message);

private:
    // Tells the tray which remote folder holds remote_path, for the transfer titled title.
    void _note_transfer_folder(const QString& title, const QString& remote_path);
    friend struct FTPEngineTestAccess;
    friend class crv::engine::EngineTrayView;

    // The parts the constructor makes, each with its host (engine_core.cpp and the parts' own files).
    void _start_rclone_thread();
    void _load_settings();
    void _make_vault_controller();
    void _make_controllers();
    void _attach_vault_jobs();
    void _make_tray_status();

    // Remote file browser.
    void _make_file_browser();

    // Previews and edit in place, with the engine as their host.
    void _make_preview_service();
    void _make_edit_service();

    // Sync jobs: the runner with the engine as its host (engine_jobs.cpp).
    std::unique_ptr<crv::jobs::JobRunner> _make_job_runner();

    QString _working_dir;
    QString _db_path;
    std::unique_ptr<crv::engine::SettingsStore> _db;
    RCloneWrapper* _rclone = nullptr;
    QThread* _rclone_thread = nullptr;
    cor_vault_qt::CorVaultController* _vault_ui = nullptr;
    FolderSettingsController* _folder_settings_ui = nullptr;
    VersionsController* _versions_ui = nullptr;
    LinkExpiryController* _link_expiry_ui = nullptr;
    crv::tray::TrayStatus* _tray_status = nullptr;

    QString _version;
    bool _mounted = false;
    QString _rclone_extra_args;
    QString _rclone_exclude_patterns;
    QString _rclone_mount_options;
    bool _use_crypt = false;
    QUrl _key_path;
    std::function<void(const QUrl&)> _corcrypto_load_key;

    // Bounds of the wait for the rclone thread at shutdown; tests shorten the first.
    int _thread_stop_wait_ms = 3000;
    static constexpr int THREAD_KILL_WAIT_MS = 2000;
    bool _shut_down = false;
    // Counts mount and unmount requests: a mount still reading the Vault's keys
    // when a later request came is dropped.
    int _mount_requests = 0;
    bool _startup_notice_taken = false;
    // The window's first question, read while the rest of start-up goes on.
    crv::engine::LanguagesAhead _languages_ahead;
    crv::engine::LanguageStringsAhead _strings_ahead;
    // The sign-in's answers to the window, held while the window loads.
    crv::engine::WindowGate _window_gate;
    // The sign-in's answer, held after that until the window's first frame: what the answer
    // changes in the window does not hold that frame up.
    crv::engine::WindowGate _answer_gate;
    bool _stored_account_read = false;
    // Counts sign-in answers and sign-outs: a sign-in whose password was stored after a later
    // one began is not told.
    int _sign_in_turn = 0;
    void _tell_sign_in(bool connected, const QString& reason);
    // The stored account and key file path into the engine; true when an account was stored.
    bool _read_stored_account();
    // What the window hears as a check of these credentials starts (nothing when both are empty).
    void _tell_check_starts(const QString& user, const QString& pass);
    // The service's check on a worker, then the root's listing ahead (for the first listing's
    // `turn`); answers credentialsChecked.
    void _check_credentials(const QString& user, const QString& pass, quint64 turn);
    // The stored password's read started before the window (nothing once a sign-in was typed).
    std::future<std::optional<crv::engine::AppStatus>> _stored_read;
    // Waits for that read, then tells the window the check it started.
    void _tell_stored_read();
    std::unique_ptr<crv::engine::Account> _account;
    std::unique_ptr<crv::jobs::JobRunner> _jobs;
    // Declared before the workers, so they outlive the calls the workers run for them.
    std::unique_ptr<crv::engine::FileBrowser> _files;
    std::unique_ptr<crv::engine::EngineListing> _listing;
    std::unique_ptr<crv::engine::FirstListing> _first_listing;
    std::unique_ptr<crv::engine::PreviewService> _preview;
    std::unique_ptr<crv::engine::EditService> _edit;
    crv::engine::Workers _workers;
};
