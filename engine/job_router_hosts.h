#pragma once
// The engine and the rclone wrapper as the hosts of the Vault job router.
#include "vault/vault_jobs.h"

#include <memory>

class FTPEngine;
class RCloneWrapper;

namespace crv::engine {

std::unique_ptr<cor_vault_jobs::JobsEngine> make_vault_jobs_engine(FTPEngine* engine);
std::unique_ptr<cor_vault_jobs::JobsRclone> make_vault_jobs_rclone(RCloneWrapper* wrapper);

}  // namespace crv::engine
