// The two-way baseline file, the places of the two-way and local-mirror baselines,
// their clearing, and the reader of rclone's modification times.
#include "rclone/rclone_wrapper.h"
#include "rclone/two_way_state.h"

#include "base/atomic_file.h"
#include "base/json_text.h"
#include "base/paths.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>
#include <QVariant>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcRclone)

namespace crv::rclone {

QString tree_sig(qint64 size, double mtime)
{
    const double whole = std::trunc(mtime);
    const qint64 secs = std::isfinite(whole) ? static_cast<qint64>(whole) : 0;
    return QString::number(size) + ':' + QString::number(secs);
}

// Absolute and lexically normalised; links are not resolved.
QString absolute_path(const QString& path)
{
    const QString base = path.isEmpty() ? QDir::currentPath() : QDir::current().absoluteFilePath(path);
    return QDir::cleanPath(base);
}

namespace {

// No value for an entry whose size no file can have: the path then reads as new.
std::optional<TreeItem> item_from_json(const QJsonValue& v)
{
    const QJsonObject o = v.toObject();
    const std::optional<qint64> size = file_size_from_json(o.value("size"));
    if (!size)
        return std::nullopt;
    TreeItem t = make_tree_item(*size, o.value("mtime").toDouble());
    // Earlier baselines stored the signature; it follows from size and time.
    if (o.contains("sig"))
        t.sig = o.value("sig").toString();
    const auto md5 =
        QByteArray::fromBase64Encoding(o.value("md5").toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (md5 && md5.decoded.size() == 16)
        t.hash = QString::fromLatin1(md5.decoded.toHex());
    // The local stamp; an entry without a whole one is judged as older baselines were.
    const QJsonArray stamp = o.value("stat").toArray();
    if (stamp.size() == 3 &&
        std::all_of(stamp.begin(), stamp.end(), [](const QJsonValue& x) { return x.isString(); })) {
        bool ok_m = false, ok_c = false, ok_i = false;
        LocalStamp ls;
        ls.mtime_ns = stamp[0].toString().toLongLong(&ok_m);
        ls.ctime_ns = stamp[1].toString().toLongLong(&ok_c);
        ls.inode = stamp[2].toString().toULongLong(&ok_i);
        if (ok_m && ok_c && ok_i)
            t.stamp = ls;
    }
    t.recheck = o.value("recheck").toBool();
    return t;
}

}  // namespace

Baseline read_baseline(const QString& path)
{
    Baseline b;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        b.damaged = f.exists();
        return b;
    }
    QJsonParseError err{};
    const QByteArray text = f.readAll();
    const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
    if (f.error() != QFileDevice::NoError || err.error != QJsonParseError::NoError || !doc.isObject()) {
        b.damaged = true;
        return b;
    }
    const QJsonObject top = doc.object();
    QJsonObject items;
    if (top.contains("items")) {
        items = top.value("items").toObject();
        b.initialised = top.value("initialized").toBool();
    } else {
        // Older layout: the items map alone.
        items = top;
        b.initialised = !top.isEmpty();
    }
    for (auto it = items.begin(); it != items.end(); ++it)
        if (const std::optional<TreeItem> item = item_from_json(it.value()))
            b.items[it.key()] = *item;
    return b;
}

// Written member by member: building one document of all items costs time
// quadratic in their number, as an ordered JSON object searches its keys on insert.
void write_baseline(const QString& path, const FileTree& items)
{
    // The signature is left out (it follows from size and time) and the MD5 kept
    // in base64, to keep entries small.
    std::string text = R"({"version": 3, "initialized": true, "items": {)";
    text.reserve(text.size() + items.size() * 96);
    bool first = true;
    for (const auto& [rel, item] : items) {
        if (!first)
            text += ", ";
        first = false;
        text += crv::compact_json(rel.toStdString());
        text += ": ";
        nlohmann::ordered_json entry{{"size", item.size}, {"mtime", item.mtime}};
        const QByteArray md5 = QByteArray::fromHex(item.hash.toLatin1());
        if (md5.size() == 16)
            entry["md5"] = md5.toBase64(QByteArray::OmitTrailingEquals).toStdString();
        // As texts: nanoseconds and inodes outgrow what a JSON reader keeps exact in a double.
        if (item.stamp.known())
            entry["stat"] = {std::to_string(item.stamp.mtime_ns), std::to_string(item.stamp.ctime_ns),
                             std::to_string(item.stamp.inode)};
        if (item.recheck)
            entry["recheck"] = true;
        text += crv::compact_json(entry);
    }
    text += "}}";
    std::string error;
    if (!crv::write_file_atomically(QFile::encodeName(path).toStdString(), text, error))
        throw std::runtime_error("Could not write the two-way baseline " + path.toStdString() + ": " + error);
}

}  // namespace crv::rclone

