#pragma once
// The engine and the rclone wrapper as the hosts of the job gate and the Vault job router.
#include "jobs/job_gate.h"
#include "vault/vault_jobs.h"

#include <memory>

class FTPEngine;
class RCloneWrapper;

namespace crv::engine {

std::unique_ptr<cor_vault_jobs::JobsEngine> make_vault_jobs_engine(FTPEngine* engine);
std::unique_ptr<cor_vault_jobs::JobsRclone> make_vault_jobs_rclone(RCloneWrapper* wrapper);
// What the gate runs plain jobs with: the wrapper, on its thread.
std::unique_ptr<crv::jobs::PairRuns> make_pair_runs(RCloneWrapper* wrapper);
// The wrapper's word that its two-way run held back deletes reaches the job runner.
void connect_delete_guard(RCloneWrapper* wrapper, FTPEngine* engine);

}  // namespace crv::engine
