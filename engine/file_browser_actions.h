#pragma once
// The file page's item operations: each request of the person, over one row or many, is
// one job on a bounded pool and returns its id (0: no job was made, the answer is given at
// once or by rclone). Each job answers once, through jobFinished, and tells its progress on
// the way when it has many rows.
#include "engine/file_browser_services.h"
#include "engine/file_jobs.h"
#include "engine/workers.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <utility>
#include <vector>

namespace crv::engine {

class RemoteListing;

class FileActions : public QObject {
    Q_OBJECT

public:
    using Action = std::function<std::pair<bool, QString>()>;
    // A row a job works on, as the page gives it.
    // A row a job acts on: its path (never empty), kind, name and file code are read.
    using JobRow = crv::ServiceRow;

    FileActions(const BrowserServices& services, Workers& workers, RemoteListing& listing, QObject* parent = nullptr);

    int set_folder_upload_link(const QString& remote_path, bool enabled);
    int create_remote_folder(const QString& remote_path);
    int delete_remote_items(const std::vector<JobRow>& rows);
    int remove_remote_items_for_good(const std::vector<JobRow>& rows);
    int rename_remote_item(const QString& remote_path, const QString& new_name, bool is_folder,
                           const QString& file_code, int fld_id);
    // Folders go to rclone (it answers for them), files to the service in one job.
    int paste_remote_items(const std::vector<JobRow>& rows, const QString& destination_folder, const QString& mode);
    int restore_remote_items(const std::vector<JobRow>& rows);
    int set_public_states(const std::vector<JobRow>& rows, bool make_public);
    int share_and_copy_link(const QString& remote_path, bool is_folder, const QString& share_link,
                            const QString& file_code, const QString& fld_token);
    int set_link_password(const QString& remote_path, bool is_folder, const QString& password);
    int encrypt_remote_item(const QString& remote_path, bool is_folder, const QString& file_code, int fld_id);
    int decrypt_remote_item(const QString& remote_path, bool is_folder, const QString& file_code, int fld_id,
                            const QString& decryption_key);
    // Asks a job to stop: one still queued ends without running, a running one before its next row.
    bool cancel_job(int id) { return _jobs.cancel(id); }
    std::size_t jobs_pending() const { return _jobs.pending(); }
    // Jobs not yet started are dropped: the browser is going.
    void stop_jobs() { _jobs.stop(); }
    void copy_text(const QString& text);
    QString clipboard_text();
    static QString read_text_key_file(const QUrl& file_url);

    // Starts `callback` as a job of one row (`row`, the item's path); `folders` are those it
    // changes (none known: empty).
    int run_api_action(FileJobKind kind, Action callback, const QStringList& folders = {}, const QString& row = {});

signals:
    // A job's one answer, and how far one of many rows is.
    void jobFinished(const crv::engine::FileJobResult& result);
    void jobProgressed(const crv::engine::FileJobProgress& progress);
    // An answer given at once, without a job (a link copied, a name refused).
    void actionFinished(const QString& action, bool success, const QString& message);
    // A folder copy or move for the rclone wrapper.
    void rclonePasteRequested(const QString& source, const QString& destination, const QString& name,
                              const QString& mode, bool isFolder);

private:
    std::optional<Json> _api(const QString& op, const ApiParams& params = {}) { return _services.api_get(op, params); }
    int _start(FileJobKind kind, const QStringList& folders, std::vector<FileJob::Step> steps);

    const BrowserServices& _services;
    RemoteListing& _listing;
    // Last: it waits for its running jobs, which use the members above.
    FileJobPool _jobs;
};

}  // namespace crv::engine
