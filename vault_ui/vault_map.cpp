/*
 * Records which folders are Vaults and which files are encrypted as listings arrive page by page,
 * and answers lookups from those records alone. Paths are stored and looked up under their _key
 * form, so differences in letter case do not split an entry. A folder's state is judged from each
 * level on its way, which lets one marked folder cover everything below it.
 */
#include "vault_ui/vault_map.h"

#include "vault/batch.h"

#include <vector>

namespace cor_vault_qt {

namespace {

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
    // Docs/Work gives the keys docs and docs/work. The top folder has no parts and so gives no
    // keys.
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

void VaultMap::note_folders(const std::string& parent, const crv::ServiceRows& rows, bool first_page)
{
    const std::string parent_key = _key(parent);
    std::vector<std::pair<std::string, bool>> found;
    for (const auto& row : rows) {
        if (!row.is_dir)
            continue;
        std::string path = _row_path(row);
        if (path.empty())
            path = parent + "/" + row.name.str();
        // A row without the marker counts as plain, not as unknown.
        found.emplace_back(_key(path), row.in_vault.value_or(false));
    }
    std::lock_guard g(_lock);
    // A first page replaces what was known of the direct children, so a folder that is gone
    // becomes unknown again. With parent docs the entry docs/work goes while docs/work/x stays.
    // Later pages only add or overwrite.
    if (first_page)
        for (auto it = _flags.begin(); it != _flags.end();) {
            const auto slash = it->first.rfind('/');
            const std::string up = slash == std::string::npos ? std::string() : it->first.substr(0, slash);
            // The top folder's key is empty and so is its parent part; the second test keeps it
            // from being erased as its own child.
            it = up == parent_key && it->first != parent_key ? _flags.erase(it) : std::next(it);
        }
    for (auto& [key, flag] : found)
        _flags[key] = flag;
}

void VaultMap::note_files(const crv::ServiceRows& rows)
{
    std::lock_guard g(_lock);
    for (const auto& row : rows) {
        // Rows need both a code and a wrapped key to be recorded, so no entry sits under an empty
        // code.
        if (row.is_dir || row.file_code.empty() || row.wrapped_key.empty())
            continue;
        _rows_by_code[row.file_code] = row;
        _enc_paths[_key(_row_path(row))] = row.file_code;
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
    // emplace leaves an existing entry alone, so a level already marked as a Vault stays one.
    for (const auto& key : keys)
        _flags.emplace(key, false);
}

std::optional<bool> VaultMap::cached(const std::string& path) const
{
    const auto keys = level_keys(path);
    bool unknown = false;
    std::lock_guard g(_lock);
    // An unknown level does not end the walk, because a Vault further down still settles the
    // answer as true. The top folder has no levels and comes out as plain.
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

std::optional<crv::ServiceRow> VaultMap::row_for_code(std::optional<std::string_view> code) const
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
