// The sync job runner: sign-in and sign-out, the window's job commands, the run
// requests and the workers' reports, and the triggers (folder changes, schedules).
#include "jobs/job_runner.h"

#include "jobs/job_gate.h"
#include "jobs/job_words.h"
#include "jobs/jobschedule.h"
#include "jobs/observer.h"
#include "jobs/run_outcome.h"
#include "rclone/file_tree.h"

#include <QTimer>
#include <QtDebug>

#include <exception>

namespace crv::jobs {

using words::changes_on;
using words::kManualText;
using words::kPausedText;
using words::kScheduledText;

namespace {

// The one reason that marks a request as made by hand, which decides whether its run may ask about
// held deletions.
const QString kManualReason = QStringLiteral("manual");

// Schedule text from the window: empty gives none; unreadable gives the default.
Json schedule_from_window(const QString& text, const QString& mode)
{
    // An empty text stays an empty object in "change" or "manual" mode, while in "schedule" mode
    // it becomes the normalized default. A text such as "{bad" does not parse and gives the
    // default in each mode.
    Json schedule = Json::object();
    if (!text.isEmpty()) {
        try {
            schedule = normalize_schedule(Json::parse(text.toStdString()));
        } catch (const std::exception&) {
            schedule = normalize_schedule(Json::object());
        }
    }
    if (mode == QLatin1String("schedule") && schedule.empty())
        schedule = normalize_schedule(Json::object());
    return schedule;
}

QString mode_from_window(const QString& mode)
{
    // An unknown mode becomes "change", so a job switched on with it is watched and runs on folder
    // changes.
    return TRIGGER_MODES.contains(mode) ? mode : QStringLiteral("change");
}

}  // namespace

JobRunner::JobRunner(std::unique_ptr<JobHost> host, const QString& db_path, QObject* parent)
    : QObject(parent)
    , _host(std::move(host))
    , _list(std::make_unique<JobList>(db_path))
    , _queue(std::make_unique<JobQueue>())
{
    _fsmon = new FSMonitor(this);
    connect(_fsmon, &FSMonitor::fsEvent, this, &JobRunner::filesystem_event);
    _scheduler = new QTimer(this);
    // The interval is 30000 ms, so a scheduled run can start up to about 30 seconds after its
    // time. The timer stays stopped until a job is switched on.
    _scheduler->setInterval(30000);
    connect(_scheduler, &QTimer::timeout, this, &JobRunner::scheduler_tick);
}

JobRunner::~JobRunner() = default;

// ---- Sign-in and sign-out ----

void JobRunner::load_sync_configs()
{
    _list->load(_host->account());
    _start_previous_defined_tasks(_list->jobs());
    publish();
}

void JobRunner::_start_previous_defined_tasks(const QList<SyncConfig>& configs)
{
    bool any_on = false;
    for (const SyncConfig& c : configs) {
        // Applied to jobs that are off or not on "change" as well, since this call also ends a
        // watch that no job needs.
        _apply_monitoring(c);
        if (c.is_running)
            any_on = true;
        // Changes made while nothing watched the folder raise no event, so a "change" job runs
        // once at start-up.
        if (c.is_running && c.trigger_mode == QLatin1String("change"))
            request_sync_job(c, QStringLiteral("startup"));
        else if (c.is_running && c.trigger_mode == QLatin1String("schedule"))
            set_job_state(job_key(c), "scheduled", {{"message", kScheduledText}});
        else if (c.is_running)
            set_job_state(job_key(c), "idle", {{"message", kManualText}});
        else
            set_job_state(job_key(c), "paused");
    }
    if (any_on)
        _scheduler->start();
}

void JobRunner::sign_out()
{
    // Stopped first, so no tick requests a run while the queue and the list are being emptied.
    _scheduler->stop();
    // The running job belongs to the account that signs out.
    if (_queue->sign_out())
        _host->cancel_transfer();
    _list->clear();
}

void JobRunner::shutdown()
{
    _scheduler->stop();
    _queue->release_all_awake();
}

// ---- Job commands of the window ----

void JobRunner::submit_task(const QString& local_folder, const QString& remote_dir, int backup_type, bool start,
                            const QString& trigger_mode, const QString& schedule_json, bool keep_awake)
{
    // An integer that names no type ends the command here, before anything is stored or watched.
    BackType type;
    try {
        type = back_type_from_int(backup_type);
    } catch (const std::exception&) {
        return;
    }
    // An account root is refused for these two types; the other types go on with it.
    if ((type == BackType::ONEWAY_SYNC || type == BackType::TWOWAY_SYNC) && crv::rclone::is_account_root(remote_dir)) {
        qWarning("%s", crv::rclone::ROOT_REFUSAL);
        return;
    }
    SyncConfig c;
    c.local_folder = local_path_from_url(local_folder);
    // The second folder is a local path for LOCAL_SYNC only. For the other types it is a remote
    // path and is stored as given.
    c.remote_folder = type == BackType::LOCAL_SYNC ? local_path_from_url(remote_dir) : remote_dir;
    c.backup_type = backup_type;
    c.is_running = start;
    c.trigger_mode = mode_from_window(trigger_mode);
    // Must follow the line above, because the schedule depends on the corrected mode, not on the
    // window's text.
    c.schedule = schedule_from_window(schedule_json, c.trigger_mode);
    c.keep_awake = keep_awake;
    c.account = _host->account();
    qDebug("Preparing to (%s) sync %s -> %s [%s]", qUtf8Printable(back_type_text(type)), qUtf8Printable(c.local_folder),
           qUtf8Printable(c.remote_folder), qUtf8Printable(c.trigger_mode));
    // A job that could not be stored is not in the list either, so the command stops before any
    // watch, timer or run begins for it.
    try {
        _list->add(c);
    } catch (const std::exception& e) {
        qWarning("Could not store the sync job: %s", e.what());
        return;
    }
    publish();
    if (c.is_running)
        _scheduler->start();
    // Called after the job is in the list, because `_apply_monitoring` asks `watches` about the
    // other jobs of the folder, this one included.
    _apply_monitoring(c);
    // A manual or switched-off job gets no live state here; the jobs JSON then shows its resting
    // state, "idle" or "paused".
    if (start && c.trigger_mode == QLatin1String("change"))
        request_sync_job(c, QStringLiteral("initial"));
    else if (start && c.trigger_mode == QLatin1String("schedule"))
        set_job_state(job_key(c), "scheduled", {{"message", kScheduledText}});
    publish();
}

void JobRunner::delete_task(int index)
{
    qDebug("Deleting the task at %d", index);
    if (!_list->has(index))
        return;
    // A copy, because the list's own entry is gone after the removal and the folders are still
    // needed below.
    const SyncConfig c = _list->jobs()[index];
    _host->clear_run_state(c);
    try {
        _list->remove(index);
    } catch (const std::exception& e) {
        qWarning("Could not delete the sync job: %s", e.what());
        return;
    }
    // Asked after the removal, so the deleted job does not count. Another "change" job of the same
    // folder keeps the watch.
    if (!_list->watches(c.local_folder)) {
        try {
            _fsmon->stop_monitoring(c.local_folder);
        } catch (...) {
        }
    }
    // Reached only when the row was really removed: after a store failure the job stays listed and
    // keeps its requests and state.
    _queue->forget(job_key(c));
    publish();
}

void JobRunner::update_task_status(bool new_status, int index)
{
    if (!_list->has(index))
        return;
    SyncConfig job = _list->jobs()[index];
    job.is_running = new_status;
    // The list holds the new switch even if storing fails. It has to be set before the transfer is
    // cancelled, because the finish report reads it to tell a switched-off job from a failed run.
    try {
        _list->save(index, job);
    } catch (const std::exception& e) {
        qWarning("Could not store the job state: %s", e.what());
    }
    _apply_monitoring(job);
    const QString key = job_key(job);
    if (new_status) {
        if (job.trigger_mode == QLatin1String("change"))
            request_sync_job(job, QStringLiteral("resume"));
        else if (job.trigger_mode == QLatin1String("schedule"))
            set_job_state(key, "scheduled", {{"message", kScheduledText}});
        else
            set_job_state(key, "idle", {{"message", kManualText}});
        _scheduler->start();
    } else {
        if (_queue->running(key))
            _host->cancel_transfer();
        // Drops the rerun marks too, so the end of the cancelled run does not start the job again.
        _queue->stop(key);
        set_job_state(key, "paused", {{"message", kPausedText}});
        // The timer serves all jobs, so it stops when the last one is switched off.
        if (!_list->any_running())
            _scheduler->stop();
    }
    publish();
}

void JobRunner::update_job_settings(int index, const QString& trigger_mode, const QString& schedule_json,
                                    bool keep_awake)
{
    if (!_list->has(index))
        return;
    SyncConfig job = _list->jobs()[index];
    job.trigger_mode = mode_from_window(trigger_mode);
    job.schedule = schedule_from_window(schedule_json, job.trigger_mode);
    job.keep_awake = keep_awake;
    try {
        _list->save(index, job);
    } catch (const std::exception& e) {
        qWarning("Could not store the job settings: %s", e.what());
    }
    // Leaving "change" mode ends the folder's watch here unless another job needs it; entering it
    // starts one.
    _apply_monitoring(job);
    // A switch to "change" sets no state and requests no run; the job waits for the next event of
    // its folder.
    if (job.is_running) {
        if (job.trigger_mode == QLatin1String("schedule"))
            set_job_state(job_key(job), "scheduled", {{"message", kScheduledText}});
        else if (job.trigger_mode == QLatin1String("manual"))
            set_job_state(job_key(job), "idle", {{"message", kManualText}});
    }
    publish();
}

void JobRunner::run_job_now(int index)
{
    if (!_list->has(index))
        return;
    SyncConfig job = _list->jobs()[index];
    // A job that is off would be refused by `request_sync_job_checked`, so running it now also
    // switches it on, and it stays on afterwards.
    if (!job.is_running) {
        job.is_running = true;
        try {
            _list->save(index, job);
        } catch (const std::exception& e) {
            qWarning("Could not store the job state: %s", e.what());
        }
        _apply_monitoring(job);
        _scheduler->start();
    }
    request_sync_job(job, kManualReason);
    // Needed besides the request's own publish, since a request that only marks a rerun or finds
    // the job waiting publishes nothing.
    publish();
}

void JobRunner::confirm_mass_delete(int index)
{
    if (!_list->has(index) || _list->jobs()[index].backup_type != back_type_to_int(BackType::TWOWAY_SYNC))
        return;
    // The yes reaches the worker with this request only, just before its run, and
    // covers what the question named: a run that would delete more asks again.
    _queue->confirm_deletes(job_key(_list->jobs()[index]));
    // Comes after the yes is stored, because `admit` takes it from the queue when it sends the
    // request.
    run_job_now(index);
}

void JobRunner::set_sync_paused(bool paused)
{
    if (paused == _queue->paused())
        return;
    // The flag changes before the held jobs are requested; otherwise `request_sync_job` would hold
    // them again.
    _queue->set_paused(paused);
    _host->save_paused(paused);
    if (!paused) {
        const QList<SyncConfig> jobs = _list->jobs();
        // The mark is taken before the switch is tested, so a job switched off during the pause
        // loses it and does not start at a later resume.
        for (const SyncConfig& c : jobs)
            if (_queue->take_paused_all(job_key(c)) && c.is_running)
                request_sync_job(c, QStringLiteral("resume"));
    }
    _host->paused_changed(paused);
    publish();
}

void JobRunner::retry_failed()
{
    // Works on a copy, because `run_job_now` may save to the list. The indexes still fit, as
    // saving neither adds nor removes a job.
    const QList<SyncConfig> jobs = _list->jobs();
    for (int i = 0; i < jobs.size(); ++i) {
        // The live state decides, not the stored last result, so a job that has since been queued
        // or is syncing is left alone.
        const auto it = _queue->states().constFind(job_key(jobs[i]));
        if (it != _queue->states().constEnd() && it->value("state").toString() == QLatin1String("error"))
            run_job_now(i);
    }
}

QString JobRunner::get_sync_jobs_json()
{
    try {
        return _list->json(*_queue, [this](const SyncConfig& c) { return _host->vault_info(c); });
    } catch (const std::exception& e) {
        // The window reads an empty list; the reason goes to the log.
        qWarning("Could not build job list: %s", e.what());
        return QStringLiteral("[]");
    }
}

// ---- Requests and live states ----

void JobRunner::request_sync_job(const SyncConfig& config, const QString& reason)
{
    // Tested before the Vault router, so a request made during the pause is not routed at all.
    if (_queue->paused()) {
        if (_queue->hold_paused(config))
            publish();
        return;
    }
    // A job whose remote folder may be a Vault waits for the Vault job router's
    // answer; it never runs as a plain, unencrypted job before that.
    if (config.is_running && config.backup_type != static_cast<int>(BackType::LOCAL_SYNC) &&
        _host->route_to_vault(config, reason))
        return;
    // Local pairs come here without asking the router, as do jobs it did not take over. A
    // switched-off job comes here too and is refused by the next method.
    request_sync_job_checked(config, reason, false);
}

void JobRunner::request_sync_job_checked(const SyncConfig& config, const QString& reason, bool vault)
{
    // The switch is tested first, so a job that is off leaves no mark in the queue. When `admit`
    // returns false the job already waits or runs, and a second send would have no entry in
    // `_sent`.
    if (!config.is_running || !_queue->admit(config, reason == kManualReason, vault))
        return;
    publish();
    _host->send_run(config, vault);
}

void JobRunner::set_job_state(const QString& key, const QString& state, const JobFields& fields)
{
    _queue->set_state(key, state, fields);
    publish();
}

void JobRunner::publish()
{
    // A job that cannot be described makes the whole list fail; nothing is sent then, and the
    // window keeps the list it had.
    try {
        _host->jobs_changed(_list->json(*_queue, [this](const SyncConfig& c) { return _host->vault_info(c); }));
    } catch (const std::exception& e) {
        qWarning("Could not publish job list: %s", e.what());
    }
}

// ---- Reports of the workers ----

void JobRunner::sync_job_started(const QString& local_folder, const QString& remote_folder)
{
    const QString key = job_key(local_folder, remote_folder);
    if (!_queue->start(key))
        return;
    publish();
    // The setting is read once, at the start of the run. Changing it while the job runs takes
    // effect with the next run.
    if (const auto record = _list->find(key); record && record->keep_awake)
        _queue->keep_awake(key);
}

void JobRunner::sync_job_finished(const QString& local_folder, const QString& remote_folder, bool ok,
                                  const QString& message)
{
    const QString key = job_key(local_folder, remote_folder);
    if (_queue->end_gone_run(key)) {
        // The run of a deleted job: a newer job of the same folders did not run.
        _host->run_finished();
        return;
    }
    // Taken before the result is written, since `set_job_state` overwrites parts of the live state
    // that `ended.entry` preserves.
    const RunEnd ended = _queue->end(key);
    // Empty when the account signed out during the run; the result is then not recorded and no
    // rerun follows.
    const auto record = _list->find(key);
    // The worker's own message wins; an empty one is replaced by the wording of the job's last
    // transfer.
    const QString detail =
        (message.isEmpty() ? ended.entry.value("lastTransferMessage").toString() : message).trimmed();
    // The third argument tells that the job was switched off while it ran, which the worker's
    // plain failure does not show.
    const RunOutcome out = run_outcome(ok, detail, record && !record->is_running,
                                       ended.entry.value("filesTotal").toInt(), words::now_text());
    if (record) {
        try {
            _list->record_run(key, out);
        } catch (const std::exception& e) {
            qWarning("Could not persist job result: %s", e.what());
        }
    }
    set_job_state(key, out.state, out.fields);
    // Only a run the person started asks; the watcher, schedules and start-up never delete past the guard.
    if (ended.held && ended.by_hand && record && record->is_running && !ok) {
        // Stored before the question goes out, so an answer given during the call finds the count
        // it confirms.
        _queue->asked_deletes(key, ended.held->count);
        _host->ask_mass_delete(*record, ended.held->count, ended.held->side);
    }
    // The list is read again, because the calls above reach the host and the job may have been
    // removed or switched off meanwhile. A rerun asked for by hand keeps the manual reason, so it
    // may ask about deletions as well.
    if (const auto now_record = _list->find(key); record && now_record && now_record->is_running)
        if (const std::optional<bool> by_hand = _queue->take_rerun(key))
            request_sync_job(*now_record, *by_hand ? kManualReason : QStringLiteral("rerun"));
    _host->run_finished();
}

void JobRunner::job_skipped(const QString& local_folder, const QString& remote_folder)
{
    // False means the request belonged to a deleted job, so no row changed.
    if (_queue->skipped(job_key(local_folder, remote_folder)))
        publish();
}

void JobRunner::mass_delete_held(const QString& local_folder, const QString& remote_folder, int count,
                                 const QString& side)
{
    _queue->mass_delete_held(job_key(local_folder, remote_folder), count, side);
}

void JobRunner::transfer_progress(double progress, int files_done, int files_total, const QString& message)
{
    if (_queue->progress(progress, files_done, files_total, message))
        publish();
}

bool JobRunner::active_job_switched_off() const
{
    if (_queue->active().isEmpty())
        return false;
    // A deleted or signed-out job has no record here and gives false.
    const auto record = _list->find(_queue->active());
    return record && !record->is_running;
}

// ---- Triggers ----

void JobRunner::_apply_monitoring(const SyncConfig& config)
{
    if (changes_on(config)) {
        try {
            _fsmon->start_monitoring(config.local_folder);
        } catch (const std::exception& e) {
            qWarning("Could not watch %s: %s", qUtf8Printable(config.local_folder), e.what());
        }
        return;
    }
    // Folders are watched once for all their jobs, so the watch stays while another switched-on
    // "change" job has the same folder.
    if (_list->watches(config.local_folder))
        return;
    try {
        _fsmon->stop_monitoring(config.local_folder);
    } catch (...) {
    }
}

void JobRunner::filesystem_event(const QVariantMap& data)
{
    static const QStringList counted = {"created", "modified", "moved", "deleted", "closed"};
    const QString folder = data.value("base_dir").toString();
    // The first element is read as the kind of event and the last as the folder flag; an empty
    // list gives no kind and is ignored.
    const QVariantList event_key = data.value("event_key").toList();
    const QString kind = event_key.isEmpty() ? QString() : event_key.first().toString();
    const bool is_dir = !event_key.isEmpty() && event_key.last().toBool();
    // Events of folders count whatever their kind, events of files only when their kind is listed:
    // an "opened" file is ignored, an "opened" folder is not.
    if (!is_dir && !counted.contains(kind))
        return;
    qDebug("Change detected in %s (%s); scheduling sync", qUtf8Printable(folder), qUtf8Printable(kind));
    // One timer for each folder, created at its first event and used again for later ones.
    QTimer* timer = _change_timers.value(folder);
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(_change_debounce_ms);
        connect(timer, &QTimer::timeout, this, [this, folder] { run_config_for_local_folder(folder); });
        _change_timers.insert(folder, timer);
    }
    // Restarts a timer that is already running, so a burst gives one run after it goes quiet:
    // events at 0 and at half the interval fire once, at one and a half intervals.
    timer->start();
}

