#include "engine/file_rows.h"

#include "rclone/rclone_text.h"

#include <QCborMap>
#include <QCborValue>
#include <QDateTime>
#include <QJSValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>

namespace crv::engine {

namespace row_paths {

QString clean(const QString& path)
{
    const QString inner = crv::rclone::strip_slashes(path);
    return inner.isEmpty() ? QStringLiteral("/") : inner;
}

QString join(const QString& base, const QString& name)
{
    const QString b = clean(base);
    return b == "/" ? name : b + '/' + name;
}

QString parent(const QString& path)
{
    const QString c = clean(path);
    const qsizetype cut = c.lastIndexOf('/');
    return cut < 0 ? QStringLiteral("/") : c.left(cut);
}

namespace {
// What String(v) gives in the page's script for the values a row holds.
QString text_of(const QVariant& v)
{
    if (!v.isValid())
        return QStringLiteral("undefined");
    if (v.isNull() && v.metaType().id() == QMetaType::Nullptr)
        return QStringLiteral("null");
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.metaType().id() == QMetaType::Double) {
        const double d = v.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', 17);
    }
    return v.toString();
}

bool truthy(const QVariant& v)
{
    if (!v.isValid() || v.metaType().id() == QMetaType::Nullptr)
        return false;
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::QString:
        return !v.toString().isEmpty();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        return d != 0 && !std::isnan(d);
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong() != 0;
    default:
        return true;
    }
}
}  // namespace

QString of_row(const QVariantMap& row, const QString& base)
{
    const QVariant full = row.value(QStringLiteral("FullPath"));
    const QString text = !full.isValid() || full.metaType().id() == QMetaType::Nullptr ? QString() : text_of(full);
    return !text.isEmpty() ? clean(text) : clean(join(base, text_of(row.value(QStringLiteral("Name")))));
}

QString key_of(const QVariantMap& row, const QString& base)
{
    return (truthy(row.value(QStringLiteral("IsDir"))) ? QStringLiteral("d:") : QStringLiteral("f:")) +
           of_row(row, base).toLower();
}

}  // namespace row_paths

QString FileRow::key() const
{
    return (dir ? QStringLiteral("d:") : QStringLiteral("f:")) + path.toLower();
}

// ---- the work, free of the model so the worker touches nothing shared ----

struct FileRows::State {
    QList<FileRow> rows;
    QHash<QString, int> at;
    QString base, sort_key, filter;
    bool ascending = true;
};

struct FileRows::Result {
    Job::Kind kind = Job::Page;
    bool ok = true;
    bool replace = false;
    quint64 generation = 0;
    QList<FileRow> fresh;  // a page's new rows, sorted
    int fresh_dirs = 0;
    QList<bool> fresh_shown;
    QList<int> order;  // held positions in their new order
    QList<int> shown;  // held positions shown
    QHash<QString, int> at;
    QList<std::pair<int, FileRow>> updates;
};

namespace {

double js_number(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::UnknownType:
        return std::numeric_limits<double>::quiet_NaN();
    case QMetaType::Nullptr:
        return 0;
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::QString: {
        const QString t = v.toString().trimmed();
        if (t.isEmpty())
            return 0;
        bool ok = false;
        const double d = t.toDouble(&ok);
        return ok ? d : std::numeric_limits<double>::quiet_NaN();
    }
    default: {
        bool ok = false;
        const double d = v.toDouble(&ok);
        return ok ? d : std::numeric_limits<double>::quiet_NaN();
    }
    }
}

bool is_null_or_absent(const QVariant& v)
{
    return !v.isValid() || v.metaType().id() == QMetaType::Nullptr;
}

bool flag_on(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::QString:
        return v.toString() == "1";
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return false;
    default:
        return js_number(v) == 1;
    }
}

