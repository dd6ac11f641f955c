#include "jobs/job_runner.h"

#include "base/json_text.h"
#include "base/sqlite_store.h"
#include "jobs/job_gate.h"
#include "jobs/jobschedule.h"
#include "jobs/observer.h"
#include "jobs/sleepguard.h"
#include "jobs/synctablemodel.h"
#include "rclone/file_tree.h"

#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QtDebug>

#include <sqlite3.h>

#include <exception>
#include <stdexcept>
#include <string>

namespace crv::jobs {

namespace {

const QString kScheduledText = QStringLiteral("Waiting for the scheduled time");
const QString kManualText = QStringLiteral("Runs when you click Run now");
const QString kPausedText = QStringLiteral("Paused");

QString now_text()
{
    return iso_text(local_now());
}

bool changes_on(const SyncConfig& c)
{
    return c.is_running && c.trigger_mode == QLatin1String("change");
}

// Live-state field names as the callers give them, and as the entry keeps them.
QString member_name(const QString& field)
{
    static const QHash<QString, QString> renames = {
        {"files_done", "filesDone"}, {"files_total", "filesTotal"}, {"started_at", "startedAt"},
        {"last_run", "lastRun"},     {"last_result", "lastResult"}, {"last_message", "lastMessage"},
    };
    return renames.value(field, field);
}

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

std::string text(const QString& s)
{
    return s.toStdString();
}

}  // namespace

QString back_type_text(BackType t)
{
    switch (t) {
    case BackType::AUTO_BACKUP:
        return QStringLiteral("Backup to Corvane");
    case BackType::ONEWAY_SYNC:
        return QStringLiteral("Mirror to Corvane");
    case BackType::TWOWAY_SYNC:
        return QStringLiteral("Two-Way Sync");
    case BackType::AUTO_DOWNLOAD:
        return QStringLiteral("Restore from Corvane");
    case BackType::LOCAL_SYNC:
        return QStringLiteral("Local Folder Mirror");
    default:
        return QStringLiteral("None");
    }
}

BackType back_type_from_int(int value)
{
    if (value < 0 || value > 5)
        throw std::invalid_argument("Not a sync type: " + std::to_string(value));
    return static_cast<BackType>(value);
}

QString local_path_from_url(const QString& path)
{
    const QString t = path.trimmed();
    if (t.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(t);
        if (url.isValid() && url.isLocalFile())
            return url.toLocalFile();
    }
    return t;
}

QString short_transfer_message(const QString& message, int files_done, int files_total)
{
    static const QRegularExpression re(QStringLiteral(R"(Transferred:\s+([^,]+),\s*(\d+)%,\s*([^,]+),\s*ETA\s+(\S+))"));
    const QString t = message.trimmed();
    const QString count = QStringLiteral("%1 of %2 files").arg(files_done).arg(files_total);
    const QRegularExpressionMatch m = re.match(t);
    if (m.hasMatch()) {
        QStringList parts;
        if (files_total != 0)
            parts << count;
        parts << m.captured(1).trimmed();
        const QString speed = m.captured(3).trimmed();
        if (!speed.isEmpty() && speed != QLatin1String("-"))
            parts << speed;
        const QString eta = m.captured(4).trimmed();
        if (!eta.isEmpty() && eta != QLatin1String("-"))
            parts << QStringLiteral("ETA ") + eta;
        return parts.join(QStringLiteral(" \u00b7 "));
    }
    if (files_total != 0)
        return count;
    return first_chars(t, 160);
}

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
    _gate->withdraw_all();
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

// ---- Queue and live states ----

void JobRunner::request_sync_job(const SyncConfig& config, const QString& reason)
{
    if (_paused) {
        if (config.is_running)
            set_job_state(config.key(), "paused", {{"message", kPausedText}, {"pausedAll", true}});
        return;
    }
    // A job whose remote folder may be a Vault waits for the Vault job router's
    // answer; it never runs as a plain, unencrypted job before that.
    if (config.is_running && config.backup_type != static_cast<int>(BackType::LOCAL_SYNC) &&
        _host->route_to_vault(config, reason))
        return;
    request_sync_job_checked(config, reason, false);
}

void JobRunner::request_sync_job_checked(const SyncConfig& config, const QString&, bool vault)
{
    if (!config.is_running)
        return;
    const QString key = config.key();
    if (!_active.isEmpty() && key == _active) {
        _rerun.insert(key);
        return;
    }
    if (_queue.contains(key))
        return;
    _queue.append(key);
    _gate->admit(key);
    set_job_state(key, "queued",
                  {{"message", _active.isEmpty() ? QStringLiteral("Starting")
                                                 : QStringLiteral("Waiting for another job to finish")}});
    _host->send_run(config, vault);
}

void JobRunner::sync_job_started(const QString& local_folder, const QString& remote_folder)
{
    const QString key = SyncConfig::key_for(local_folder, remote_folder);
    _queue.removeAll(key);
    _active = key;
    const auto record = config_for_key(key);
    set_job_state(key, "syncing",
                  {{"progress", 0.0},
                   {"files_done", 0},
                   {"files_total", 0},
                   {"message", QStringLiteral("Checking files")},
                   {"started_at", now_text()}});
    if (record && record->keep_awake && !_sleep_keys.contains(key)) {
        _sleep_keys.insert(key);
        _sleep_guard->acquire();
    }
}

void JobRunner::sync_job_finished(const QString& local_folder, const QString& remote_folder, bool ok,
                                  const QString& message)
{
    const QString key = SyncConfig::key_for(local_folder, remote_folder);
    if (_active == key)
        _active.clear();
    const auto record = config_for_key(key);
    const QVariantMap entry = _status.value(key);
    QString detail = message;
    if (detail.isEmpty())
        detail = entry.value("lastTransferMessage").toString();
    detail = detail.trimmed();
    const QString finished_at = now_text();

    // A run cut short by the person's pause is no run: the job keeps its last real run time.
    const bool cut_short = record && !record->is_running && !ok;
    if (record) {
        for (SyncConfig& c : _configs) {
            if (c.key() != key)
                continue;
            if (!cut_short)
                c.last_run = finished_at;
            c.last_result = ok ? QStringLiteral("ok") : QStringLiteral("error");
            c.last_message = detail;
            try {
                _persist_config(c);
            } catch (const std::exception& e) {
                qWarning("Could not persist job result: %s", e.what());
            }
            break;
        }
    }
    const bool cancelled = detail.toLower().contains(QLatin1String("cancel"));

    if (record && !record->is_running) {
        JobFields paused{{"message", kPausedText},
                         {"last_result", QString(cancelled ? "cancelled" : (ok ? "ok" : "error"))}};
        if (!cut_short)
            paused.append({"last_run", finished_at});
        set_job_state(key, "paused", paused);
    } else if (ok) {
        const int n = entry.value("filesTotal").toInt();
        QString result = QStringLiteral("Up to date");
        if (n != 0)
            result += QStringLiteral(" \u00b7 %1 file%2 transferred").arg(n).arg(n == 1 ? "" : "s");
        set_job_state(key, "done",
                      {{"progress", 1.0},
                       {"message", result},
                       {"last_run", finished_at},
                       {"last_result", "ok"},
                       {"last_message", QString()}});
    } else {
        set_job_state(key, "error",
                      {{"message", detail.isEmpty() ? QStringLiteral("Sync failed") : detail},
                       {"last_run", finished_at},
                       {"last_result", "error"},
                       {"last_message", detail}});
    }
    _release_job_sleep(key);
    if (_rerun.contains(key) && record) {
        const auto now_record = config_for_key(key);
        if (now_record && now_record->is_running) {
            _rerun.remove(key);
            request_sync_job(*now_record, QStringLiteral("rerun"));
        }
    }
    _host->run_finished();
}

void JobRunner::_withdraw_job(const QString& key)
{
    _queue.removeAll(key);
    _gate->withdraw(key);
}

void JobRunner::_release_job_sleep(const QString& key)
{
    if (!_sleep_keys.remove(key))
        return;
    _sleep_guard->release();
}

void JobRunner::set_job_state(const QString& key, const QString& state, const JobFields& fields)
{
    QVariantMap& entry = _status[key];
    entry.insert("state", state);
    for (const auto& [name, value] : fields)
        entry.insert(member_name(name), value);
    if (state == QLatin1String("scheduled") || state == QLatin1String("idle") || state == QLatin1String("paused") ||
        state == QLatin1String("error"))
        entry.remove("progress");
    publish();
}

void JobRunner::publish()
{
    try {
        _host->jobs_changed(_jobs_json_text());
    } catch (const std::exception& e) {
        qWarning("Could not publish job list: %s", e.what());
    }
}

void JobRunner::set_sync_paused(bool paused)
{
    if (paused == _paused.load())
        return;
    _paused = paused;
    _host->save_paused(paused);
    if (!paused) {
        const QList<SyncConfig> jobs = _configs;
        for (const SyncConfig& c : jobs) {
            auto it = _status.find(c.key());
            if (it == _status.end())
                continue;
            const bool held = it->value("pausedAll").toBool();
            it->remove("pausedAll");
            if (held && c.is_running)
                request_sync_job(c, QStringLiteral("resume"));
        }
    }
    _host->paused_changed(paused);
    publish();
}

void JobRunner::job_skipped(const QString& local_folder, const QString& remote_folder)
{
    const QString key = SyncConfig::key_for(local_folder, remote_folder);
    _queue.removeAll(key);
    set_job_state(key, "paused", {{"message", kPausedText}, {"pausedAll", true}});
}

void JobRunner::retry_failed()
{
    const QList<SyncConfig> jobs = _configs;
    for (int i = 0; i < jobs.size(); ++i) {
        const auto it = _status.constFind(jobs[i].key());
        if (it != _status.constEnd() && it->value("state").toString() == QLatin1String("error"))
            run_job_now(i);
    }
}

// ---- Jobs JSON ----

QString JobRunner::_jobs_json_text()
{
    const QDateTime now = local_now();
    Json list = Json::array();
    for (int i = 0; i < _configs.size(); ++i) {
        const SyncConfig& c = _configs[i];
        const QString key = c.key();
        QVariantMap live = _status.value(key);
        QString state = live.value("state").toString();
        if (state.isEmpty()) {
            if (!c.is_running)
                state = "paused";
            else if (c.trigger_mode == QLatin1String("schedule"))
                state = "scheduled";
            else if (c.last_result == QLatin1String("error"))
                state = "error";
            else if (c.last_result == QLatin1String("ok"))
                state = "done";
            else
                state = "idle";
            live.insert("state", state);
        }
        const QString type_name = back_type_text(back_type_from_int(c.backup_type));
        std::optional<QDateTime> next;
        if (c.is_running)
            next = compute_next_run(c.trigger_mode, c.schedule, c.last_run, now);
        QString last_run = live.value("lastRun").toString();
        if (last_run.isEmpty())
            last_run = c.last_run;
        QString last_result = live.value("lastResult").toString();
        if (last_result.isEmpty())
            last_result = c.last_result;
        const QString last_message = live.contains("lastMessage") && !live.value("lastMessage").isNull()
                                         ? live.value("lastMessage").toString()
                                         : c.last_message;
        Json o = Json::object();
        o["index"] = i;
        o["key"] = text(key);
        o["localFolder"] = text(c.local_folder);
        o["remoteFolder"] = text(c.remote_folder);
        o["backupType"] = c.backup_type;
        o["syncType"] = text(type_name);
        o["localToLocal"] = c.backup_type == static_cast<int>(BackType::LOCAL_SYNC);
        o["running"] = c.is_running;
        o["triggerMode"] = text(c.trigger_mode);
        o["schedule"] = c.schedule.is_object() ? c.schedule : Json::object();
        o["triggerLabel"] = text(trigger_label(c.trigger_mode, c.schedule));
        o["keepAwake"] = c.keep_awake;
        o["nextRun"] = next ? text(iso_text(*next)) : std::string();
        o["nextRunLabel"] = next ? text(format_when(next, now)) : std::string();
        o["lastRun"] = text(last_run);
        o["lastRunLabel"] = last_run.isEmpty() ? std::string() : text(format_when(last_run, now));
        o["lastResult"] = text(last_result);
        o["lastMessage"] = text(last_message);
        o["state"] = text(state);
        o["progress"] = live.value("progress").toDouble();
        o["filesDone"] = static_cast<long long>(live.value("filesDone").toDouble());
        o["filesTotal"] = static_cast<long long>(live.value("filesTotal").toDouble());
        o["message"] = text(live.value("message").toString());
        o["keepAwakeActive"] = _sleep_keys.contains(key);
        const QVariantMap vault =
            c.backup_type == static_cast<int>(BackType::LOCAL_SYNC) ? QVariantMap() : _host->vault_info(c);
        const QVariant in_vault = vault.value("vault");
        if (in_vault.isValid() && !in_vault.isNull())
            o["vault"] = in_vault.toBool();
        else
            o["vault"] = nullptr;
        o["vaultNote"] = text(vault.value("note").toString());
        list.push_back(std::move(o));
    }
    return QString::fromStdString(crv::compact_json(list));
}

QString JobRunner::get_sync_jobs_json()
{
    try {
        return _jobs_json_text();
    } catch (const std::exception& e) {
        // The window reads an empty list; the reason goes to the log.
        qWarning("Could not build job list: %s", e.what());
        return QStringLiteral("[]");
    }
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
    for (const SyncConfig& c : std::as_const(_configs))
        if (changes_on(c) && c.local_folder == config.local_folder)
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
    const QVariantList event_key = data.value("event_key").toList();
    const QString kind = event_key.isEmpty() ? QString() : event_key.first().toString();
    const bool is_dir = !event_key.isEmpty() && event_key.last().toBool();
    if (!is_dir && !counted.contains(kind))
        return;
    qDebug("Change detected in %s (%s); scheduling sync", qUtf8Printable(folder), qUtf8Printable(kind));
    QTimer* timer = _change_timers.value(folder);
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(change_debounce_ms);
        connect(timer, &QTimer::timeout, this, [this, folder] { run_config_for_local_folder(folder); });
        _change_timers.insert(folder, timer);
    }
    timer->start();
}

