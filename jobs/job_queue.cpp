// The queue of run requests and the live states: what a request does, the start
// and the end of each run, the global pause, retries, and the transfers of the
// running job.
#include "jobs/job_runner.h"

#include "jobs/job_gate.h"
#include "jobs/job_words.h"
#include "jobs/sleepguard.h"

#include <QRegularExpression>
#include <QtDebug>

#include <exception>
#include <utility>

namespace crv::jobs {

using words::kPausedText;
using words::now_text;

namespace {

const QString kManualReason = QStringLiteral("manual");

// Live-state field names as the callers give them, and as the entry keeps them.
QString member_name(const QString& field)
{
    static const QHash<QString, QString> renames = {
        {"files_done", "filesDone"}, {"files_total", "filesTotal"}, {"started_at", "startedAt"},
        {"last_run", "lastRun"},     {"last_result", "lastResult"}, {"last_message", "lastMessage"},
    };
    return renames.value(field, field);
}

// What a two-way run's last words tell beyond success: copies it kept of files
// changed on both sides, and paths it left alone because their state was unknown.
struct RunNotes {
    int kept = 0;
    int deleted = 0;
    QString left_alone;  // "N paths were left alone: …", empty when none
};

RunNotes notes_of(const QString& detail)
{
    static const QRegularExpression kept(QStringLiteral(R"(kept both copies of (\d+) files?)"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression left(QStringLiteral(R"(\b(\d+) paths? (?:was|were) left alone[^\n]*)"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression deleted(QStringLiteral(R"(\bdeleted (\d+) files?\b)"));
    RunNotes notes;
    if (const auto m = deleted.match(detail); m.hasMatch())
        notes.deleted = m.captured(1).toInt();
    if (const auto m = kept.match(detail); m.hasMatch())
        notes.kept = m.captured(1).toInt();
    if (const auto m = left.match(detail); m.hasMatch() && m.captured(1).toInt() > 0)
        notes.left_alone = m.captured(0).trimmed();
    return notes;
}

QString kept_text(int n)
{
    return n == 1 ? QStringLiteral("kept both copies of 1 file")
                  : QStringLiteral("kept both copies of %1 files").arg(n);
}

// Each count a text of its own, so the window finds its translation.
QString transferred_text(int n)
{
    return n == 1 ? QStringLiteral("1 file transferred") : QStringLiteral("%1 files transferred").arg(n);
}

QString deleted_text(int n)
{
    return n == 1 ? QStringLiteral("deleted 1 file") : QStringLiteral("deleted %1 files").arg(n);
}

}  // namespace

// ---- Requests ----

void JobRunner::request_sync_job(const SyncConfig& config, const QString& reason)
{
    if (_paused) {
        if (config.is_running)
            set_job_state(config.key(), "paused", {{"message", kPausedText}, {"pausedAll", true}});
        // The person's yes to deleting was for a run now; a later resume is not asked.
        _allow_deletes.remove(config.key());
        return;
    }
    // A job whose remote folder may be a Vault waits for the Vault job router's
    // answer; it never runs as a plain, unencrypted job before that.
    if (config.is_running && config.backup_type != static_cast<int>(BackType::LOCAL_SYNC) &&
        _host->route_to_vault(config, reason))
        return;
    request_sync_job_checked(config, reason, false);
}

void JobRunner::request_sync_job_checked(const SyncConfig& config, const QString& reason, bool vault)
{
    if (!config.is_running)
        return;
    const QString key = config.key();
    const bool by_hand = reason == kManualReason;
    if (!_active.isEmpty() && key == _active) {
        _rerun.insert(key);
        if (by_hand)
            _rerun_by_hand.insert(key);
        return;
    }
    if (_queue.contains(key)) {
        // The run that waits is now the one the person asked for.
        for (Sent& s : _sent)
            if (s.key == key && !s.gone)
                s.by_hand = s.by_hand || by_hand;
        if (_allow_deletes.remove(key))
            _gate->allow_deletes(key);
        return;
    }
    _queue.append(key);
    const quint64 serial = ++_next_serial;
    _sent.insert(serial, {key, by_hand, false});
    _gate->admit({serial, key, config.backup_type, vault, _allow_deletes.remove(key)});
    set_job_state(
        key, "queued",
        {{"message", _active.isEmpty() && _gone_run.isEmpty() ? QStringLiteral("Starting")
                                                              : QStringLiteral("Waiting for another job to finish")}});
    _host->send_run(config, vault);
}

void JobRunner::_withdraw_job(const QString& key, bool gone)
{
    _queue.removeAll(key);
    _allow_deletes.remove(key);
    for (const quint64 serial : _gate->withdraw(key))
        _sent.remove(serial);
    // Requests the worker took already start as no job once their job is gone.
    if (gone)
        for (Sent& s : _sent)
            if (s.key == key)
                s.gone = true;
}

// ---- Runs ----

void JobRunner::run_taken(quint64 serial)
{
    _taken = serial;
}

JobRunner::Sent JobRunner::_take_sent(const QString& key)
{
    const quint64 taken = std::exchange(_taken, 0);
    if (const auto it = _sent.find(taken); taken != 0 && it != _sent.end() && it.value().key == key)
        return _sent.take(taken);
    // A report without the gate's word: the oldest request of the job.
    quint64 oldest = 0;
    for (auto it = _sent.cbegin(); it != _sent.cend(); ++it)
        if (it->key == key && (oldest == 0 || it.key() < oldest))
            oldest = it.key();
    return oldest != 0 ? _sent.take(oldest) : Sent{key, false, false};
}

void JobRunner::sync_job_started(const QString& local_folder, const QString& remote_folder)
{
    const QString key = SyncConfig::key_for(local_folder, remote_folder);
    const Sent sent = _take_sent(key);
    if (sent.gone) {
        _gone_run = key;
        return;
    }
    _queue.removeAll(key);
    _active = key;
    _active_by_hand = sent.by_hand;
    _held.reset();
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
    if (!_gone_run.isEmpty() && _gone_run == key) {
        // The run of a deleted job: a newer job of the same folders did not run.
        _gone_run.clear();
        _host->run_finished();
        return;
    }
    const bool was_active = _active == key;
    if (was_active)
        _active.clear();
    const bool by_hand = was_active && std::exchange(_active_by_hand, false);
    const std::optional<Held> held = was_active ? std::exchange(_held, std::nullopt) : std::nullopt;
    const auto record = config_for_key(key);
    const QVariantMap entry = _status.value(key);
    QString detail = message;
    if (detail.isEmpty())
        detail = entry.value("lastTransferMessage").toString();
    detail = detail.trimmed();
    // The hold goes first, so the list the end publishes no longer shows the computer kept awake.
    _release_job_sleep(key);
    _write_result(key, record, ok, detail, entry);
    // Only a run the person started asks; the watcher, schedules and start-up never delete past the guard.
    if (held && by_hand && record && record->is_running && !ok)
        _host->ask_mass_delete(*record, held->count, held->side);
    if (_rerun.contains(key) && record) {
        const auto now_record = config_for_key(key);
        if (now_record && now_record->is_running) {
            _rerun.remove(key);
            const bool rerun_by_hand = _rerun_by_hand.remove(key);
            request_sync_job(*now_record, rerun_by_hand ? kManualReason : QStringLiteral("rerun"));
        }
    }
    _host->run_finished();
}

void JobRunner::_write_result(const QString& key, const std::optional<SyncConfig>& record, bool ok,
                              const QString& detail, const QVariantMap& entry)
{
    const QString finished_at = now_text();
    // A run that left paths alone did not bring both sides together: it is no plain success.
    const RunNotes notes = notes_of(detail);
    const bool left_alone = ok && !notes.left_alone.isEmpty();
    QString failure = left_alone ? notes.left_alone : detail;
    if (left_alone && notes.kept > 0)
        failure += QStringLiteral(" \u00b7 ") + kept_text(notes.kept);
    const bool success = ok && !left_alone;

    // A run cut short by the person's pause is no run: the job keeps its last real run time.
    const bool cut_short = record && !record->is_running && !ok;
    if (record) {
        for (SyncConfig& c : _configs) {
            if (c.key() != key)
                continue;
            if (!cut_short)
                c.last_run = finished_at;
            c.last_result = success ? QStringLiteral("ok") : QStringLiteral("error");
            c.last_message = success ? detail : failure;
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
                         {"last_result", QString(cancelled ? "cancelled" : (success ? "ok" : "error"))}};
        if (!cut_short)
            paused.append({"last_run", finished_at});
        set_job_state(key, "paused", paused);
    } else if (success) {
        const int n = entry.value("filesTotal").toInt();
        QString result = QStringLiteral("Up to date");
        if (n != 0)
            result += QStringLiteral(" \u00b7 ") + transferred_text(n);
        if (notes.deleted > 0)
            result += QStringLiteral(" \u00b7 ") + deleted_text(notes.deleted);
        if (notes.kept > 0)
            result += QStringLiteral(" \u00b7 ") + kept_text(notes.kept);
        set_job_state(key, "done",
                      {{"progress", 1.0},
                       {"message", result},
                       {"last_run", finished_at},
                       {"last_result", "ok"},
                       {"last_message", QString()}});
    } else {
        set_job_state(key, "error",
                      {{"message", failure.isEmpty() ? QStringLiteral("Sync failed") : failure},
                       {"last_run", finished_at},
                       {"last_result", "error"},
                       {"last_message", failure}});
    }
}

void JobRunner::mass_delete_held(const QString& local_folder, const QString& remote_folder, int count,
                                 const QString& side)
{
    const QString key = SyncConfig::key_for(local_folder, remote_folder);
    if (!_active.isEmpty() && key == _active)
        _held = Held{count, side};
}

void JobRunner::_release_job_sleep(const QString& key)
{
    if (!_sleep_keys.remove(key))
        return;
    _sleep_guard->release();
}

// ---- Live states ----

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
    if (_take_sent(key).gone)
        return;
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

}  // namespace crv::jobs
