// Path forms, value readers and the rows of the remote listings.
#include "engine/engine_files.h"

#include "base/file_utils.h"
#include "base/json_truthy.h"
#include "rclone/rclone_text.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QMutex>

#include <algorithm>
#include <initializer_list>
#include <cmath>
#include <stdexcept>

namespace crv::engine::files {

namespace {

// Reads the service's JSON, where one field may come as text, number, boolean or null, and turns
// it into flags, counts, keys, expiry times and sorted rows. Most readers go through json_text
// first, so 1 and "1" mean the same to them. Readers such as count_of fall back on bad input,
// while json_integer throws. The write operations end in outcome, which joins the status check
// with the message for the window. The clipboard and download folder are shared, replaceable
// functions.
const Json* member(const Json& obj, const char* key)
{
    if (!obj.is_object())
        return nullptr;
    // The pointer refers into obj, so it must not outlive it.
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

bool flag_set(const Json* v)
{
    if (!v)
        return false;
    const QString t = json_text(*v).trimmed().toLower();
    // A boolean false and a null arrive here as "false" and "none" once json_text and toLower have
    // run. Text outside this list, such as "1" or "yes", counts as set.
    return !(t.isEmpty() || t == "0" || t == "none" || t == "null" || t == "false" || t == "no");
}

std::optional<double> number_of_text(const QString& text)
{
    bool ok = false;
    const double d = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return d;
}

// The whole part of a number when a long long holds it: 2^63 and beyond, or an infinity, has
// none, and the cast alone would be undefined.
std::optional<long long> whole_part(double d)
{
    d = std::trunc(d);
    // The bounds differ on purpose: -2^63 itself fits a long long, 2^63 does not. Truncation goes
    // toward zero, so -3.9 gives -3.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
        return std::nullopt;
    return static_cast<long long>(d);
}

}  // namespace

bool is_valid_remote_name(const QString& name)
{
    if (name.isEmpty())
        return false;
    // Refuses control characters such as tab and newline.
    return std::none_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 32; });
}

bool is_valid_remote_name(const Json& name)
{
    // Without this test json_text would turn a null into "None", which passes as a name.
    if (name.is_null())
        return false;
    return is_valid_remote_name(json_text(name));
}

bool is_safe_local_name(const QString& name)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    // Both kinds of slash are refused on every platform, so the name stays one path segment.
    return !name.contains('/') && !name.contains('\\') && !name.contains(QChar(0)) && crv::name_fits(name);
}

bool truthy(const Json& v)
{
    return crv::json_truthy(v);
}

// Strings come back without quotes. Booleans and null become "True", "False" and "None", so
// callers lower-case the text or test for these types first.
QString json_text(const Json& v)
{
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    if (v.is_boolean())
        return v.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    if (v.is_null())
        return QStringLiteral("None");
    return QString::fromStdString(v.dump());
}

long long json_integer(const Json& v)
{
    if (v.is_number_integer())
        return v.get<long long>();
    if (v.is_number_unsigned())
        return static_cast<long long>(v.get<unsigned long long>());
    if (v.is_number_float()) {
        // A fraction is cut off, so 7.9 gives 7; a value outside the long long range throws.
        if (const std::optional<long long> n = whole_part(v.get<double>()))
            return *n;
        throw std::runtime_error("not a whole number");
    }
    if (v.is_string()) {
        const QString t = QString::fromStdString(v.get<std::string>()).trimmed();
        bool ok = false;
        const long long n = t.toLongLong(&ok, 10);
        // toLongLong accepts a leading plus, so it is refused separately. " 42 " gives 42, while
        // "4.2" and empty text throw.
        if (!ok || t.startsWith('+'))
            throw std::runtime_error("invalid literal for int(): '" + v.get<std::string>() + "'");
        return n;
    }
    throw std::runtime_error("not an integer: " + v.dump());
}

// Never negative, since even def is raised to 0. "12.7" gives 12, "-3" gives 0, and "abc", null or
// a boolean gives def.
long long count_of(const Json* v, long long def)
{
    long long n = def;
    if (v && !v->is_null() && !v->is_boolean()) {
        if (auto d = number_of_text(json_text(*v)))
            n = whole_part(*d).value_or(def);
    }
    return std::max(n, 0LL);
}

// Both keys are written in either case, so a reader need not test for them.
Json row_expiry(const Json* v)
{
    Json out = Json::object();
    std::optional<double> left;
    if (v && !v->is_null() && !v->is_boolean()) {
        const QString t = json_text(*v).trimmed().toLower();
        if (!t.isEmpty() && t != "null" && t != "none")
            left = number_of_text(t);
    }
    const std::optional<long long> seconds = left ? whole_part(*left) : std::nullopt;
    if (seconds) {
        out["link_expires_in"] = *seconds;
        // The clock reading in milliseconds belongs to the remaining time above: together they let
        // a reader work out what is left later on.
        out["link_expiry_t0"] = QDateTime::currentMSecsSinceEpoch();
    } else {
        out["link_expires_in"] = nullptr;
        out["link_expiry_t0"] = 0;
    }
    return out;
}

