#pragma once
// The remote file browser behind the file page: paged listings and the trash,
// folder counts, item operations, server thumbnails and the account picture.
// It runs its calls on the engine's workers and answers through its signals,
// which are emitted on those workers.
#include "engine/api.h"
#include "engine/file_jobs.h"
#include "engine/folder_source.h"
#include "engine/listing_ahead.h"
#include "engine/workers.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace crv::engine {

class FileBrowser : public QObject {
    Q_OBJECT

public:
    struct Services {
        // One call of the service API; nothing when no readable answer came. Any thread.
        std::function<std::optional<Json>(const QString&, const ApiParams&)> api_get;
        // The folder that holds the caches (the account picture, thumbnails).
        std::function<QString()> cache_root;
        // Told of each listed page with its rows; optional.
        std::function<void(const QString& path, int page, const Json& rows)> note_listing;
        // Whether anyone hears the listings as JSON text (the engine's signals named for it);
        // without it they are always written.
        std::function<bool()> text_wanted;
    };
    using Action = std::function<std::pair<bool, QString>()>;
    // A row a job works on, as the page gives it.
    struct JobRow {
        QString path;
        bool is_folder = false;
        QString file_code;
        QString name;
    };

    FileBrowser(Services services, Workers& workers, QObject* parent = nullptr);

    // Listings. A page holds PAGE_ROWS rows unless asked otherwise.
    static constexpr int PAGE_ROWS = 200;
    void list_remote_files_page(const QString& remote_path, int page, int per_page);
    // Asks for the first page of `remote_path` now, for the first listing to come (the file
    // page's, once a sign-in opens its session); see ListingAhead.
    void list_ahead(const QString& remote_path, int per_page = PAGE_ROWS);
    void forget_listing_ahead() { _ahead.forget(); }
    void list_remote_files(const QString& remote_path);
    void list_trash();
    // An rclone listing: `remote_path` and `generation` are those of the request it answers;
    // without a path it is for the folder of the last fallback request.
    void remote_files_listed(const QString& files_json, const QString& remote_path, int generation);
    // Each folder's count of files and of sub-folders ({"files": n, "folders": m}): a folder of
    // folders is not empty, and its sub-folders are said beside its files.
    void fetch_folder_counts(const QStringList& folder_paths);
    bool has_folder_count(const QString& path);
    int list_generation();
    int list_path_generation(const QString& path);
    QString pending_rclone_list_path_value();

    // Item operations: each request is one job on the browser's pool and returns its id (0: no
    // job was made, the answer is given at once or by rclone); each job answers once, through
    // jobFinished, and tells its progress on the way when it has many rows.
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

    // Account information with the cached picture.
    void refresh_account_info();
    // Adds `avatar_local_url` to the answer's result when the picture was saved.
    void cache_account_avatar(std::optional<Json>& data);

    // Server thumbnails, cached by their URL.
    QString thumbnail_cache_dir();
    QString thumbnail_cache_file(const QString& url);
    QString local_thumbnail_url(const QString& url);
    Json& add_cached_thumbnail_to_row(Json& row);
    void cache_thumbnails_for_rows(const Json& rows, std::optional<int> generation = std::nullopt);
    // Concurrent thumbnail downloads of one page.
    static constexpr int THUMBNAIL_WORKERS = 4;

signals:
    void remoteFilesReady(const QString& filesJson);
    void remoteFilesPageReady(const QString& filesJson, bool hasMore, int page, int perPage, int total);
    void remoteFilesPageReadyForPath(const QString& remotePath, const QString& filesJson, bool hasMore, int page,
                                     int perPage, int total);
    void folderCountsReady(const QString& countsJson);
    void thumbnailCached(const QString& fullPath, const QString& thumbnailUrl);
    void accountInfoReady(const QString& accountJson);
    // A job's one answer, and how far one of many rows is.
    void jobFinished(const crv::engine::FileJobResult& result);
    void jobProgressed(const crv::engine::FileJobProgress& progress);
    // An answer given at once, without a job (a link copied, a name refused).
    void actionFinished(const QString& action, bool success, const QString& message);
    // A listed page with its rows as built, for a folder view; sent beside the JSON-text answers.
    void pageListed(const crv::engine::ListedPage& page);
    // Work for the rclone wrapper: a listing when the service gave none, a folder copy or move.
    void rcloneListRequested(const QString& remotePath, int generation);
    void rclonePasteRequested(const QString& source, const QString& destination, const QString& name,
                              const QString& mode, bool isFolder);

private:
    std::optional<Json> _api(const QString& op, const ApiParams& params = {}) { return _services.api_get(op, params); }
    bool _text_wanted() const { return !_services.text_wanted || _services.text_wanted(); }
    void _list_page_run(const QString& remote_path, const QString& path, int page, int per_page, int generation,
                        int path_generation);
    int _start(FileJobKind kind, const QStringList& folders, std::vector<FileJob::Step> steps);
    // Writes a cache file; one writer at a time, since the temporary name is shared.
    void _write_cache_file(const QString& target, const std::string& body);

    Services _services;
    Workers& _workers;

    ListingAhead _ahead;
    QMutex _list_lock;  // guards the listing state below
    int _list_generation = 0;
    QHash<QString, int> _list_path_generation;
    QSet<QString> _list_inflight;
    QString _pending_rclone_list_path = QStringLiteral("/");

    QMutex _folder_count_lock;  // guards the count cache and its generation
    QVariantMap _folder_count_cache;
    int _folder_count_generation = 0;

    std::mutex _cache_write_lock;

    // Last: it waits for its running jobs, which use the members above.
    FileJobPool _jobs;
};

}  // namespace crv::engine
