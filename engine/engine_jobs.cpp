// Sync jobs: the job store, the queue with its live states, the triggers,
// the jobs JSON, the transfer relay and the job commands of the window.
#include "engine/ftp_engine.h"

#include "jobs/jobschedule.h"
#include "base/json_text.h"
#include "rclone/rclone_wrapper.h"

#include <QRegularExpression>
#include <QUrl>
#include <QTimer>
#include <QtDebug>

#include <exception>

using crv::jobs::Json;
using crv::jobs::SyncConfig;

namespace {

const QString kScheduledText = QStringLiteral("Waiting for the scheduled time");
const QString kManualText = QStringLiteral("Runs when you click Run now");
const QString kPausedText = QStringLiteral("Paused");

QString now_text()
{
    return crv::jobs::iso_text(crv::jobs::local_now());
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
            schedule = crv::jobs::normalize_schedule(Json::parse(text.toStdString()));
        } catch (const std::exception&) {
            schedule = crv::jobs::normalize_schedule(Json::object());
        }
    }
    if (mode == QLatin1String("schedule") && schedule.empty())
        schedule = crv::jobs::normalize_schedule(Json::object());
    return schedule;
}

QString mode_from_window(const QString& mode)
{
    return crv::jobs::TRIGGER_MODES.contains(mode) ? mode : QStringLiteral("change");
}

std::string text(const QString& s)
{
    return s.toStdString();
}

}  // namespace

// ---- Job store ----

void FTPEngine::_ensure_sync_table()
{
    if (_sync_table_ready)
        return;
    crv::jobs::create_sync_table(_sync_db);
    _sync_table_ready = true;
    _migrate_sync_table();
}

void FTPEngine::_migrate_sync_table()
{
    try {
        crv::jobs::migrate_sync_table(_sync_db);
    } catch (const std::exception& e) {
        qWarning("Could not migrate sync table: %s", e.what());
    }
}

QString FTPEngine::_job_account() const
{
    return _account->snapshot().username.trimmed();
}

void FTPEngine::load_sync_configs()
{
    QList<SyncConfig> loaded;
    try {
        _ensure_sync_table();
        loaded = crv::jobs::load_sync_table(_sync_db, _job_account());
    } catch (const std::exception& e) {
        qWarning("Could not load sync jobs: %s", e.what());
    }
    sync_configs = loaded;
    _start_previous_defined_tasks_(sync_configs);
    update_ftp_model(sync_configs, -1);
}

void FTPEngine::_start_previous_defined_tasks_(const QList<SyncConfig>& configs)
{
    bool any_on = false;
    for (const SyncConfig& c : configs) {
        _apply_monitoring(c);
        if (c.is_running)
            any_on = true;
        if (c.is_running && c.trigger_mode == QLatin1String("change"))
            request_sync_job(c, QStringLiteral("startup"));
        else if (c.is_running && c.trigger_mode == QLatin1String("schedule"))
            _set_job_state(c.key(), "scheduled", {{"message", kScheduledText}});
        else if (c.is_running)
            _set_job_state(c.key(), "idle", {{"message", kManualText}});
        else
            _set_job_state(c.key(), "paused");
    }
    if (any_on)
        periodic_sync_timer->start();
}

