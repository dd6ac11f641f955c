#pragma once
// The one QObject through which the window, the tray and the engine reach the
// Vault. Its properties, signals and slots are what QML uses; the work is done
// by the parts it owns and forwards to: the session (unlock, lock, keys, the
// tick, the folder hold, thumbnails), the folder map and its refusals, opening
// and streams, uploads, downloads, and creation of Vault folders.
//
// Threads: the controller lives on the GUI thread. Every blocking step runs on
// a worker owned by the Vault engine (joined when the controller goes) and
// answers through signals; GUI work is handed back through the context. The
// master key is handed to the Vault engine and never kept, logged or signalled.

#include "vault/cor_vault.h"
#include "vault/vault_jobs.h"
#include "vault_ui/vault_host.h"
#include "vault_ui/vault_map.h"
#include "vault_ui/vault_texts.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

struct CorVaultControllerTestAccess;

namespace cor_vault_thumbs {
class ThumbProvider;
}

namespace cor_vault_qt {

class VaultContext;
class VaultCreation;
class VaultDownloads;
class VaultOpening;
class VaultPaths;
class VaultSession;
class VaultUploads;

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

    // vault: null makes one over host's service call with default settings.
    CorVaultController(std::unique_ptr<VaultHost> host, std::unique_ptr<cor_vault::CorVault> vault = nullptr,
                       QObject* parent = nullptr, bool start_timer = true, const QString& thumbs_dir = {});
    ~CorVaultController() override;

    bool unlocked() const;
    int minutesLeft() const;
    bool unlocking() const;
    int thumbRev() const;
    QStringList thumbTypes() const;
    int keyVersion() const;
    bool deviceUpload() const;
    bool vaultEnabled() const;

    // ---- for the engine and the job router ----
    cor_vault::CorVault& vault_core() const { return *_vault; }
    cor_vault_jobs::VaultJobs* jobs() const { return _jobs.get(); }
    // Once, for the QML engine, which then owns it; null after that.
    cor_vault_thumbs::ThumbProvider* take_thumb_provider();
    bool note_listing(const QString& path, int page, const crv::ServiceRows& rows);
    bool in_vault(const QString& path);
    QVariantMap row_for_code(const QString& code) const;
    QString code_for_path(const QString& path) const;
    // Rows of `folder` listed by rclone get the Vault markers the service's listings gave.
    void shield_unlisted_rows(const QString& folder, crv::ServiceRows& rows) const;
    QString download_block_reason(const QString& remote_path, bool is_folder) const;
    QString edit_block_reason(const QString& remote_path = {}, const QString& file_code = {}) const;
    // Plain uploads and new files into remote_path: empty, or why not.
    QString upload_block_reason(const QString& remote_path) const;
    // An encrypted file moved into folder: empty, or why not.
    QString move_block_reason(const QString& folder) const;
    // When the listings never said whether folder is in a Vault: asks the
    // service on a worker and returns true; then runs retry on the GUI thread
    // once the answer is recorded, or refuse with the reason when it could not
    // be had. False: the map knows, go on at once.
    bool ask_first(const QString& folder, Fn retry, std::function<void(const QString&)> refuse);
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

public slots:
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
    // The encrypted file of that code, as the listings recorded it: opened, previewed or
    // streamed; the token of the work, or empty when no listing showed the code.
    // A code no listing showed with a key still ends on an outcome: the "shared" notice.
    QString open_code(const QString& file_code, const QString& name = {});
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
    // task: the token of the task it speaks of, or empty.
    void notice(const QString& level, const QString& title, const QString& text, const QString& arg,
                const QString& task);
    void taskStarted(const QString& token, const QString& title, const QString& what);
    void taskProgress(const QString& token, double fraction);
    void taskDone(const QString& token, bool ok);
    void previewReady(const QString& token, const QString& kind, const QString& url, const QString& name,
                      const QString& tempPath, const QString& remotePath);
    void uploadsFinished(const QString& remotePath);
    void downloadFinished(const QString& summaryJson);
    void pathChecked(const QString& path, bool inVault, bool deviceUpload, bool ok);
    void thumbRevChanged();

private:
    friend struct ::CorVaultControllerTestAccess;

    // Declared in the order they are made; each part reaches the others' state only through the context.
    std::unique_ptr<VaultHost> _host;
    std::unique_ptr<cor_vault::CorVault> _vault;
    std::unique_ptr<VaultContext> _cx;
    std::unique_ptr<VaultOpening> _opening;
    std::unique_ptr<VaultSession> _session;
    std::unique_ptr<VaultPaths> _paths;
    std::unique_ptr<VaultUploads> _uploads;
    std::unique_ptr<VaultDownloads> _downloads;
    std::unique_ptr<cor_vault_jobs::VaultJobs> _jobs;
    std::unique_ptr<VaultCreation> _creation;
};

}  // namespace cor_vault_qt
