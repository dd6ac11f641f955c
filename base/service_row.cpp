/*
 * Turns loosely typed JSON rows into ServiceRow values and writes them out again for the window.
 * Three readers take the service's folder, file and trash rows, while row_of_window takes rows
 * already in the window's form; they share small converters that cope with missing members and
 * mixed types. In the other direction write_window_row sends the fields to a WindowRowWriter, and
 * window_row supplies one that fills a JSON object. The row's kind decides which fields are
 * written and how the sharing flags are read.
 */
#include "base/service_row.h"

#include "base/json_truthy.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace crv {

namespace {

namespace sk = service_keys;
namespace rk = row_keys;

// Where a whole number of the window stays exact (a double's 53 bits).
constexpr std::uint64_t EXACT = (std::uint64_t(1) << 53) - 1;

// A value that is not an object gives nullptr just as a missing key does; a member holding JSON
// null gives a real pointer. The pointer leads into `e`, so use it only while `e` lives unchanged.
const RowJson* member(const RowJson& e, const char* key)
{
    if (!e.is_object())
        return nullptr;
    const auto it = e.find(key);
    return it == e.end() ? nullptr : &*it;
}

// "X, else Y": the first of the members present (also when null).
const RowJson* first_of(const RowJson& e, std::initializer_list<const char*> keys)
{
    for (const char* key : keys)
        if (const RowJson* v = member(e, key))
            return v;
    return nullptr;
}

// "X, else Y": the first of the members given a value (not null, not "").
const RowJson* first_given(const RowJson& e, std::initializer_list<const char*> keys)
{
    // Unlike in first_set, a 0 or false stops the search here, because only null and the empty
    // text count as not given.
    for (const char* key : keys)
        if (const RowJson* v = member(e, key);
            v && !v->is_null() && !(v->is_string() && v->get_ref<const std::string&>().empty()))
            return v;
    return nullptr;
}

// "X or Y": the first of the members that holds something.
const RowJson* first_set(const RowJson& e, std::initializer_list<const char*> keys)
{
    for (const char* key : keys)
        if (const RowJson* v = member(e, key); v && json_truthy(*v))
            return v;
    return nullptr;
}

std::string trimmed(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return std::string(s);
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A text field: the text itself; a value that holds something as its JSON text; "" for one
// that holds nothing (null, 0, false), so the window's truth test reads it as before.
std::string text_of(const RowJson* v)
{
    if (!v || !json_truthy(*v))
        return {};
    return v->is_string() ? v->get<std::string>() : v->dump();
}

// A number as the service may write it (a number or its text); none when it is neither.
std::optional<double> number_of(const RowJson* v)
{
    if (!v || v->is_null() || v->is_boolean())
        return std::nullopt;
    if (v->is_number())
        return v->get<double>();
    if (!v->is_string())
        return std::nullopt;
    const std::string t = trimmed(v->get_ref<const std::string&>());
    if (t.empty())
        return std::nullopt;
    char* end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    // The whole text must be a number: " 12.5 " gives 12.5 after trimming, while "12 MB" stops at
    // the space and gives none. strtod also accepts "inf" and "nan", which the finite test turns
    // away.
    if (end != t.c_str() + t.size() || !std::isfinite(d))
        return std::nullopt;
    return d;
}

// The whole part when an int64 holds it.
std::optional<std::int64_t> whole_of(std::optional<double> d)
{
    if (!d)
        return std::nullopt;
    const double t = std::trunc(*d);
    // The upper bound is 2^63, tested with >= because the largest int64 is one less and has no
    // exact double; -2^63 itself fits. Casting a value outside this range would be undefined.
    // Truncation goes towards zero, so 3.9 gives 3 and -0.9 gives 0.
    if (!std::isfinite(t) || t >= 9223372036854775808.0 || t < -9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(t);
}

// A count (versions, shares): never below 0, `def` when unreadable.
std::int64_t count_of(const RowJson* v, std::int64_t def)
{
    // `def` stands in only when no number can be read; a negative number is raised to 0 instead.
    // With `def` 1, a missing value gives 1 and "-4" gives 0.
    return std::max<std::int64_t>(whole_of(number_of(v)).value_or(def), 0);
}

// A flag the check let through (0 or 1 as a number, a text or a truth value); null is "not said".
RowFlag flag_of(const RowJson* v, RowFlag absent = false)
{
    // A missing member and a null one differ: the first takes the caller's `absent`, the second is
    // unset whatever `absent` says.
    if (!v)
        return absent;
    if (v->is_null())
        return std::nullopt;
    if (v->is_boolean())
        return v->get<bool>();
    // Only exactly 1 is yes, so 2 gives false here but true in loose_flag_of; the text "true" is
    // false here as well.
    if (v->is_number())
        return v->get<double>() == 1;
    return v->is_string() && v->get_ref<const std::string&>() == "1";
}

// A yes/no written in any form: false for "", "0", "none", "null", "false", "no" (any case).
RowFlag loose_flag_of(const RowJson* v)
{
    if (!v || v->is_null())
        return std::nullopt;
    if (v->is_boolean())
        return v->get<bool>();
    if (v->is_number())
        return v->get<double>() != 0;
    // Whatever is not in the list below is yes, including an array or object, whose JSON text is
    // never one of these words; " None " gives false after trimming and lowering.
    const std::string t = lower(trimmed(v->is_string() ? v->get<std::string>() : v->dump()));
    return !(t.empty() || t == "0" || t == "none" || t == "null" || t == "false" || t == "no");
}

std::uint64_t folder_id_of(const RowJson* v)
{
    if (!v)
        return 0;
    // Unsigned comes first because is_number_integer is true for unsigned values too, and one
    // above the int64 range would turn negative there and end as 0.
    if (v->is_number_unsigned())
        return v->get<std::uint64_t>();
    if (v->is_number_integer())
        return static_cast<std::uint64_t>(std::max<std::int64_t>(v->get<std::int64_t>(), 0));
    if (v->is_number_float())
        return static_cast<std::uint64_t>(std::max<std::int64_t>(whole_of(v->get<double>()).value_or(0), 0));
    if (!v->is_string())
        return 0;
    const std::string& s = v->get_ref<const std::string&>();
    // At most 19 digits, so the value is at most 9999999999999999999, which a uint64 holds and
    // strtoull cannot overflow on. A sign, a space or a decimal point makes the id 0.
    if (s.empty() || s.size() > 19 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return std::strtoull(s.c_str(), nullptr, 10);
}

std::int64_t size_of(const RowJson* v)
{
    const auto n = whole_of(number_of(v));
    return n && *n >= 0 ? *n : 0;
}

// Seconds left of a shared link, counted from now; none when it has no end.
void read_expiry(ServiceRow& r, const RowJson* v)
{
    r.link_expires_in.reset();
    r.link_expiry_t0 = 0;
    if (!v || v->is_null() || v->is_boolean())
        return;
    const std::string t = lower(trimmed(v->is_string() ? v->get<std::string>() : v->dump()));
    if (t.empty() || t == "null" || t == "none")
        return;
    r.link_expires_in = whole_of(number_of(v));
    // The start time is stored only with a readable number, so the two fields belong together. The
    // time left is in seconds and the start in milliseconds: 3600 read at 1000000 ends at 1000000
    // + 3600 * 1000 = 4600000.
    if (r.link_expires_in)
        r.link_expiry_t0 =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
}

std::string wrapped_key_of(const RowJson* v)
{
    if (!v || v->is_null())
        return {};
    const std::string t = trimmed(v->is_string() ? v->get<std::string>() : v->dump());
    // The lowered copy serves only the comparison; the key is returned with the case of its
    // letters kept.
    const std::string l = lower(t);
    return l == "null" || l == "none" ? std::string() : t;
}

void put_flag(WindowRowWriter& w, const char* key, const RowFlag& f)
{
    // Unset goes out as null, which flag_of and loose_flag_of read back as unset, so the third
    // state survives the trip through the window.
    if (f)
        w.whole(key, *f ? 1 : 0);
    else
        w.none(key);
}

// An id past a double's exact range goes as text, so it stays exact.
void put_id(WindowRowWriter& w, const char* key, std::uint64_t id)
{
    // For example 9007199254740991 is written as a number, while 9007199254740993, which a double
    // would round to 9007199254740992, is written as text; folder_id_of reads both.
    if (id <= EXACT)
        w.whole(key, static_cast<std::int64_t>(id));
    else
        w.text(key, std::to_string(id));
}

void put_expiry(WindowRowWriter& w, const ServiceRow& r)
{
    if (r.link_expires_in)
        w.whole(sk::LINK_EXPIRES_IN, *r.link_expires_in);
    else
        w.none(sk::LINK_EXPIRES_IN);
    w.whole(rk::LINK_EXPIRY_T0, r.link_expiry_t0);
}

// Writes into the caller's JSON object through a reference, so that object must outlive the
// writer.
class JsonRowWriter : public WindowRowWriter {
public:
    explicit JsonRowWriter(RowJson& out) : _out(out) {}
    void text(const char* key, const std::string& value) override { _out[key] = value; }
    void whole(const char* key, std::int64_t value) override { _out[key] = value; }
    void yes_no(const char* key, bool value) override { _out[key] = value; }
    void none(const char* key) override { _out[key] = nullptr; }

private:
    RowJson& _out;
};

// The sharing flags, as each reader reads them: the service sends `public` beside only_me (a
// file) and fld_public (a folder), and an absent one falls back on the other.
void read_sharing(ServiceRow& r, const RowJson& e, RowFlag absent = false)
{
    // A folder with only `public` set to 1 gets both `shared` and `listed_public` true. first_of
    // stops at a null too, so an explicit null gives unset and does not fall back on the other
    // key.
    if (r.kind == RowKind::Folder) {
        r.shared = flag_of(first_of(e, {sk::FOLDER_PUBLIC, sk::PUBLIC}), absent);
        r.listed_public = flag_of(first_of(e, {sk::PUBLIC, sk::FOLDER_PUBLIC}), absent);
        r.filedrop = flag_of(member(e, sk::FILEDROP), absent);
        r.folder_filedrop = flag_of(first_of(e, {sk::FOLDER_FILEDROP, sk::FILEDROP}), absent);
        return;
    }
    r.listed_public = flag_of(member(e, sk::PUBLIC), absent);
    r.only_me = flag_of(first_of(e, {sk::ONLY_ME, sk::PUBLIC}), absent);
}

}  // namespace

ServiceRow folder_row_of(const RowJson& e, std::string name, std::string path)
{
    ServiceRow r;
    r.kind = RowKind::Folder;
    r.is_dir = true;
    r.name = std::move(name);
    r.path = std::move(path);
    r.folder_id = folder_id_of(member(e, sk::FOLDER_ID));
    // first_set passes over an empty FOLDER_TOKEN and goes on to TOKEN, then CODE. The password
    // below uses first_of, so an empty FOLDER_PASSWORD that is present wins over PASSWORD.
    r.folder_token = text_of(first_set(e, {sk::FOLDER_TOKEN, sk::TOKEN, sk::CODE}));
    // Needs r.kind set already, since read_sharing branches on it.
    read_sharing(r, e);
    r.bucket = flag_of(first_of(e, {sk::FOLDER_S3_BUCKET, sk::FOLDER_BUCKET})).value_or(false);
    r.in_vault = flag_of(member(e, sk::FOLDER_VAULT));
    r.color = text_of(member(e, sk::FOLDER_COLOR));
    r.shared_with = count_of(first_set(e, {sk::SHARED_WITH}), 0);
    r.busy = count_of(first_set(e, {sk::FOLDER_BUSY}), 0);
    r.versions_enabled = loose_flag_of(member(e, sk::VERSIONS_ENABLED));
    read_expiry(r, member(e, sk::LINK_EXPIRES_IN));
    r.password = text_of(first_of(e, {sk::FOLDER_PASSWORD, sk::PASSWORD}));
    r.thumbnail = text_of(member(e, rk::THUMBNAIL));
    return r;
}

ServiceRow file_row_of(const RowJson& e, std::string name, std::string path)
{
    ServiceRow r;
    r.kind = RowKind::File;
    r.name = std::move(name);
    r.path = std::move(path);
    r.size = size_of(member(e, sk::SIZE));
    r.time = text_of(member(e, sk::UPLOADED));
    read_sharing(r, e);
    r.file_code = text_of(member(e, sk::FILE_CODE));
    r.link = text_of(member(e, sk::LINK));
    r.thumbnail = text_of(member(e, rk::THUMBNAIL));
    r.permalink = text_of(member(e, sk::PERMALINK));
    r.hash = text_of(member(e, sk::HASH));
    r.password = text_of(first_of(e, {sk::PASSWORD, sk::FILE_PASSWORD}));
    r.wrapped_key = wrapped_key_of(member(e, sk::FILE_KEY));
    r.file_public = text_of(member(e, sk::FILE_PUBLIC));
    r.versions = count_of(member(e, sk::VERSIONS), 0);
    r.version_no = count_of(member(e, sk::VERSION_NO), 1);
    // An empty DURATION gives way to FILE_LENGTH and then LENGTH: "" followed by the number 65
    // gives "65". A DURATION of 0 ends the search and then becomes "" in text_of.
    r.duration = text_of(first_given(e, {sk::DURATION, sk::FILE_LENGTH, sk::LENGTH}));
    read_expiry(r, member(e, sk::LINK_EXPIRES_IN));
    return r;
}

// The kind stays Trash for folders too, with `is_dir` telling them apart, and both the file code
// and the folder id are read whichever it is.
ServiceRow trash_row_of(const RowJson& e)
{
    ServiceRow r;
    r.kind = RowKind::Trash;
    r.name = text_of(member(e, sk::NAME));
    const RowJson* path = first_set(e, {sk::PATH});
    r.path = path ? text_of(path) : r.name;
    const RowJson* type = member(e, sk::TYPE);
    const RowJson* is_folder = member(e, sk::IS_FOLDER);
    r.is_dir = (is_folder && json_truthy(*is_folder)) || (type && type->is_string() && *type == "folder");
    r.size = size_of(member(e, sk::SIZE));
    r.time = text_of(member(e, sk::DELETED));
    r.file_code = text_of(member(e, sk::FILE_CODE));
    r.folder_id = folder_id_of(member(e, sk::FOLDER_ID));
    return r;
}

namespace {

void write_folder_fields(const ServiceRow& r, WindowRowWriter& w)
{
    put_id(w, sk::FOLDER_ID, r.folder_id);
    w.text(sk::FOLDER_TOKEN, r.folder_token);
    put_flag(w, sk::FOLDER_PUBLIC, r.shared);
    put_flag(w, sk::PUBLIC, r.listed_public);
    put_flag(w, sk::FILEDROP, r.filedrop);
    put_flag(w, sk::FOLDER_FILEDROP, r.folder_filedrop);
    w.whole(sk::FOLDER_S3_BUCKET, r.bucket ? 1 : 0);
    put_flag(w, rk::FOLDER_VAULT, r.in_vault);
    w.text(sk::FOLDER_COLOR, r.color);
    w.whole(sk::SHARED_WITH, r.shared_with);
    w.whole(sk::FOLDER_BUSY, r.busy);
    put_flag(w, sk::VERSIONS_ENABLED, r.versions_enabled);
    put_expiry(w, r);
    w.text(sk::PASSWORD, r.password);
    w.text(sk::FOLDER_PASSWORD, r.password);
    // A folder row has no values for the key, link and permalink, yet they are written as empty
    // texts, so a reader finds the same names as in a file row.
    w.text(rk::FILE_KEY, {});
    w.text(sk::LINK, {});
    w.text(rk::THUMBNAIL, r.thumbnail);
    w.text(rk::THUMBNAIL_LOCAL, r.thumbnail_local);
    w.text(sk::PERMALINK, {});
}

void write_file_fields(const ServiceRow& r, WindowRowWriter& w)
{
    put_flag(w, sk::PUBLIC, r.listed_public);
    w.text(rk::FILE_CODE, r.file_code);
    w.text(sk::LINK, r.link);
    w.text(rk::THUMBNAIL, r.thumbnail);
    w.text(rk::THUMBNAIL_LOCAL, r.thumbnail_local);
    w.text(sk::PERMALINK, r.permalink);
    w.text(sk::HASH, r.hash);
    w.text(sk::PASSWORD, r.password);
    w.text(rk::FILE_KEY, r.wrapped_key);
    put_flag(w, sk::ONLY_ME, r.only_me);
    w.text(sk::FILE_PUBLIC, r.file_public);
    w.whole(sk::VERSIONS, r.versions);
    w.whole(sk::VERSION_NO, r.version_no);
    put_expiry(w, r);
    w.text(sk::DURATION, r.duration);
}

}  // namespace

void write_window_row(const ServiceRow& r, WindowRowWriter& w)
{
    w.text(rk::NAME, r.name);
    // PATH holds the bare name, like NAME; the row's own path goes out only as FULL_PATH.
    w.text(rk::PATH, r.name);
    w.text(rk::FULL_PATH, r.path);
    w.yes_no(rk::IS_DIR, r.is_dir);
    w.whole(rk::SIZE, r.size);
    w.text(rk::MOD_TIME, r.time);
    switch (r.kind) {
    case RowKind::Trash:
        w.yes_no(rk::TRASHED, true);
        w.text(rk::FILE_CODE, r.file_code);
        put_id(w, sk::FOLDER_ID, r.folder_id);
        break;
    case RowKind::Folder:
        write_folder_fields(r, w);
        break;
    case RowKind::File:
        write_file_fields(r, w);
        break;
    }
    // Written only when set; row_of_window reads its absence as false.
    if (r.vault_unknown)
        w.whole(rk::VAULT_UNKNOWN, 1);
}

RowJson window_row(const ServiceRow& r)
{
    RowJson j = RowJson::object();
    JsonRowWriter w(j);
    write_window_row(r, w);
    return j;
}

RowJson window_rows(const ServiceRows& rows)
{
    RowJson out = RowJson::array();
    for (const ServiceRow& r : rows)
        out.push_back(window_row(r));
    return out;
}

// Accepts the window's key names and, for several fields, the service's as well. Something that is
// not an object gives a default row.
ServiceRow row_of_window(const RowJson& j)
{
    ServiceRow r;
    if (!j.is_object())
        return r;
    const RowJson* is_dir = member(j, rk::IS_DIR);
    const RowJson* trashed = member(j, rk::TRASHED);
    r.is_dir = is_dir && json_truthy(*is_dir);
    // Trash is tested before folder, because a trashed folder has `is_dir` true as well.
    r.kind = trashed && json_truthy(*trashed) ? RowKind::Trash : r.is_dir ? RowKind::Folder : RowKind::File;
    r.name = text_of(first_set(j, {rk::NAME, sk::NAME}));
    r.path = text_of(first_set(j, {rk::FULL_PATH, sk::PATH}));
    r.size = size_of(first_of(j, {rk::SIZE, sk::SIZE}));
    r.time = text_of(first_set(j, {rk::MOD_TIME, sk::UPLOADED}));
    r.file_code = text_of(member(j, rk::FILE_CODE));
    // A missing flag is unset here, where the service readers take it as false: a row that never
    // carried the flag must not come back as one that said no.
    read_sharing(r, j, std::nullopt);
    r.password = text_of(first_of(j, {sk::PASSWORD, sk::FOLDER_PASSWORD, sk::FILE_PASSWORD}));
    r.link = text_of(member(j, sk::LINK));
    r.permalink = text_of(member(j, sk::PERMALINK));
    r.file_public = text_of(member(j, sk::FILE_PUBLIC));
    // read_expiry is not used, because it would restart the count from now; the stored start time
    // is kept with the seconds left, so a row with 3600 left and start 1000000 still ends at
    // 4600000.
    if (const RowJson* left = member(j, sk::LINK_EXPIRES_IN); left && !left->is_null())
        r.link_expires_in = whole_of(number_of(left));
    r.link_expiry_t0 = whole_of(number_of(member(j, rk::LINK_EXPIRY_T0))).value_or(0);
    r.shared_with = count_of(member(j, sk::SHARED_WITH), 0);
    if (const RowJson* vault = member(j, rk::FOLDER_VAULT))
        r.in_vault = loose_flag_of(vault);
    r.wrapped_key = wrapped_key_of(member(j, rk::FILE_KEY));
    r.vault_unknown = loose_flag_of(member(j, rk::VAULT_UNKNOWN)).value_or(false);
    r.folder_id = folder_id_of(member(j, sk::FOLDER_ID));
    r.folder_token = text_of(member(j, sk::FOLDER_TOKEN));
    r.color = text_of(member(j, sk::FOLDER_COLOR));
    r.bucket = loose_flag_of(member(j, sk::FOLDER_S3_BUCKET)).value_or(false);
    r.busy = count_of(member(j, sk::FOLDER_BUSY), 0);
    r.versions_enabled = loose_flag_of(member(j, sk::VERSIONS_ENABLED));
    r.hash = text_of(member(j, sk::HASH));
    r.thumbnail = text_of(member(j, rk::THUMBNAIL));
    r.thumbnail_local = text_of(member(j, rk::THUMBNAIL_LOCAL));
    r.versions = count_of(member(j, sk::VERSIONS), 0);
    r.version_no = count_of(member(j, sk::VERSION_NO), 1);
    r.duration = text_of(first_given(j, {sk::DURATION, sk::FILE_LENGTH, sk::LENGTH}));
    return r;
}

ServiceRows rows_of_window(const RowJson& rows)
{
    ServiceRows out;
    // Elements that are not objects are left out, so the result can be shorter than the input and
    // positions may not match; anything but an array gives an empty list.
    if (rows.is_array())
        for (const RowJson& row : rows)
            if (row.is_object())
                out.push_back(row_of_window(row));
    return out;
}

}  // namespace crv
