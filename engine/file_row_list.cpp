#include "engine/file_row_list.h"

#include <QCborMap>
#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

QHash<QString, int> index_of(const QList<FileRow>& rows)
{
    QHash<QString, int> at;
    at.reserve(rows.size());
    for (int i = 0; i < rows.size(); ++i)
        at.insert(rows[i].key(), i);
    return at;
}

// The page's rows, each as its CBOR and its map; false for text that is no list.
bool each_row(const FileRowList::Job& job, const std::function<void(QByteArray, const QVariantMap&)>& take)
{
    if (job.rows) {
        if (!job.rows->is_array())
            return false;
        for (const Json& r : *job.rows) {
            if (!r.is_object())
                continue;
            const std::vector<std::uint8_t> bytes = Json::to_cbor(r);
            QByteArray cbor(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
            const QVariantMap m = QCborValue::fromCbor(cbor).toMap().toVariantMap();
            take(std::move(cbor), m);
        }
        return true;
    }
    if (job.json.isEmpty())
        return true;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(job.json.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        return false;
    for (const QJsonValue& v : doc.array())
        if (v.isObject())
            take(QCborValue::fromJsonValue(v).toCbor(), v.toObject().toVariantMap());
    return true;
}

FileRowList::Result run_job(const FileRowList::Job& job, const FileRowList::State& s)
{
    FileRowList::Result r;
    r.kind = job.kind;
    r.replace = job.replace;
    r.generation = job.generation;
    switch (job.kind) {
    case FileRowList::Job::Page: {
        QSet<QString> seen;
        r.ok = each_row(job, [&](QByteArray cbor, const QVariantMap& m) {
            FileRow row = row_rules::make_row(m, std::move(cbor), s.base);
            const QString key = row.key();
            if ((!job.replace && s.at.contains(key)) || seen.contains(key))
                return;
            seen.insert(key);
            r.fresh.append(std::move(row));
        });
        if (!r.ok)
            return r;
        std::stable_sort(r.fresh.begin(), r.fresh.end(), row_rules::order_of(s.sort_key, s.ascending));
        while (r.fresh_dirs < r.fresh.size() && r.fresh[r.fresh_dirs].dir)
            ++r.fresh_dirs;
        if (job.replace)
            r.at = index_of(r.fresh);
        return r;
    }
    case FileRowList::Job::Quiet:
        r.ok = each_row(job, [&](const QByteArray&, const QVariantMap& in) {
            const QString path = row_paths::of_row(in, s.base).toLower();
            const bool dir_in = row_paths::key_of(in, s.base).startsWith('d');
            int at = s.at.value((dir_in ? "d:" : "f:") + path, -1);
            if (at < 0)
                at = s.at.value((dir_in ? "f:" : "d:") + path, -1);
            if (at < 0)
                return;
            const FileRow& held = s.rows[at];
            r.updates.append({at, row_rules::row_of_map(row_rules::quiet_update(held.map(), in, held.dir), s.base)});
        });
        return r;
    case FileRowList::Job::Order: {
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

// ---- the model ----

FileRowList::FileRowList(QObject* parent) : QAbstractListModel(parent)
{
    _pool.setMaxThreadCount(1);
    _pool.setExpiryTimeout(5000);
}

FileRowList::~FileRowList()
{
    ++_generation;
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
    return _rows[index.row()].map();
}

void FileRowList::take(std::shared_ptr<const Json> rows, const QString& json, bool replace)
{
    Job job;
    job.kind = Job::Page;
    job.rows = std::move(rows);
    job.json = json;
    job.replace = replace;
    const int size = job.rows ? static_cast<int>(job.rows->size()) : static_cast<int>(json.size() / 400);
    _enqueue(std::move(job), (replace ? 0 : count()) + size);
}

void FileRowList::merge(std::shared_ptr<const Json> rows, const QString& json)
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
    _sort_key = key;
    _ascending = ascending;
    Job job;
    job.kind = Job::Order;
    _enqueue(std::move(job), count());
}

void FileRowList::clear()
{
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
    if (_running || _queue.isEmpty())
        return;
    _running = true;
    Job job = _queue.takeFirst();
    // The copies share the rows' storage until this side changes them.
    auto state = std::make_shared<State>(State{_rows, _at, _base, _sort_key, _ascending});
    _pool.start([this, job = std::move(job), state] {
        auto result = std::make_shared<Result>(run_job(job, *state));
        QMetaObject::invokeMethod(
            this,
            [this, result] {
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

void FileRowList::_reindex(int from)
{
    for (int i = from; i < _rows.size(); ++i)
        _at.insert(_rows[i].key(), i);
}

void FileRowList::_changed(int i)
{
    emit dataChanged(index(i), index(i), {RowRole});
}

void FileRowList::_apply(const Result& r)
{
    switch (r.kind) {
    case Job::Page: {
        if (!r.ok) {
            emit pageTaken(false, r.replace, 0);
            return;
        }
        if (r.replace) {
            beginResetModel();
            _let_go();
            _rows = r.fresh;
            _folders = r.fresh_dirs;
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
            beginInsertRows(QModelIndex(), _folders, _folders + dirs - 1);
            _rows.insert(_folders, dirs, FileRow());
            std::copy(r.fresh.begin(), r.fresh.begin() + dirs, _rows.begin() + _folders);
            _reindex(_folders);
            _folders += dirs;
            endInsertRows();
        }
        if (files > 0) {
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
        if (r.ok)
            for (const auto& [held, row] : r.updates)
                if (held < _rows.size() && _rows[held].key() == row.key()) {
                    _rows[held] = row;
                    _changed(held);
                }
        emit quietMerged(r.ok);
        return;
    case Job::Order: {
        if (r.order.size() != _rows.size())
            return;
        beginResetModel();
        QList<FileRow> rows;
        rows.reserve(_rows.size());
        for (int i : r.order)
            rows.append(std::move(_rows[i]));
        _rows = std::move(rows);
        _at = index_of(_rows);
        endResetModel();
        return;
    }
    }
}

int FileRowList::find(const QString& path, bool exact) const
{
    for (const char* kind : {"d:", "f:"}) {
        const int at = _at.value(QString::fromLatin1(kind) + path.toLower(), -1);
        if (at >= 0 && (!exact || _rows[at].path == path))
            return at;
    }
    if (!exact)
        return -1;
    // Another case of the same path shares the key; the exact one is looked for.
    for (int i = 0; i < _rows.size(); ++i)
        if (_rows[i].path == path)
            return i;
    return -1;
}

int FileRowList::find_named(const QString& name) const
{
    const QString lower = name.toLower();
    for (int i = 0; i < _rows.size(); ++i)
        if (_rows[i].lower == lower && _rows[i].map().value(QStringLiteral("Name")).toString() == name)
            return i;
    return -1;
}

bool FileRowList::store(const QVariantMap& row)
{
    if (row.isEmpty())
        return false;
    FileRow r = row_rules::row_of_map(row, _base);
    const int at = _at.value(r.key(), -1);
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
        const FileRow& r = _rows[i];
        if (row_rules::seconds_left(r, now_ms) != 0)
            continue;
        ended = ended || r.shared;
        _rows[i] = row_rules::row_of_map(row_rules::made_private(r.map(), r.dir), _base);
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
