#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>

// Builds and runs rclone command lines on the rclone worker thread.
class RCloneWrapper : public QObject {
    Q_OBJECT
public:
    explicit RCloneWrapper(const QString& rclone_path, QObject* parent = nullptr);

    // Set directly from the GUI thread: a queued cancel would run too late.
    std::atomic<bool> cancel_transfer_requested{false};

public slots:
    void create_config(const QString& username, const QString& password, const QString& config_path);
    void mount(const QString& mount_point);
    void unmount();
    void open_mount_folder();
    void upload_paths(const QStringList& local_paths, const QString& remote_folder);
    void download_path(const QString& remote_path, const QString& download_folder, const QString& name, bool is_folder);
    void sync_pair(const QString& local_folder, const QString& remote_folder, int sync_type);
    void clear_two_way_state(const QString& local_folder, const QString& remote_folder);
    void clear_local_mirror_state(const QString& source_folder, const QString& destination_folder);
    void list_files(const QString& remote_path);
    void about();
    void paste_path(const QString& source_path, const QString& destination_folder, const QString& name, const QString& mode, bool is_folder);
    void preview_file(const QString& remote_path, const QString& file_name);
    void set_extra_args(const QString& extra_args);
    void set_exclude_patterns(const QString& patterns);
    void set_mount_options(const QString& options_json);
    void create_crypt_config(const QString& password, const QString& password2);
    void set_use_crypt(bool on);
    void mkdir(const QString& remote_path);
    void delete_path(const QString& remote_path);
    void rename_path(const QString& remote_path, const QString& new_name);
    void cancel_all_transfers();

signals:
    void configCreated(bool success, const QString& message);
    void mountStarted(bool success, const QString& message);
    void mountStopped(bool success, const QString& message);
    void remoteFilesListed(const QString& listing_json);
    void usageReady(const QString& usage_json);
    void fileActionFinished(const QString& action, bool success, const QString& message);
    void previewReady(const QString& url, const QString& kind, const QString& name);
    void cryptConfigured(bool success, const QString& message);
    void transferStarted(const QString& name);
    void transferProgress(const QString& name, double progress, int files_done, int files_total, const QString& message);
    void transferFinished(const QString& name, bool success, const QString& message);
    void syncJobStarted(const QString& local_folder, const QString& remote_folder);
    void syncJobFinished(const QString& local_folder, const QString& remote_folder, bool success, const QString& message);

private:
    QString _rclone_path;
};
