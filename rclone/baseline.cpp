// The two-way baseline file, the places of the two-way and local-mirror baselines,
// their clearing, and the reader of rclone's modification times.
#include "rclone/rclone_wrapper.h"
#include "rclone/baseline_places.h"
#include "rclone/two_way_state.h"

#include "base/atomic_file.h"
#include "base/hex_digit.h"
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

namespace {

// The text as `write_baseline` writes it, read in place: ", " and ": " between the parts, an
// entry's members in the writer's order, names in ASCII with escapes. Each step says whether it
// could read what stands at the cursor as the JSON reader would; where it cannot, the whole
// text is left to the JSON reader.
class PlainBaselineText {
public:
    PlainBaselineText(std::string_view s, std::size_t at) : _s(s), _at(at) {}
    bool at_end() const { return _at == _s.size(); }
    bool take(std::string_view w)
    {
        if (_s.substr(_at, w.size()) != w)
            return false;
        _at += w.size();
        return true;
    }
    // A name, then ": ".
    bool name(QString& out)
    {
        if (!take("\""))
            return false;
        const std::size_t from = _at;
        bool escaped = false;
        for (; _at < _s.size() && _s[_at] != '"'; ++_at) {
            const auto c = static_cast<unsigned char>(_s[_at]);
            if (c < 0x20 || c >= 0x80)
                return false;
            if (c == '\\') {
                escaped = true;
                ++_at;
            }
        }
        if (_at >= _s.size())
            return false;
        const std::size_t to = _at++;
        if (!take(": "))
            return false;
        if (!escaped) {
            out = QString::fromLatin1(_s.data() + from, static_cast<qsizetype>(to - from));
            return true;
        }
        _units.clear();
        for (std::size_t i = from; i < to;) {
            const char c = _s[i++];
            if (c != '\\') {
                _units += char16_t(static_cast<unsigned char>(c));
                continue;
            }
            const char e = _s[i++];
            const char* plain = "\"\\/\b\f\n\r\t";
            const char* letter = "\"\\/bfnrt";
            if (const char* at = std::strchr(letter, e); at && e != '\0') {
                _units += char16_t(plain[at - letter]);
                continue;
            }
            if (e != 'u')
                return false;
            const std::optional<char16_t> unit = _unit(i, to);
            if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF))
                return false;
            _units += *unit;
            if (*unit >= 0xD800 && *unit <= 0xDBFF) {
                if (i + 2 > to || _s[i] != '\\' || _s[i + 1] != 'u')
                    return false;
                i += 2;
                const std::optional<char16_t> low = _unit(i, to);
                if (!low || *low < 0xDC00 || *low > 0xDFFF)
                    return false;
                _units += *low;
            }
        }
        out = QString(reinterpret_cast<const QChar*>(_units.data()), static_cast<qsizetype>(_units.size()));
        return true;
    }
    // Digits as the writer spells a whole number ("0", or no leading zero), at most `most` of
    // them, after a "-" where `sign` lets one stand.
    std::optional<std::string_view> digits(std::size_t most, bool sign)
    {
        const std::size_t from = _at;
        if (sign && _at < _s.size() && _s[_at] == '-')
            ++_at;
        const std::size_t first = _at;
        while (_at < _s.size() && _s[_at] >= '0' && _s[_at] <= '9')
            ++_at;
        const std::size_t n = _at - first;
        if (n == 0 || n > most || (n > 1 && _s[first] == '0') || (n == 1 && _s[first] == '0' && first != from))
            return std::nullopt;
        return _s.substr(from, _at - from);
    }
    // A number of JSON with a fraction or an exponent, as the writer spells a time.
    std::optional<double> real()
    {
        const std::size_t from = _at;
        if (_at < _s.size() && _s[_at] == '-')
            ++_at;
        const std::size_t first = _at;
        auto run = [&] {
            const std::size_t start = _at;
            while (_at < _s.size() && _s[_at] >= '0' && _s[_at] <= '9')
                ++_at;
            return _at - start;
        };
        const std::size_t whole = run();
        if (whole == 0 || (whole > 1 && _s[first] == '0'))
            return std::nullopt;
        bool marked = false;
        if (_at < _s.size() && _s[_at] == '.') {
            ++_at;
            if (run() == 0)
                return std::nullopt;
            marked = true;
        }
        if (_at < _s.size() && (_s[_at] == 'e' || _s[_at] == 'E')) {
            ++_at;
            if (_at < _s.size() && (_s[_at] == '+' || _s[_at] == '-'))
                ++_at;
            if (run() == 0)
                return std::nullopt;
            marked = true;
        }
        double v = 0;
        const auto r = std::from_chars(_s.data() + from, _s.data() + _at, v);
        if (!marked || r.ec != std::errc() || r.ptr != _s.data() + _at || !std::isfinite(v))
            return std::nullopt;
        return v;
    }
    // A text of ASCII without escapes.
    std::optional<std::string_view> plain_text()
    {
        if (!take("\""))
            return std::nullopt;
        const std::size_t from = _at;
        for (; _at < _s.size() && _s[_at] != '"'; ++_at) {
            const auto c = static_cast<unsigned char>(_s[_at]);
            if (c < 0x20 || c >= 0x80 || c == '\\')
                return std::nullopt;
        }
        if (_at >= _s.size())
            return std::nullopt;
        return _s.substr(from, _at++ - from);
    }

