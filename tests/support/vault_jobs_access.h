#pragma once
// The Vault job router's private steps and hooks, for its tests.
#include "vault/vault_jobs.h"

#include <cstddef>
#include <string>

struct VaultJobsTestAccess {
    static bool _server_upload(cor_vault_jobs::VaultJobs& j, const std::string& path, const std::string& remote_dir)
    {
        return j._server_upload(path, remote_dir);
    }
    static cor_vault_jobs::JobsController& ctl(cor_vault_jobs::VaultJobs& j) { return j._ctl; }
    // The folder checks still running.
    static std::size_t checks_running(const cor_vault_jobs::VaultJobs& j) { return j._threads.running(); }
};
