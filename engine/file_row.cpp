/*
 * Converts file rows between the service's form, the FileRow the list works with and the variant
 * maps of the window, and holds the rules for ordering, filtering, dropping and link expiry.
 * make_row works out the lower-case name, time and shared flag once, and sorting and filtering
 * then read those. Rows that come back from the window are read with script-like rules for
 * missing, null and true values. The functions keep no state between calls; times are in
 * milliseconds and the time left of a link in seconds.
 */
#include "engine/file_row.h"
#include "base/service_row.h"

#include "base/remote_path.h"

#include <QDateTime>
#include <QJSValue>

#include <algorithm>
#include <cmath>
#include <limits>

namespace crv::engine {

namespace {

// What String(v) gives in the page's script for the values a row holds.
QString text_of(const QVariant& v)
{
    // QVariantMap::value gives an invalid variant for a missing key, which is how an absent field
    // arrives here.
    if (!v.isValid())
        return QStringLiteral("undefined");
    if (v.isNull() && v.metaType().id() == QMetaType::Nullptr)
        return QStringLiteral("null");
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.metaType().id() == QMetaType::Double) {
        const double d = v.toDouble();
        // The finite check and the bound come before the cast, since casting NaN or a value beyond
        // qint64 is undefined.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', 17);
    }
    return v.toString();
}

bool truthy(const QVariant& v)
{
    // Follows the script's idea of truth: an empty string, 0, NaN, null and a missing value are
    // false. The string "0" is true, and so is a list or map, even an empty one.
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

qint64 time_of(const std::string& text)
{
    if (text.empty())
        return 0;
    const QString t = QString::fromStdString(text);
    // A text with a space between date and time gets a second try with a T there. Text without a
    // zone is read as local time. Empty or unreadable text gives 0, so such rows sort by date as
    // if from the start of 1970.
    QDateTime d = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!d.isValid())
        d = QDateTime::fromString(QString(t).replace(' ', 'T'), Qt::ISODateWithMs);
    return d.isValid() ? d.toMSecsSinceEpoch() : 0;
}

// A folder is shared by its sharing flag or its `public`; a file's `public` is the service's
// only-me flag, so 0 means shared.
bool is_shared(const crv::ServiceRow& r)
{
    if (r.is_dir)
        return r.shared.value_or(false) || r.listed_public.value_or(false);
    // A file whose flag is missing counts as not shared; the flag must be present and false.
    return r.listed_public.has_value() && !*r.listed_public;
}

// Writes into the caller's map by reference, so the map must outlive the writer.
class MapRowWriter : public crv::WindowRowWriter {
public:
    explicit MapRowWriter(QVariantMap& out) : _out(out) {}
    void text(const char* key, const std::string& value) override
    {
        _out.insert(QLatin1String(key), QString::fromStdString(value));
    }
    void whole(const char* key, std::int64_t value) override
    {
        _out.insert(QLatin1String(key), static_cast<qlonglong>(value));
    }
    void yes_no(const char* key, bool value) override { _out.insert(QLatin1String(key), value); }
    // Stores an explicit null, so the key is present in the map; text_of reads it as "null" and a
    // missing key as "undefined".
    void none(const char* key) override { _out.insert(QLatin1String(key), QVariant::fromValue(nullptr)); }

private:
    QVariantMap& _out;
};

// A single value of a map the window handed back, as the row reader takes it.
crv::RowJson json_of(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return nullptr;
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
        return static_cast<std::int64_t>(v.toLongLong());
    // Kept unsigned, since a value above the signed 64-bit maximum would turn negative.
    case QMetaType::ULongLong:
        return static_cast<std::uint64_t>(v.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // JSON has no form for NaN or infinity, so they become null.
        return std::isfinite(d) ? crv::RowJson(d) : crv::RowJson(nullptr);
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantList:
        // Nothing a row holds is a list or a map.
        return crv::RowJson::object();
    default:
        return v.toString().toStdString();
    }
}

}  // namespace

