#pragma once
// One folder of the file page as the engine lists it: which folder (or the trash)
// is on screen, its pages and which answer the view waits for, the first show and
// the quiet re-read, the folder counts and the thumbnails that arrive for its rows,
// and the jobs that change it, each by its id. The rows themselves are the
// `FileRows` model it fills; the page keeps only the view's state (selection,
// preview, scrolling) and forwards. QML reads its state and asks through its
// invokables; only the view writes it.
//
// Answers come from a `FolderSource` on the GUI thread: a page is taken only for the
// folder and page it waits for, so a late answer for a folder left behind, or a
// page asked for twice, changes nothing.
#include "engine/folder_source.h"
#include "engine/service_retry.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <map>
#include <optional>

namespace crv::engine {

class FileRows;

class FolderView : public QObject {
    Q_OBJECT
    // What the page gives the view: where it hears the listing, the rows it fills, the
    // account state, whether the page is made and on screen, and whether it uploads into
    // the folder.
    Q_PROPERTY(QObject* source READ source WRITE set_source NOTIFY sourceChanged)
    Q_PROPERTY(crv::engine::FileRows* rows READ rows WRITE set_rows NOTIFY rowsChanged)
    Q_PROPERTY(bool connected READ connected WRITE set_connected NOTIFY connectedChanged)
    Q_PROPERTY(bool pageComplete READ page_complete WRITE set_page_complete NOTIFY pageChanged)
    Q_PROPERTY(bool shown READ shown WRITE set_shown NOTIFY pageChanged)
    Q_PROPERTY(bool uploading READ uploading WRITE set_uploading NOTIFY uploadingChanged)
    // Which folder is on screen: changed by showFolder and showTrash.
    Q_PROPERTY(QString currentPath READ current_path NOTIFY placeChanged)
    Q_PROPERTY(bool trashMode READ trash_mode NOTIFY placeChanged)
    // Its listing: the pages held and which answer the view waits for.
    Q_PROPERTY(int filesPage READ files_page NOTIFY pagingChanged)
    Q_PROPERTY(int filesPerPage READ files_per_page CONSTANT)
    Q_PROPERTY(bool filesHasMore READ files_has_more NOTIFY pagingChanged)
    Q_PROPERTY(bool filesLoadingMore READ files_loading_more NOTIFY pagingChanged)
    Q_PROPERTY(int filesTotal READ files_total NOTIFY pagingChanged)
    Q_PROPERTY(bool listReady READ list_ready NOTIFY pagingChanged)
    Q_PROPERTY(bool listUnreadable READ list_unreadable NOTIFY pagingChanged)
    Q_PROPERTY(QString activeListRequestKey READ active_key NOTIFY pagingChanged)
    // How fresh it is: the quiet re-read, when it was listed, whether the service answered.
    Q_PROPERTY(QString quietListPath READ quiet_path NOTIFY freshnessChanged)
    Q_PROPERTY(double lastListedAt READ last_listed_at NOTIFY freshnessChanged)
    // False while the folder on screen was listed without the service (it gave no answer).
    Q_PROPERTY(bool serviceReachable READ service_reachable NOTIFY freshnessChanged)
    Q_PROPERTY(bool firstShowDone READ first_show_done NOTIFY freshnessChanged)
    Q_PROPERTY(int thumbnailReloadToken READ thumbnail_token NOTIFY thumbnailTokenChanged)
    Q_PROPERTY(QVariantMap folderCounts READ folder_counts NOTIFY folderCountsChanged)
    // The long job the page shows (the latest of many rows still running; 0: none), and
    // how far it is: jobText is the English line with %1 done of %2.
    Q_PROPERTY(int jobId READ job_id NOTIFY jobChanged)
    Q_PROPERTY(int jobDone READ job_done NOTIFY jobChanged)
    Q_PROPERTY(int jobTotal READ job_total NOTIFY jobChanged)
    Q_PROPERTY(QString jobText READ job_text NOTIFY jobChanged)
    // Select all for the whole folder: the rest of it is being listed, then every row is ticked.
    Q_PROPERTY(bool selectingAll READ selecting_all NOTIFY selectingAllChanged)

public:
    static constexpr int PER_PAGE = 200;
    static constexpr int QUIET_GUARD_MS = 20000;

    explicit FolderView(QObject* parent = nullptr);
    ~FolderView() override;

    QObject* source() const { return _source; }
    void set_source(QObject* source);
    FileRows* rows() const { return _rows; }
    void set_rows(FileRows* rows);
    bool connected() const { return _connected; }
    void set_connected(bool on);
    bool page_complete() const { return _complete; }
    void set_page_complete(bool on);
    bool shown() const { return _shown; }
    void set_shown(bool on);
    bool uploading() const { return _uploading; }
    void set_uploading(bool on);

