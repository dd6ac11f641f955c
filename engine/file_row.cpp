#include "engine/file_row.h"
#include "base/service_row.h"

#include "base/remote_path.h"

#include <QCborMap>
#include <QCborValue>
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

}  // namespace

QString FileRow::key() const
{
    return (dir ? QStringLiteral("d:") : QStringLiteral("f:")) + path.toLower();
}

QVariantMap FileRow::map() const
{
    return QCborValue::fromCbor(cbor).toMap().toVariantMap();
}

namespace row_paths {

QString of_row(const QVariantMap& row, const QString& base)
{
    const QVariant full = row.value(QLatin1String(crv::row_keys::FULL_PATH));
    const QString text = !full.isValid() || full.metaType().id() == QMetaType::Nullptr ? QString() : text_of(full);
    return !text.isEmpty() ? crv::remote_path::clean_path(text)
                           : crv::remote_path::clean_path(
                                 crv::remote_path::join_path(base, text_of(row.value(QStringLiteral("Name")))));
}

QString key_of(const QVariantMap& row, const QString& base)
{
    return (truthy(row.value(QStringLiteral("IsDir"))) ? QStringLiteral("d:") : QStringLiteral("f:")) +
           of_row(row, base).toLower();
}

}  // namespace row_paths

namespace row_rules {

FileRow make_row(const QVariantMap& m, QByteArray cbor, const QString& base)
{
    FileRow r;
    r.cbor = std::move(cbor);
    r.dir = truthy(m.value(QStringLiteral("IsDir")));
    r.path = row_paths::of_row(m, base);
    const QVariant name = m.value(QStringLiteral("Name"));
    r.lower = (is_null_or_absent(name) || !truthy(name) ? QString() : text_of(name)).toLower();
    const double size = js_number(m.value(QStringLiteral("Size")));
    r.size = std::isnan(size) ? 0 : size;
    r.time = time_of(m);
    r.expires_in = std::numeric_limits<double>::quiet_NaN();
    const QVariant left = m.value(QStringLiteral("link_expires_in"));
    if (!is_null_or_absent(left) && !(left.metaType().id() == QMetaType::QString && left.toString().isEmpty()))
        r.expires_in = js_number(left);
    const double t0 = js_number(m.value(QStringLiteral("link_expiry_t0")));
    r.expiry_t0 = std::isnan(t0) ? 0 : t0;
    r.shared = is_public(m, r.dir);
    return r;
}

FileRow row_of_map(const QVariantMap& m, const QString& base)
{
    return make_row(m, QCborMap::fromVariantMap(m).toCborValue().toCbor(), base);
}

QVariantMap map_of(const QVariant& v)
{
    if (v.metaType() == QMetaType::fromType<QJSValue>())
        return v.value<QJSValue>().toVariant().toMap();
    return v.toMap();
}

std::function<bool(const FileRow&, const FileRow&)> order_of(const QString& key, bool up)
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

bool matches(const FileRow& r, const QString& needle)
{
    return needle.isEmpty() || r.lower.contains(needle);
}

bool can_drop_into(const QVariantMap& folder, const QVariantList& rows, const QString& base)
{
    if (!truthy(folder.value(QStringLiteral("IsDir"))) || rows.isEmpty())
        return false;
    const QString target = row_paths::of_row(folder, base);
    return std::none_of(rows.begin(), rows.end(), [&](const QVariant& r) {
        const QString p = row_paths::of_row(map_of(r), base);
        return p == target || target.startsWith(p + '/');
    });
}

double seconds_left(const FileRow& r, double now_ms)
{
    if (std::isnan(r.expires_in))
        return -1;
    const double elapsed = r.expiry_t0 > 0 ? std::floor((now_ms - r.expiry_t0) / 1000) : 0;
    return std::max(0.0, r.expires_in - elapsed);
}

QVariantMap made_private(QVariantMap m, bool dir)
{
    if (dir) {
        m.insert(QStringLiteral("fld_public"), 0);
        m.insert(QStringLiteral("public"), 0);
    } else {
        m.insert(QStringLiteral("public"), 1);
        m.insert(QStringLiteral("only_me"), 1);
        m.insert(QStringLiteral("file_public"), 0);
    }
    m.insert(QStringLiteral("link_expires_in"), QVariant::fromValue(nullptr));
    m.insert(QStringLiteral("link_expiry_t0"), 0);
    return m;
}

double next_expiry_in(const QList<FileRow>& rows, double now_ms)
{
    double soonest = -1;
    for (const FileRow& r : rows) {
        if (!r.shared || seconds_left(r, now_ms) < 0)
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

QVariantMap quiet_update(QVariantMap m, const QVariantMap& in, bool dir)
{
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
    if (dir) {
        take("fld_public", QVariant());
        take("fld_token", QVariant(), true);
    } else {
        take("only_me", QVariant());
        take("file_public", QVariant());
    }
    return m;
}

}  // namespace row_rules

}  // namespace crv::engine
