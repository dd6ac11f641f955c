// The two-way baseline file, the places of the two-way and local-mirror baselines,
// their clearing, and the reader of rclone's modification times.
#include "rclone/rclone_wrapper.h"
#include "rclone/baseline_places.h"
#include "rclone/two_way_state.h"

#include "base/atomic_file.h"
#include "base/json_text.h"
#include "base/paths.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>
#include <QVariant>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcRclone)

namespace crv::rclone {

QString tree_sig(qint64 size, double mtime)
{
    return QString::number(size) + ':' + QString::number(sig_seconds(mtime));
}

// Absolute and lexically normalised; links are not resolved.
QString absolute_path(const QString& path)
{
    const QString base = path.isEmpty() ? QDir::currentPath() : QDir::current().absoluteFilePath(path);
    return QDir::cleanPath(base);
}

namespace {

using Json = nlohmann::json;

// Maps and lists open at once, the file's own map included: beyond it the file reads
// as damaged, as it always did.
constexpr int kMostNesting = 1024;

// A member's text; empty for a value that is no text.
QString text_of(const Json& o, const char* key)
{
    const auto it = o.find(key);
    return it != o.end() && it->is_string() ? QString::fromStdString(it->get_ref<const std::string&>()) : QString();
}

// Beyond 2^53 a double no longer holds every whole number, and the cast is undefined past 2^63.
std::optional<qint64> size_of(const Json& o)
{
    constexpr double kLargest = 9007199254740992.0;
    const auto it = o.find("size");
    if (it == o.end() || !it->is_number())
        return std::nullopt;
    const double v = it->get<double>();
    if (!std::isfinite(v) || v < 0 || v > kLargest || std::trunc(v) != v)
        return std::nullopt;
    return static_cast<qint64>(v);
}

// The local stamp; an entry without a whole one is judged as older baselines were.
std::optional<LocalStamp> stamp_of(const Json& o)
{
    const auto it = o.find("stat");
    if (it == o.end() || !it->is_array() || it->size() != 3 ||
        !std::all_of(it->begin(), it->end(), [](const Json& x) { return x.is_string(); }))
        return std::nullopt;
    auto text = [&](std::size_t i) { return QString::fromStdString((*it)[i].get_ref<const std::string&>()); };
    bool ok_m = false, ok_c = false, ok_i = false;
    LocalStamp ls;
    ls.mtime_ns = text(0).toLongLong(&ok_m);
    ls.ctime_ns = text(1).toLongLong(&ok_c);
    ls.inode = text(2).toULongLong(&ok_i);
    if (!ok_m || !ok_c || !ok_i)
        return std::nullopt;
    return ls;
}

// No value for an entry whose size no file can have: the path then reads as new.
std::optional<TreeItem> item_from_json(const Json& v)
{
    if (!v.is_object())
        return std::nullopt;
    const std::optional<qint64> size = size_of(v);
    if (!size)
        return std::nullopt;
    const auto mtime = v.find("mtime");
    TreeItem t = make_tree_item(*size, mtime != v.end() && mtime->is_number() ? mtime->get<double>() : 0.0);
    // Earlier baselines also stored the signature, which they made from the same size and time.
    const auto md5 =
        QByteArray::fromBase64Encoding(text_of(v, "md5").toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (md5)
        t.hash = Md5::from_bytes(md5.decoded);
    if (const std::optional<LocalStamp> stamp = stamp_of(v))
        t.stamp = *stamp;
    const auto recheck = v.find("recheck");
    t.recheck = recheck != v.end() && recheck->is_boolean() && recheck->get<bool>();
    if (const auto tag = v.find("tag"); tag != v.end() && tag->is_string())
        t.tag = Md5::from_hex(std::string_view(tag->get_ref<const std::string&>()));
    return t;
}

// Takes the baseline in as it is parsed, one entry at a time: a document of all
// entries at once costs several times the file's size and is slow to build. A
// later member of a name stands in for an earlier one, as in a document.
class BaselineReader {
public:
    explicit BaselineReader(Baseline& out) : _out(out) {}

    bool null()
    {
        return _value([](auto& d) { return d.null(); });
    }
    bool boolean(bool v)
    {
        return _value([&](auto& d) { return d.boolean(v); });
    }
    bool number_integer(Json::number_integer_t v)
    {
        return _value([&](auto& d) { return d.number_integer(v); });
    }
    bool number_unsigned(Json::number_unsigned_t v)
    {
        return _value([&](auto& d) { return d.number_unsigned(v); });
    }
    bool number_float(Json::number_float_t v, const Json::string_t& s)
    {
        return _value([&](auto& d) { return d.number_float(v, s); });
    }
    bool string(Json::string_t& v)
    {
        return _value([&](auto& d) { return d.string(v); });
    }
    bool binary(Json::binary_t& v)
    {
        return _value([&](auto& d) { return d.binary(v); });
    }
    bool key(Json::string_t& k);
    bool start_object(std::size_t n);
    bool end_object();
    bool start_array(std::size_t n);
    bool end_array();
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    // The entries of the layout the file holds: its items map, or in the older
    // layout the file's map alone.
    void finish();

private:
    using Dom = nlohmann::detail::json_sax_dom_parser<Json>;

    // One event of a member's value: begins the value, or adds to the one begun.
    template <class Event>
    bool _value(Event&& event);
    bool _close(bool (Dom::*end)());
    void _take(const std::string& key, const Json& value);

    Baseline& _out;
    FileTree _items, _older;
    bool _has_items = false;
    bool _in_items = false;
    bool _top_empty = true;
    int _depth = 0;  // open maps and lists outside a member's value
    std::string _key;
    Json _member;
    std::optional<Dom> _dom;
    int _member_depth = 0;
};

bool BaselineReader::key(Json::string_t& k)
{
    if (_dom)
        return _dom->key(k);
    _key = k;
    if (_depth == 1)
        _top_empty = false;
    return true;
}

template <class Event>
bool BaselineReader::_value(Event&& event)
{
    if (_depth == 0)
        return false;  // a file that is no map
    if (!_dom) {
        _member = Json();
        _dom.emplace(_member, false);
    }
    if (!event(*_dom))
        return false;
    if (_member_depth == 0) {
        _dom.reset();
        _take(_key, _member);
    }
    return true;
}

bool BaselineReader::start_object(std::size_t n)
{
    if (_depth == 0 && !_dom)
        return ++_depth, true;
    if (_depth == 1 && !_dom && _key == "items") {
        // A later items map stands in for an earlier one.
        _has_items = _in_items = true;
        _items.clear();
        return ++_depth, true;
    }
    if (_member_depth + _depth >= kMostNesting)
        return false;
    return _value([&](auto& d) { return ++_member_depth, d.start_object(n); });
}

bool BaselineReader::start_array(std::size_t n)
{
    if (_member_depth + _depth >= kMostNesting)
        return false;
    return _value([&](auto& d) { return ++_member_depth, d.start_array(n); });
}

bool BaselineReader::_close(bool (Dom::*end)())
{
    return _value([&](auto& d) { return --_member_depth, (d.*end)(); });
}

bool BaselineReader::end_object()
{
    if (_dom)
        return _close(&Dom::end_object);
    if (_depth == 2)
        _in_items = false;
    return --_depth, true;
}

bool BaselineReader::end_array()
{
    return _dom && _close(&Dom::end_array);
}

void BaselineReader::_take(const std::string& key, const Json& value)
{
    if (_depth == 1 && key == "items") {
        // Items that are no map: none.
        _has_items = true;
        _items.clear();
    } else if (_depth == 1 && key == "initialized") {
        _out.initialised = value.is_boolean() && value.get<bool>();
    }
    FileTree* into = _in_items ? &_items : _depth == 1 ? &_older : nullptr;
    if (!into || (_depth == 1 && key == "items"))
        return;
    const QString rel = QString::fromStdString(key);
    if (const std::optional<TreeItem> item = item_from_json(value))
        (*into)[rel] = *item;
    else
        into->erase(rel);
}

void BaselineReader::finish()
{
    if (_has_items) {
        _out.items = std::move(_items);
    } else {
        _out.items = std::move(_older);
        _out.initialised = !_top_empty;
    }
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
    const QByteArray text = f.readAll();
    BaselineReader reader(b);
    const bool parsed = Json::sax_parse(text.constBegin(), text.constEnd(), &reader);
    if (f.error() != QFileDevice::NoError || !parsed) {
        b = Baseline();
        b.damaged = true;
        return b;
    }
    reader.finish();
    return b;
}

namespace {

// One entry as the compact writer spells it. The signature is left out (it follows
// from size and time) and the MD5 kept in base64, to keep entries small.
void append_entry(std::string& text, const TreeItem& item)
{
    text += R"({"size": )";
    text += std::to_string(item.size);
    text += R"(, "mtime": )";
    text += crv::float_text(item.mtime);
    if (!item.hash.empty()) {
        text += R"(, "md5": ")";
        text += item.hash.bytes().toBase64(QByteArray::OmitTrailingEquals).toStdString();
        text += '"';
    }
    // As texts: nanoseconds and inodes outgrow what a JSON reader keeps exact in a double.
    if (known(item.stamp)) {
        text += R"(, "stat": [")";
        text += std::to_string(item.stamp.mtime_ns);
        text += R"(", ")";
        text += std::to_string(item.stamp.ctime_ns);
        text += R"(", ")";
        text += std::to_string(item.stamp.inode);
        text += R"("])";
    }
    if (item.recheck)
        text += R"(, "recheck": true)";
    if (!item.tag.empty()) {
        text += R"(, "tag": ")";
        text += item.tag.hex().toStdString();
        text += '"';
    }
    text += '}';
}

