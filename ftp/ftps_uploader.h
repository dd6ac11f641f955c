#pragma once
// Mirrors local folders to an FTP server over implicit TLS, with a file index in SQLite.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

#include "ftp/ftp_client.h"
#include "ftp/sync_config.h"
#include "ftp/sync_db.h"

namespace crv::ftp {

struct WalkDir;

// Reason texts of ftp_auth_status.
inline constexpr const char* AUTH_BAD_LOGIN = "invalid login data";
inline constexpr const char* AUTH_UNREACHABLE = "server unreachable";
inline constexpr const char* AUTH_TLS = "secure connection failed";
inline constexpr const char* AUTH_BAD_PORT = "invalid port";
inline constexpr const char* AUTH_LOGIN_FAILED = "login failed";
inline constexpr const char* AUTH_SYNC_FAILED = "sync failed";

class FtpsUploader : public QObject {
    Q_OBJECT
public:
    explicit FtpsUploader(QObject* parent = nullptr, const QString& sync_db_path = QString());
    ~FtpsUploader() override;

    void sql_connect();
    void add_sync_config(const SyncConfig& config);
    void remove_sync_config(const QString& local_folder, const QString& remote_folder);
    std::optional<std::int64_t> get_sync_config_id(const QString& local_folder, const QString& remote_folder);
    void set_config_running_state(const QString& local_folder, const QString& remote_folder, bool is_running);

    // Both report failures through uploadError; the result says whether the work was done.
    bool create_directory(const QString& base_remote_folder, const QString& directory_path);
    bool upload_file(const QString& source, const QString& remote_folder, const QString& dest);

    void sync_folder(const SyncConfig& config);
    // True when the server confirmed the item is gone.
    bool delete_file(const QString& path, const SyncConfig& config);
    bool delete_folder(const QString& path, const SyncConfig& config);

    void sync_start(const QString& base_dir);
    void direct_upload(const QStringList& paths, bool encryption_needed);

    ImplicitFTP_TLS& ftp() { return *_ftp; }
    SyncDb& db() { return *_db; }
    const QList<SyncConfig>& sync_configs() const { return _sync_configs; }

public slots:
    void ftp_connect(const QString& host, const QString& port, const QString& username, const QString& password);
    void start(const QString& remote_folder, const QString& local_folder, int backup_type);
    void sync_all();
    void reset();
    void ftp_disconnect();
    void task_delete(int index);
    void task_change_status(bool new_status, int index);

signals:
    void uploadProgress(const QString& text);
    void uploadError(const QString& message, bool flag);
    void connected(bool ok);
    void fileToIgnore(const QString& path);
    void ftp_auth_status(bool ok, const QString& reason);
    void ftp_sync_configs_update(const QList<crv::ftp::SyncConfig>& configs, int index);
    void ftp_sync_configs_init(const QList<crv::ftp::SyncConfig>& configs);
    void ftp_uploading_file(const QString& path);
    void ftp_uploading_done();
    void ftp_bytes_update(int bytes);

private:
    void _sync_local_to_remote(const SyncConfig& config);
    // Folders and files of one local folder that the index lacks or that changed go up.
    void _push_folders(const WalkDir& d, const SyncConfig& config, std::int64_t id);
    void _push_files(const WalkDir& d, const SyncConfig& config, std::int64_t id);
    // Files first, then folders from the deepest, so a folder is empty when it goes.
    void _delete_vanished(const SyncConfig& config, std::int64_t id);
    QString _sync_db_path;
    QList<SyncConfig> _sync_configs;
    std::unique_ptr<ImplicitFTP_TLS> _ftp;
    std::shared_ptr<SyncDb> _db;
};

}  // namespace crv::ftp
