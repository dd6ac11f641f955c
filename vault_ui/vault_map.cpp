#include "vault_ui/vault_map.h"

#include "vault/batch.h"

#include <vector>

namespace cor_vault_qt {

namespace {

// A field counts as set when it holds something: not null, false, zero or empty text.
bool is_set(const Json& row, std::string_view name)
{
    const Json* v = cor_vault::field(row, name);
    if (!v || v->is_null())
        return false;
    if (v->is_boolean())
        return v->get<bool>();
    if (v->is_number())
        return v->get<double>() != 0.0;
    if (v->is_string())
        return !v->get_ref<const std::string&>().empty();
    return !v->empty();
}

std::vector<std::string> parts_of(const std::string& path)
{
    std::vector<std::string> parts;
    const std::string n = _norm(path);
    std::size_t start = 0;
    while (start <= n.size()) {
        const std::size_t end = n.find('/', start);
        const std::string part = n.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty())
            parts.push_back(part);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// The path key of each level from the top folder down to the path itself.
std::vector<std::string> level_keys(const std::string& path)
{
    std::vector<std::string> keys;
    std::string joined;
    for (const auto& part : parts_of(path)) {
        joined = joined.empty() ? part : joined + "/" + part;
        keys.push_back(_key(joined));
    }
    return keys;
}

}  // namespace

std::string _norm(std::optional<std::string_view> path)
{
    return cor_vault::_norm_path(path);
}

std::string _fold(std::optional<std::string_view> text)
{
    return text ? cor_vault::_fold(*text) : std::string();
}

std::string _key(std::optional<std::string_view> path)
{
    return _fold(_norm(path));
}

std::string _row_name(const Json& row)
{
    if (is_set(row, "Name"))
        return cor_vault::field_text(row, "Name");
    if (is_set(row, "name"))
        return cor_vault::field_text(row, "name");
    return {};
}

std::string _row_path(const Json& row)
{
    if (is_set(row, "FullPath"))
        return _norm(cor_vault::field_text(row, "FullPath"));
    if (is_set(row, "path"))
        return _norm(cor_vault::field_text(row, "path"));
    return {};
}

void VaultMap::note_folders(const std::string& parent, const Json& rows, bool first_page)
{
    const std::string parent_key = _key(parent);
    std::vector<std::pair<std::string, bool>> found;
    if (rows.is_array())
        for (const auto& row : rows) {
            if (!is_set(row, "IsDir"))
                continue;
            std::string path = _row_path(row);
            if (path.empty())
                path = parent + "/" + _row_name(row);
            found.emplace_back(_key(path), cor_vault::_flag(cor_vault::field(row, "fld_vault")));
        }
    std::lock_guard g(_lock);
    if (first_page)
        for (auto it = _flags.begin(); it != _flags.end();) {
            const auto slash = it->first.rfind('/');
            const std::string up = slash == std::string::npos ? std::string() : it->first.substr(0, slash);
            it = up == parent_key && it->first != parent_key ? _flags.erase(it) : std::next(it);
        }
    for (auto& [key, flag] : found)
        _flags[key] = flag;
}

void VaultMap::note_files(const Json& rows)
{
    if (!rows.is_array())
        return;
    std::lock_guard g(_lock);
    for (const auto& row : rows) {
        if (is_set(row, "IsDir"))
            continue;
        const std::string code = is_set(row, "file_code") ? cor_vault::field_text(row, "file_code") : std::string();
        if (code.empty() || cor_vault::wrapped_key_of(row).empty())
            continue;
        _rows_by_code[code] = row;
        _enc_paths[_key(_row_path(row))] = code;
    }
}

void VaultMap::mark_vault(const std::string& path)
{
    const std::string key = _key(path);
    std::lock_guard g(_lock);
    _flags[key] = true;
}

void VaultMap::mark_plain_chain(const std::string& path)
{
    const auto keys = level_keys(path);
    std::lock_guard g(_lock);
    for (const auto& key : keys)
        _flags.emplace(key, false);
}

std::optional<bool> VaultMap::cached(const std::string& path) const
{
    const auto keys = level_keys(path);
    bool unknown = false;
    std::lock_guard g(_lock);
    for (const auto& key : keys) {
        const auto it = _flags.find(key);
        if (it == _flags.end())
            unknown = true;
        else if (it->second)
            return true;
    }
    if (unknown)
        return std::nullopt;
    return false;
}

std::optional<Json> VaultMap::row_for_code(std::optional<std::string_view> code) const
{
    const std::string c(code.value_or(""));
    std::lock_guard g(_lock);
    const auto it = _rows_by_code.find(c);
    if (it == _rows_by_code.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> VaultMap::code_for_path(const std::string& path) const
{
    const std::string key = _key(path);
    std::lock_guard g(_lock);
    const auto it = _enc_paths.find(key);
    if (it == _enc_paths.end())
        return std::nullopt;
    return it->second;
}

}  // namespace cor_vault_qt
