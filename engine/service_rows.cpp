/*
 * Turns a parsed service answer into a reduced copy whose listed entries can become rows. The two
 * public list functions name the lists and their kinds; checked_result copies the result's single
 * values and hands each list to checked_list. That asks service_row_fault about each entry, then
 * appends a kept_entry copy or logs a warning and goes on. The fault check reads the entry as it
 * was sent, before kept_entry turns its size into a number, and both rely on row_size, so they
 * agree on what a size is. The input is never changed and no state is kept between calls.
 */
#include "engine/service_rows.h"
#include "base/service_row.h"

#include "base/json_bounded.h"
#include "base/json_truthy.h"

#include <QDebug>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <optional>

namespace crv::engine {
namespace {

namespace sk = crv::service_keys;

// Members a row copies as sent: each must be one value, never a list or a map.
constexpr std::initializer_list<const char*> FOLDER_MEMBERS = {sk::FOLDER_ID,
                                                               sk::FOLDER_TOKEN,
                                                               sk::TOKEN,
                                                               sk::CODE,
                                                               sk::FOLDER_PUBLIC,
                                                               sk::PUBLIC,
                                                               sk::FILEDROP,
                                                               sk::FOLDER_FILEDROP,
                                                               sk::FOLDER_S3_BUCKET,
                                                               sk::FOLDER_BUCKET,
                                                               sk::FOLDER_VAULT,
                                                               sk::FOLDER_COLOR,
                                                               sk::SHARED_WITH,
                                                               sk::FOLDER_BUSY,
                                                               sk::VERSIONS_ENABLED,
                                                               sk::LINK_EXPIRES_IN,
                                                               sk::FOLDER_PASSWORD,
                                                               sk::PASSWORD,
                                                               sk::THUMBNAIL};
// The name, size and upload time are not listed because service_row_fault gives each a stricter
// check of its own.
constexpr std::initializer_list<const char*> FILE_MEMBERS = {
    sk::PUBLIC,     sk::FILE_CODE,       sk::LINK,     sk::THUMBNAIL,   sk::PERMALINK,   sk::HASH,
    sk::PASSWORD,   sk::FILE_PASSWORD,   sk::FILE_KEY, sk::ONLY_ME,     sk::FILE_PUBLIC, sk::VERSIONS,
    sk::VERSION_NO, sk::LINK_EXPIRES_IN, sk::DURATION, sk::FILE_LENGTH, sk::LENGTH};
constexpr std::initializer_list<const char*> TRASH_MEMBERS = {sk::TYPE, sk::IS_FOLDER, sk::FILE_CODE, sk::FOLDER_ID};

// Gives a pointer into `e`, so it holds only while `e` lives unchanged. A member that is present
// with the value null gives a pointer to that null; only an absent one gives nullptr, and the
// callers depend on the difference.
const Json* member(const Json& e, const char* key)
{
    const auto it = e.find(key);
    return it == e.end() ? nullptr : &*it;
}

bool is_scalar(const Json& v)
{
    return v.is_null() || v.is_string() || v.is_boolean() || v.is_number();
}

// Only a whole name of "." or ".." is refused, so "a..b" passes while "a/b" does not.
bool plain_name(const std::string& name)
{
    return name != "." && name != ".." && name.find('/') == std::string::npos;
}

// A path as the service writes it: slashes between components (and at its ends), none of
// them "." or "..".
bool plain_path(const std::string& path)
{
    // For "/a/../b" the parts are an empty one, "a" and then "..", which fails. The bound is `<=`
    // so that the empty part after a closing slash is visited too; with no slash left, `end` is
    // the length and `start` moves one past it, which ends the loop.
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string_view part(path.data() + start, end - start);
        if (part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// A size as the rows carry it: a whole number from 0 to MAX_ROW_SIZE, given as a number or as
// the text of one (the service writes some sizes as text).
std::optional<std::int64_t> row_size(const Json& v)
{
    // Must come before the signed test: is_number_integer() is true for unsigned values as well,
    // and reading one above the signed range as int64 would change its value. The comparison is
    // made unsigned for the same reason.
    if (v.is_number_unsigned()) {
        const std::uint64_t n = v.get<std::uint64_t>();
        return n <= static_cast<std::uint64_t>(MAX_ROW_SIZE) ? std::optional<std::int64_t>(n) : std::nullopt;
    }
    if (v.is_number_integer()) {
        const std::int64_t n = v.get<std::int64_t>();
        return n >= 0 && n <= MAX_ROW_SIZE ? std::optional<std::int64_t>(n) : std::nullopt;
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The range is tested before the cast, since casting a double that int64 cannot hold is
        // undefined. 1024.0 gives 1024; 10.5 differs from its floor and gives nothing.
        if (std::isfinite(d) && d >= 0 && d <= static_cast<double>(MAX_ROW_SIZE) && d == std::floor(d))
            return static_cast<std::int64_t>(d);
        return std::nullopt;
    }
    if (v.is_string()) {
        // A view into the JSON value's own text, so trimming moves only the ends of the view and
        // copies nothing.
        std::string_view s = v.get_ref<const std::string&>();
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
            s.remove_suffix(1);
        // from_chars skips no spaces and accepts no plus sign, and it stops at the first character
        // that is not a digit. " 42 " is trimmed and gives 42; "42 KB" leaves `end` short of the
        // text's end and is refused, and a number too large for int64 sets `ec`.
        std::int64_t n = -1;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
        if (!s.empty() && ec == std::errc() && end == s.data() + s.size() && n >= 0 && n <= MAX_ROW_SIZE)
            return n;
    }
    return std::nullopt;
}

// The length is tested first, so a caller may ask about a range that runs past the end and gets
// false. date_text leans on this to guard its later indexing.
bool digits(std::string_view s, std::size_t at, std::size_t n)
{
    if (at + n > s.size())
        return false;
    for (std::size_t i = at; i < at + n; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// Does no checks of its own: digits() must have accepted the same range first, or this reads past
// the end or adds up characters that are not digits.
int number_at(std::string_view s, std::size_t at, std::size_t n)
{
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i)
        v = v * 10 + (s[i] - '0');
    return v;
}

// A time as the window reads it: "2024-05-01", then optionally " 10:00" or "T10:00", seconds,
// a fraction and a zone ("Z", "+02:00", "+0200").
bool date_text(std::string_view s)
{
    // The length test stands before s[4] and s[7] are read. After it, the checks are of shape and
    // range only, with the same upper bound of 31 days for every month.
    if (!digits(s, 0, 4) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2))
        return false;
    const int month = number_at(s, 5, 2), day = number_at(s, 8, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    std::size_t i = 10;
    if (i == s.size())
        return true;
    // The order guards the reads: digits() proves that the hour is there, the length test covers
    // the colon, and number_at() runs only on digits already accepted. Here `i` is 10, so the hour
    // is at 11, the colon at 13 and the minutes at 14.
    if ((s[i] != ' ' && s[i] != 'T') || !digits(s, i + 1, 2) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digits(s, i + 4, 2) || number_at(s, i + 1, 2) > 23 || number_at(s, i + 4, 2) > 59)
        return false;
    // Steps over the separator, hour, colon and minutes, to 16. "2024-05-01 10:00" ends right
    // there and is accepted below.
    i += 6;
    if (i < s.size() && s[i] == ':') {
        // 60 is allowed for a leap second.
        if (!digits(s, i + 1, 2) || number_at(s, i + 1, 2) > 60)
            return false;
        i += 3;
        if (i < s.size() && s[i] == '.') {
            // `start` marks the first place after the point, so "10:00:00." with no digit behind
            // it is refused. The number of fraction digits is not bounded.
            const std::size_t start = ++i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9')
                ++i;
            if (i == start)
                return false;
        }
    }
    if (i == s.size())
        return true;
    if (s[i] == 'Z')
        return i + 1 == s.size();
    if (s[i] != '+' && s[i] != '-')
        return false;
    // A zone of hours alone, such as "+02", is accepted too. Each form fixes the length, so
    // trailing characters make the whole time fail.
    const std::string_view zone = s.substr(i + 1);
    return (zone.size() == 5 && digits(zone, 0, 2) && zone[2] == ':' && digits(zone, 3, 2)) ||
           (zone.size() == 4 && digits(zone, 0, 4)) || (zone.size() == 2 && digits(zone, 0, 2));
}

// A flag as the rows read it: 0 or 1, as a number, a text or a truth value; null is "not set".
bool flag_value(const Json& v)
{
    if (v.is_null() || v.is_boolean())
        return true;
    // JSON numbers compare by value here, so 2 and -1 fail; the text "true" fails below, though
    // the truth value true passes.
    if (v.is_number_integer() || v.is_number_unsigned())
        return v == 0 || v == 1;
    if (v.is_number_float())
        return v.get<double>() == 0 || v.get<double>() == 1;
    return v.is_string() && (v == "0" || v == "1" || v == "");
}

// A folder id: a whole number, as a number or as its decimal text; 0 is "none".
bool id_value(const Json& v)
{
    // Accepts unsigned values of every magnitude; the signed branch after it then only has to turn
    // away negative ones.
    if (v.is_number_unsigned())
        return true;
    if (v.is_number_integer())
        return v.get<std::int64_t>() >= 0;
    if (!v.is_string())
        return false;
    const std::string& s = v.get_ref<const std::string&>();
    // Text of digits alone: "42" passes, "-1" and " 42" do not. A null never gets this far, so
    // unlike a flag, an id that is present must have a value.
    return !s.empty() && s.size() <= 19 && digits(s, 0, s.size());
}

// A file code goes into addresses and cache file names: letters, digits, "-" and "_" only.
bool code_value(const Json& v)
{
    if (!v.is_string())
        return false;
    const std::string& s = v.get_ref<const std::string&>();
    // The ranges are compared directly, so the outcome does not depend on the locale as isalnum()
    // would. A code with a slash, a dot or a space fails, as does one longer than 128 bytes.
    return s.size() <= 128 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
           });
}

// Each flag listed here is also in the member list of its kind, so a list or map in its place has
// been reported before flag_value sees it.
constexpr std::initializer_list<const char*> FOLDER_FLAGS = {sk::FOLDER_PUBLIC, sk::PUBLIC, sk::FILEDROP,
                                                             sk::FOLDER_FILEDROP, sk::FOLDER_VAULT};
constexpr std::initializer_list<const char*> FILE_FLAGS = {sk::PUBLIC, sk::ONLY_ME};
constexpr std::initializer_list<const char*> TRASH_FLAGS = {sk::IS_FOLDER};

QString kind_words(ServiceRowKind kind)
{
    switch (kind) {
    case ServiceRowKind::Folder:
        return QStringLiteral("a folder");
    case ServiceRowKind::File:
        return QStringLiteral("a file");
    case ServiceRowKind::Trash:
        return QStringLiteral("an item");
    }
    // Reached only by a value outside the enumerators. With no `default` in the switch, a compiler
    // can warn when a new kind has no case.
    return QStringLiteral("an entry");
}

// The name as the warning shows it: JSON-quoted (control characters escaped), cut short.
QString shown_name(const Json& entry)
{
    // The entry may be something other than an object, since that is one of the faults being
    // reported; it then has no name to show.
    const Json* name = entry.is_object() ? member(entry, sk::NAME) : nullptr;
    if (!name || !name->is_string())
        return QString();
    // Escaping to ASCII makes each character one byte, so the cut below cannot split a UTF-8
    // sequence, and the replace handler keeps invalid bytes from throwing. A long name keeps 76
    // characters and gains three dots and the closing quote, 80 in total.
    std::string text = name->dump(-1, ' ', true, Json::error_handler_t::replace);
    if (text.size() > 80)
        text = text.substr(0, 76) + "...\"";
    // The space is added here because the warning has none between name and place; without a name
    // no double space appears.
    return QString::fromStdString(text) + ' ';
}

// The entry as a row is made of it: its single values only (nothing a row reads is a list or a
// map), with its size as a number.
Json kept_entry(const Json& entry)
{
    Json out = Json::object();
    for (auto it = entry.begin(); it != entry.end(); ++it)
        if (is_scalar(it.value()))
            out[it.key()] = it.value();
    // The text "1024" becomes the number 1024. For files and trash entries the size has already
    // passed the check; a folder's size has not, so one that row_size refuses stays as it was
    // sent.
    if (const auto size = out.find(sk::SIZE); size != out.end())
        if (const auto n = row_size(*size))
            *size = *n;
    return out;
}

// Copies `list` (when it is a list) with the failing entries left out and warned about.
Json checked_list(const Json& list, ServiceRowKind kind, const QString& where)
{
    // A single value in the list's place is passed on, but a map becomes null, so entries nobody
    // checked cannot get through inside it.
    if (!list.is_array())
        return is_scalar(list) ? list : Json(nullptr);
    Json kept = Json::array();
    for (const Json& entry : list) {
        const std::string fault = service_row_fault(entry, kind);
        if (fault.empty()) {
            kept.push_back(kept_entry(entry));
            continue;
        }
        // The four texts go into one arg() call, so a "%1" inside a service-given name is printed
        // and not taken for a placeholder.
        qWarning().noquote() << QStringLiteral("Left out %1 %2%3: %4")
                                    .arg(kind_words(kind), shown_name(entry), where, QString::fromStdString(fault));
    }
    return kept;
}

// The result's single values and its checked lists; nothing else of it is copied.
Json checked_result(const Json& result, std::initializer_list<std::pair<const char*, ServiceRowKind>> lists,
                    const QString& where)
{
    if (!result.is_object())
        return is_scalar(result) ? result : Json(nullptr);
    Json out = Json::object();
    for (auto it = result.begin(); it != result.end(); ++it)
        if (is_scalar(it.value()))
            out[it.key()] = it.value();
    // A list the result lacks stays absent in the copy and is not made into an empty one. One that
    // is present replaces whatever the loop above copied under its key.
    for (const auto& [key, kind] : lists)
        if (const Json* list = member(result, key))
            out[key] = checked_list(*list, kind, where);
    return out;
}

}  // namespace

// Returns the first fault found. After the object test, each check applies only to members that
// are present, so an empty object passes for each kind, and a member that must exist has to be
// asked for elsewhere.
std::string service_row_fault(const Json& entry, ServiceRowKind kind)
{
    if (!entry.is_object())
        return "it is not an object";
    // Where the answer held bytes that are not text (marked when it was read).
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        // The message leaves the member's name out because the name itself is the bad text.
        // Strings inside nested lists or maps are not looked at; kept_entry drops those.
        if (crv::has_bad_text(it.key()))
            return "a member's name is not valid text";
        if (it.value().is_string() && crv::has_bad_text(it.value().get_ref<const std::string&>()))
            return "its " + it.key() + " is not valid text";
    }
    if (const Json* name = member(entry, sk::NAME)) {
        // A trash entry may have null for its name; a folder or file may not.
        if (!name->is_string() && !(kind == ServiceRowKind::Trash && name->is_null()))
            return "its name is not text";
        if (name->is_string() && !plain_name(name->get_ref<const std::string&>()))
            return "its name is not a plain name";
    }
    if (kind != ServiceRowKind::File) {
        // A folder's own path (and a trash entry's) becomes its FullPath when given.
        if (const Json* path = member(entry, sk::PATH); path && crv::json_truthy(*path)) {
            if (!path->is_string())
                return "its path is not text";
            if (!plain_path(path->get_ref<const std::string&>()))
                return "its path holds a \".\" or \"..\" component";
        }
    }
    const auto& members = kind == ServiceRowKind::Folder ? FOLDER_MEMBERS
                          : kind == ServiceRowKind::File ? FILE_MEMBERS
                                                         : TRASH_MEMBERS;
    // Runs before the typed checks, so a file_code sent as a list is reported here as not a single
    // value and not below as a bad code.
    for (const char* key : members)
        if (const Json* v = member(entry, key); v && !is_scalar(*v))
            return std::string("its ") + key + " is not a single value";
    if (kind != ServiceRowKind::Folder) {
        // A null size counts as present and fails, because row_size takes only numbers and text.
        if (const Json* size = member(entry, sk::SIZE); size && !row_size(*size))
            return "its size is not a whole number from 0 to " + std::to_string(MAX_ROW_SIZE);
        const char* time_key = kind == ServiceRowKind::File ? sk::UPLOADED : sk::DELETED;
        // Null and empty text both stand for no time; a number, such as a count of seconds, is
        // refused.
        if (const Json* time = member(entry, time_key);
            time && !time->is_null() &&
            !(time->is_string() &&
              (time->get_ref<const std::string&>().empty() || date_text(time->get_ref<const std::string&>()))))
            return std::string("its ") + time_key + " time is not a date";
        if (const Json* code = member(entry, sk::FILE_CODE); code && !code_value(*code))
            return "its file_code is not a file code";
    }
    if (kind != ServiceRowKind::File)
        if (const Json* id = member(entry, sk::FOLDER_ID); id && !id_value(*id))
            return "its fld_id is not a folder id";
    if (kind == ServiceRowKind::Trash)
        if (const Json* type = member(entry, sk::TYPE); type && !type->is_null() && !type->is_string())
            return "its type is not text";
    const auto& flags = kind == ServiceRowKind::Folder ? FOLDER_FLAGS
                        : kind == ServiceRowKind::File ? FILE_FLAGS
                                                       : TRASH_FLAGS;
    for (const char* key : flags)
        if (const Json* v = member(entry, key); v && !flag_value(*v))
            return std::string("its ") + key + " is not 0 or 1";
    return {};
}

Json checked_listing_result(const Json& result, const QString& where)
{
    return checked_result(result, {{sk::FOLDERS, ServiceRowKind::Folder}, {sk::FILES, ServiceRowKind::File}},
                          QStringLiteral("in ") + where);
}

Json checked_trash_result(const Json& result)
{
    return checked_result(result, {{sk::ITEMS, ServiceRowKind::Trash}}, QStringLiteral("in the trash"));
}

}  // namespace crv::engine