// A file's `public` is the service's only-me flag: 0 means shared.
bool is_public(const QVariantMap& m, bool dir)
{
    const QVariant p = m.value(QStringLiteral("public"));
    if (dir)
        return flag_on(m.value(QStringLiteral("fld_public"))) || flag_on(p);
    if (p.metaType().id() == QMetaType::QString)
        return p.toString() == "0";
    return !is_null_or_absent(p) && p.metaType().id() != QMetaType::Bool && js_number(p) == 0;
}

qint64 time_of(const QVariantMap& m)
{
    QString t = m.value(QStringLiteral("ModTime")).toString();
    if (t.isEmpty())
        t = m.value(QStringLiteral("uploaded")).toString();
    if (t.isEmpty())
        return 0;
    QDateTime d = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!d.isValid())
        d = QDateTime::fromString(QString(t).replace(' ', 'T'), Qt::ISODateWithMs);
    return d.isValid() ? d.toMSecsSinceEpoch() : 0;
}

struct Expiry {
    double left = std::numeric_limits<double>::quiet_NaN();  // none
    double t0 = 0;
};

Expiry expiry_of(const QVariantMap& m)
{
    Expiry e;
    const QVariant v = m.value(QStringLiteral("link_expires_in"));
    if (!is_null_or_absent(v) && !(v.metaType().id() == QMetaType::QString && v.toString().isEmpty()))
        e.left = js_number(v);
    const double t0 = js_number(m.value(QStringLiteral("link_expiry_t0")));
    e.t0 = std::isnan(t0) ? 0 : t0;
    return e;
}

// Seconds left of a row's shared link, or -1 when it has no end.
double seconds_left(const Expiry& e, double now_ms)
{
    if (std::isnan(e.left))
        return -1;
    const double elapsed = e.t0 > 0 ? std::floor((now_ms - e.t0) / 1000) : 0;
    return std::max(0.0, e.left - elapsed);
}

}  // namespace

// The few keys kept beside the map, worked out once per row.
static FileRow make_row(const QVariantMap& m, QByteArray cbor, const QString& base)
{
    FileRow r;
    r.cbor = std::move(cbor);
    r.dir = row_paths::truthy(m.value(QStringLiteral("IsDir")));
    r.path = row_paths::of_row(m, base);
    const QVariant name = m.value(QStringLiteral("Name"));
    r.lower = (is_null_or_absent(name) || !row_paths::truthy(name) ? QString() : row_paths::text_of(name)).toLower();
    const double size = js_number(m.value(QStringLiteral("Size")));
    r.size = std::isnan(size) ? 0 : size;
    r.time = time_of(m);
    const Expiry e = expiry_of(m);
    r.expires_in = e.left;
    r.expiry_t0 = e.t0;
    r.shared = is_public(m, r.dir);
    return r;
}

static FileRow row_of_map(const QVariantMap& m, const QString& base)
{
    return make_row(m, QCborMap::fromVariantMap(m).toCborValue().toCbor(), base);
}

static std::function<bool(const FileRow&, const FileRow&)> order_of(const QString& key, bool up)
{
    const int by = key == "size" ? 1 : (key == "date" ? 2 : 0);
    return [by, up](const FileRow& a, const FileRow& b) {
        if (a.dir != b.dir)
            return a.dir;
        const int name = a.lower < b.lower ? -1 : (b.lower < a.lower ? 1 : 0);
        double c = by == 1 ? a.size - b.size : (by == 2 ? static_cast<double>(a.time - b.time) : name);
        if (!up)
            c = -c;
        if (c == 0 || std::isnan(c))
            c = name;
        return c < 0;
    };
}

static bool matches(const FileRow& r, const QString& needle)
{
    return needle.isEmpty() || r.lower.contains(needle);
}

static QList<int> shown_of(const QList<FileRow>& rows, const QString& needle)
{
    QList<int> out;
    out.reserve(rows.size());
    for (int i = 0; i < rows.size(); ++i)
        if (matches(rows[i], needle))
            out.append(i);
    return out;
}