    const QString& current_path() const { return _path; }
    bool trash_mode() const { return _trash; }
    int files_page() const { return _page; }
    int files_per_page() const { return PER_PAGE; }
    bool files_has_more() const { return _has_more; }
    bool files_loading_more() const { return _loading; }
    int files_total() const { return _total; }
    bool list_ready() const { return _ready; }
    bool list_unreadable() const { return _unreadable; }
    const QString& active_key() const { return _active_key; }
    const QString& quiet_path() const { return _quiet_path; }
    double last_listed_at() const { return _last_listed_at; }
    // Tests age the listing to see what a later show does.
    void set_last_listed_at(double ms);
    bool service_reachable() const { return _reachable; }
    bool first_show_done() const { return _first_show_done; }
    int thumbnail_token() const { return _thumb_token; }
    const QVariantMap& folder_counts() const { return _counts; }
    int job_id() const;
    int job_done() const;
    int job_total() const;
    QString job_text() const;
    bool selecting_all() const { return _select_all; }

    // The folder at `path` from its first page, or the trash.
    Q_INVOKABLE void showFolder(const QString& path);
    Q_INVOKABLE void showTrash();
    // The folder (or the trash) from its first page: everything held goes.
    Q_INVOKABLE void refresh();
    // The next page, unless a search is typed (it filters what is loaded).
    Q_INVOKABLE void loadMore();
    // The next page whatever the search; a search then goes on to the folder's end.
    Q_INVOKABLE void loadTheRest();
    // Ticks every row of the folder: the pages not yet listed are listed first.
    Q_INVOKABLE void selectWholeFolder();
    // Page 1 again without clearing the screen: sharing and link end dates of the
    // rows held are brought up to date.
    Q_INVOKABLE void quietReread();
    // Vault uploads into `path` ended: the folder is read again after a while, when the person
    // is not in the middle of something there.
    Q_INVOKABLE void uploadsFinished(const QString& path);
    // Asks the job to stop; false when it had already ended.
    Q_INVOKABLE bool cancelJob(int id);
    // Everything of the last account goes.
    Q_INVOKABLE void forget();

    Q_INVOKABLE QString cleanPath(const QString& path) const;
    Q_INVOKABLE QString joinPath(const QString& base, const QString& name) const;
    Q_INVOKABLE QString parentPath(const QString& path) const;

    // The answers, as the source gives them.
    void take(const ListedPage& page);
    void take_counts(const QVariantMap& counts);
    void take_thumbnail(const QString& full_path, const QString& url);
    void take_job(const FileJobResult& result);
    void take_job_progress(const FileJobProgress& progress);
    void take_folders_changed(const QStringList& folders);

    static constexpr int RELIST_AFTER_UPLOADS_MS = 6000;
    static constexpr double STALE_AFTER_MS = 30000;

signals:
    void sourceChanged();
    void rowsChanged();
    void connectedChanged();
    void pageChanged();
    void uploadingChanged();
    void placeChanged();
    void pagingChanged();
    void freshnessChanged();
    void thumbnailTokenChanged();
    void folderCountsChanged();
    void jobChanged();
    void selectingAllChanged();
    // A page (or a whole list) was taken in; ok is false for text that is no list.
    void pageApplied(int page, bool hasMore, bool ok);
    void quietApplied();
    // A row changed here (a thumbnail came): the page's own copies follow.
    void rowChanged(const QVariant& row);
    // The folder is about to be read again from its first page.
    void refreshing();
    // A job's one answer: `status` is a FileJobStatus, `here` whether it was about what is on
    // screen; the folder on screen is read again when it changed.
    void jobFinished(int id, const QString& action, int status, const QString& message, bool here);
    // An answer without a job (a preview, a save, a refusal, a copy rclone made).
    void actionAnswered(const QString& action, bool ok, const QString& message);
    // The service answers again after the folder on screen was listed without it: the page
    // reads its folder again.
    void serviceReturned();

private:
    struct Pending {
        bool whole = false;
        int page = 1;
        bool has_more = false;
        int total = 0;
        bool fallback = false;
    };
    void _request_next();
    void _apply(const ListedPage& page);
    void _page_taken(bool ok);
    void _quiet_merged(bool ok);
    void _go_on_listing(bool has_more);
    // The first show after a sign-in lists the folder unless something already did (after
    // this turn, so a navigation asked together comes first); rows listed a while ago are
    // read again quietly. A page made ahead lists while still hidden, so that its first show
    // has the rows.
    void _follow_page();
    void _first_show();
    bool _about_here(const QStringList& folders, FileJobKind kind) const;
    FolderSource* _src() const;
    void _follow_reachable();

    QPointer<QObject> _source;
    QPointer<FileRows> _rows;
    QString _path = QStringLiteral("/");
    bool _trash = false;
    bool _connected = false;
    bool _uploading = false;
    bool _complete = false;
    bool _shown = false;
    int _page = 1;
    bool _has_more = false;
    bool _loading = false;
    int _total = 0;
    bool _ready = false;
    bool _unreadable = false;
    QString _active_key;
    QString _quiet_path;
    double _last_listed_at = 0;
    int _thumb_token = 0;
    QVariantMap _counts;
    bool _reachable = true;
    bool _load_rest = false;
    bool _select_all = false;
    bool _first_show_done = false;
    std::optional<Pending> _pending;
    QTimer _quiet_guard;
    QTimer _first_show_turn;
    QTimer _relist_after_uploads;
    // Jobs of many rows still running, by id.
    std::map<int, FileJobProgress> _jobs;
    // While the service gives no answer, it is asked again by itself.
    ServiceRetry _retry;
};

}  // namespace crv::engine
