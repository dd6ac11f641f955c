#pragma once
// New Vaults, switching a folder to a Vault, and the sync popup's question
// whether a remote folder lies in one. Each runs on a worker of its own.

#include "vault_ui/vault_context.h"

namespace cor_vault_jobs {
class VaultJobs;
}

namespace cor_vault_qt {

class VaultCreation {
public:
    VaultCreation(VaultContext& cx, cor_vault_jobs::VaultJobs& jobs) : _cx(cx), _jobs(jobs) {}

    void create_vault(const QString& path);
    void encrypt_folder(const QString& fld_id, const QString& path);
    void check_folder(const QString& path);

private:
    // A folder that became a Vault, or lies in one now: the job router asks again, the
    // window is told with text ('%1' is the folder's name) and reads the folder again.
    void _folder_now_vault(const std::string& path, const QString& text);

    VaultContext& _cx;
    cor_vault_jobs::VaultJobs& _jobs;
};

}  // namespace cor_vault_qt
