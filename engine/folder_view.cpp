#include "engine/folder_view.h"

#include "base/remote_path.h"
#include "engine/file_rows.h"

#include <QDateTime>

namespace crv::engine {

namespace rp = crv::remote_path;

namespace {

const QString kTrash = QStringLiteral("__trash__");

double now_ms()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch());
}

}  // namespace

FolderView::FolderView(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<ListedPage>();
    qRegisterMetaType<FileJobResult>();
    qRegisterMetaType<FileJobProgress>();
    _quiet_guard.setSingleShot(true);
    _quiet_guard.setInterval(QUIET_GUARD_MS);
    // A quiet read whose answer never comes is given up: the next read is an ordinary one.
    connect(&_quiet_guard, &QTimer::timeout, this, [this] {
        _quiet_path.clear();
        emit freshnessChanged();
    });
    _first_show_turn.setSingleShot(true);
    _first_show_turn.setInterval(0);
    connect(&_first_show_turn, &QTimer::timeout, this, &FolderView::_first_show);
    _relist_after_uploads.setSingleShot(true);
    _relist_after_uploads.setInterval(RELIST_AFTER_UPLOADS_MS);
    connect(&_relist_after_uploads, &QTimer::timeout, this, [this] {
        // Not under the person's hands: ticked rows or an upload of the page would be lost.
        const bool ticked = _rows && _rows->selected_count() > 0;
        if (!_loading && !ticked && !_trash && !_uploading)
            refresh();
    });
    connect(&_retry, &ServiceRetry::due, this, [this] {
        if (auto* s = _src())
            s->check_service();
    });
    connect(&_retry, &ServiceRetry::back, this, &FolderView::serviceReturned);
}

FolderView::~FolderView() = default;

FolderSource* FolderView::_src() const
{
    return qobject_cast<FolderSource*>(_source.data());
}

void FolderView::set_source(QObject* source)
{
    if (source == _source)
        return;
    if (auto* old = _src())
        disconnect(old, nullptr, this, nullptr);
    _source = source;
    if (auto* s = _src()) {
        connect(s, &FolderSource::pageListed, this, &FolderView::take);
        connect(s, &FolderSource::countsListed, this, &FolderView::take_counts);
        connect(s, &FolderSource::thumbnailListed, this, &FolderView::take_thumbnail);
        connect(s, &FolderSource::jobAnswered, this, &FolderView::take_job);
        connect(s, &FolderSource::jobProgressed, this, &FolderView::take_job_progress);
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
        connect(_rows, &FileRows::pageTaken, this, [this](bool ok, bool, int) { _page_taken(ok); });
        connect(_rows, &FileRows::quietMerged, this, &FolderView::_quiet_merged);
    }
    emit rowsChanged();
}

void FolderView::set_connected(bool on)
{
    if (on == _connected)
        return;
    _connected = on;
    _follow_reachable();
    emit connectedChanged();
    _follow_page();
}

void FolderView::set_page_complete(bool on)
{
    if (on == _complete)
        return;
    _complete = on;
    emit pageChanged();
    _follow_page();
}

void FolderView::set_shown(bool on)
{
    if (on == _shown)
        return;
    _shown = on;
    emit pageChanged();
    _follow_page();
}

void FolderView::set_uploading(bool on)
{
    if (on == _uploading)
        return;
    _uploading = on;
    emit uploadingChanged();
}

void FolderView::set_last_listed_at(double ms)
{
    _last_listed_at = ms;
    emit freshnessChanged();
}

void FolderView::showFolder(const QString& path)
{
    const QString c = rp::clean_path(path);
    if (c != _path || _trash) {
        _path = c;
        _trash = false;
        if (_rows)
            _rows->set_base_path(c);
        emit placeChanged();
    }
    refresh();
}

void FolderView::showTrash()
{
    if (!_trash || _path != QLatin1String("/")) {
        _trash = true;
        _path = QStringLiteral("/");
        if (_rows)
            _rows->set_base_path(_path);
        emit placeChanged();
    }
    refresh();
}

QString FolderView::cleanPath(const QString& path) const
{
    return rp::clean_path(path);
}

QString FolderView::joinPath(const QString& base, const QString& name) const
{
    return rp::join_path(base, name);
}

QString FolderView::parentPath(const QString& path) const
{
    return rp::parent_path(path);
}

// ---- asking ----

