#pragma once
// The remote file browser behind the file page: paged listings and the trash,
// folder counts, item operations, server thumbnails and the account picture.
// It runs its calls on the engine's workers and answers through its signals,
// which are emitted on those workers.
#include "engine/api.h"
#include "engine/file_tasks.h"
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
    };
    using Action = std::function<std::pair<bool, QString>()>;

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

    // Item operations: each is a task on the browser's queue and returns its id (0: none
    // was made, the answer is given at once); each answers through taskFinished and then
    // actionFinished.
    int set_folder_upload_link(const QString& remote_path, bool enabled);
    int create_remote_folder(const QString& remote_path);
    int delete_remote_item(const QString& remote_path, bool is_folder, const QString& file_code);
    int remove_remote_item_for_good(const QString& remote_path, bool is_folder, const QString& file_code);
    int rename_remote_item(const QString& remote_path, const QString& new_name, bool is_folder,
                           const QString& file_code, int fld_id);
    int paste_remote_path(const QString& source_path, const QString& destination_folder, const QString& name,
                          const QString& mode, bool is_folder, const QString& file_code);
    int restore_remote_path(const QString& remote_path, bool is_folder);
    int set_public_state(const QString& remote_path, bool is_folder, bool make_public);
    int share_and_copy_link(const QString& remote_path, bool is_folder, const QString& share_link,
                            const QString& file_code, const QString& fld_token);
    int set_link_password(const QString& remote_path, bool is_folder, const QString& password);
    int encrypt_remote_item(const QString& remote_path, bool is_folder, const QString& file_code, int fld_id);
    int decrypt_remote_item(const QString& remote_path, bool is_folder, const QString& file_code, int fld_id,
                            const QString& decryption_key);
    // Asks a task to stop: one still queued ends without running.
    bool cancel_task(int id) { return _tasks.cancel(id); }
    std::size_t tasks_pending() const { return _tasks.pending(); }
    // Queued tasks are dropped: the browser is going.
    void stop_tasks() { _tasks.stop(); }
    void copy_text(const QString& text);
    QString clipboard_text();
    static QString read_text_key_file(const QUrl& file_url);

    // Queues `callback` as a task; `folders` are those it changes (none known: empty).
    int run_api_action(const QString& action, Action callback, const QStringList& folders = {});
    // The same: every task runs, and answers, in the order asked.
    int run_api_action_in_order(const QString& action, Action callback, const QStringList& folders = {});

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
    // A task's end: first as the task (its id), then as the window's action answer.
    void taskFinished(const crv::engine::TaskAnswer& answer);
    void actionFinished(const QString& action, bool success, const QString& message);
    // A listed page with its rows as built, for a folder view; sent beside the JSON-text answers.
    void pageListed(const crv::engine::ListedPage& page);
    // Work for the rclone wrapper: a listing when the service gave none, a folder copy or move.
    void rcloneListRequested(const QString& remotePath, int generation);
    void rclonePasteRequested(const QString& source, const QString& destination, const QString& name,
                              const QString& mode, bool isFolder);

private:
    std::optional<Json> _api(const QString& op, const ApiParams& params = {}) { return _services.api_get(op, params); }
    void _list_page_run(const QString& remote_path, const QString& path, int page, int per_page, int generation,
                        int path_generation);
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

    // Last: its thread may still be ending a task that uses the members above.
    FileTaskQueue _tasks;
};

}  // namespace crv::engine