static QHash<QString, int> index_of(const QList<FileRow>& rows)
{
    QHash<QString, int> at;
    at.reserve(rows.size());
    for (int i = 0; i < rows.size(); ++i)
        at.insert(rows[i].key(), i);
    return at;
}

static bool parse_array(const QString& json, QJsonArray& out)
{
    if (json.isEmpty())
        return true;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        return false;
    out = doc.array();
    return true;
}

static FileRows::Result run_job(const FileRows::Job& job, const FileRows::State& s)
{
    FileRows::Result r;
    r.kind = job.kind;
    r.replace = job.replace;
    r.generation = job.generation;
    const QString needle = s.filter.toLower();
    switch (job.kind) {
    case FileRows::Job::Page: {
        QJsonArray arr;
        if (!parse_array(job.json, arr)) {
            r.ok = false;
            return r;
        }
        QSet<QString> seen;
        r.fresh.reserve(arr.size());
        for (const QJsonValue& v : arr) {
            if (!v.isObject())
                continue;
            const QVariantMap m = v.toObject().toVariantMap();
            FileRow row = make_row(m, QCborValue::fromJsonValue(v).toCbor(), s.base);
            const QString key = row.key();
            if ((!job.replace && s.at.contains(key)) || seen.contains(key))
                continue;
            seen.insert(key);
            r.fresh.append(std::move(row));
        }
        std::stable_sort(r.fresh.begin(), r.fresh.end(), order_of(s.sort_key, s.ascending));
        while (r.fresh_dirs < r.fresh.size() && r.fresh[r.fresh_dirs].dir)
            ++r.fresh_dirs;
        if (job.replace) {
            r.shown = shown_of(r.fresh, needle);
            r.at = index_of(r.fresh);
        } else {
            r.fresh_shown.reserve(r.fresh.size());
            for (const FileRow& row : r.fresh)
                r.fresh_shown.append(matches(row, needle));
        }
        return r;
    }
    case FileRows::Job::Quiet: {
        QJsonArray arr;
        if (!parse_array(job.json, arr)) {
            r.ok = false;
            return r;
        }
        for (const QJsonValue& v : arr) {
            const QVariantMap in = v.toObject().toVariantMap();
            const QString path = row_paths::of_row(in, s.base).toLower();
            const bool dir_in = row_paths::truthy(in.value(QStringLiteral("IsDir")));
            int at = s.at.value((dir_in ? "d:" : "f:") + path, -1);
            if (at < 0)
                at = s.at.value((dir_in ? "f:" : "d:") + path, -1);
            if (at < 0)
                continue;
            const FileRow& held = s.rows[at];
            QVariantMap m = QCborValue::fromCbor(held.cbor).toMap().toVariantMap();
            const auto take = [&](const char* key, const QVariant& absent, bool only_when_present = false) {
                const QString k = QString::fromLatin1(key);
                if (in.contains(k))
                    m.insert(k, in.value(k));
                else if (only_when_present)
                    return;
                else if (absent.isValid())
                    m.insert(k, absent);
                else
                    m.remove(k);
            };
            take("link_expires_in", QVariant::fromValue(nullptr));
            take("link_expiry_t0", 0);
            take("public", QVariant());
            if (held.dir) {
                take("fld_public", QVariant());
                take("fld_token", QVariant(), true);
            } else {
                take("only_me", QVariant());
                take("file_public", QVariant());
            }
            r.updates.append({at, row_of_map(m, s.base)});
        }
        return r;
    }
    case FileRows::Job::Order: {
        QList<int> order(s.rows.size());
        for (int i = 0; i < order.size(); ++i)
            order[i] = i;
        const auto less = order_of(s.sort_key, s.ascending);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return less(s.rows[a], s.rows[b]); });
        r.order = order;
        r.shown.reserve(order.size());
        for (int i = 0; i < order.size(); ++i)
            if (matches(s.rows[order[i]], needle))
                r.shown.append(i);
        return r;
    }
    case FileRows::Job::Filter:
        r.shown = shown_of(s.rows, needle);
        return r;
    }
    return r;
}

