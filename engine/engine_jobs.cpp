// Sync jobs: the job runner does the work; the engine is its host and forwards
// the window's job commands and the workers' reports to it.
#include "engine/ftp_engine.h"

#include "rclone/rclone_wrapper.h"

#include <QDir>

using crv::jobs::SyncConfig;

namespace {

// What the runner asks of the engine: the Vault router, the rclone requests, the window's signals.
class EngineJobHost : public crv::jobs::JobHost {
public:
    // The engine pointer is borrowed. The runner owns this host, so the engine has to outlive the
    // runner.
    explicit EngineJobHost(FTPEngine* engine) : _e(engine) {}

    // Read anew from the account at each call, so it follows a sign-in or sign-out. It is trimmed
    // just as the sign-in trims it, so spaces typed around the name do not make another account of
    // it.
    QString account() const override { return _e->account().snapshot().username.trimmed(); }
    bool route_to_vault(const SyncConfig& config, const QString& reason) override
    {
        return _e->vault_ui()->jobs()->route(config, reason);
    }
    QVariantMap vault_info(const SyncConfig& config) override { return _e->vault_ui()->jobs()->info(config); }
    // Nothing comes back from here: both branches only emit a request with the same three values,
    // and `vault` picks who receives it.
    void send_run(const SyncConfig& config, bool vault) override
    {
        if (vault)
            emit _e->vault_ui()->jobs()->runRequested(config.local_folder, config.remote_folder, config.backup_type);
        else
            emit _e->rclone_request_sync(config.local_folder, config.remote_folder, config.backup_type);
    }
    // The run names the side in words ("Corvane", "this computer", or both joined); the window takes a word of its own.
    void ask_mass_delete(const SyncConfig& config, int count, const QString& side) override
    {
        // The text is searched without regard to case. A text that joins "Corvane" and "this
        // computer" sets both `here` and `there`.
        const bool here = side.contains(QLatin1String("computer"), Qt::CaseInsensitive) ||
                          side.contains(QLatin1String("local"), Qt::CaseInsensitive);
        const bool there = side.contains(QLatin1String("Corvane"), Qt::CaseInsensitive) ||
                           side.contains(QLatin1String("remote"), Qt::CaseInsensitive);
        // Both sides have to be tested first, or a question about the two would come out as
        // "local". "this computer" alone gives "local"; a text that matches neither side, an empty
        // one included, gives "remote".
        const QString word = here && there ? QStringLiteral("both")
                             : here        ? QStringLiteral("local")
                                           : QStringLiteral("remote");
        // The question names the job by its key, while confirm_mass_delete takes an index.
        emit _e->qmlSyncDeleteQuestion(job_key(config), count, word);
    }
    void clear_run_state(const SyncConfig& config) override
    {
        // Only two-way and local mirror jobs have a state to clear here. For another backup type
        // the call does nothing.
        if (config.backup_type == back_type_to_int(BackType::TWOWAY_SYNC))
            emit _e->rclone_request_clear_twoway_state(config.local_folder, config.remote_folder);
        else if (config.backup_type == back_type_to_int(BackType::LOCAL_SYNC))
            emit _e->rclone_request_clear_local_mirror_state(config.local_folder, config.remote_folder);
    }
    // Stops rclone's runs only. Uploads of the Vault are cancelled separately, in
    // cancel_all_transfers.
    void cancel_transfer() override { _e->rclone()->parts().processes.cancel_runs(); }
    // Stored as text under "ui_sync_paused", since save_setting adds the prefix. get_setting
    // therefore gives back "1" or "0", not the "True" or "False" it makes of a stored boolean.
    void save_paused(bool paused) override { _e->save_setting("sync_paused", paused ? "1" : "0"); }
    void paused_changed(bool paused) override { emit _e->qmlSyncPausedChanged(paused); }
    void jobs_changed(const QString& jobs_json) override { emit _e->qmlSyncJobsChanged(jobs_json); }
    // A run can change how much space is used, so the figures are asked for again.
    void run_finished() override { _e->refresh_usage(); }

private:
    FTPEngine* _e;
};

}  // namespace

// The runner takes ownership of the host. The path of the job store is worked out once, here, so
// `_working_dir` has to be set before this is called.
std::unique_ptr<crv::jobs::JobRunner> FTPEngine::_make_job_runner()
{
    return std::make_unique<crv::jobs::JobRunner>(std::make_unique<EngineJobHost>(this),
                                                  QDir(_working_dir).filePath("syncfiles.db"));
}

