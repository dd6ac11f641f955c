#pragma once
// One folder of the file page as the engine lists it: which folder (or the trash)
// is on screen, its pages and which answer the view waits for, the quiet re-read,
// the folder counts and the thumbnails that arrive for its rows, and the end of the
// item tasks that change it. The rows themselves are the `FileRows` model it fills;
// the page keeps only the view's state (selection, preview, scrolling) and forwards.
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

#include <deque>
#include <optional>

namespace crv::engine {

class FileRows;

class FolderView : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* source READ source WRITE set_source NOTIFY sourceChanged)
    Q_PROPERTY(crv::engine::FileRows* rows READ rows WRITE set_rows NOTIFY rowsChanged)
    Q_PROPERTY(QString currentPath READ current_path WRITE set_current_path NOTIFY listingChanged)
    Q_PROPERTY(bool trashMode READ trash_mode WRITE set_trash_mode NOTIFY listingChanged)
    Q_PROPERTY(bool connected READ connected WRITE set_connected NOTIFY listingChanged)
    Q_PROPERTY(int filesPage READ files_page NOTIFY listingChanged)
    Q_PROPERTY(int filesPerPage READ files_per_page CONSTANT)
    Q_PROPERTY(bool filesHasMore READ files_has_more WRITE set_files_has_more NOTIFY listingChanged)
    Q_PROPERTY(bool filesLoadingMore READ files_loading_more WRITE set_files_loading_more NOTIFY listingChanged)
    Q_PROPERTY(int filesTotal READ files_total WRITE set_files_total NOTIFY listingChanged)
    Q_PROPERTY(bool listReady READ list_ready NOTIFY listingChanged)
    Q_PROPERTY(bool listUnreadable READ list_unreadable NOTIFY listingChanged)
    Q_PROPERTY(QString activeListRequestKey READ active_key NOTIFY listingChanged)
    Q_PROPERTY(QString quietListPath READ quiet_path NOTIFY listingChanged)
    Q_PROPERTY(double lastListedAt READ last_listed_at WRITE set_last_listed_at NOTIFY listingChanged)
    Q_PROPERTY(int thumbnailReloadToken READ thumbnail_token NOTIFY listingChanged)
    Q_PROPERTY(QVariantMap folderCounts READ folder_counts NOTIFY folderCountsChanged)
    // False while the folder on screen was listed without the service (it gave no answer).
    Q_PROPERTY(bool serviceReachable READ service_reachable NOTIFY listingChanged)

public:
    static constexpr int PER_PAGE = 200;
    static constexpr int QUIET_GUARD_MS = 20000;

    explicit FolderView(QObject* parent = nullptr);
    ~FolderView() override;

    QObject* source() const { return _source; }
    void set_source(QObject* source);
    FileRows* rows() const { return _rows; }
    void set_rows(FileRows* rows);

    const QString& current_path() const { return _path; }
    void set_current_path(const QString& path);
    bool trash_mode() const { return _trash; }
    void set_trash_mode(bool on);
    bool connected() const { return _connected; }
    void set_connected(bool on);
    int files_page() const { return _page; }
    int files_per_page() const { return PER_PAGE; }
    bool files_has_more() const { return _has_more; }
    void set_files_has_more(bool on);
    bool files_loading_more() const { return _loading; }
    void set_files_loading_more(bool on);
    int files_total() const { return _total; }
    void set_files_total(int total);
    bool list_ready() const { return _ready; }
    bool list_unreadable() const { return _unreadable; }
    const QString& active_key() const { return _active_key; }
    const QString& quiet_path() const { return _quiet_path; }
    double last_listed_at() const { return _last_listed_at; }
    void set_last_listed_at(double ms);
    int thumbnail_token() const { return _thumb_token; }
    const QVariantMap& folder_counts() const { return _counts; }
    bool service_reachable() const { return _reachable; }

    // The folder (or the trash) from its first page: everything held goes.
    Q_INVOKABLE void refresh();
    // The next page, unless a search is typed (it filters what is loaded).
    Q_INVOKABLE void loadMore();
    // The next page whatever the search; a search then goes on to the folder's end.
    Q_INVOKABLE void loadTheRest();
    // Page 1 again without clearing the screen: sharing and link end dates of the
    // rows held are brought up to date.
    Q_INVOKABLE void quietReread();
    // Everything of the last account goes.
    Q_INVOKABLE void forget();
    // An answer of the engine's qmlFileActionFinished: true when it repeats a task's
    // answer this view already had (the page then leaves it alone).
    Q_INVOKABLE bool relayed(const QString& action, bool ok, const QString& message);
    // An action's answer that no task of the browser gave (a folder copied by rclone):
    // whether the folder on screen is to be read again.
    Q_INVOKABLE bool refreshesAfter(const QString& action, bool ok) const;

    Q_INVOKABLE QString cleanPath(const QString& path) const;
    Q_INVOKABLE QString joinPath(const QString& base, const QString& name) const;
    Q_INVOKABLE QString parentPath(const QString& path) const;

    // The answers, as the source gives them.
    void take(const ListedPage& page);
    void take_counts(const QVariantMap& counts);
    void take_thumbnail(const QString& full_path, const QString& url);
    void take_task(const TaskAnswer& answer);

signals:
    void sourceChanged();
    void rowsChanged();
    void listingChanged();
    void folderCountsChanged();
    // A page (or a whole list) was taken in; ok is false for text that is no list.
    void pageApplied(int page, bool hasMore, bool ok);
    void quietApplied();
    // A row changed here (a thumbnail came): the page's own copies follow.
    void rowChanged(const QVariant& row);
    // An item task ended: here is whether it was about what is on screen, refresh
    // whether the folder on screen is to be read again.
    void taskAnswered(int id, const QString& action, bool ok, const QString& message, bool here, bool refresh);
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
    bool _about_here(const QStringList& folders, const QString& action) const;
    FolderSource* _src() const;
    void _follow_reachable();

    QPointer<QObject> _source;
    QPointer<FileRows> _rows;
    QString _path = QStringLiteral("/");
    bool _trash = false;
    bool _connected = false;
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
    std::optional<Pending> _pending;
    QTimer _quiet_guard;
    // While the service gives no answer, it is asked again by itself.
    ServiceRetry _retry;
    // Task answers whose engine relay (qmlFileActionFinished) is still to come.
    std::deque<QString> _relays;
};

}  // namespace crv::engine