// ---- the model ----

FileRows::FileRows(QObject* parent) : QAbstractListModel(parent)
{
    _pool.setMaxThreadCount(1);
    _pool.setExpiryTimeout(5000);
}

FileRows::~FileRows()
{
    ++_generation;
    _pool.waitForDone();
}

int FileRows::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant FileRows::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return QVariant();
    const int held = _shown[index.row()];
    switch (role) {
    case RowRole:
        return _map(held);
    case KeyRole:
        return _rows[held].key();
    case IsDirRole:
        return _rows[held].dir;
    case SelectedRole:
        return _selected.contains(_rows[held].key());
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> FileRows::role_names()
{
    return {{RowRole, "fileRow"}, {KeyRole, "key"}, {IsDirRole, "isDir"}, {SelectedRole, "selected"}};
}

QVariantMap FileRows::_map(int held) const
{
    return QCborValue::fromCbor(_rows[held].cbor).toMap().toVariantMap();
}

void FileRows::set_base_path(const QString& path)
{
    const QString c = row_paths::clean(path);
    if (c == _base)
        return;
    _base = c;
    emit basePathChanged();
}

void FileRows::takePage(const QString& json, bool replace)
{
    Job job;
    job.kind = Job::Page;
    job.json = json;
    job.replace = replace;
    _enqueue(std::move(job), (replace ? 0 : held_count()) + static_cast<int>(json.size() / 400));
}

void FileRows::mergeQuiet(const QString& json)
{
    Job job;
    job.kind = Job::Quiet;
    job.json = json;
    _enqueue(std::move(job), held_count() + static_cast<int>(json.size() / 400));
}

void FileRows::setSort(const QString& key, bool ascending)
{
    _sort_key = key;
    _ascending = ascending;
    emit orderChanged();
    Job job;
    job.kind = Job::Order;
    _enqueue(std::move(job), held_count());
}

void FileRows::setFilter(const QString& text)
{
    if (text == _filter)
        return;
    _filter = text;
    emit filterChanged();
    Job job;
    job.kind = Job::Filter;
    _enqueue(std::move(job), held_count());
}

void FileRows::clear()
{
    ++_generation;
    const bool was_busy = busy();
    _queue.clear();
    beginResetModel();
    _let_go();
    _shown.clear();
    _at.clear();
    _folders = _shown_folders = 0;
    endResetModel();
    emit countChanged();
    if (!_selected.isEmpty()) {
        _selected.clear();
        emit selectionChanged();
    }
    if (was_busy != busy())
        emit busyChanged();
}

void FileRows::_enqueue(Job job, int estimate)
{
    job.generation = _generation;
    if (!busy() && estimate < _inline_limit) {
        State s{_rows, _at, _base, _sort_key, _filter, _ascending};
        _apply(run_job(job, s));
        return;
    }
    const bool was_busy = busy();
    _queue.append(std::move(job));
    if (!was_busy)
        emit busyChanged();
    _pump();
}

void FileRows::_pump()
{
    if (_running || _queue.isEmpty())
        return;
    _running = true;
    Job job = _queue.takeFirst();
    // The copies share the rows' storage until this side changes them.
    auto state = std::make_shared<State>(State{_rows, _at, _base, _sort_key, _filter, _ascending});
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
void FileRows::_let_go()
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

void FileRows::_reindex(int from)
{
    for (int i = from; i < _rows.size(); ++i)
        _at.insert(_rows[i].key(), i);
}

int FileRows::_shown_at(int held) const
{
    const auto it = std::lower_bound(_shown.begin(), _shown.end(), held);
    return it != _shown.end() && *it == held ? static_cast<int>(it - _shown.begin()) : -1;
}

void FileRows::_apply(const Result& r)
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
            _show(r.shown);
            endResetModel();
            emit countChanged();
            emit pageTaken(true, true, static_cast<int>(r.fresh.size()));
            return;
        }
        const int dirs = r.fresh_dirs;
        const int files = static_cast<int>(r.fresh.size()) - dirs;
        int shown_dirs = 0, shown_files = 0;
        for (int i = 0; i < r.fresh.size(); ++i)
            (i < dirs ? shown_dirs : shown_files) += r.fresh_shown[i] ? 1 : 0;
        // New folders join the folders above the files, new files go to the end: the
        // views grow in place instead of being rebuilt.
        if (dirs > 0) {
            if (shown_dirs > 0)
                beginInsertRows(QModelIndex(), _shown_folders, _shown_folders + shown_dirs - 1);
            _rows.insert(_folders, dirs, FileRow());
            std::copy(r.fresh.begin(), r.fresh.begin() + dirs, _rows.begin() + _folders);
            for (int i = _shown_folders; i < _shown.size(); ++i)
                _shown[i] += dirs;
            QList<int> add;
            for (int i = 0; i < dirs; ++i)
                if (r.fresh_shown[i])
                    add.append(_folders + i);
            _shown.insert(_shown_folders, add.size(), 0);
            std::copy(add.begin(), add.end(), _shown.begin() + _shown_folders);
            _reindex(_folders);
            _folders += dirs;
            _shown_folders += shown_dirs;
            if (shown_dirs > 0)
                endInsertRows();
        }
        if (files > 0) {
            if (shown_files > 0)
                beginInsertRows(QModelIndex(), count(), count() + shown_files - 1);
            const int first = held_count();
            _rows.append(r.fresh.mid(dirs));
            for (int i = dirs; i < r.fresh.size(); ++i)
                if (r.fresh_shown[i])
                    _shown.append(first + i - dirs);
            _reindex(first);
            if (shown_files > 0)
                endInsertRows();
        }
        if (!r.fresh.isEmpty())
            emit countChanged();
        emit pageTaken(true, false, static_cast<int>(r.fresh.size()));
        return;
    }
    case Job::Quiet:
        if (r.ok)
            for (const auto& [held, row] : r.updates)
                if (held < _rows.size() && _rows[held].key() == row.key()) {
                    _rows[held] = row;
                    _row_changed(held);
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
        _show(r.shown);
        endResetModel();
        emit countChanged();
        return;
    }
    case Job::Filter:
        beginResetModel();
        _show(r.shown);
        endResetModel();
        emit countChanged();
        return;
    }
}

