/*
 * Turns pages of listed rows into one sorted list without repeats, and keeps a map from key to
 * position beside it. Each piece of work is a Job that run_job works out against a State snapshot;
 * _apply then puts the Result into the model. Small jobs pass straight through, while larger ones
 * wait in a queue and reach a one-thread pool one at a time, each started after the one before was
 * taken in. A job carries the generation it was queued under, and clear raises that number, so a
 * result that comes back late is dropped. The base must be set before a page is taken, since paths
 * and keys are built on it.
 */
#include "engine/file_row_list.h"

#include "base/json_bounded.h"

#include <QSet>

#include <algorithm>

namespace crv::engine {

// ---- the work, free of the model so the worker touches nothing shared ----

struct FileRowList::State {
    QList<FileRow> rows;
    QHash<QString, int> at;
    QString base, sort_key;
    bool ascending = true;
};

// The kind decides which fields are filled: fresh and fresh_dirs for a page, at only for a
// replacing page, order for Order, updates for Quiet.
struct FileRowList::Result {
    Job::Kind kind = Job::Page;
    bool ok = true;
    bool replace = false;
    quint64 generation = 0;
    QList<FileRow> fresh;  // a page's new rows, sorted
    int fresh_dirs = 0;
    QList<int> order;  // held positions in their new order
    QHash<QString, int> at;
    QList<std::pair<int, FileRow>> updates;
};

namespace {

// Should two rows share a key, the later position wins.
QHash<QString, int> index_of(const QList<FileRow>& rows)
{
    QHash<QString, int> at;
    at.reserve(rows.size());
    for (int i = 0; i < rows.size(); ++i)
        at.insert(row_rules::key_of(rows[i]), i);
    return at;
}

// The page's rows; false for text that is no list.
bool each_row(const FileRowList::Job& job, const std::function<void(crv::ServiceRow)>& take)
{
    // Typed rows win over text. Empty text is a good page of no rows, so a replacing one empties
    // the list instead of failing.
    if (job.rows) {
        for (const crv::ServiceRow& r : *job.rows)
            take(r);
        return true;
    }
    if (job.json.isEmpty())
        return true;
    const QByteArray text = job.json.toUtf8();
    const auto doc = crv::parse_bounded<crv::RowJson>(std::string_view(text.constData(), text.size()));
    if (!doc.is_array())
        return false;
    // Entries that are no objects are skipped and do not fail the page.
    for (const crv::RowJson& v : doc)
        if (v.is_object())
            take(crv::row_of_window(v));
    return true;
}

// Reads nothing but its two arguments and changes neither, which is what lets it run on the worker
// while the model is in use.
FileRowList::Result run_job(const FileRowList::Job& job, const FileRowList::State& s)
{
    FileRowList::Result r;
    r.kind = job.kind;
    r.replace = job.replace;
    r.generation = job.generation;
    switch (job.kind) {
    case FileRowList::Job::Page: {
        // Catches a key that comes twice within the page: the first row is kept. A row already
        // held is passed over only when adding, because a replacing page throws the held rows
        // away.
        QSet<QString> seen;
        r.ok = each_row(job, [&](crv::ServiceRow listed) {
            FileRow row = row_rules::make_row(std::move(listed), s.base);
            const QString key = row_rules::key_of(row);
            if ((!job.replace && s.at.contains(key)) || seen.contains(key))
                return;
            seen.insert(key);
            r.fresh.append(std::move(row));
        });
        if (!r.ok)
            return r;
        // The order puts folders first, so counting the leading folders gives the split: a, b,
        // c.txt gives 2.
        std::stable_sort(r.fresh.begin(), r.fresh.end(), row_rules::order_of(s.sort_key, s.ascending));
        while (r.fresh_dirs < r.fresh.size() && r.fresh[r.fresh_dirs].row->is_dir)
            ++r.fresh_dirs;
        // Only a replacing page knows its final positions here; an added page is indexed once its
        // rows are in place.
        if (job.replace)
            r.at = index_of(r.fresh);
        return r;
    }
    case FileRowList::Job::Quiet:
        r.ok = each_row(job, [&](crv::ServiceRow in) {
            const FileRow fresh = row_rules::make_row(std::move(in), s.base);
            const QString path = fresh.key.mid(2);
            const bool dir_in = fresh.row->is_dir;
            // The kind is part of the key, so a path that misses is tried again under the other
            // kind.
            int at = s.at.value((dir_in ? "d:" : "f:") + path, -1);
            if (at < 0)
                at = s.at.value((dir_in ? "f:" : "d:") + path, -1);
            if (at < 0)
                return;
            r.updates.append({at, row_rules::make_row(row_rules::quiet_update(*s.rows[at].row, *fresh.row), s.base)});
        });
        return r;
    case FileRowList::Job::Order: {
        // Positions are sorted, not rows: b, a, c by name upwards gives 1, 0, 2. The rows
        // themselves stay with the model, so one changed in place meanwhile is not set back.
        QList<int> order(s.rows.size());
        for (int i = 0; i < order.size(); ++i)
            order[i] = i;
        const auto less = row_rules::order_of(s.sort_key, s.ascending);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return less(s.rows[a], s.rows[b]); });
        r.order = order;
        return r;
    }
    }
    return r;
}

}  // namespace

