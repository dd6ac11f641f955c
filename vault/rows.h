#pragma once
// Pure helpers shared by every Vault part: how the service's listing rows and
// remote paths are read. No state, no disk, no network; safe on any thread.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace cor_vault {

using Json = nlohmann::ordered_json;

// The text form of a JSON value as these helpers read it: text unchanged,
// whole numbers in decimal, fractions with their point ("0.0"), True/False,
// None for null; lists and maps as their JSON text.
std::string text_form(const Json& value);
// Unicode white space removed at both ends of UTF-8 text.
std::string trim_space(std::string_view text);

// Yes/no fields: false for "", "0", "none", "null", "false", "no" (trimmed,
// any case) and for an absent value; true otherwise.
bool _flag(const Json* value);
inline bool _flag(const Json& value)
{
    return _flag(&value);
}

std::string wrapped_key_of(const Json& item);
bool is_vault_item(const Json& item);
bool is_private_file(const Json& item);
bool is_private_folder(const Json& folder);
std::string mime_for(std::optional<std::string_view> file_name);
std::string fingerprint_of(std::optional<std::string_view> master_key_wrapped);
// File code -> key as 32 upper-case hex digits; std::invalid_argument on a
// payload that does not decode or a file code that is not ASCII.
std::map<std::string, std::string> parse_vk(std::optional<std::string_view> text);

std::string _norm_path(std::optional<std::string_view> path);
bool _same_name(std::optional<std::string_view> a, std::optional<std::string_view> b);
std::optional<std::int64_t> _truthy_int(const Json* value);
inline std::optional<std::int64_t> _truthy_int(const Json& value)
{
    return _truthy_int(&value);
}
std::string _safe_name(std::optional<std::string_view> name);

// A field of a map row, or nullptr when the row is no map or lacks it.
const Json* field(const Json& row, std::string_view name);
// The text form of a field, empty when absent or null.
std::string field_text(const Json& row, std::string_view name);

// URL-safe base64 without "=" padding.
std::string b64url_nopad(std::string_view bytes);

}  // namespace cor_vault
