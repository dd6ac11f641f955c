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
#include "engine/folder_view_details.h"
#include "engine/folder_view_freshness.h"
#include "engine/folder_view_jobs.h"
#include "engine/folder_view_page.h"
#include "engine/folder_view_paging.h"
#include "engine/folder_view_place.h"
#include "engine/service_retry.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <optional>

namespace crv::engine {

class FileRows;

class FolderView : public QObject {
    Q_OBJECT
    // What the page gives the view: where it hears the listing, the rows it fills, and the
    // page's own state (pageState).
    Q_PROPERTY(QObject* source READ source WRITE set_source NOTIFY sourceChanged)
    Q_PROPERTY(crv::engine::FileRows* rows READ rows WRITE set_rows NOTIFY rowsChanged)
    Q_PROPERTY(crv::engine::FolderPageState* pageState READ page_state CONSTANT)
    // The view's own state, read-only from QML, each group with its signals: which folder is
    // on screen (changed by showFolder and showTrash), its pages, how fresh it is, what its
    // rows show beside their fields, and the long job the page shows.
    Q_PROPERTY(crv::engine::FolderPlace* place READ place CONSTANT)
    Q_PROPERTY(crv::engine::FolderPaging* paging READ paging CONSTANT)
    Q_PROPERTY(crv::engine::FolderFreshness* freshness READ freshness CONSTANT)
    Q_PROPERTY(crv::engine::FolderDetails* details READ details CONSTANT)
    Q_PROPERTY(crv::engine::FolderJobs* jobs READ jobs CONSTANT)
    // Select all for the whole folder: the rest of it is being listed, then every row is ticked.
    Q_PROPERTY(bool selectingAll READ selecting_all NOTIFY selectingAllChanged)

public:
    static constexpr int PER_PAGE = FolderPaging::PER_PAGE;

    explicit FolderView(QObject* parent = nullptr);
    ~FolderView() override;

    QObject* source() const { return _source; }
    void set_source(QObject* source);
    FileRows* rows() const { return _rows; }
    void set_rows(FileRows* rows);
    FolderPageState* page_state() { return &_page_state; }
    FolderPlace* place() { return &_place; }
    FolderPaging* paging() { return &_paging; }
    FolderFreshness* freshness() { return &_freshness; }
    FolderDetails* details() { return &_details; }
    FolderJobs* jobs() { return &_jobs; }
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

    // The answers, as the source gives them.
    void take(const ListedPage& page);
    void take_thumbnail(const QString& full_path, const QString& url);
    void take_job(const FileJobResult& result);
    void take_folders_changed(const QStringList& folders);

    static constexpr int RELIST_AFTER_UPLOADS_MS = 6000;

signals:
    void sourceChanged();
    void rowsChanged();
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
    FolderSource* _src() const;
    void _follow_reachable();

    QPointer<QObject> _source;
    QPointer<FileRows> _rows;
    FolderPageState _page_state;
    FolderPlace _place;
    FolderPaging _paging;
    FolderFreshness _freshness;
    FolderDetails _details;
    FolderJobs _jobs;
    bool _load_rest = false;
    bool _select_all = false;
    std::optional<Pending> _pending;
    QTimer _first_show_turn;
    QTimer _relist_after_uploads;
    // While the service gives no answer, it is asked again by itself.
    ServiceRetry _retry;
};

}  // namespace crv::engine