QString wrapped_key_of(const Json& row)
{
    const Json* k = member(row, "file_key");
    if (!k || k->is_null())
        return QString();
    const QString t = json_text(*k).trimmed();
    const QString l = t.toLower();
    // Only the comparison uses the lower-cased copy; the key keeps its letter case.
    return l == "null" || l == "none" ? QString() : t;
}

bool is_vault_item(const Json& row)
{
    if (!row.is_object())
        return false;
    if (flag_set(member(row, "fld_vault")) || flag_set(member(row, "encrypted")))
        return true;
    // Stricter than the two flags above: only 1 counts here, so 2 or true does not mark the item.
    if (const Json* e = member(row, "fld_encrypted"); e && json_text(*e).trimmed() == "1")
        return true;
    return !wrapped_key_of(row).isEmpty();
}

Json folder_row(const Json& e, const QString& name, const QString& full_path)
{
    return crv::window_row(crv::folder_row_of(e, name.toStdString(), full_path.toStdString()));
}

Json file_row(const Json& e, const QString& name, const QString& full_path)
{
    return crv::window_row(crv::file_row_of(e, name.toStdString(), full_path.toStdString()));
}

Json trash_row(const Json& e)
{
    return crv::window_row(crv::trash_row_of(e));
}

// Folders come first, then names without regard to letter case, compared by code point.
void sort_rows(crv::ServiceRows& rows)
{
    struct Keyed {
        int dir;
        QList<uint> name;
        // Points into rows, so rows must keep its size and place until the sorted copy is filled.
        crv::ServiceRow* row;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows.size());
    for (auto& row : rows)
        keyed.push_back({row.is_dir ? 0 : 1, QString::fromStdString(row.name).toLower().toUcs4(), &row});
    // A stable sort keeps "A" and "a" in the order they arrived, as their keys are equal.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.dir != b.dir)
            return a.dir < b.dir;
        return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end());
    });
    crv::ServiceRows out;
    out.reserve(rows.size());
    for (auto& k : keyed)
        out.push_back(std::move(*k.row));
    rows = std::move(out);
}

void sort_rows(Json& rows)
{
    struct Keyed {
        int dir;
        QList<uint> name;
        Json row;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows.size());
    for (auto& row : rows) {
        // Only a boolean true makes a folder; a missing or other value sorts with the files. A
        // missing name gives an empty key, first in its group.
        const Json* d = member(row, "IsDir");
        const Json* n = member(row, "Name");
        // d and n point into row, so they are read before the row is moved. The braces guarantee
        // this left-to-right order, and row must stay the last field of Keyed.
        keyed.push_back({d && d->is_boolean() && d->get<bool>() ? 0 : 1,
                         (n ? json_text(*n) : QString()).toLower().toUcs4(), std::move(row)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.dir != b.dir)
            return a.dir < b.dir;
        return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end());
    });
    Json out = Json::array();
    for (auto& k : keyed)
        out.push_back(std::move(k.row));
    rows = std::move(out);
}

QString key_to_hex(const QString& key)
{
    // Encodes the UTF-8 bytes, two digits each: "Az" gives "417a".
    return QString::fromLatin1(key.toUtf8().toHex());
}

// One shared object, returned by reference so that set and get can be replaced.
Clipboard& clipboard()
{
    static Clipboard c = [] {
        // Without a window (tests, headless runs) the text stays in this process.
        static QMutex lock;
        static QString held;
        Clipboard cb;
        cb.set = [](const QString& text) {
            // The application is looked up on each call, so one created after the first use is
            // still found.
            if (auto* g = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
                g->clipboard()->setText(text);
                return;
            }
            QMutexLocker l(&lock);
            held = text;
        };
        cb.get = []() -> QString {
            if (auto* g = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
                return g->clipboard()->text();
            QMutexLocker l(&lock);
            return held;
        };
        return cb;
    }();
    return c;
}

// Returned by reference so that the function can be replaced for the whole process.
std::function<QString()>& download_folder()
{
    static std::function<QString()> f = [] {
        return QDir(QDir::homePath()).filePath(QStringLiteral("Downloads/CorvaneSync"));
    };
    return f;
}

// ---- answers of the write operations ----
bool status_in(const std::optional<Json>& a, std::initializer_list<long> codes)
{
    // No answer, an empty object or a missing status all count as failure.
    if (!a || !a->is_object() || a->empty() || !a->contains("status"))
        return false;
    for (long c : codes)
        if (json_number_is((*a)["status"], c))
            return true;
    return false;
}

// The service's own words when it sent any, else the fallback.
QString failure_text(const std::optional<Json>& a, const QString& fallback)
{
    if (a && a->is_object() && a->contains("msg")) {
        const Json& m = (*a)["msg"];
        // A message that is not text is shown through json_text.
        return m.is_string() ? QString::fromStdString(m.get<std::string>()) : json_text(m);
    }
    return fallback;
}

std::pair<bool, QString> outcome(const std::optional<Json>& a, std::initializer_list<long> codes,
                                 const QString& ok_text, const QString& fallback)
{
    // A status of 202 succeeds with codes {200, 202} but fails with {200}. On success the
    // service's own message is not used.
    if (status_in(a, codes))
        return {true, ok_text};
    return {false, failure_text(a, fallback)};
}

}  // namespace crv::engine::files
