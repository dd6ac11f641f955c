#pragma once
// Vault folders on the service: making a new one, switching an existing
// folder on, and telling whether a path lies in a Vault. A folder is never
// taken for a Vault unless the service confirms the flag; a folder that this
// call made plain by mistake goes back to the trash when it is still empty.

#include "vault/errors.h"
#include "vault/rows.h"
#include "vault/service.h"

#include <optional>
#include <string>
#include <vector>

namespace cor_vault {

inline const std::string NOT_CREATED_TEXT = "Your server can't create Vault folders yet. Nothing was created.";
inline const std::string NOT_ENCRYPTED_TEXT = "Your server can't encrypt folders yet. Nothing was changed.";

struct FolderResult {
    std::string fld_id;
    std::string path;
    bool is_vault = false;
    bool inside_vault = false;
    std::string verified_by;  // "echo", "listing" or "inside"
    std::string message;
};

std::string to_string(const FolderResult& result);

class CorVaultFolders {
public:
    explicit CorVaultFolders(ApiGet api_get) : _api_get(std::move(api_get)) {}

    Json api(std::string_view op, const Params& params = {}) const;
    // Rows of the folders directly inside parent_path; nothing when it does not exist.
    std::optional<std::vector<Json>> list_subfolders(const std::string& parent_path) const;
    bool path_in_vault(const std::string& path) const;
    FolderResult create_vault_folder(const std::string& path) const;
    FolderResult encrypt_existing_folder(const std::string& folder_id,
                                         std::optional<std::string> folder_path = std::nullopt) const;

private:
    std::optional<Json> _find(const std::string& path, std::optional<std::string> fld_id = std::nullopt) const;
    std::string _take_back(const std::vector<std::string>& parts, std::size_t first_new) const;

    ApiGet _api_get;
};

}  // namespace cor_vault