namespace {

QString state_path(const QString& folder_name, const QString& key_text)
{
    const QString folder = QDir(crv::get_working_app_folder(false, false)).filePath(folder_name);
    if (!QDir().mkpath(folder))
        throw std::runtime_error(("Could not create the folder " + folder).toStdString());
    const QByteArray digest = QCryptographicHash::hash(key_text.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(folder).filePath(QString::fromLatin1(digest) + ".json");
}

// Deletes a baseline file; a folder standing there is an error, not removed.
void clear_state(RCloneWrapper* w, const QString& path, const char* done)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return;
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        throw std::runtime_error((QString::fromLocal8Bit(std::strerror(errno)) + ": '" + path + "'").toStdString());
    emit w->progressUpdate(QString::fromLatin1(done));
}

}  // namespace

QString RCloneWrapper::two_way_state_path(const QString& local_folder, const QString& remote_folder) const
{
    return state_path(QStringLiteral("twoway"),
                      crv::rclone::absolute_path(local_folder) + '|' + remote_address(remote_folder));
}

QString RCloneWrapper::_local_mirror_state_path(const QString& source_folder, const QString& destination_folder) const
{
    return state_path(QStringLiteral("localmirror"),
                      crv::rclone::absolute_path(source_folder) + '|' + crv::rclone::absolute_path(destination_folder));
}

void RCloneWrapper::clear_two_way_state(const QString& local_folder, const QString& remote_folder)
{
    try {
        clear_state(this, two_way_state_path(local_folder, remote_folder), "Cleared two-way sync baseline");
    } catch (const std::exception& e) {
        qCWarning(lcRclone).noquote() << "Could not clear two-way sync baseline: " + QString::fromStdString(e.what());
    }
}

void RCloneWrapper::clear_local_mirror_state(const QString& source_folder, const QString& destination_folder)
{
    try {
        clear_state(this, _local_mirror_state_path(source_folder, destination_folder), "Cleared local mirror baseline");
    } catch (const std::exception& e) {
        qCWarning(lcRclone).noquote() << "Could not clear local mirror baseline: " + QString::fromStdString(e.what());
    }
}

double RCloneWrapper::parse_time(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return 0.0;
    const QString text = value.toString().trimmed();
    if (text.isEmpty())
        return 0.0;

    static const QRegularExpression iso(
        "^(\\d{4})-(\\d{2})-(\\d{2})(?:[T "
        "](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d+))?)?)?(?:([+-])(\\d{2}):?(\\d{2}))?$");
    QString t = text;
    t.replace('Z', QStringLiteral("+00:00"));
    const QRegularExpressionMatch m = iso.match(t);
    if (m.hasMatch()) {
        const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
        if (date.isValid() && time.isValid()) {
            QDateTime dt;
            if (!m.captured(8).isEmpty()) {
                const int offset =
                    (m.captured(9).toInt() * 3600 + m.captured(10).toInt() * 60) * (m.captured(8) == "-" ? -1 : 1);
                dt = QDateTime(date, time, QTimeZone(offset));
            } else {
                dt = QDateTime(date, time, Qt::LocalTime);
            }
            if (dt.isValid()) {
                double secs = static_cast<double>(dt.toSecsSinceEpoch());
                if (!m.captured(7).isEmpty())
                    secs += QString("0." + m.captured(7)).toDouble();
                return secs;
            }
        }
    }
    bool ok = false;
    const double n = text.toDouble(&ok);
    return ok && std::isfinite(n) ? n : 0.0;
}