private:
    std::optional<char16_t> _unit(std::size_t& i, std::size_t end) const
    {
        if (i + 4 > end)
            return std::nullopt;
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = crv::hex_digit(static_cast<unsigned char>(_s[i + k]));
            if (d < 0)
                return std::nullopt;
            v = v * 16 + static_cast<unsigned>(d);
        }
        i += 4;
        return char16_t(v);
    }

    std::string_view _s;
    std::size_t _at;
    std::u16string _units;
};

// The 16 bytes of an MD5 in the writer's base64 (22 characters, no padding, no bits left over).
std::optional<Md5> md5_of_plain_base64(std::string_view text)
{
    auto value = [](char c) {
        return c >= 'A' && c <= 'Z'   ? c - 'A'
               : c >= 'a' && c <= 'z' ? c - 'a' + 26
               : c >= '0' && c <= '9' ? c - '0' + 52
               : c == '+'             ? 62
               : c == '/'             ? 63
                                      : -1;
    };
    if (text.size() != 22)
        return std::nullopt;
    QByteArray bytes;
    bytes.reserve(16);
    unsigned bits = 0;
    int held = 0;
    for (const char c : text) {
        const int v = value(c);
        if (v < 0)
            return std::nullopt;
        bits = (bits << 6) | static_cast<unsigned>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes += static_cast<char>((bits >> held) & 0xFF);
        }
    }
    if ((bits & ((1u << held) - 1)) != 0)
        return std::nullopt;
    return Md5::from_bytes(bytes);
}

// One entry in the writer's form.
bool plain_entry(PlainBaselineText& j, TreeItem& t)
{
    if (!j.take(R"({"size": )"))
        return false;
    // Up to 2^53, as the JSON reader's doubles hold every whole number.
    constexpr qint64 kLargest = qint64(1) << 53;
    const std::optional<std::string_view> size = j.digits(16, false);
    if (!size || std::from_chars(size->data(), size->data() + size->size(), t.size).ec != std::errc() ||
        t.size > kLargest || !j.take(R"(, "mtime": )"))
        return false;
    const std::optional<double> mtime = j.real();
    if (!mtime)
        return false;
    t.mtime = *mtime;
    if (j.take(R"(, "md5": )")) {
        const std::optional<std::string_view> text = j.plain_text();
        const std::optional<Md5> md5 = text ? md5_of_plain_base64(*text) : std::nullopt;
        if (!md5)
            return false;
        t.hash = *md5;
    }
    if (j.take(R"(, "stat": [")")) {
        // Each within its type's range, as the general reader's numbers are.
        auto number = [](const std::optional<std::string_view>& text, auto& into) {
            return text && std::from_chars(text->data(), text->data() + text->size(), into).ec == std::errc();
        };
        const std::optional<std::string_view> m = j.digits(19, true);
        const std::optional<std::string_view> c = m && j.take(R"(", ")") ? j.digits(19, true) : std::nullopt;
        const std::optional<std::string_view> i = c && j.take(R"(", ")") ? j.digits(20, false) : std::nullopt;
        if (!i || !j.take(R"("])") || !number(m, t.stamp.mtime_ns) || !number(c, t.stamp.ctime_ns) ||
            !number(i, t.stamp.inode))
            return false;
    }
    if (j.take(R"(, "recheck": )")) {
        if (j.take("true"))
            t.recheck = true;
        else if (!j.take("false"))
            return false;
    }
    if (j.take(R"(, "tag": )")) {
        const std::optional<std::string_view> text = j.plain_text();
        if (!text)
            return false;
        t.tag = Md5::from_hex(*text);
    }
    return j.take("}");
}

}  // namespace

