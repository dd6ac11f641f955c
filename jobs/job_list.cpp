// The jobs JSON the window and the tray read, the triggers that request runs
// (folder changes, schedules), and the texts of sync types and transfers.
#include "jobs/job_runner.h"

#include "base/json_text.h"
#include "jobs/job_words.h"
#include "jobs/observer.h"

#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QtDebug>

#include <exception>
#include <stdexcept>
#include <string>

namespace crv::jobs {

using words::changes_on;

namespace {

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

}  // namespace crv::jobs
