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

// Successful actions after which the folder they changed is read again.
bool changes_folder(const QString& action)
{
    static const QStringList actions = {"Create folder", "Delete",  "Rename",  "Move",           "Copy",
                                        "Encrypt",       "Decrypt", "Restore", "Delete for good"};
    return actions.contains(action);
}

QString relay_key(const QString& action, bool ok, const QString& message)
{
    return action + QChar('\n') + (ok ? '1' : '0') + QChar('\n') + message;
}

}  // namespace

FolderView::FolderView(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<ListedPage>();
    qRegisterMetaType<TaskAnswer>();
    _quiet_guard.setSingleShot(true);
    _quiet_guard.setInterval(QUIET_GUARD_MS);
    // A quiet read whose answer never comes is given up: the next read is an ordinary one.
    connect(&_quiet_guard, &QTimer::timeout, this, [this] {
        _quiet_path.clear();
        emit listingChanged();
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
        connect(s, &FolderSource::taskAnswered, this, &FolderView::take_task);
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

void FolderView::set_current_path(const QString& path)
{
    const QString c = rp::clean_path(path);
    if (c == _path)
        return;
    _path = c;
    if (_rows)
        _rows->set_base_path(c);
    emit listingChanged();
}

void FolderView::set_trash_mode(bool on)
{
    if (on == _trash)
        return;
    _trash = on;
    emit listingChanged();
}

void FolderView::set_connected(bool on)
{
    if (on == _connected)
        return;
    _connected = on;
    _follow_reachable();
    emit listingChanged();
}

void FolderView::set_files_has_more(bool on)
{
    _has_more = on;
    emit listingChanged();
}

void FolderView::set_files_loading_more(bool on)
{
    _loading = on;
    emit listingChanged();
}

void FolderView::set_files_total(int total)
{
    _total = total;
    emit listingChanged();
}

void FolderView::set_last_listed_at(double ms)
{
    _last_listed_at = ms;
    emit listingChanged();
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
    _load_rest = false;
    _quiet_path.clear();
    _quiet_guard.stop();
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
    emit listingChanged();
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
    emit listingChanged();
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

void FolderView::quietReread()
{
    if (_trash || !_connected || _loading || !_ready || !_quiet_path.isEmpty())
        return;
    _quiet_path = _path;
    _quiet_guard.start();
    emit listingChanged();
    if (auto* s = _src())
        s->list_page(_path, 1, PER_PAGE, false);
}

void FolderView::forget()
{
    _quiet_guard.stop();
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
    _reachable = true;
    _follow_reachable();
    _relays.clear();
    emit listingChanged();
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
            emit listingChanged();
            _rows->take_listed(p, true);
            return;
        }
        _apply(p);
        return;
    }
    if (!_quiet_path.isEmpty() && p.page <= 1 && rp::clean_path(p.label) == _quiet_path) {
        _quiet_path.clear();
        _quiet_guard.stop();
        emit listingChanged();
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
        emit listingChanged();
        emit pageApplied(1, false, ok);
        return;
    }
    if (!ok) {
        _unreadable = p.page <= 1;
        _loading = false;
        _ready = true;
        emit listingChanged();
        emit pageApplied(p.page, _has_more, false);
        return;
    }
    _page = p.page;
    _has_more = p.has_more;
    _total = p.total;
    if (p.page <= 1) {
        _unreadable = false;
        _last_listed_at = now_ms();
        _reachable = !p.fallback;
        _follow_reachable();
    }
    _loading = false;
    _ready = true;
    emit listingChanged();
    if (_load_rest) {
        if (p.has_more && _rows && !_rows->filter().isEmpty())
            _request_next();
        else
            _load_rest = false;
    }
    emit pageApplied(p.page, p.has_more, true);
}

void FolderView::_quiet_merged(bool ok)
{
    if (!ok)
        return;
    _last_listed_at = now_ms();
    emit listingChanged();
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

bool FolderView::_about_here(const QStringList& folders, const QString& action) const
{
    if (_trash)
        return action == QLatin1String("Restore") || action == QLatin1String("Delete for good") || folders.isEmpty();
    if (folders.isEmpty())
        return true;
    for (const QString& f : folders)
        if (rp::clean_path(f) == _path)
            return true;
    return false;
}

void FolderView::take_task(const TaskAnswer& a)
{
    _relays.push_back(relay_key(a.action, a.ok, a.message));
    while (_relays.size() > 64)
        _relays.pop_front();
    const bool here = _about_here(a.folders, a.action);
    emit taskAnswered(a.id, a.action, a.ok, a.message, here, a.ok && here && changes_folder(a.action));
}

void FolderView::_follow_reachable()
{
    if (_reachable || !_connected)
        _retry.stop();
    else
        _retry.start();
}

bool FolderView::relayed(const QString& action, bool ok, const QString& message)
{
    const QString key = relay_key(action, ok, message);
    for (auto it = _relays.begin(); it != _relays.end(); ++it)
        if (*it == key) {
            _relays.erase(it);
            return true;
        }
    return false;
}

bool FolderView::refreshesAfter(const QString& action, bool ok) const
{
    return ok && changes_folder(action);
}

}  // namespace crv::engine