// The file's text in pieces of about `kPiece` bytes, each handed to `take` (false: stop).
constexpr std::size_t kPiece = 1 << 16;
void baseline_text(const FileTree& items, const std::function<bool(const std::string&)>& take)
{
    std::string text = R"({"version": 3, "initialized": true, "items": {)";
    bool first = true;
    for (const auto& [rel, item] : items) {
        if (!first)
            text += ", ";
        first = false;
        text += crv::compact_json(rel.toStdString());
        text += ": ";
        append_entry(text, item);
        if (text.size() >= kPiece) {
            if (!take(text))
                return;
            text.clear();
        }
    }
    text += "}}";
    take(text);
}

// Whether the file at `path` holds exactly the text of `items`; read piece by piece
// beside it, so that neither whole text is held.
bool holds_already(const QString& path, const FileTree& items)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    bool same = true;
    baseline_text(items, [&](const std::string& piece) {
        const QByteArray there = f.read(static_cast<qint64>(piece.size()));
        same = there.size() == static_cast<qsizetype>(piece.size()) &&
               std::memcmp(there.constData(), piece.data(), piece.size()) == 0;
        return same;
    });
    return same && f.atEnd() && f.error() == QFileDevice::NoError;
}

}  // namespace

// Written member by member: building one document of all items costs time
// quadratic in their number, as an ordered JSON object searches its keys on insert.
bool write_baseline(const QString& path, const FileTree& items)
{
    // A run that changed nothing leaves the file, and the disk, alone.
    if (holds_already(path, items))
        return false;
    std::string error;
    // Piece by piece: the whole text of a large folder's baseline is larger than its entries.
    if (!crv::write_file_atomically_in_pieces(
            QFile::encodeName(path).toStdString(),
            [&](const std::function<bool(std::string_view)>& put) {
                baseline_text(items, [&](const std::string& piece) { return put(piece); });
            },
            error))
        throw std::runtime_error("Could not write the two-way baseline " + path.toStdString() + ": " + error);
    return true;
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

QString crv::rclone::two_way_state_path(const QString& local_folder, const QString& remote_address)
{
    return state_path(QStringLiteral("twoway"), crv::rclone::absolute_path(local_folder) + '|' + remote_address);
}

QString crv::rclone::local_mirror_state_path(const QString& source_folder, const QString& destination_folder)
{
    return state_path(QStringLiteral("localmirror"),
                      crv::rclone::absolute_path(source_folder) + '|' + crv::rclone::absolute_path(destination_folder));
}

void RCloneWrapper::clear_two_way_state(const QString& local_folder, const QString& remote_folder)
{
    try {
        clear_state(this, _two_way->state_path(local_folder, remote_folder), "Cleared two-way sync baseline");
    } catch (const std::exception& e) {
        qCWarning(lcRclone).noquote() << "Could not clear two-way sync baseline: " + QString::fromStdString(e.what());
    }
}

void RCloneWrapper::clear_local_mirror_state(const QString& source_folder, const QString& destination_folder)
{
    try {
        clear_state(this, crv::rclone::local_mirror_state_path(source_folder, destination_folder),
                    "Cleared local mirror baseline");
    } catch (const std::exception& e) {
        qCWarning(lcRclone).noquote() << "Could not clear local mirror baseline: " + QString::fromStdString(e.what());
    }
}

namespace {

// Digits at `at`, `n` of them; no value when any is no digit.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t n)
{
    if (at + n > s.size())
        return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
qint64 days_from_civil(int y, int m, int d)
{
    y -= m <= 2;
    const int era = y / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<qint64>(era) * 146097 + doe - 719468;
}

bool leap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" with every field in range; no
// value for any other text, which the general reader then takes.
std::optional<double> rclone_time(std::string_view s)
{
    const auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
    const auto h = digits(s, 11, 2), mi = digits(s, 14, 2), sec = digits(s, 17, 2);
    if (!y || !mo || !d || !h || !mi || !sec || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
        s[16] != ':')
        return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (*y < 1970 || *mo < 1 || *mo > 12 || *d < 1 || *d > kDays[*mo - 1] + (*mo == 2 && leap(*y)) || *h > 23 ||
        *mi > 59 || *sec > 59)
        return std::nullopt;
    std::size_t at = 19;
    double fraction = 0.0;
    if (at < s.size() && s[at] == '.') {
        std::size_t end = at + 1;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9')
            ++end;
        if (end == at + 1)
            return std::nullopt;
        const std::string text = "0" + std::string(s.substr(at, end - at));
        if (std::from_chars(text.data(), text.data() + text.size(), fraction).ec != std::errc())
            return std::nullopt;
        at = end;
    }
    // A time without a zone is this computer's local time: the general reader's.
    if (at + 1 == s.size() && s[at] == 'Z')
        return static_cast<double>(days_from_civil(*y, *mo, *d) * 86400 + *h * 3600 + *mi * 60 + *sec) + fraction;
    if (at + 6 != s.size() || (s[at] != '+' && s[at] != '-') || s[at + 3] != ':')
        return std::nullopt;
    const auto oh = digits(s, at + 1, 2), om = digits(s, at + 4, 2);
    // Beyond fourteen hours the general reader finds no zone and no time.
    if (!oh || !om || *om > 59 || *oh * 60 + *om > 14 * 60)
        return std::nullopt;
    const int offset = (*oh * 3600 + *om * 60) * (s[at] == '-' ? -1 : 1);
    return static_cast<double>(days_from_civil(*y, *mo, *d) * 86400 + *h * 3600 + *mi * 60 + *sec - offset) + fraction;
}

}  // namespace

double crv::rclone::parse_time_text(std::string_view text)
{
    if (const std::optional<double> t = rclone_time(text))
        return *t;
    return parse_time(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

double crv::rclone::parse_time(const QVariant& value)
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