void JobRunner::run_config_for_local_folder(const QString& base_dir)
{
    // The due jobs are gathered first, because a request reaches the host and the list should not
    // be walked while that happens.
    QList<SyncConfig> due;
    for (const SyncConfig& c : _list->jobs())
        if (c.local_folder == base_dir && changes_on(c))
            due.append(c);
    for (const SyncConfig& c : due)
        request_sync_job(c, QStringLiteral("change"));
}

void JobRunner::scheduler_tick()
{
    // The last run times stay untouched during a pause, so a time that passes meanwhile is still
    // due at the first tick after it.
    if (_queue->paused())
        return;
    const QDateTime now = local_now();
    for (int i = 0; i < _list->jobs().size(); ++i) {
        SyncConfig job = _list->jobs()[i];
        if (!job.is_running || job.trigger_mode != QLatin1String("schedule"))
            continue;
        std::optional<QDateTime> next;
        try {
            next = compute_next_run(job.trigger_mode, job.schedule, job.last_run, now);
        } catch (const std::exception& e) {
            // An unreadable schedule holds back only its own job.
            qWarning("Could not read the schedule of %s: %s", qUtf8Printable(job.local_folder), e.what());
            continue;
        }
        // No next time, or one still ahead, leaves the job for a later tick.
        if (!next || *next > now)
            continue;
        // Moved to now before the request, so the next tick does not find the same time due again.
        // For a job due at 09:00 and a tick at 09:00:20, the tick at 09:00:50 computes from
        // 09:00:20.
        job.last_run = iso_text(now);
        // A failed save still leaves the new time in the list, which is what later ticks read, so
        // the run goes ahead.
        try {
            _list->save(i, job);
        } catch (const std::exception&) {
        }
        request_sync_job(job, QStringLiteral("schedule"));
    }
    // Published even when no job was due, because the time labels are built against the current
    // time and would otherwise grow stale.
    publish();
}

void JobRunner::run_periodic_syncs()
{
    scheduler_tick();
}

}  // namespace crv::jobs