void FTPEngine::update_ftp_model(const QList<SyncConfig>& configs, int)
{
    QVariantList rows;
    for (const SyncConfig& c : configs) {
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
    sync_model->add_data(rows);
    _emit_jobs();
}

void FTPEngine::add_sync_config(const SyncConfig& config)
{
    _ensure_sync_table();
    crv::jobs::insert_sync_row(_sync_db, config);
    sync_configs.append(config);
    update_ftp_model(sync_configs, static_cast<int>(sync_configs.size()) - 1);
    if (config.is_running)
        periodic_sync_timer->start();
}

void FTPEngine::_persist_config(const SyncConfig& config)
{
    _ensure_sync_table();
    crv::jobs::update_sync_row(_sync_db, config);
}

std::optional<SyncConfig> FTPEngine::_config_for_key(const QString& key) const
{
    for (const SyncConfig& c : sync_configs)
        if (c.key() == key)
            return c;
    return std::nullopt;
}

// ---- Queue and live states ----

void FTPEngine::request_sync_job(const SyncConfig& config, const QString& reason)
{
    if (sync_paused) {
        if (config.is_running)
            _set_job_state(config.key(), "paused", {{"message", kPausedText}, {"pausedAll", true}});
        return;
    }
    // A job whose remote folder may be a Vault waits for the Vault job router's
    // answer; it never runs as a plain, unencrypted job before that.
    if (config.is_running && config.backup_type != static_cast<int>(BackType::LOCAL_SYNC) &&
        vault_ui->jobs->route(config, reason))
        return;
    _request_sync_job_checked(config, reason, false);
}

void FTPEngine::_request_sync_job_checked(const SyncConfig& config, const QString&, bool vault)
{
    if (!config.is_running)
        return;
    const QString key = config.key();
    if (!active_job_key.isEmpty() && key == active_job_key) {
        job_rerun.insert(key);
        return;
    }
    if (job_queue.contains(key))
        return;
    job_queue.append(key);
    job_gate->admit(key);
    _set_job_state(key, "queued",
                   {{"message", active_job_key.isEmpty() ? QStringLiteral("Starting")
                                                         : QStringLiteral("Waiting for another job to finish")}});
    if (vault)
        emit vault_ui->jobs->runRequested(config.local_folder, config.remote_folder, config.backup_type);
    else
        emit rclone_request_sync(config.local_folder, config.remote_folder, config.backup_type);
}

void FTPEngine::sync_job_started(const QString& local_folder, const QString& remote_folder)
{
    const QString key = local_folder + QChar('\n') + remote_folder;
    job_queue.removeAll(key);
    active_job_key = key;
    const auto record = _config_for_key(key);
    _set_job_state(key, "syncing",
                   {{"progress", 0.0},
                    {"files_done", 0},
                    {"files_total", 0},
                    {"message", QStringLiteral("Checking files")},
                    {"started_at", now_text()}});
    if (record && record->keep_awake && !job_sleep_keys.contains(key)) {
        job_sleep_keys.insert(key);
        sleep_guard->acquire();
    }
}

void FTPEngine::sync_job_finished(const QString& local_folder, const QString& remote_folder, bool ok,
                                  const QString& message)
{
    const QString key = local_folder + QChar('\n') + remote_folder;
    if (active_job_key == key)
        active_job_key.clear();
    const auto record = _config_for_key(key);
    const QVariantMap entry = job_status.value(key);
    QString detail = message;
    if (detail.isEmpty())
        detail = entry.value("lastTransferMessage").toString();
    detail = detail.trimmed();
    const QString finished_at = now_text();

    if (record) {
        for (SyncConfig& c : sync_configs) {
            if (c.key() != key)
                continue;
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
        _set_job_state(key, "paused",
                       {{"message", kPausedText},
                        {"last_run", finished_at},
                        {"last_result", cancelled ? "cancelled" : (ok ? "ok" : "error")}});
    } else if (ok) {
        const int n = entry.value("filesTotal").toInt();
        QString result = QStringLiteral("Up to date");
        if (n != 0)
            result += QStringLiteral(" \u00b7 %1 file%2 transferred").arg(n).arg(n == 1 ? "" : "s");
        _set_job_state(key, "done",
                       {{"progress", 1.0},
                        {"message", result},
                        {"last_run", finished_at},
                        {"last_result", "ok"},
                        {"last_message", QString()}});
    } else {
        _set_job_state(key, "error",
                       {{"message", detail.isEmpty() ? QStringLiteral("Sync failed") : detail},
                        {"last_run", finished_at},
                        {"last_result", "error"},
                        {"last_message", detail}});
    }
    _release_job_sleep(key);
    if (job_rerun.contains(key) && record) {
        const auto now_record = _config_for_key(key);
        if (now_record && now_record->is_running) {
            job_rerun.remove(key);
            request_sync_job(*now_record, QStringLiteral("rerun"));
        }
    }
    refresh_usage();
}

void FTPEngine::_withdraw_job(const QString& key)
{
    job_queue.removeAll(key);
    job_gate->withdraw(key);
}

void FTPEngine::_sign_out_jobs()
{
    for (const QString& key : std::as_const(job_queue))
        job_status.remove(key);
    job_queue.clear();
    job_rerun.clear();
    job_gate->withdraw_all();
    // The running job belongs to the account that signs out.
    if (!active_job_key.isEmpty())
        rclone->cancel_transfer_requested = true;
}

void FTPEngine::_release_job_sleep(const QString& key)
{
    if (!job_sleep_keys.remove(key))
        return;
    sleep_guard->release();
}

void FTPEngine::_set_job_state(const QString& key, const QString& state, const JobFields& fields)
{
    QVariantMap& entry = job_status[key];
    entry.insert("state", state);
    for (const auto& [name, value] : fields)
        entry.insert(member_name(name), value);
    if (state == QLatin1String("scheduled") || state == QLatin1String("idle") || state == QLatin1String("paused") ||
        state == QLatin1String("error"))
        entry.remove("progress");
    _emit_jobs();
}

void FTPEngine::_emit_jobs()
{
    try {
        const QString json = _jobs_json_text();
        emit qmlSyncJobsChanged(json);
    } catch (const std::exception& e) {
        qWarning("Could not publish job list: %s", e.what());
    }
}

void FTPEngine::set_sync_paused(bool paused)
{
    if (paused == sync_paused.load())
        return;
    sync_paused = paused;
    save_setting("sync_paused", paused ? "1" : "0");
    if (!paused) {
        const QList<SyncConfig> jobs = sync_configs;
        for (const SyncConfig& c : jobs) {
            auto it = job_status.find(c.key());
            if (it == job_status.end())
                continue;
            const bool held = it->value("pausedAll").toBool();
            it->remove("pausedAll");
            if (held && c.is_running)
                request_sync_job(c, QStringLiteral("resume"));
        }
    }
    emit qmlSyncPausedChanged(paused);
    _emit_jobs();
}

void FTPEngine::_on_job_skipped(const QString& local_folder, const QString& remote_folder)
{
    const QString key = local_folder + QChar('\n') + remote_folder;
    job_queue.removeAll(key);
    _set_job_state(key, "paused", {{"message", kPausedText}, {"pausedAll", true}});
}

void FTPEngine::retry_failed()
{
    const QList<SyncConfig> jobs = sync_configs;
    for (int i = 0; i < jobs.size(); ++i) {
        const auto it = job_status.constFind(jobs[i].key());
        if (it != job_status.constEnd() && it->value("state").toString() == QLatin1String("error"))
            run_job_now(i);
    }
}

// ---- Jobs JSON ----

QString FTPEngine::_jobs_json_text()
{
    const QDateTime now = crv::jobs::local_now();
    Json list = Json::array();
    for (int i = 0; i < sync_configs.size(); ++i) {
        const SyncConfig& c = sync_configs[i];
        const QString key = c.key();
        QVariantMap live = job_status.value(key);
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
            next = crv::jobs::compute_next_run(c.trigger_mode, c.schedule, c.last_run, now);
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
        o["triggerLabel"] = text(crv::jobs::trigger_label(c.trigger_mode, c.schedule));
        o["keepAwake"] = c.keep_awake;
        o["nextRun"] = next ? text(crv::jobs::iso_text(*next)) : std::string();
        o["nextRunLabel"] = next ? text(crv::jobs::format_when(next, now)) : std::string();
        o["lastRun"] = text(last_run);
        o["lastRunLabel"] = last_run.isEmpty() ? std::string() : text(crv::jobs::format_when(last_run, now));
        o["lastResult"] = text(last_result);
        o["lastMessage"] = text(last_message);
        o["state"] = text(state);
        o["progress"] = live.value("progress").toDouble();
        o["filesDone"] = static_cast<long long>(live.value("filesDone").toDouble());
        o["filesTotal"] = static_cast<long long>(live.value("filesTotal").toDouble());
        o["message"] = text(live.value("message").toString());
        o["keepAwakeActive"] = job_sleep_keys.contains(key);
        const QVariantMap vault =
            c.backup_type == static_cast<int>(BackType::LOCAL_SYNC) ? QVariantMap() : vault_ui->jobs->info(c);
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

QString FTPEngine::get_sync_jobs_json()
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

void FTPEngine::_apply_monitoring(const SyncConfig& config)
{
    if (changes_on(config)) {
        try {
            fsmon->start_monitoring(config.local_folder);
        } catch (const std::exception& e) {
            qWarning("Could not watch %s: %s", qUtf8Printable(config.local_folder), e.what());
        }
        return;
    }
    for (const SyncConfig& c : sync_configs)
        if (changes_on(c) && c.local_folder == config.local_folder)
            return;
    try {
        fsmon->stop_monitoring(config.local_folder);
    } catch (...) {
    }
}

void FTPEngine::filesystem_event(const QVariantMap& data)
{
    static const QStringList counted = {"created", "modified", "moved", "deleted", "closed"};
    const QString folder = data.value("base_dir").toString();
    const QVariantList event_key = data.value("event_key").toList();
    const QString kind = event_key.isEmpty() ? QString() : event_key.first().toString();
    const bool is_dir = !event_key.isEmpty() && event_key.last().toBool();
    if (!is_dir && !counted.contains(kind))
        return;
    qDebug("Change detected in %s (%s); scheduling sync", qUtf8Printable(folder), qUtf8Printable(kind));
    QTimer* timer = change_timers.value(folder);
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(change_debounce_ms);
        connect(timer, &QTimer::timeout, this, [this, folder] { run_config_for_local_folder(folder); });
        change_timers.insert(folder, timer);
    }
    timer->start();
}

void FTPEngine::run_config_for_local_folder(const QString& base_dir)
{
    QList<SyncConfig> due;
    for (const SyncConfig& c : sync_configs)
        if (c.local_folder == base_dir && changes_on(c))
            due.append(c);
    for (const SyncConfig& c : due)
        request_sync_job(c, QStringLiteral("change"));
}

void FTPEngine::scheduler_tick()
{
    if (sync_paused)
        return;
    const QDateTime now = crv::jobs::local_now();
    for (int i = 0; i < sync_configs.size(); ++i) {
        if (!sync_configs[i].is_running || sync_configs[i].trigger_mode != QLatin1String("schedule"))
            continue;
        std::optional<QDateTime> next;
        try {
            next = crv::jobs::compute_next_run(sync_configs[i].trigger_mode, sync_configs[i].schedule,
                                               sync_configs[i].last_run, now);
        } catch (const std::exception& e) {
            // An unreadable schedule holds back only its own job.
            qWarning("Could not read the schedule of %s: %s", qUtf8Printable(sync_configs[i].local_folder), e.what());
            continue;
        }
        if (!next || *next > now)
            continue;
        sync_configs[i].last_run = crv::jobs::iso_text(now);
        try {
            _persist_config(sync_configs[i]);
        } catch (const std::exception&) {
        }
        const SyncConfig job = sync_configs[i];
        request_sync_job(job, QStringLiteral("schedule"));
    }
    _emit_jobs();
}

void FTPEngine::run_periodic_syncs()
{
    scheduler_tick();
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
    emit qmlUploadProgress(progress);
    emit qmlTransferProgress(name, progress, files_done, files_total, message);
    if (active_job_key.isEmpty())
        return;
    QVariantMap& entry = job_status[active_job_key];
    entry.insert("state", "syncing");
    entry.insert("progress", progress);
    entry.insert("filesDone", files_done);
    entry.insert("filesTotal", files_total);
    entry.insert("message", _short_transfer_message(message, files_done, files_total));
    _emit_jobs();
}

void FTPEngine::transfer_finished(const QString& name, bool success, const QString& message)
{
    const QString wording = vault_ui->transfer_message(name, success, message);
    emit qmlUserNotifyFileUploadingDone();
    emit qmlTransferFinished(name, success, wording);
    if (active_job_key.isEmpty())
        return;
    job_status[active_job_key].insert("lastTransferMessage", wording.isEmpty() ? QString() : wording);
}

void FTPEngine::cancel_all_transfers()
{
    rclone->cancel_transfer_requested = true;
    vault_ui->cancel_uploads();
    emit qmlFileActionFinished("Cancel transfers", true, "Cancelling active transfer");
}

QString FTPEngine::_short_transfer_message(const QString& message, int files_done, int files_total)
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
    return crv::jobs::first_chars(t, 160);
}

// ---- Job commands of the window ----

QString FTPEngine::_qml_url_to_path(const QString& path)
{
    const QString t = path.trimmed();
    // The pickers give URLs: "My%20Folder" is "My Folder" on disk.
    if (t.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(t);
        if (url.isValid() && url.isLocalFile())
            return url.toLocalFile();
    }
    return t;
}

void FTPEngine::submit_task(const QString& local_folder, const QString& remote_dir, int backup_type, bool start,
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
    c.local_folder = _qml_url_to_path(local_folder);
    c.remote_folder = type == BackType::LOCAL_SYNC ? _qml_url_to_path(remote_dir) : remote_dir;
    c.backup_type = backup_type;
    c.is_running = start;
    c.trigger_mode = mode_from_window(trigger_mode);
    c.schedule = schedule_from_window(schedule_json, c.trigger_mode);
    c.keep_awake = keep_awake;
    c.account = _job_account();
    qDebug("Preparing to (%s) sync %s -> %s [%s]", qUtf8Printable(back_type_text(type)), qUtf8Printable(c.local_folder),
           qUtf8Printable(c.remote_folder), qUtf8Printable(c.trigger_mode));
    try {
        add_sync_config(c);
    } catch (const std::exception& e) {
        qWarning("Could not store the sync job: %s", e.what());
        return;
    }
    _apply_monitoring(c);
    if (start && c.trigger_mode == QLatin1String("change"))
        request_sync_job(c, QStringLiteral("initial"));
    else if (start && c.trigger_mode == QLatin1String("schedule"))
        _set_job_state(c.key(), "scheduled", {{"message", kScheduledText}});
    _emit_jobs();
}

void FTPEngine::delete_task(int index)
{
    qDebug("Deleting the task at %d", index);
    if (index < 0 || index >= sync_configs.size())
        return;
    const SyncConfig c = sync_configs[index];
    if (c.backup_type == static_cast<int>(BackType::TWOWAY_SYNC))
        emit rclone_request_clear_twoway_state(c.local_folder, c.remote_folder);
    else if (c.backup_type == static_cast<int>(BackType::LOCAL_SYNC))
        emit rclone_request_clear_local_mirror_state(c.local_folder, c.remote_folder);
    try {
        _ensure_sync_table();
        crv::jobs::delete_sync_rows(_sync_db, c);
    } catch (const std::exception& e) {
        qWarning("Could not delete the sync job: %s", e.what());
        return;
    }
    sync_configs.removeAt(index);
    bool still_watched = false;
    for (const SyncConfig& other : sync_configs)
        if (other.local_folder == c.local_folder && changes_on(other))
            still_watched = true;
    if (!still_watched) {
        try {
            fsmon->stop_monitoring(c.local_folder);
        } catch (...) {
        }
    }
    _withdraw_job(c.key());
    job_rerun.remove(c.key());
    job_status.remove(c.key());
    _release_job_sleep(c.key());
    update_ftp_model(sync_configs, -1);
}

void FTPEngine::update_task_status(bool new_status, int index)
{
    if (index < 0 || index >= sync_configs.size())
        return;
    SyncConfig& c = sync_configs[index];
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
            _set_job_state(key, "scheduled", {{"message", kScheduledText}});
        else
            _set_job_state(key, "idle", {{"message", kManualText}});
        periodic_sync_timer->start();
    } else {
        if (!active_job_key.isEmpty() && active_job_key == key)
            rclone->cancel_transfer_requested = true;
        job_rerun.remove(key);
        _withdraw_job(key);
        _set_job_state(key, "paused", {{"message", kPausedText}});
        bool any_on = false;
        for (const SyncConfig& other : sync_configs)
            any_on = any_on || other.is_running;
        if (!any_on)
            periodic_sync_timer->stop();
    }
    update_ftp_model(sync_configs, index);
}

void FTPEngine::update_job_settings(int index, const QString& trigger_mode, const QString& schedule_json,
                                    bool keep_awake)
{
    if (index < 0 || index >= sync_configs.size())
        return;
    SyncConfig& c = sync_configs[index];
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
            _set_job_state(job.key(), "scheduled", {{"message", kScheduledText}});
        else if (job.trigger_mode == QLatin1String("manual"))
            _set_job_state(job.key(), "idle", {{"message", kManualText}});
    }
    update_ftp_model(sync_configs, index);
}

void FTPEngine::run_job_now(int index)
{
    if (index < 0 || index >= sync_configs.size())
        return;
    if (!sync_configs[index].is_running) {
        sync_configs[index].is_running = true;
        try {
            _persist_config(sync_configs[index]);
        } catch (const std::exception& e) {
            qWarning("Could not store the job state: %s", e.what());
        }
        _apply_monitoring(sync_configs[index]);
        periodic_sync_timer->start();
    }
    const SyncConfig job = sync_configs[index];
    request_sync_job(job, QStringLiteral("manual"));
    update_ftp_model(sync_configs, index);
}