std::optional<Baseline> plain_baseline_of_text(std::string_view text)
{
    constexpr std::string_view kHead = R"({"version": 3, "initialized": true, "items": {)";
    if (!text.starts_with(kHead))
        return std::nullopt;
    PlainBaselineText j(text, kHead.size());
    Baseline b;
    b.initialised = true;
    if (!j.take("}")) {
        QString rel;
        do {
            TreeItem item;
            if (!j.name(rel) || !plain_entry(j, item))
                return std::nullopt;
            // In the writer's order each goes last; a later entry of a name stands in for an earlier one.
            b.items.insert_or_assign(b.items.end(), std::move(rel), item);
        } while (j.take(", "));
        if (!j.take("}"))
            return std::nullopt;
    }
    if (!j.take("}") || !j.at_end())
        return std::nullopt;
    return b;
}

Baseline baseline_of_text(std::string_view text)
{
    Baseline b;
    BaselineReader reader(b);
    if (!Json::sax_parse(text.begin(), text.end(), &reader)) {
        b = Baseline();
        b.damaged = true;
        return b;
    }
    reader.finish();
    return b;
}

Baseline read_baseline(const QString& path)
{
    Baseline b;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        b.damaged = f.exists();
        return b;
    }
    const QByteArray text = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        b.damaged = true;
        return b;
    }
    const std::string_view view(text.constData(), static_cast<std::size_t>(text.size()));
    if (std::optional<Baseline> plain = plain_baseline_of_text(view))
        return std::move(*plain);
    return baseline_of_text(view);
}

namespace {

// A whole number as std::to_string spells it, without a text of its own.
template <class Number>
void append_number(std::string& text, Number n)
{
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, n);
    text.append(digits, r.ptr);
}

// Base64 without its padding, as QByteArray::toBase64 spells it.
void append_base64(std::string& text, const QByteArray& bytes)
{
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned bits = 0;
    int held = 0;
    for (const char c : bytes) {
        bits = (bits << 8) | static_cast<unsigned char>(c);
        held += 8;
        while (held >= 6) {
            held -= 6;
            text += kDigits[(bits >> held) & 0x3F];
        }
    }
    if (held > 0)
        text += kDigits[(bits << (6 - held)) & 0x3F];
}

// A name as the JSON writer spells it. One of printable ASCII alone, as nearly all are, is
// written as it is, without the writer's document of it.
void append_name(std::string& text, const QString& rel)
{
    const bool plain = std::all_of(rel.cbegin(), rel.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return u >= 0x20 && u < 0x7F && u != '"' && u != '\\';
    });
    if (!plain) {
        text += crv::compact_json(rel.toStdString());
        return;
    }
    text += '"';
    for (const QChar c : rel)
        text += static_cast<char>(c.unicode());
    text += '"';
}

// One entry as the compact writer spells it. The signature is left out (it follows
// from size and time) and the MD5 kept in base64, to keep entries small.
void append_entry(std::string& text, const TreeItem& item)
{
    text += R"({"size": )";
    append_number(text, item.size);
    text += R"(, "mtime": )";
    text += crv::float_text(item.mtime);
    if (!item.hash.empty()) {
        text += R"(, "md5": ")";
        append_base64(text, item.hash.bytes());
        text += '"';
    }
    // As texts: nanoseconds and inodes outgrow what a JSON reader keeps exact in a double.
    if (known(item.stamp)) {
        text += R"(, "stat": [")";
        append_number(text, item.stamp.mtime_ns);
        text += R"(", ")";
        append_number(text, item.stamp.ctime_ns);
        text += R"(", ")";
        append_number(text, item.stamp.inode);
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
        append_name(text, rel);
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