void JobRunner::run_config_for_local_folder(const QString& base_dir)
{
    QList<SyncConfig> due;
    for (const SyncConfig& c : std::as_const(_configs))
        if (c.local_folder == base_dir && changes_on(c))
            due.append(c);
    for (const SyncConfig& c : due)
        request_sync_job(c, QStringLiteral("change"));
}

void JobRunner::scheduler_tick()
{
    if (_paused)
        return;
    const QDateTime now = local_now();
    for (int i = 0; i < _configs.size(); ++i) {
        if (!_configs[i].is_running || _configs[i].trigger_mode != QLatin1String("schedule"))
            continue;
        std::optional<QDateTime> next;
        try {
            next = compute_next_run(_configs[i].trigger_mode, _configs[i].schedule, _configs[i].last_run, now);
        } catch (const std::exception& e) {
            // An unreadable schedule holds back only its own job.
            qWarning("Could not read the schedule of %s: %s", qUtf8Printable(_configs[i].local_folder), e.what());
            continue;
        }
        if (!next || *next > now)
            continue;
        _configs[i].last_run = iso_text(now);
        try {
            _persist_config(_configs[i]);
        } catch (const std::exception&) {
        }
        const SyncConfig job = _configs[i];
        request_sync_job(job, QStringLiteral("schedule"));
    }
    publish();
}

void JobRunner::run_periodic_syncs()
{
    scheduler_tick();
}

// ---- Transfers of the running job ----

void JobRunner::transfer_progress(double progress, int files_done, int files_total, const QString& message)
{
    if (_active.isEmpty())
        return;
    QVariantMap& entry = _status[_active];
    entry.insert("state", "syncing");
    entry.insert("progress", progress);
    entry.insert("filesDone", files_done);
    entry.insert("filesTotal", files_total);
    entry.insert("message", short_transfer_message(message, files_done, files_total));
    publish();
}

bool JobRunner::active_job_switched_off() const
{
    if (_active.isEmpty())
        return false;
    const auto record = config_for_key(_active);
    return record && !record->is_running;
}

void JobRunner::transfer_finished(const QString& wording)
{
    if (_active.isEmpty())
        return;
    _status[_active].insert("lastTransferMessage", wording.isEmpty() ? QString() : wording);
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
    _withdraw_job(c.key());
    _rerun.remove(c.key());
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

}  // namespace crv::jobs