// The base and order are kept with the page so that take_made can tell whether it still fits the
// list.
struct FileRowList::MadePage {
    Result result;
    QString base, sort_key;
    bool ascending = true;
};

std::shared_ptr<const FileRowList::MadePage> FileRowList::make_page(std::shared_ptr<const crv::ServiceRows> rows,
                                                                    const QString& base, const QString& sort_key,
                                                                    bool ascending)
{
    if (!rows)
        return nullptr;
    Job job;
    job.kind = Job::Page;
    job.rows = std::move(rows);
    job.replace = true;
    auto made = std::make_shared<MadePage>();
    // An empty state is enough: a replacing page never looks at held rows.
    made->result = run_job(job, State{{}, {}, base, sort_key, ascending});
    made->base = base;
    made->sort_key = sort_key;
    made->ascending = ascending;
    return made;
}

bool FileRowList::take_made(const MadePage& made)
{
    // With work still queued, those older jobs would be applied on top of this page, so it is
    // refused.
    if (busy() || made.base != _base || made.sort_key != _sort_key || made.ascending != _ascending)
        return false;
    ++_generation;
    _apply(made.result);
    return true;
}

// ---- the model ----

FileRowList::FileRowList(QObject* parent) : QAbstractListModel(parent)
{
    // One thread, so jobs and the freeing of old rows run one after another; it ends after five
    // idle seconds.
    _pool.setMaxThreadCount(1);
    _pool.setExpiryTimeout(5000);
}

FileRowList::~FileRowList()
{
    ++_generation;
    // The worker's closure uses this object to post its result, so the object must outlive it. A
    // result already posted is dropped by Qt along with its receiver.
    _pool.waitForDone();
}

int FileRowList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant FileRowList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count() || role != RowRole)
        return QVariant();
    return row_rules::window_map(*_rows[index.row()].row);
}

void FileRowList::take(std::shared_ptr<const crv::ServiceRows> rows, const QString& json, bool replace)
{
    Job job;
    job.kind = Job::Page;
    job.rows = std::move(rows);
    job.json = json;
    job.replace = replace;
    // Text is not parsed yet, so its rows are guessed at 400 characters each: 40,000 characters
    // count as 100 rows. Held rows add to the estimate only when they stay.
    const int size = job.rows ? static_cast<int>(job.rows->size()) : static_cast<int>(json.size() / 400);
    _enqueue(std::move(job), (replace ? 0 : count()) + size);
}

void FileRowList::merge(std::shared_ptr<const crv::ServiceRows> rows, const QString& json)
{
    Job job;
    job.kind = Job::Quiet;
    job.rows = std::move(rows);
    job.json = json;
    const int size = job.rows ? static_cast<int>(job.rows->size()) : static_cast<int>(json.size() / 400);
    _enqueue(std::move(job), count() + size);
}