// ---- Job commands of the window ----

void FTPEngine::submit_task(const QString& local_folder, const QString& remote_dir, int backup_type, bool start,
                            const QString& trigger_mode, const QString& schedule_json, bool keep_awake)
{
    _jobs->submit_task(local_folder, remote_dir, backup_type, start, trigger_mode, schedule_json, keep_awake);
}

void FTPEngine::delete_task(int index)
{
    _jobs->delete_task(index);
}

// The status comes before the index, unlike in the other job commands. A bool and an int convert
// to each other silently, so swapped arguments would still compile.
void FTPEngine::update_task_status(bool new_status, int index)
{
    _jobs->update_task_status(new_status, index);
}

void FTPEngine::update_job_settings(int index, const QString& trigger_mode, const QString& schedule_json,
                                    bool keep_awake)
{
    _jobs->update_job_settings(index, trigger_mode, schedule_json, keep_awake);
}

void FTPEngine::run_job_now(int index)
{
    _jobs->run_job_now(index);
}

void FTPEngine::confirm_mass_delete(int index)
{
    _jobs->confirm_mass_delete(index);
}

// The engine neither stores the flag nor tells the window here. That is done by the host's
// save_paused and paused_changed, when the runner calls them.
void FTPEngine::set_sync_paused(bool paused)
{
    _jobs->set_sync_paused(paused);
}

void FTPEngine::retry_failed()
{
    _jobs->retry_failed();
}

QString FTPEngine::get_sync_jobs_json()
{
    return _jobs->get_sync_jobs_json();
}

// ---- Reports of the workers and the timers ----

void FTPEngine::_on_job_skipped(const QString& local_folder, const QString& remote_folder)
{
    _jobs->job_skipped(local_folder, remote_folder);
}

// Reports name a job by its pair of folders, where the window's commands use an index. Both
// folders are passed on unchanged, so the runner can match them with its own.
void FTPEngine::sync_job_started(const QString& local_folder, const QString& remote_folder)
{
    _jobs->sync_job_started(local_folder, remote_folder);
}

void FTPEngine::sync_job_finished(const QString& local_folder, const QString& remote_folder, bool ok,
                                  const QString& message)
{
    _jobs->sync_job_finished(local_folder, remote_folder, ok, message);
}

void FTPEngine::run_config_for_local_folder(const QString& base_dir)
{
    _jobs->run_config_for_local_folder(base_dir);
}

void FTPEngine::scheduler_tick()
{
    _jobs->scheduler_tick();
}

// ---- Transfer relay ----

void FTPEngine::transfer_started(const QString& name)
{
    // The window keeps no handler for a per-file start notice; the row start is enough.
    emit qmlTransferStarted(name);
}

void FTPEngine::transfer_progress(const QString& name, double progress, int files_done, int files_total,
                                  const QString& message)
{
    // The window gets the bare figure and the detailed one as two signals. The runner then gets
    // the same numbers without the file's name.
    emit qmlUploadProgress(progress);
    emit qmlTransferProgress(name, progress, files_done, files_total, message);
    _jobs->transfer_progress(progress, files_done, files_total, message);
}

void FTPEngine::transfer_finished(const QString& name, bool success, const QString& message)
{
    // Worded once, so that the window and the runner get the same text unless the job was paused.
    const QString wording = _vault_ui->transfer_message(name, success, message);
    emit qmlUserNotifyFileUploadingDone();
    // A job switched off while it ran ends paused, not failed; the job keeps the real detail.
    const bool paused = !success && _jobs->active_job_switched_off();
    // With `success` false and the job switched off, the window reads "Paused" while the runner
    // still gets `wording`. The switch is looked up before the runner hears of the end, because
    // the question is about the job that is still active.
    emit qmlTransferFinished(name, success, paused ? QStringLiteral("Paused") : wording);
    _jobs->transfer_finished(wording);
}

void FTPEngine::cancel_all_transfers()
{
    // rclone's runs and the Vault's uploads are stopped by separate calls, so both are needed. The
    // answer below says that a cancel was asked for, whatever the two calls found running.
    _rclone->parts().processes.cancel_runs();
    _vault_ui->cancel_uploads();
    emit qmlFileActionFinished("Cancel transfers", true, "Cancelling active transfer");
}
