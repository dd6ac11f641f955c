/*
 * Hands out private paths for decrypted files and keeps the list of what the vault has open. _open
 * holds both temporary paths and streams: new_temp_file and _track add to it, delete_temp and
 * forget take away. Each file gets a random subfolder of its own below one folder per user, which
 * is made on first use.
 */
#include "vault/cor_vault.h"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace cor_vault {

namespace fs = std::filesystem;

fs::path CorVault::temp_dir() const
{
    std::lock_guard g(_lock);
    // Before a folder has been chosen this is only the expected path; nothing is created.
    return _temp_chosen.empty() ? _temp_root / ("corvane_vault_" + _user_suffix()) : _temp_chosen;
}

fs::path CorVault::made_temp_dir() const
{
    std::lock_guard g(_lock);
    // Tested on each call, so a folder removed meanwhile is made anew. symlink_status makes a link
    // put in its place count as missing.
    if (_temp_chosen.empty() || !fs::is_directory(fs::symlink_status(_temp_chosen)))
        _temp_chosen = _user_dir(_temp_root, "corvane_vault_");
    return _temp_chosen;
}

fs::path CorVault::new_temp_file(std::string_view file_name)
{
    fs::path root = made_temp_dir();
    fs::path sub;
    for (int attempt = 0;; ++attempt) {
        unsigned char rnd[12];
        if (RAND_bytes(rnd, sizeof rnd) != 1)
            throw std::runtime_error("no random bytes");
        std::string name = "v";
        static const char* digits = "0123456789abcdef";
        // Twelve random bytes give 24 hex digits: byte 0xA7 adds "a7".
        for (unsigned char c : rnd) {
            name += digits[c >> 4];
            name += digits[c & 15];
        }
        sub = root / name;
        if (::mkdir(sub.c_str(), 0700) == 0)
            break;
        // Only a name already taken is worth another draw, up to ten tries in all.
        if (errno != EEXIST || attempt > 8)
            throw fs::filesystem_error("cannot create a private folder", sub,
                                       std::error_code(errno, std::generic_category()));
    }
    fs::path path = sub / _safe_name(file_name);
    std::lock_guard g(_lock);
    // The path is listed before the file exists; creating the file is left to the caller.
    _open.emplace_back(path);
    return path;
}

void CorVault::delete_temp(const fs::path& path)
{
    {
        std::lock_guard g(_lock);
        for (auto it = _open.begin(); it != _open.end(); ++it) {
            auto* p = std::get_if<fs::path>(&*it);
            if (p && *p == path) {
                _open.erase(it);
                break;
            }
        }
    }
    // Called after the lock is released, because _remove_temp_path reaches temp_dir, which takes
    // _lock itself.
    _remove_temp_path(path);
}

void CorVault::_remove_temp_path(const fs::path& path) const
{
    std::error_code ec;
    fs::path parent = path.parent_path();
    // A path of the form temp_dir/v.../name takes its subfolder with it. For a path elsewhere only
    // that one entry goes, never the folder around it.
    if (parent.parent_path() == temp_dir()) {
        fs::remove_all(parent, ec);
        return;
    }
    if (fs::exists(fs::symlink_status(path, ec)))
        fs::remove(path, ec);
}

void CorVault::_wipe_temp() const
{
    _clean_user_dirs(_temp_root, "corvane_vault_");
}

void CorVault::clean_leftovers() const
{
    try {
        _wipe_temp();
    } catch (...) {
    }
}

void CorVault::_track(std::shared_ptr<OpenThing> o)
{
    std::lock_guard g(_lock);
    _open.emplace_back(std::move(o));
}

void CorVault::forget(const OpenThing* o)
{
    std::lock_guard g(_lock);
    for (auto it = _open.begin(); it != _open.end(); ++it) {
        auto* p = std::get_if<std::shared_ptr<OpenThing>>(&*it);
        if (p && p->get() == o) {
            _open.erase(it);
            return;
        }
    }
}

std::size_t CorVault::open_count() const
{
    std::lock_guard g(_lock);
    return _open.size();
}

}  // namespace cor_vault