void FileRowList::reorder(const QString& key, bool ascending)
{
    // Set before the job runs, so each job started from now on sorts this way. A page already on
    // the worker comes back in the old order and is sorted again by this job.
    _sort_key = key;
    _ascending = ascending;
    Job job;
    job.kind = Job::Order;
    _enqueue(std::move(job), count());
}

void FileRowList::clear()
{
    // Makes the result of a running job stale. That job cannot be stopped, so busy() may stay true
    // until it comes back.
    ++_generation;
    const bool was_busy = busy();
    _queue.clear();
    beginResetModel();
    _let_go();
    _folders = 0;
    endResetModel();
    if (was_busy != busy())
        emit busyChanged();
}

void FileRowList::_enqueue(Job job, int estimate)
{
    job.generation = _generation;
    // At the default limit of 300, an estimate of 299 runs here and 300 goes to the worker.
    if (!busy() && estimate < _inline_limit) {
        _apply(run_job(job, State{_rows, _at, _base, _sort_key, _ascending}));
        return;
    }
    const bool was_busy = busy();
    _queue.append(std::move(job));
    if (!was_busy)
        emit busyChanged();
    _pump();
}

void FileRowList::_pump()
{
    // The next job waits until the last result is applied, because its snapshot must hold those
    // rows: an added page is checked against them for repeats.
    if (_running || _queue.isEmpty())
        return;
    _running = true;
    Job job = _queue.takeFirst();
    // The copies share the rows' storage until this side changes them.
    auto state = std::make_shared<State>(State{_rows, _at, _base, _sort_key, _ascending});
    _pool.start([this, job = std::move(job), state] {
        auto result = std::make_shared<Result>(run_job(job, *state));
        // Posts the result to the thread this object lives in, so the model changes only there.
        QMetaObject::invokeMethod(
            this,
            [this, result] {
                // Cleared before the result is applied, so listeners to its signals get a true
                // answer from busy().
                _running = false;
                if (result->generation == _generation)
                    _apply(*result);
                if (!busy())
                    emit busyChanged();
                _pump();
            },
            Qt::QueuedConnection);
    });
}

// Many thousand rows are freed on the worker, not here.
void FileRowList::_let_go()
{
    // Called inside a model reset; the caller sets _folders itself. Either way both members are
    // left empty.
    if (_rows.size() < _inline_limit) {
        _rows.clear();
        _at.clear();
        return;
    }
    auto rows = std::make_shared<QList<FileRow>>(std::move(_rows));
    auto at = std::make_shared<QHash<QString, int>>(std::move(_at));
    _rows = {};
    _at = {};
    _pool.start([rows = std::move(rows), at = std::move(at)]() mutable {
        rows.reset();
        at.reset();
    });
}

// Rows before `from` have not moved, so their entries still hold; inserting overwrites the old
// position of a key.
void FileRowList::_reindex(int from)
{
    for (int i = from; i < _rows.size(); ++i)
        _at.insert(row_rules::key_of(_rows[i]), i);
}

void FileRowList::_changed(int i)
{
    emit dataChanged(index(i), index(i), {RowRole});
}