namespace row_paths {

QString of_row(const QVariantMap& row, const QString& base)
{
    const QVariant full = row.value(QLatin1String(crv::row_keys::FULL_PATH));
    // Null and missing are caught before text_of, which would turn them into the words "null" and
    // "undefined" and so into a false path. The row's name joined to `base` is used instead, as
    // for an empty path.
    const QString text = !full.isValid() || full.metaType().id() == QMetaType::Nullptr ? QString() : text_of(full);
    return !text.isEmpty() ? crv::remote_path::clean_path(text)
                           : crv::remote_path::clean_path(crv::remote_path::join_path(
                                 base, text_of(row.value(QLatin1String(crv::row_keys::NAME)))));
}

QString key_of(const QVariantMap& row, const QString& base)
{
    // The prefix keeps a folder and a file of the same path apart, and lower case makes paths that
    // differ only in case share a key: folder /Docs/A gives "d:/docs/a". row_rules::key_of must
    // build its key the same way, so that a window map and a FileRow of one item match.
    return (truthy(row.value(QLatin1String(crv::row_keys::IS_DIR))) ? QStringLiteral("d:") : QStringLiteral("f:")) +
           of_row(row, base).toLower();
}

}  // namespace row_paths

namespace row_rules {

FileRow make_row(crv::ServiceRow row, const QString& base)
{
    FileRow r;
    const QString name = QString::fromStdString(row.name);
    r.path = !row.path.empty() ? crv::remote_path::clean_path(QString::fromStdString(row.path))
                               : crv::remote_path::clean_path(crv::remote_path::join_path(base, name));
    r.lower = name.toLower();
    r.time = time_of(row.time);
    r.shared = is_shared(row);
    // The move comes last because the lines above still read `row`. The stored row is const and
    // the derived fields are fixed here, so a changed row, such as one from made_private, needs a
    // new make_row for `shared` to follow.
    r.row = std::make_shared<const crv::ServiceRow>(std::move(row));
    return r;
}

QString key_of(const FileRow& r)
{
    return (r.row->is_dir ? QStringLiteral("d:") : QStringLiteral("f:")) + r.path.toLower();
}

QVariantMap window_map(const crv::ServiceRow& row)
{
    QVariantMap m;
    MapRowWriter w(m);
    crv::write_window_row(row, w);
    return m;
}

crv::ServiceRow row_of_map(const QVariantMap& m)
{
    crv::RowJson j = crv::RowJson::object();
    for (auto it = m.begin(); it != m.end(); ++it)
        j[it.key().toStdString()] = json_of(it.value());
    return crv::row_of_window(j);
}

QVariantMap map_of(const QVariant& v)
{
    // A script object can arrive wrapped in a QJSValue, which has to be unwrapped before it can be
    // read as a map. A value that is no map gives an empty one.
    if (v.metaType() == QMetaType::fromType<QJSValue>())
        return v.value<QJSValue>().toVariant().toMap();
    return v.toMap();
}

std::function<bool(const FileRow&, const FileRow&)> order_of(const QString& key, bool up)
{
    // A key other than "size" or "date" orders by name.
    const int by = key == "size" ? 1 : (key == "date" ? 2 : 0);
    return [by, up](const FileRow& a, const FileRow& b) {
        // Folders come before files in both directions, as this is settled before `up` is looked
        // at.
        if (a.row->is_dir != b.row->is_dir)
            return a.row->is_dir;
        const int name = a.lower < b.lower ? -1 : (b.lower < a.lower ? 1 : 0);
        // Sizes 300 and 200 give c = 100, so `a` comes after `b` going up; going down c becomes
        // -100 and `a` comes first.
        double c = by == 1 ? static_cast<double>(a.row->size - b.row->size)
                           : (by == 2 ? static_cast<double>(a.time - b.time) : name);
        if (!up)
            c = -c;
        // Equal sizes or times fall back to the name, from A to Z in both directions because `c`
        // was already turned. Rows equal in everything compare false both ways, as std::sort
        // requires.
        if (c == 0 || std::isnan(c))
            c = name;
        return c < 0;
    };
}

bool matches(const FileRow& r, const QString& needle)
{
    // `needle` must already be in lower case, since it is compared with the lower-case name.
    return needle.isEmpty() || r.lower.contains(needle);
}

bool can_drop_into(const QVariantMap& folder, const QVariantList& rows, const QString& base)
{
    if (!truthy(folder.value(QLatin1String(crv::row_keys::IS_DIR))) || rows.isEmpty())
        return false;
    const QString target = row_paths::of_row(folder, base);
    return std::none_of(rows.begin(), rows.end(), [&](const QVariant& r) {
        const QString p = row_paths::of_row(map_of(r), base);
        // A row cannot go into itself or into a folder below it. The added slash stops at whole
        // names: /a is refused for /a/b but may go into /ab.
        return p == target || target.startsWith(p + '/');
    });
}

double seconds_left(const FileRow& r, double now_ms)
{
    // -1 means the link has no expiry, while 0 means it has run out.
    if (!r.row->link_expires_in)
        return -1;
    const double t0 = static_cast<double>(r.row->link_expiry_t0);
    // With 60 seconds left counted at 10000 ms, a call at 25500 ms finds 15 whole seconds gone and
    // returns 45. Without a starting moment nothing is subtracted.
    const double elapsed = t0 > 0 ? std::floor((now_ms - t0) / 1000) : 0;
    return std::max(0.0, static_cast<double>(*r.row->link_expires_in) - elapsed);
}

crv::ServiceRow made_private(crv::ServiceRow row)
{
    if (row.is_dir) {
        row.shared = false;
        row.listed_public = false;
    } else {
        // A file's flag has the opposite sense of a folder's, so true here and false above both
        // make is_shared return false.
        row.listed_public = true;
        row.only_me = true;
        row.file_public.clear();
    }
    row.link_expires_in.reset();
    row.link_expiry_t0 = 0;
    return row;
}

double next_expiry_in(const QList<FileRow>& rows, double now_ms)
{
    double soonest = -1;
    for (const FileRow& r : rows) {
        // A negative result also means there is no expiry value, so this test guards the
        // dereference below.
        if (!r.shared || seconds_left(r, now_ms) < 0)
            continue;
        const double t0 = static_cast<double>(r.row->link_expiry_t0);
        const double left = static_cast<double>(*r.row->link_expires_in);
        // Without the moment it was counted the time left does not run down.
        if (t0 == 0 && left > 0)
            continue;
        // The result is in milliseconds: 60 seconds counted from 10000, asked at 25500, give 44500
        // plus 20. The extra 20 puts the moment just past the expiry, when seconds_left already
        // returns 0. A link that has run out gives 20, and -1 is returned when no row is due.
        const double due = (t0 == 0 ? 0 : std::max(0.0, t0 + left * 1000 - now_ms)) + 20;
        if (soonest < 0 || due < soonest)
            soonest = due;
    }
    return soonest;
}

crv::ServiceRow quiet_update(crv::ServiceRow held, const crv::ServiceRow& fresh)
{
    // Only the sharing fields come from `fresh`; name, path, size and the rest stay as held. An
    // expiry absent from `fresh` is cleared too, so a link that lost its limit stops counting
    // down.
    held.link_expires_in = fresh.link_expires_in;
    held.link_expiry_t0 = fresh.link_expiry_t0;
    held.listed_public = fresh.listed_public;
    if (held.is_dir) {
        held.shared = fresh.shared;
        // A reread without a token keeps the one held.
        if (!fresh.folder_token.empty())
            held.folder_token = fresh.folder_token;
    } else {
        held.only_me = fresh.only_me;
        held.file_public = fresh.file_public;
    }
    return held;
}

}  // namespace row_rules

}  // namespace crv::engine
