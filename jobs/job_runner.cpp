// The sync job runner's store (the table sync_configs, sign-in and sign-out)
// and the window's job commands.
#include "jobs/job_runner.h"

#include "base/sqlite_store.h"
#include "jobs/job_gate.h"
#include "jobs/job_words.h"
#include "jobs/jobschedule.h"
#include "jobs/observer.h"
#include "jobs/sleepguard.h"
#include "jobs/synctablemodel.h"
#include "rclone/file_tree.h"

#include <QTimer>
#include <QtDebug>

#include <sqlite3.h>

#include <exception>
#include <stdexcept>
#include <string>

namespace crv::jobs {

using words::changes_on;
using words::kManualText;
using words::kPausedText;
using words::kScheduledText;

namespace {

// Schedule text from the window: empty gives none; unreadable gives the default.
Json schedule_from_window(const QString& text, const QString& mode)
{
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
    return TRIGGER_MODES.contains(mode) ? mode : QStringLiteral("change");
}

}  // namespace

// ---- Job store ----

JobRunner::JobRunner(std::unique_ptr<JobHost> host, const QString& db_path, QObject* parent)
    : QObject(parent)
    , _host(std::move(host))
{
    crv::base::OpenedStore opened;
    try {
        opened = crv::base::open_rebuildable_store(db_path.toStdString(), [](sqlite3* db) {
            try {
                create_sync_table(db);
            } catch (const std::exception&) {
                // Only a damaged file is the opening's business; the rest is retried on use.
                if (crv::base::is_damaged_store_code(sqlite3_extended_errcode(db)))
                    throw;
            }
        });
    } catch (const std::exception& e) {
        throw std::runtime_error("Could not open the sync database " + db_path.toStdString() + ": " + e.what());
    }
    _db = opened.db;
    _moved_aside = QString::fromStdString(opened.moved_aside);
    if (!_moved_aside.isEmpty())
        qWarning().noquote() << "The sync database" << db_path << "could not be read; it was moved to" << _moved_aside
                             << "and the sync job list starts empty";
    try {
        _ensure_sync_table();
    } catch (const std::exception& e) {
        qWarning("Could not prepare the sync jobs table: %s", e.what());
    }
    _fsmon = new FSMonitor(this);
    connect(_fsmon, &FSMonitor::fsEvent, this, &JobRunner::filesystem_event);
    _model = new SyncTableModel(this);
    _sleep_guard = std::make_unique<SleepGuard>();
    _scheduler = new QTimer(this);
    _scheduler->setInterval(30000);
    connect(_scheduler, &QTimer::timeout, this, &JobRunner::scheduler_tick);
}

JobRunner::~JobRunner()
{
    sqlite3_close(_db);
}

void JobRunner::_ensure_sync_table()
{
    if (_table_ready)
        return;
    create_sync_table(_db);
    _table_ready = true;
    try {
        migrate_sync_table(_db);
    } catch (const std::exception& e) {
        qWarning("Could not migrate sync table: %s", e.what());
    }
}

void JobRunner::load_sync_configs()
{
    QList<SyncConfig> loaded;
    try {
        _ensure_sync_table();
        loaded = load_sync_table(_db, _host->account());
    } catch (const std::exception& e) {
        qWarning("Could not load sync jobs: %s", e.what());
    }
    _configs = loaded;
    _start_previous_defined_tasks(_configs);
    _update_model();
}

void JobRunner::_start_previous_defined_tasks(const QList<SyncConfig>& configs)
{
    bool any_on = false;
    for (const SyncConfig& c : configs) {
        _apply_monitoring(c);
        if (c.is_running)
            any_on = true;
        if (c.is_running && c.trigger_mode == QLatin1String("change"))
            request_sync_job(c, QStringLiteral("startup"));
        else if (c.is_running && c.trigger_mode == QLatin1String("schedule"))
            set_job_state(c.key(), "scheduled", {{"message", kScheduledText}});
        else if (c.is_running)
            set_job_state(c.key(), "idle", {{"message", kManualText}});
        else
            set_job_state(c.key(), "paused");
    }
    if (any_on)
        _scheduler->start();
}

void JobRunner::_update_model()
{
    QVariantList rows;
    for (const SyncConfig& c : std::as_const(_configs)) {
        QString type_name = QString::number(c.backup_type);
        try {
            type_name = back_type_text(back_type_from_int(c.backup_type));
        } catch (const std::exception&) {
        }
        rows.append(QVariantMap{{"localFolder", c.local_folder},
                                {"remoteFolder", c.remote_folder},
                                {"syncType", type_name},
                                {"running", c.is_running ? "running" : "notrunning"}});
    }
    _model->add_data(rows);
    publish();
}

void JobRunner::_add_sync_config(const SyncConfig& config)
{
    _ensure_sync_table();
    insert_sync_row(_db, config);
    _configs.append(config);
    _update_model();
    if (config.is_running)
        _scheduler->start();
}

void JobRunner::_persist_config(const SyncConfig& config)
{
    _ensure_sync_table();
    update_sync_row(_db, config);
}

std::optional<SyncConfig> JobRunner::config_for_key(const QString& key) const
{
    for (const SyncConfig& c : _configs)
        if (c.key() == key)
            return c;
    return std::nullopt;
}

void JobRunner::sign_out()
{
    _scheduler->stop();
    for (const QString& key : std::as_const(_queue))
        _status.remove(key);
    _queue.clear();
    _rerun.clear();
    _rerun_by_hand.clear();
    _allow_deletes.clear();
    for (const quint64 serial : _gate->withdraw_all())
        _sent.remove(serial);
    // Requests the worker took already belong to no job of the next account.
    for (Sent& s : _sent)
        s.gone = true;
    // The running job belongs to the account that signs out.
    if (!_active.isEmpty())
        _host->cancel_transfer();
    _model->reset();
    _configs.clear();
}

void JobRunner::shutdown()
{
    _scheduler->stop();
    _sleep_guard->release_all();
    _sleep_keys.clear();
}

// ---- Job commands of the window ----

void JobRunner::submit_task(const QString& local_folder, const QString& remote_dir, int backup_type, bool start,
                            const QString& trigger_mode, const QString& schedule_json, bool keep_awake)
{
    BackType type;
    try {
        type = back_type_from_int(backup_type);
    } catch (const std::exception&) {
        return;
    }
    if ((type == BackType::ONEWAY_SYNC || type == BackType::TWOWAY_SYNC) && crv::rclone::is_account_root(remote_dir)) {
        qWarning("%s", crv::rclone::ROOT_REFUSAL);
        return;
    }
    SyncConfig c;
    c.local_folder = local_path_from_url(local_folder);
    c.remote_folder = type == BackType::LOCAL_SYNC ? local_path_from_url(remote_dir) : remote_dir;
    c.backup_type = backup_type;
    c.is_running = start;
    c.trigger_mode = mode_from_window(trigger_mode);
    c.schedule = schedule_from_window(schedule_json, c.trigger_mode);
    c.keep_awake = keep_awake;
    c.account = _host->account();
    qDebug("Preparing to (%s) sync %s -> %s [%s]", qUtf8Printable(back_type_text(type)), qUtf8Printable(c.local_folder),
           qUtf8Printable(c.remote_folder), qUtf8Printable(c.trigger_mode));
    try {
        _add_sync_config(c);
    } catch (const std::exception& e) {
        qWarning("Could not store the sync job: %s", e.what());
        return;
    }
    _apply_monitoring(c);
    if (start && c.trigger_mode == QLatin1String("change"))
        request_sync_job(c, QStringLiteral("initial"));
    else if (start && c.trigger_mode == QLatin1String("schedule"))
        set_job_state(c.key(), "scheduled", {{"message", kScheduledText}});
    publish();
}

void JobRunner::delete_task(int index)
{
    qDebug("Deleting the task at %d", index);
    if (index < 0 || index >= _configs.size())
        return;
    const SyncConfig c = _configs[index];
    _host->clear_run_state(c);
    try {
        _ensure_sync_table();
        delete_sync_rows(_db, c);
    } catch (const std::exception& e) {
        qWarning("Could not delete the sync job: %s", e.what());
        return;
    }
    _configs.removeAt(index);
    bool still_watched = false;
    for (const SyncConfig& other : std::as_const(_configs))
        if (other.local_folder == c.local_folder && changes_on(other))
            still_watched = true;
    if (!still_watched) {
        try {
            _fsmon->stop_monitoring(c.local_folder);
        } catch (...) {
        }
    }
    _withdraw_job(c.key(), true);
    _rerun.remove(c.key());
    _rerun_by_hand.remove(c.key());
    // Its run under way, if any, ends as no job: a newer job of the same folders did not run.
    if (!_active.isEmpty() && _active == c.key()) {
        _gone_run = _active;
        _active.clear();
        _active_by_hand = false;
        _held.reset();
    }
    _status.remove(c.key());
    _release_job_sleep(c.key());
    _update_model();
}

void JobRunner::update_task_status(bool new_status, int index)
{
    if (index < 0 || index >= _configs.size())
        return;
    SyncConfig& c = _configs[index];
    c.is_running = new_status;
    try {
        _persist_config(c);
    } catch (const std::exception& e) {
        qWarning("Could not store the job state: %s", e.what());
    }
    const SyncConfig job = c;
    _apply_monitoring(job);
    const QString key = job.key();
    if (new_status) {
        if (job.trigger_mode == QLatin1String("change"))
            request_sync_job(job, QStringLiteral("resume"));
        else if (job.trigger_mode == QLatin1String("schedule"))
            set_job_state(key, "scheduled", {{"message", kScheduledText}});
        else
            set_job_state(key, "idle", {{"message", kManualText}});
        _scheduler->start();
    } else {
        if (!_active.isEmpty() && _active == key)
            _host->cancel_transfer();
        _rerun.remove(key);
        _rerun_by_hand.remove(key);
        _withdraw_job(key);
        set_job_state(key, "paused", {{"message", kPausedText}});
        bool any_on = false;
        for (const SyncConfig& other : std::as_const(_configs))
            any_on = any_on || other.is_running;
        if (!any_on)
            _scheduler->stop();
    }
    _update_model();
}

void JobRunner::update_job_settings(int index, const QString& trigger_mode, const QString& schedule_json,
                                    bool keep_awake)
{
    if (index < 0 || index >= _configs.size())
        return;
    SyncConfig& c = _configs[index];
    c.trigger_mode = mode_from_window(trigger_mode);
    c.schedule = schedule_from_window(schedule_json, c.trigger_mode);
    c.keep_awake = keep_awake;
    try {
        _persist_config(c);
    } catch (const std::exception& e) {
        qWarning("Could not store the job settings: %s", e.what());
    }
    const SyncConfig job = c;
    _apply_monitoring(job);
    if (job.is_running) {
        if (job.trigger_mode == QLatin1String("schedule"))
            set_job_state(job.key(), "scheduled", {{"message", kScheduledText}});
        else if (job.trigger_mode == QLatin1String("manual"))
            set_job_state(job.key(), "idle", {{"message", kManualText}});
    }
    _update_model();
}

void JobRunner::run_job_now(int index)
{
    if (index < 0 || index >= _configs.size())
        return;
    if (!_configs[index].is_running) {
        _configs[index].is_running = true;
        try {
            _persist_config(_configs[index]);
        } catch (const std::exception& e) {
            qWarning("Could not store the job state: %s", e.what());
        }
        _apply_monitoring(_configs[index]);
        _scheduler->start();
    }
    const SyncConfig job = _configs[index];
    request_sync_job(job, QStringLiteral("manual"));
    _update_model();
}

void JobRunner::confirm_mass_delete(int index)
{
    if (index < 0 || index >= _configs.size() || _configs[index].backup_type != back_type_to_int(BackType::TWOWAY_SYNC))
        return;
    // The yes reaches the worker with this request only, just before its run, and
    // covers what the question named: a run that would delete more asks again.
    if (const int n = _asked_deletes.value(_configs[index].key()); n > 0)
        _allow_deletes.insert(_configs[index].key(), n);
    run_job_now(index);
}

}  // namespace crv::jobs