void FileRowList::_apply(const Result& r)
{
    switch (r.kind) {
    case Job::Page: {
        // A page that could not be read leaves the held rows as they are, but is still answered.
        if (!r.ok) {
            emit pageTaken(false, r.replace, 0);
            return;
        }
        if (r.replace) {
            beginResetModel();
            _let_go();
            _rows = r.fresh;
            _folders = r.fresh_dirs;
            // Must be in place before endResetModel, whose listeners may look rows up by key.
            _at = r.at;
            endResetModel();
            emit pageTaken(true, true, static_cast<int>(r.fresh.size()));
            return;
        }
        const int dirs = r.fresh_dirs;
        const int files = static_cast<int>(r.fresh.size()) - dirs;
        // New folders join the folders above the files, new files go to the end: the
        // views grow in place instead of being rebuilt.
        if (dirs > 0) {
            // With 2 folders held and 3 new ones, they become rows 2 to 4 and the files move down
            // by 3.
            beginInsertRows(QModelIndex(), _folders, _folders + dirs - 1);
            // Opens the gap with empty rows and fills it before endInsertRows: an empty FileRow
            // has no typed row for a view to read.
            _rows.insert(_folders, dirs, FileRow());
            std::copy(r.fresh.begin(), r.fresh.begin() + dirs, _rows.begin() + _folders);
            _reindex(_folders);
            _folders += dirs;
            endInsertRows();
        }
        if (files > 0) {
            // Taken after the folders went in, so it counts them too.
            const int first = count();
            beginInsertRows(QModelIndex(), first, first + files - 1);
            _rows.append(r.fresh.mid(dirs));
            _reindex(first);
            endInsertRows();
        }
        emit pageTaken(true, false, static_cast<int>(r.fresh.size()));
        return;
    }
    case Job::Quiet:
        // The positions come from a snapshot, so each is written only if the same key is still
        // held there.
        if (r.ok)
            for (const auto& [held, row] : r.updates)
                if (held < _rows.size() && row_rules::key_of(_rows[held]) == row_rules::key_of(row)) {
                    _rows[held] = row;
                    _changed(held);
                }
        emit quietMerged(r.ok);
        return;
    case Job::Order: {
        // An order worked out for another number of rows does not fit and is left out.
        if (r.order.size() != _rows.size())
            return;
        beginResetModel();
        QList<FileRow> rows;
        rows.reserve(_rows.size());
        // Each position occurs once in the order, so each row is moved out once.
        for (int i : r.order)
            rows.append(std::move(_rows[i]));
        _rows = std::move(rows);
        _at = index_of(_rows);
        endResetModel();
        return;
    }
    }
}

// The folder is looked up before the file when both share a path.
int FileRowList::find(const QString& path, bool exact) const
{
    for (const char* kind : {"d:", "f:"}) {
        const int at = _at.value(QString::fromLatin1(kind) + path.toLower(), -1);
        if (at >= 0 && (!exact || row_rules::path_of(_rows[at]) == path))
            return at;
    }
    if (!exact)
        return -1;
    // Another case of the same path shares the key; the exact one is looked for.
    for (int i = 0; i < _rows.size(); ++i)
        if (row_rules::path_of(_rows[i]) == path)
            return i;
    return -1;
}

int FileRowList::find_named(const QString& name) const
{
    const QString lower = name.toLower();
    // The ready lower-cased name rules out most rows before the typed name is converted for the
    // exact test.
    for (int i = 0; i < _rows.size(); ++i)
        if (_rows[i].lower == lower && QString::fromStdString(_rows[i].row->name) == name)
            return i;
    return -1;
}

bool FileRowList::store(crv::ServiceRow row)
{
    FileRow r = row_rules::make_row(std::move(row), _base);
    // The key comes from the new row, so one whose path changed beyond its case is not found. A
    // stored row keeps its place; nothing is sorted again.
    const int at = _at.value(row_rules::key_of(r), -1);
    if (at < 0)
        return false;
    _rows[at] = std::move(r);
    _changed(at);
    return true;
}

bool FileRowList::any_expiry(double now_ms) const
{
    return std::any_of(_rows.begin(), _rows.end(),
                       [&](const FileRow& r) { return row_rules::seconds_left(r, now_ms) >= 0; });
}

QVariantMap FileRowList::end_expired(double now_ms)
{
    bool marked = false, ended = false;
    for (int i = 0; i < _rows.size(); ++i) {
        // Read as const so that looking at rows does not detach a shared list.
        const FileRow& r = std::as_const(_rows)[i];
        // 0 means the time is up; -1 is a row without an end.
        if (row_rules::seconds_left(r, now_ms) != 0)
            continue;
        // Read first, since the next line replaces the row `r` refers to.
        ended = ended || r.shared;
        _rows[i] = row_rules::make_row(row_rules::made_private(*r.row), _base);
        _changed(i);
        marked = true;
    }
    return {{QStringLiteral("marked"), marked}, {QStringLiteral("ended"), ended}};
}

double FileRowList::next_expiry_in(double now_ms) const
{
    return row_rules::next_expiry_in(_rows, now_ms);
}

}  // namespace crv::engine
