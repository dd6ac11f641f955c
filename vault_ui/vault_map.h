#pragma once
// Which remote folders are Vaults and which files are encrypted, as far as the
// listings read so far and the recorded server answers say. Plain C++, safe
// from any thread: one recursive mutex guards the three maps, and nothing but
// pure helpers runs while it is held.

#include "base/service_row.h"
#include "vault/rows.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace cor_vault_qt {

using cor_vault::Json;

// The Vault path form of a path (the top folder is empty text).
std::string _norm(std::optional<std::string_view> path);
// NFC, then full default case folding.
std::string _fold(std::optional<std::string_view> text);
// The key a path is recorded under: _fold of _norm.
std::string _key(std::optional<std::string_view> path);
// A row's own path in the Vault path form.
inline std::string _row_path(const crv::ServiceRow& row)
{
    return _norm(row.path);
}

class VaultMap {
public:
    void note_folders(const std::string& parent, const crv::ServiceRows& rows, bool first_page = true);
    void note_files(const crv::ServiceRows& rows);
    void mark_vault(const std::string& path);
    void mark_plain_chain(const std::string& path);
    // true: in a Vault; false: every folder on the way is plain; none: not known yet.
    std::optional<bool> cached(const std::string& path) const;
    std::optional<crv::ServiceRow> row_for_code(std::optional<std::string_view> code) const;
    std::optional<std::string> code_for_path(const std::string& path) const;

private:
    mutable std::recursive_mutex _lock;
    std::map<std::string, bool> _flags;
    std::map<std::string, crv::ServiceRow> _rows_by_code;
    std::map<std::string, std::string> _enc_paths;
};

}  // namespace cor_vault_qt
