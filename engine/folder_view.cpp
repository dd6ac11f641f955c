/*
 * Keeps a rows model in step with the folder or trash being viewed. Each request first resets or
 * marks the paging state, then calls the source; the answer comes to take, which matches it
 * against the active key or the quiet path. A page that counts is noted in _pending and handed to
 * the rows, and their pageTaken signal brings control to _page_taken, which settles paging and may
 * ask for the next page. Quiet rereads go beside this path and merge into the rows held.
 */
#include "engine/folder_view.h"
#include "base/service_row.h"

#include "base/remote_path.h"
#include "engine/file_rows.h"

namespace crv::engine {

namespace rp = crv::remote_path;

namespace {

const QString kTrash = QStringLiteral("__trash__");

}  // namespace

FolderView::FolderView(QObject* parent) : QObject(parent)
{
    // Qt can carry these types through queued signals only once they are registered.
    qRegisterMetaType<ListedPage>();
    qRegisterMetaType<FileJobResult>();
    qRegisterMetaType<FileJobProgress>();
    connect(&_page_state, &FolderPageState::connectedChanged, this, [this] {
        _follow_reachable();
        _follow_page();
    });
    connect(&_page_state, &FolderPageState::pageChanged, this, &FolderView::_follow_page);
    _first_show_turn.setSingleShot(true);
    // An interval of 0 puts _first_show off until control is back in the event loop.
    _first_show_turn.setInterval(0);
    connect(&_first_show_turn, &QTimer::timeout, this, &FolderView::_first_show);
    _relist_after_uploads.setSingleShot(true);
    _relist_after_uploads.setInterval(RELIST_AFTER_UPLOADS_MS);
    connect(&_relist_after_uploads, &QTimer::timeout, this, [this] {
        // Not under the person's hands: ticked rows or an upload of the page would be lost.
        const bool ticked = _rows && _rows->selected_count() > 0;
        if (!_paging.files_loading_more() && !ticked && !_place.trash_mode() && !_page_state.uploading())
            refresh();
    });
    // The retry goes round through the source: due asks check_service, serviceChecked feeds the
    // answer to checked, and back is passed on as serviceReturned.
    connect(&_retry, &ServiceRetry::due, this, [this] {
        if (auto* s = _src())
            s->check_service();
    });
    connect(&_retry, &ServiceRetry::back, this, &FolderView::serviceReturned);
}

FolderView::~FolderView() = default;

FolderSource* FolderView::_src() const
{
    // Null for no source and for an object of another type, so callers test it.
    return qobject_cast<FolderSource*>(_source.data());
}

void FolderView::set_source(QObject* source)
{
    if (source == _source)
        return;
    if (auto* old = _src()) {
        disconnect(old, nullptr, this, nullptr);
        disconnect(old, nullptr, &_details, nullptr);
        disconnect(old, nullptr, &_jobs, nullptr);
    }
    _source = source;
    if (auto* s = _src()) {
        connect(s, &FolderSource::pageListed, this, &FolderView::take);
        connect(s, &FolderSource::countsListed, &_details, &FolderDetails::take_counts);
        connect(s, &FolderSource::thumbnailListed, this, &FolderView::take_thumbnail);
        connect(s, &FolderSource::jobAnswered, this, &FolderView::take_job);
        connect(s, &FolderSource::jobProgressed, &_jobs, &FolderJobs::take_progress);
        connect(s, &FolderSource::actionAnswered, this, &FolderView::actionAnswered);
        connect(s, &FolderSource::foldersChanged, this, &FolderView::take_folders_changed);
        connect(s, &FolderSource::serviceChecked, &_retry, &ServiceRetry::checked);
    }
    emit sourceChanged();
}

void FolderView::set_rows(FileRows* rows)
{
    if (rows == _rows)
        return;
    if (_rows)
        disconnect(_rows, nullptr, this, nullptr);
    _rows = rows;
    if (_rows) {
        // Only the outcome is used; which page it was is read from _pending.
        connect(_rows, &FileRows::pageTaken, this, [this](bool ok, bool, int) { _page_taken(ok); });
        connect(_rows, &FileRows::quietMerged, this, &FolderView::_quiet_merged);
    }
    emit rowsChanged();
}

void FolderView::showFolder(const QString& path)
{
    const QString c = rp::clean_path(path);
    // The base path follows only when go answers true, but the listing is asked for either way, so
    // showing the same folder again reloads it.
    if (_place.go(c, false) && _rows)
        _rows->set_base_path(c);
    refresh();
}

void FolderView::showTrash()
{
    if (_place.go(QStringLiteral("/"), true) && _rows)
        _rows->set_base_path(QStringLiteral("/"));
    refresh();
}

// ---- asking ----

void FolderView::refresh()
{
    // Told before anything is dropped, so listeners still find the old rows and paging.
    emit refreshing();
    _load_rest = false;
    if (_select_all) {
        _select_all = false;
        emit selectingAllChanged();
    }
    _freshness.end_quiet();
    _relist_after_uploads.stop();
    // A page handed to the rows earlier may still report; without its pending entry _page_taken
    // ignores it.
    _pending.reset();
    if (_rows)
        _rows->clear();
    const bool trash = _place.trash_mode();
    // Comes before the request, because take compares an answer's label with the active key, and a
    // source may answer within the call.
    _paging.restart(trash ? kTrash : _place.current_path());
    _details.reload_thumbnails();
    if (auto* s = _src()) {
        if (trash)
            s->list_trash();
        else
            s->list_page(_place.current_path(), 1, PER_PAGE, false);
    }
}

void FolderView::_request_next()
{
    if (_place.trash_mode() || !_paging.ask_next(_place.current_path()))
        return;
    // With page 2 as the last one taken, this asks for page 3.
    if (auto* s = _src())
        s->list_page(_place.current_path(), _paging.files_page() + 1, PER_PAGE, true);
}

void FolderView::loadMore()
{
    // Scrolling does not page on under a search; loadTheRest is the way to do that.
    if (_rows && !_rows->order()->filter().isEmpty())
        return;
    _request_next();
}

void FolderView::loadTheRest()
{
    // Set even if no request goes out now: a page already on its way then carries the run on
    // through _go_on_listing.
    _load_rest = true;
    _request_next();
}

void FolderView::selectWholeFolder()
{
    if (!_rows)
        return;
    // With nothing more to fetch the ticks are set at once; otherwise the flag stays up while
    // pages come, and a refresh drops it.
    if (_place.trash_mode() || !_paging.files_has_more()) {
        _rows->selection().selectAllShown();
        return;
    }
    if (!_select_all) {
        _select_all = true;
        emit selectingAllChanged();
    }
    _request_next();
}

void FolderView::quietReread()
{
    if (_place.trash_mode() || !_page_state.connected() || _paging.files_loading_more() || !_paging.list_ready() ||
        !_freshness.quiet_path().isEmpty())
        return;
    // Marked before asking, since take knows a quiet answer by this path. Only page 1 is read
    // again.
    _freshness.start_quiet(_place.current_path());
    if (auto* s = _src())
        s->list_page(_place.current_path(), 1, PER_PAGE, false);
}

void FolderView::_follow_page()
{
    if (!_page_state.connected() || !_page_state.page_complete())
        return;
    if (!_page_state.shown()) {
        // A page that is complete but not yet shown lists ahead, unless a list is there or coming.
        if (!_freshness.first_show_done() && !_paging.list_ready() && !_paging.files_loading_more())
            refresh();
        return;
    }
    if (!_freshness.first_show())
        return;
    // A stale list is merged in place, keeping its rows; otherwise _first_show looks a turn later
    // and refreshes only if no row is held and nothing is loading.
    if (_paging.list_ready() && _freshness.stale())
        quietReread();
    else
        _first_show_turn.start();
}

void FolderView::_first_show()
{
    if (_page_state.connected() && !_paging.files_loading_more() && _rows && _rows->held_count() == 0)
        refresh();
}

void FolderView::uploadsFinished(const QString& path)
{
    // Starting a running timer begins its wait anew, so several uploads ending close together lead
    // to one reread at most.
    if (rp::clean_path(path) == _place.current_path())
        _relist_after_uploads.start();
}

bool FolderView::cancelJob(int id)
{
    auto* s = _src();
    return s && s->cancel_job(id);
}

void FolderView::forget()
{
    _first_show_turn.stop();
    _relist_after_uploads.stop();
    _place.go(QStringLiteral("/"), false);
    if (_rows) {
        _rows->set_base_path(QStringLiteral("/"));
        _rows->clear();
    }
    _pending.reset();
    _load_rest = false;
    _select_all = false;
    _paging.clear();
    _freshness.forget();
    // Reads the reachable state, so it follows the reset of _freshness.
    _follow_reachable();
    _jobs.clear();
    emit selectingAllChanged();
}

// ---- answers ----

void FolderView::take(const ListedPage& p)
{
    if (!_rows)
        return;
    if (p.label.isEmpty()) {
        // An answer that names no folder counts only before the view asked for anything.
        if (!_paging.active_key().isEmpty() || !_freshness.quiet_path().isEmpty())
            return;
        if (p.whole) {
            _details.reload_thumbnails();
            _rows->clear();
            // Set before the rows take the page, as pageTaken may come within that call. The same
            // holds in _apply.
            _pending = Pending{true};
            _rows->take_listed(p, true);
            return;
        }
        _apply(p);
        return;
    }
    // Tested before the active key, which can name the same folder: the answer would otherwise
    // replace the rows. Ending the quiet state first lets the next answer go the ordinary way.
    if (!_freshness.quiet_path().isEmpty() && p.page <= 1 && rp::clean_path(p.label) == _freshness.quiet_path()) {
        _freshness.end_quiet();
        _rows->merge_listed(p);
        return;
    }
    if (_paging.active_key().isEmpty())
        return;
    // Folder labels are cleaned to match the view's form of a path; the trash label is compared as
    // it stands.
    const QString key = p.label == kTrash ? kTrash : rp::clean_path(p.label);
    if (key != _paging.active_key())
        return;
    _apply(p);
}

void FolderView::_apply(const ListedPage& p)
{
    // A later page counts only when it is the one waited for: a duplicate or a late
    // answer from before a reset changes nothing, not even the loading state.
    if (p.page > 1 && !_paging.waits_for(p.page))
        return;
    _pending = Pending{false, p.page, p.has_more, p.total, p.fallback};
    // Page 1 replaces the rows held, later pages are added to them.
    _rows->take_listed(p, p.page <= 1);
}

void FolderView::_page_taken(bool ok)
{
    if (!_pending)
        return;
    // Copied and cleared first, because the signals and requests below can lead to a new pending
    // page.
    const Pending p = *_pending;
    _pending.reset();
    if (p.whole) {
        _paging.whole();
        emit pageApplied(1, false, ok);
        _go_on_listing(false);
        return;
    }
    if (!ok) {
        _paging.failed(p.page <= 1);
        emit pageApplied(p.page, _paging.files_has_more(), false);
        // False ends a loadTheRest run here, rather than asking for the failed page again at once.
        _go_on_listing(false);
        return;
    }
    if (p.page <= 1) {
        // A first page listed by rclone is passed as false; _follow_reachable then starts or stops
        // the retry by the outcome.
        _freshness.listed(!p.fallback);
        _follow_reachable();
    }
    // Must precede _go_on_listing, whose request counts on from the page taken last.
    _paging.taken(p.page, p.has_more, p.total);
    _go_on_listing(p.has_more);
    emit pageApplied(p.page, p.has_more, true);
}

// A search that goes on to the folder's end, or Select all for the whole folder, asks for the
// next page as each comes; Select all ticks every row once the last is in.
void FolderView::_go_on_listing(bool has_more)
{
    if (_load_rest) {
        // Clearing the search ends the run at the next page, even with more to come.
        if (has_more && _rows && !_rows->order()->filter().isEmpty())
            _request_next();
        else
            _load_rest = false;
    }
    if (!_select_all)
        return;
    if (has_more) {
        _request_next();
        return;
    }
    _select_all = false;
    // Ticks come before the signal, so its listeners find the rows already selected.
    if (_rows)
        _rows->selection().selectAllShown();
    emit selectingAllChanged();
}

void FolderView::_quiet_merged(bool ok)
{
    if (!ok)
        return;
    // Reached only by a merge that worked; a failed one leaves the freshness as it was and tells
    // nobody.
    _freshness.reread();
    emit quietApplied();
}

void FolderView::take_thumbnail(const QString& full_path, const QString& url)
{
    if (!_rows)
        return;
    const int i = _rows->indexOf(full_path);
    QVariantMap row = i < 0 ? QVariantMap() : _rows->get(i).toMap();
    // Only the row at that path exactly: another case of it is another item.
    if (row.isEmpty() || row.value(QLatin1String(crv::row_keys::FULL_PATH)).toString() != full_path)
        return;
    // The map is a copy, so the new address reaches the views only through store.
    row.insert(QStringLiteral("thumbnail_local"), url);
    if (_rows->store(row))
        emit rowChanged(row);
}

void FolderView::_follow_reachable()
{
    // Retries run only while the page is connected and the service is held unreachable.
    if (_freshness.service_reachable() || !_page_state.connected())
        _retry.stop();
    else
        _retry.start();
}

void FolderView::take_job(const FileJobResult& r)
{
    _jobs.finish(r.id);
    // One finished row is enough to list again, even if the job failed later; with none done the
    // rows stay. jobFinished is told in either case.
    const bool here = _place.about_here(r.folders, r.kind);
    // Read again first: the answer then stays in the status line until an item becomes current.
    if (here && !r.done.empty() && file_job_changes_listing(r.kind))
        refresh();
    emit jobFinished(r.id, file_job_label(r.kind), static_cast<int>(r.status), r.message, here);
}

void FolderView::take_folders_changed(const QStringList& folders)
{
    // This news names no job kind, so about_here is asked as for a copy.
    if (!_place.trash_mode() && !folders.isEmpty() && _place.about_here(folders, FileJobKind::Copy))
        refresh();
}

}  // namespace crv::engine
