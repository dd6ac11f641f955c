#include "engine/service_rows.h"

#include "base/json_truthy.h"

#include <QDebug>

#include <charconv>
#include <cmath>
#include <initializer_list>

namespace crv::engine {
namespace {

// Members a row copies as sent: each must be one value, never a list or a map.
constexpr std::initializer_list<const char*> FOLDER_MEMBERS = {
    "fld_id",           "fld_token",       "token",        "code",      "fld_public", "public",      "filedrop",
    "fld_filedrop",     "fld_s3_bucket",   "fld_bucket",   "fld_vault", "fld_color",  "shared_with", "fld_busy",
    "versions_enabled", "link_expires_in", "fld_password", "password",  "thumbnail"};
constexpr std::initializer_list<const char*> FILE_MEMBERS = {
    "public",        "file_code", "link",    "thumbnail",   "permalink", "hash",       "password",
    "file_password", "file_key",  "only_me", "file_public", "versions",  "version_no", "link_expires_in"};
constexpr std::initializer_list<const char*> TRASH_MEMBERS = {"type", "is_folder", "file_code", "fld_id"};

const Json* member(const Json& e, const char* key)
{
    const auto it = e.find(key);
    return it == e.end() ? nullptr : &*it;
}

bool is_scalar(const Json& v)
{
    return v.is_null() || v.is_string() || v.is_boolean() || v.is_number();
}

bool plain_name(const std::string& name)
{
    return name != "." && name != ".." && name.find('/') == std::string::npos;
}

// A path as the service writes it: slashes between components (and at its ends), none of
// them "." or "..".
bool plain_path(const std::string& path)
{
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

// Sizes come as numbers or as texts of a whole number.
bool size_in_range(const Json& v)
{
    if (v.is_number_unsigned())
        return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(MAX_ROW_SIZE);
    if (v.is_number_integer()) {
        const std::int64_t n = v.get<std::int64_t>();
        return n >= 0 && n <= MAX_ROW_SIZE;
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        return std::isfinite(d) && d >= 0 && d <= static_cast<double>(MAX_ROW_SIZE) && d == std::floor(d);
    }
    if (v.is_string()) {
        std::string_view s = v.get_ref<const std::string&>();
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
            s.remove_suffix(1);
        std::int64_t n = -1;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
        return !s.empty() && ec == std::errc() && end == s.data() + s.size() && n >= 0 && n <= MAX_ROW_SIZE;
    }
    return false;
}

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
    return QStringLiteral("an entry");
}

// The name as the warning shows it: JSON-quoted (control characters escaped), cut short.
QString shown_name(const Json& entry)
{
    const Json* name = entry.is_object() ? member(entry, "name") : nullptr;
    if (!name || !name->is_string())
        return QString();
    std::string text = name->dump(-1, ' ', true, Json::error_handler_t::replace);
    if (text.size() > 80)
        text = text.substr(0, 76) + "...\"";
    return QString::fromStdString(text) + ' ';
}

// Copies `list` (when it is a list) with the failing entries left out and warned about.
Json checked_list(const Json& list, ServiceRowKind kind, const QString& where)
{
    if (!list.is_array())
        return list;
    Json kept = Json::array();
    for (const Json& entry : list) {
        const std::string fault = service_row_fault(entry, kind);
        if (fault.empty()) {
            kept.push_back(entry);
            continue;
        }
        qWarning().noquote() << QStringLiteral("Left out %1 %2%3: %4")
                                    .arg(kind_words(kind), shown_name(entry), where, QString::fromStdString(fault));
    }
    return kept;
}

Json checked_result(const Json& result, std::initializer_list<std::pair<const char*, ServiceRowKind>> lists,
                    const QString& where)
{
    if (!result.is_object())
        return result;
    Json out = result;
    for (const auto& [key, kind] : lists)
        if (const Json* list = member(result, key))
            out[key] = checked_list(*list, kind, where);
    return out;
}

}  // namespace

std::string service_row_fault(const Json& entry, ServiceRowKind kind)
{
    if (!entry.is_object())
        return "it is not an object";
    if (const Json* name = member(entry, "name")) {
        if (!name->is_string() && !(kind == ServiceRowKind::Trash && name->is_null()))
            return "its name is not text";
        if (name->is_string() && !plain_name(name->get_ref<const std::string&>()))
            return "its name is not a plain name";
    }
    if (kind != ServiceRowKind::File) {
        // A folder's own path (and a trash entry's) becomes its FullPath when given.
        if (const Json* path = member(entry, "path"); path && crv::json_truthy(*path)) {
            if (!path->is_string())
                return "its path is not text";
            if (!plain_path(path->get_ref<const std::string&>()))
                return "its path holds a \".\" or \"..\" component";
        }
    }
    if (kind != ServiceRowKind::Folder) {
        if (const Json* size = member(entry, "size"); size && !size->is_null() && !size_in_range(*size))
            return "its size is not a whole number from 0 to " + std::to_string(MAX_ROW_SIZE);
        const char* time_key = kind == ServiceRowKind::File ? "uploaded" : "deleted";
        if (const Json* time = member(entry, time_key);
            time && !(time->is_string() || time->is_number() || time->is_null()))
            return std::string("its ") + time_key + " time is not text";
    }
    const auto& members = kind == ServiceRowKind::Folder ? FOLDER_MEMBERS
                          : kind == ServiceRowKind::File ? FILE_MEMBERS
                                                         : TRASH_MEMBERS;
    for (const char* key : members)
        if (const Json* v = member(entry, key); v && !is_scalar(*v))
            return std::string("its ") + key + " is not a single value";
    return {};
}

Json checked_listing_result(const Json& result, const QString& where)
{
    return checked_result(result, {{"folders", ServiceRowKind::Folder}, {"files", ServiceRowKind::File}},
                          QStringLiteral("in ") + where);
}

Json checked_trash_result(const Json& result)
{
    return checked_result(result, {{"items", ServiceRowKind::Trash}}, QStringLiteral("in the trash"));
}

}  // namespace crv::engine