// Shown folders lead the shown rows; the grid's folder part counts them.
void FileRows::_show(const QList<int>& shown)
{
    _shown = shown;
    _shown_folders = 0;
    while (_shown_folders < _shown.size() && _rows[_shown[_shown_folders]].dir)
        ++_shown_folders;
}

void FileRows::_row_changed(int held)
{
    const int i = _shown_at(held);
    if (i >= 0)
        emit dataChanged(index(i), index(i), {RowRole, SelectedRole});
}

QVariant FileRows::get(int i) const
{
    if (i < 0 || i >= count())
        return QVariant::fromValue(nullptr);
    return _map(_shown[i]);
}

QVariant FileRows::find(const QString& path) const
{
    const QString want = row_paths::clean(path);
    for (const char* kind : {"d:", "f:"}) {
        const int at = _at.value(QString::fromLatin1(kind) + want.toLower(), -1);
        if (at >= 0 && _rows[at].path == want)
            return _map(at);
    }
    // Another case of the same path shares the key; the exact one is looked for.
    for (int i = 0; i < _rows.size(); ++i)
        if (_rows[i].path == want)
            return _map(i);
    return QVariant::fromValue(nullptr);
}

QVariant FileRows::findNamed(const QString& name) const
{
    const QString lower = name.toLower();
    for (int i = 0; i < _rows.size(); ++i)
        if (_rows[i].lower == lower) {
            QVariantMap m = _map(i);
            if (m.value(QStringLiteral("Name")).toString() == name)
                return m;
        }
    return QVariant::fromValue(nullptr);
}