void FolderView::refresh()
{
    emit refreshing();
    _load_rest = false;
    if (_select_all) {
        _select_all = false;
        emit selectingAllChanged();
    }
    _quiet_path.clear();
    _quiet_guard.stop();
    _relist_after_uploads.stop();
    _ready = false;
    _pending.reset();
    if (_rows)
        _rows->clear();
    _page = 1;
    _has_more = false;
    _loading = true;
    _total = 0;
    ++_thumb_token;
    _active_key = _trash ? kTrash : _path;
    emit pagingChanged();
    emit freshnessChanged();
    emit thumbnailTokenChanged();
    if (auto* s = _src()) {
        if (_trash)
            s->list_trash();
        else
            s->list_page(_path, 1, PER_PAGE, false);
    }
}

void FolderView::_request_next()
{
    if (_trash || !_has_more || _loading)
        return;
    _loading = true;
    _active_key = _path;
    emit pagingChanged();
    if (auto* s = _src())
        s->list_page(_path, _page + 1, PER_PAGE, true);
}

void FolderView::loadMore()
{
    if (_rows && !_rows->filter().isEmpty())
        return;
    _request_next();
}

void FolderView::loadTheRest()
{
    _load_rest = true;
    _request_next();
}

void FolderView::selectWholeFolder()
{
    if (!_rows)
        return;
    if (_trash || !_has_more) {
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
    if (_trash || !_connected || _loading || !_ready || !_quiet_path.isEmpty())
        return;
    _quiet_path = _path;
    _quiet_guard.start();
    emit freshnessChanged();
    if (auto* s = _src())
        s->list_page(_path, 1, PER_PAGE, false);
}

void FolderView::_follow_page()
{
    if (!_connected || !_complete)
        return;
    if (!_shown) {
        if (!_first_show_done && !_ready && !_loading)
            refresh();
        return;
    }
    if (_first_show_done)
        return;
    _first_show_done = true;
    emit freshnessChanged();
    if (_ready && _last_listed_at > 0 && now_ms() - _last_listed_at > STALE_AFTER_MS)
        quietReread();
    else
        _first_show_turn.start();
}

void FolderView::_first_show()
{
    if (_connected && !_loading && _rows && _rows->held_count() == 0)
        refresh();
}

void FolderView::uploadsFinished(const QString& path)
{
    if (rp::clean_path(path) == _path)
        _relist_after_uploads.start();
}

bool FolderView::cancelJob(int id)
{
    auto* s = _src();
    return s && s->cancel_job(id);
}

void FolderView::forget()
{
    _quiet_guard.stop();
    _first_show_turn.stop();
    _relist_after_uploads.stop();
    _first_show_done = false;
    _trash = false;
    _path = QStringLiteral("/");
    if (_rows) {
        _rows->set_base_path(_path);
        _rows->clear();
    }
    _active_key.clear();
    _quiet_path.clear();
    _pending.reset();
    _ready = false;
    _unreadable = false;
    _loading = false;
    _has_more = false;
    _page = 1;
    _total = 0;
    _load_rest = false;
    _select_all = false;
    _reachable = true;
    _follow_reachable();
    _jobs.clear();
    emit placeChanged();
    emit pagingChanged();
    emit freshnessChanged();
    emit jobChanged();
    emit selectingAllChanged();
}

// ---- answers ----

void FolderView::take(const ListedPage& p)
{
    if (!_rows)
        return;
    if (p.label.isEmpty()) {
        // An answer that names no folder counts only before the view asked for anything.
        if (!_active_key.isEmpty() || !_quiet_path.isEmpty())
            return;
        if (p.whole) {
            ++_thumb_token;
            _rows->clear();
            _pending = Pending{true};
            emit thumbnailTokenChanged();
            _rows->take_listed(p, true);
            return;
        }
        _apply(p);
        return;
    }
    if (!_quiet_path.isEmpty() && p.page <= 1 && rp::clean_path(p.label) == _quiet_path) {
        _quiet_path.clear();
        _quiet_guard.stop();
        emit freshnessChanged();
        _rows->merge_listed(p);
        return;
    }
    if (_active_key.isEmpty())
        return;
    const QString key = p.label == kTrash ? kTrash : rp::clean_path(p.label);
    if (key != _active_key)
        return;
    _apply(p);
}

void FolderView::_apply(const ListedPage& p)
{
    // A later page counts only when it is the one waited for: a duplicate or a late
    // answer from before a reset changes nothing, not even the loading state.
    if (p.page > 1 && !(p.page == _page + 1 && _loading))
        return;
    _pending = Pending{false, p.page, p.has_more, p.total, p.fallback};
    _rows->take_listed(p, p.page <= 1);
}

void FolderView::_page_taken(bool ok)
{
    if (!_pending)
        return;
    const Pending p = *_pending;
    _pending.reset();
    if (p.whole) {
        _loading = false;
        _ready = true;
        emit pagingChanged();
        emit pageApplied(1, false, ok);
        _go_on_listing(false);
        return;
    }
    if (!ok) {
        _unreadable = p.page <= 1;
        _loading = false;
        _ready = true;
        emit pagingChanged();
        emit pageApplied(p.page, _has_more, false);
        _go_on_listing(false);
        return;
    }
    _page = p.page;
    _has_more = p.has_more;
    _total = p.total;
    if (p.page <= 1) {
        _unreadable = false;
        _last_listed_at = now_ms();
        _reachable = !p.fallback;
        emit freshnessChanged();
        _follow_reachable();
    }
    _loading = false;
    _ready = true;
    emit pagingChanged();
    _go_on_listing(p.has_more);
    emit pageApplied(p.page, p.has_more, true);
}

// A search that goes on to the folder's end, or Select all for the whole folder, asks for the
// next page as each comes; Select all ticks every row once the last is in.
void FolderView::_go_on_listing(bool has_more)
{
    if (_load_rest) {
        if (has_more && _rows && !_rows->filter().isEmpty())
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
    if (_rows)
        _rows->selection().selectAllShown();
    emit selectingAllChanged();
}

void FolderView::_quiet_merged(bool ok)
{
    if (!ok)
        return;
    _last_listed_at = now_ms();
    emit freshnessChanged();
    emit quietApplied();
}

void FolderView::take_counts(const QVariantMap& counts)
{
    if (counts.isEmpty())
        return;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        _counts.insert(it.key(), it.value());
    emit folderCountsChanged();
}

void FolderView::take_thumbnail(const QString& full_path, const QString& url)
{
    if (!_rows)
        return;
    const int i = _rows->indexOf(full_path);
    QVariantMap row = i < 0 ? QVariantMap() : _rows->get(i).toMap();
    // Only the row at that path exactly: another case of it is another item.
    if (row.isEmpty() || row.value(QStringLiteral("FullPath")).toString() != full_path)
        return;
    row.insert(QStringLiteral("thumbnail_local"), url);
    if (_rows->store(row))
        emit rowChanged(row);
}

bool FolderView::_about_here(const QStringList& folders, FileJobKind kind) const
{
    if (_trash)
        return kind == FileJobKind::Restore || kind == FileJobKind::DeleteForGood || folders.isEmpty();
    if (folders.isEmpty())
        return true;
    for (const QString& f : folders)
        if (rp::clean_path(f) == _path)
            return true;
    return false;
}

void FolderView::take_job_progress(const FileJobProgress& p)
{
    if (p.total <= 1 || p.finished >= p.total)
        return;
    _jobs[p.id] = p;
    emit jobChanged();
}

void FolderView::_follow_reachable()
{
    if (_reachable || !_connected)
        _retry.stop();
    else
        _retry.start();
}

void FolderView::take_job(const FileJobResult& r)
{
    if (_jobs.erase(r.id) > 0)
        emit jobChanged();
    const bool here = _about_here(r.folders, r.kind);
    // Read again first: the answer then stays in the status line until an item becomes current.
    if (here && !r.done.isEmpty() && file_job_changes_listing(r.kind))
        refresh();
    emit jobFinished(r.id, r.label(), static_cast<int>(r.status), r.message, here);
}

void FolderView::take_folders_changed(const QStringList& folders)
{
    if (!_trash && !folders.isEmpty() && _about_here(folders, FileJobKind::Copy))
        refresh();
}

int FolderView::job_id() const
{
    return _jobs.empty() ? 0 : _jobs.rbegin()->first;
}

int FolderView::job_done() const
{
    return _jobs.empty() ? 0 : _jobs.rbegin()->second.finished;
}

int FolderView::job_total() const
{
    return _jobs.empty() ? 0 : _jobs.rbegin()->second.total;
}

QString FolderView::job_text() const
{
    return _jobs.empty() ? QString() : file_job_progress_text(_jobs.rbegin()->second.kind);
}

}  // namespace crv::engine
