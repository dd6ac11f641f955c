/*
 * Lets the Vault's jobs and the job runner reach the engine and the rclone wrapper through small
 * interfaces, without knowing either class. Each make_ function hands its caller an owned adapter
 * that only borrows what it wraps, so the engine's runner and the wrapper must outlive it. Calls
 * go down through the adapters, while held deletes come back up through the signal joined in
 * connect_delete_guard.
 */
#include "engine/job_router_hosts.h"

#include "engine/ftp_engine.h"
#include "jobs/job_gate.h"
#include "rclone/rclone_wrapper.h"

namespace crv::engine {

namespace {

using crv::jobs::SyncConfig;

class EngineJobsRouterHost : public cor_vault_jobs::JobsEngine {
public:
    // The runner is fetched once, here, so the engine must have made it before this host. `_gate`
    // is read from `_runner`, which works because members are initialised in the order they are
    // declared.
    explicit EngineJobsRouterHost(FTPEngine* engine) : _runner(engine->job_runner()), _gate(_runner.gate()) {}

    // The engine's gate drops withdrawn requests and reports skips while paused.
    bool take(const QString& local_folder, const QString& remote_folder, int backup_type) override
    {
        // Any nonzero answer from the gate counts as taken; 0 means the run must not start.
        return _gate->take(local_folder, remote_folder, backup_type, true) != 0;
    }
    void request_checked(const SyncConfig& config, const QString& reason, bool vault) override
    {
        _runner.request_sync_job_checked(config, reason, vault);
    }
    void set_job_state(const QString& key, const QString& state, const QString& message, const QString& last_result,
                       const QString& last_message) override
    {
        // The three texts travel as named entries, so their keys must match those the runner
        // reads.
        _runner.set_job_state(key, state,
                              {{"message", message}, {"last_result", last_result}, {"last_message", last_message}});
    }
    void emit_jobs() override { _runner.publish(); }
    // Only the signed-in account's jobs are loaded, so a job of an account that signed out is not found.
    std::optional<SyncConfig> current(const SyncConfig& asked) override
    {
        // Looked up by key, so the caller gets the settings the runner holds now, not the copy in
        // `asked`, which may have aged while the job waited.
        return _runner.config_for_key(job_key(asked));
    }

private:
    crv::jobs::JobRunner& _runner;
    crv::jobs::JobGate* const _gate;
};

class WrapperJobsRclone : public cor_vault_jobs::JobsRclone {
public:
    explicit WrapperJobsRclone(RCloneWrapper* wrapper) : _w(wrapper) {}

    // A reference to the wrapper's own flag, not a copy: a cancel set there during a Vault job is
    // seen by that job too.
    std::atomic<bool>& cancel_flag() override { return _w->parts().processes.cancel_flag(); }
    QStringList exclude_patterns() override { return _w->parts().config.exclude_patterns(); }
    QStringList base_args() override { return _w->parts().config.base_args(); }
    QString remote(const QString& path) override { return _w->parts().config.remote_address(path); }
    bool run_transfer(const QString& title, const QStringList& args) override
    {
        return _w->parts().transfers.run(title, args);
    }

private:
    RCloneWrapper* _w;
};

class WrapperPairRuns : public crv::jobs::PairRuns {
public:
    explicit WrapperPairRuns(RCloneWrapper* wrapper) : _w(wrapper) {}

    void sync_pair(const QString& local_folder, const QString& remote_folder, int backup_type) override
    {
        _w->sync_pair(local_folder, remote_folder, backup_type);
    }
    void allow_mass_delete(const QString& local_folder, const QString& remote_folder, int count) override
    {
        // The permission names the pair and a count, so it is given for a known number of deletes
        // and not for the pair in general.
        _w->parts().two_way.allow_mass_delete(local_folder, remote_folder, count);
    }

private:
    RCloneWrapper* _w;
};

}  // namespace

std::unique_ptr<cor_vault_jobs::JobsEngine> make_vault_jobs_engine(FTPEngine* engine)
{
    return std::make_unique<EngineJobsRouterHost>(engine);
}

std::unique_ptr<cor_vault_jobs::JobsRclone> make_vault_jobs_rclone(RCloneWrapper* wrapper)
{
    return std::make_unique<WrapperJobsRclone>(wrapper);
}

std::unique_ptr<crv::jobs::PairRuns> make_pair_runs(RCloneWrapper* wrapper)
{
    return std::make_unique<WrapperPairRuns>(wrapper);
}

void connect_delete_guard(RCloneWrapper* wrapper, FTPEngine* engine)
{
    // The engine is the context object: the lambda runs in the engine's thread even when the
    // signal comes from the wrapper's, and the connection ends with the engine. If 40 deletes are
    // held on "remote", the runner gets the pair, 40 and "remote".
    QObject::connect(
        &wrapper->parts().two_way, &crv::rclone::WrapperTwoWay::held, engine,
        [engine](const QString& local_folder, const QString& remote_folder, int count, const QString& side) {
            engine->job_runner().mass_delete_held(local_folder, remote_folder, count, side);
        });
}

}  // namespace crv::engine