int FileRows::indexOf(const QString& path) const
{
    const QString want = row_paths::clean(path).toLower();
    for (const char* kind : {"d:", "f:"}) {
        const int at = _at.value(QString::fromLatin1(kind) + want, -1);
        if (at >= 0)
            return _shown_at(at);
    }
    return -1;
}

static QVariantMap map_of(const QVariant& v)
{
    if (v.metaType() == QMetaType::fromType<QJSValue>())
        return v.value<QJSValue>().toVariant().toMap();
    return v.toMap();
}

int FileRows::indexOfRow(const QVariant& row) const
{
    const int at = _at.value(keyOf(row), -1);
    return at < 0 ? -1 : _shown_at(at);
}

bool FileRows::store(const QVariant& row)
{
    const QVariantMap m = map_of(row);
    if (m.isEmpty())
        return false;
    FileRow r = row_of_map(m, _base);
    const int at = _at.value(r.key(), -1);
    if (at < 0)
        return false;
    _rows[at] = std::move(r);
    _row_changed(at);
    return true;
}

QVariantList FileRows::rows() const
{
    QVariantList out;
    out.reserve(count());
    for (int held : _shown)
        out.append(_map(held));
    return out;
}

QString FileRows::keyOf(const QVariant& row) const
{
    return row_paths::key_of(map_of(row), _base);
}

QString FileRows::pathOf(const QVariant& row) const
{
    const QVariantMap m = map_of(row);
    return m.isEmpty() && !row.isValid() ? QStringLiteral("/") : row_paths::of_row(m, _base);
}

bool FileRows::isSelected(const QVariant& row) const
{
    return !_selected.isEmpty() && _selected.contains(keyOf(row));
}

void FileRows::setSelected(const QVariant& row, bool on)
{
    const QString key = keyOf(row);
    const qsizetype before = _selected.size();
    if (on)
        _selected.insert(key);
    else
        _selected.remove(key);
    if (_selected.size() == before)
        return;
    const int at = _at.value(key, -1);
    if (at >= 0)
        _row_changed(at);
    emit selectionChanged();
}

void FileRows::clearSelection()
{
    if (_selected.isEmpty())
        return;
    _selected.clear();
    if (count() > 0)
        emit dataChanged(index(0), index(count() - 1), {SelectedRole});
    emit selectionChanged();
}

void FileRows::selectAllShown()
{
    const qsizetype before = _selected.size();
    for (int held : _shown)
        _selected.insert(_rows[held].key());
    if (_selected.size() == before)
        return;
    emit dataChanged(index(0), index(count() - 1), {SelectedRole});
    emit selectionChanged();
}

QVariantList FileRows::selectedRows() const
{
    QVariantList out;
    if (_selected.isEmpty())
        return out;
    for (int held : _shown)
        if (_selected.contains(_rows[held].key()))
            out.append(_map(held));
    return out;
}

bool FileRows::allShownSelected() const
{
    if (_shown.isEmpty() || _selected.size() < _shown.size())
        return false;
    return std::all_of(_shown.begin(), _shown.end(), [&](int held) { return _selected.contains(_rows[held].key()); });
}

bool FileRows::canDropInto(const QVariant& folder, const QVariantList& rows) const
{
    const QVariantMap f = map_of(folder);
    if (!row_paths::truthy(f.value(QStringLiteral("IsDir"))) || rows.isEmpty())
        return false;
    const QString target = row_paths::of_row(f, _base);
    return std::none_of(rows.begin(), rows.end(), [&](const QVariant& r) {
        const QString p = row_paths::of_row(map_of(r), _base);
        return p == target || target.startsWith(p + '/');
    });
}

bool FileRows::anyExpiry(double now_ms) const
{
    return std::any_of(_rows.begin(), _rows.end(), [&](const FileRow& r) {
        return seconds_left({r.expires_in, r.expiry_t0}, now_ms) >= 0;
    });
}

QVariantMap FileRows::endExpired(double now_ms)
{
    bool marked = false, ended = false;
    for (int i = 0; i < _rows.size(); ++i) {
        const FileRow& r = _rows[i];
        if (seconds_left({r.expires_in, r.expiry_t0}, now_ms) != 0)
            continue;
        ended = ended || r.shared;
        QVariantMap m = _map(i);
        if (r.dir) {
            m.insert(QStringLiteral("fld_public"), 0);
            m.insert(QStringLiteral("public"), 0);
        } else {
            m.insert(QStringLiteral("public"), 1);
            m.insert(QStringLiteral("only_me"), 1);
            m.insert(QStringLiteral("file_public"), 0);
        }
        m.insert(QStringLiteral("link_expires_in"), QVariant::fromValue(nullptr));
        m.insert(QStringLiteral("link_expiry_t0"), 0);
        _rows[i] = row_of_map(m, _base);
        _row_changed(i);
        marked = true;
    }
    return {{QStringLiteral("marked"), marked}, {QStringLiteral("ended"), ended}};
}

double FileRows::nextExpiryIn(double now_ms) const
{
    double soonest = -1;
    for (const FileRow& r : _rows) {
        if (!r.shared || seconds_left({r.expires_in, r.expiry_t0}, now_ms) < 0)
            continue;
        // Without the moment it was counted the time left does not run down.
        if (r.expiry_t0 == 0 && r.expires_in > 0)
            continue;
        const double due = (r.expiry_t0 == 0 ? 0 : std::max(0.0, r.expiry_t0 + r.expires_in * 1000 - now_ms)) + 20;
        if (soonest < 0 || due < soonest)
            soonest = due;
    }
    return soonest;
}

// ---- a part of the rows ----

void FileRowsPart::set_source(FileRows* s)
{
    if (s == _source)
        return;
    if (_source)
        disconnect(_source, nullptr, this, nullptr);
    _source = s;
    if (_source) {
        connect(_source, &QAbstractItemModel::modelReset, this, &FileRowsPart::_reset);
        connect(_source, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
            const int folders = _source->folder_count();
            // The source adds folders and files in separate blocks.
            const bool dirs = first < folders;
            if (dirs != _folders)
                return;
            const int at = dirs ? first : first - folders;
            const int n = last - first + 1;
            beginInsertRows(QModelIndex(), at, at + n - 1);
            _count += n;
            endInsertRows();
            emit countChanged();
        });
        connect(_source, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& tl, const QModelIndex& br, const QList<int>& roles) {
                    const int folders = _source->folder_count();
                    int a = tl.row(), b = br.row();
                    if (_folders)
                        b = std::min(b, folders - 1);
                    else
                        a = std::max(a, folders) - folders, b -= folders;
                    if (a <= b && b >= 0 && a < _count)
                        emit dataChanged(index(a), index(std::min(b, _count - 1)), roles);
                });
    }
    _reset();
    emit sourceChanged();
}

void FileRowsPart::set_folders(bool on)
{
    if (on == _folders)
        return;
    _folders = on;
    _reset();
    emit sourceChanged();
}

void FileRowsPart::_reset()
{
    beginResetModel();
    _count = !_source ? 0 : (_folders ? _source->folder_count() : _source->count() - _source->folder_count());
    endResetModel();
    emit countChanged();
}

int FileRowsPart::count() const
{
    return _count;
}

int FileRowsPart::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : _count;
}

QVariant FileRowsPart::data(const QModelIndex& index, int role) const
{
    if (!_source || !index.isValid() || index.row() >= _count)
        return QVariant();
    return _source->data(_source->index(sourceIndex(index.row())), role);
}

QHash<int, QByteArray> FileRowsPart::roleNames() const
{
    return FileRows::role_names();
}

}  // namespace crv::engine
