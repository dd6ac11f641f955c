// The queue of run requests and the live states: what a request does, the start
// and the end of each run, reruns, the global pause's marks and the transfers of
// the running job.
#include "jobs/job_queue.h"

#include "jobs/job_gate.h"
#include "jobs/job_words.h"
#include "jobs/sleepguard.h"

#include <QRegularExpression>

#include <utility>

namespace crv::jobs {

using words::kPausedText;
using words::now_text;

namespace {

// Live-state field names as the callers give them, and as the entry keeps them.
QString member_name(const QString& field)
{
    // Names not listed pass unchanged, so "progress" works, and so does an already renamed
    // "filesDone".
    static const QHash<QString, QString> renames = {
        {"files_done", "filesDone"}, {"files_total", "filesTotal"}, {"started_at", "startedAt"},
        {"last_run", "lastRun"},     {"last_result", "lastResult"}, {"last_message", "lastMessage"},
    };
    return renames.value(field, field);
}

}  // namespace

QString short_transfer_message(const QString& message, int files_done, int files_total)
{
    static const QRegularExpression re(QStringLiteral(R"(Transferred:\s+([^,]+),\s*(\d+)%,\s*([^,]+),\s*ETA\s+(\S+))"));
    const QString t = message.trimmed();
    const QString count = QStringLiteral("%1 of %2 files").arg(files_done).arg(files_total);
    const QRegularExpressionMatch m = re.match(t);
    // With 3 of 10 files, "Transferred: 1 MiB / 4 MiB, 25%, 500 KiB/s, ETA 6s" becomes "3 of 10
    // files", "1 MiB / 4 MiB", "500 KiB/s" and "ETA 6s", joined by middle dots. The percentage is
    // matched but not shown, and a speed or ETA of "-" is left out.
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
    // A line of another form gives way to the file count; the text itself is used when there is no
    // total.
    if (files_total != 0)
        return count;
    return first_chars(t, 160);
}

JobQueue::JobQueue() : _sleep_guard(std::make_unique<SleepGuard>()) {}

// Defined here, where SleepGuard is a complete type: the header only declares it, and unique_ptr
// needs the full type to delete it.
JobQueue::~JobQueue() = default;

// ---- Requests ----

bool JobQueue::hold_paused(const SyncConfig& config)
{
    // The person's yes to deleting was for a run now; a later resume is not asked.
    _allow_deletes.remove(job_key(config));
    // A switched-off job keeps the state it has, and the false tells the caller there is nothing
    // to publish.
    if (!config.is_running)
        return false;
    set_state(job_key(config), "paused", {{"message", kPausedText}, {"pausedAll", true}});
    return true;
}

bool JobQueue::admit(const SyncConfig& config, bool by_hand, bool vault)
{
    const QString key = job_key(config);
    // The run under way cannot take in a new request, so the job is marked and `take_rerun`
    // fetches the mark at its end. A yes to deleting stays in `_allow_deletes` for that rerun.
    if (running(key)) {
        _rerun.insert(key);
        if (by_hand)
            _rerun_by_hand.insert(key);
        return false;
    }
    if (_pending.contains(key)) {
        // The run that waits is now the one the person asked for.
        for (Sent& s : _sent)
            if (s.key == key && !s.gone)
                s.by_hand = s.by_hand || by_hand;
        // The waiting request is already with the gate, so a yes given since then has to be handed
        // on separately.
        if (const int n = _allow_deletes.take(key); n > 0)
            _gate->allow_deletes(key, n);
        return false;
    }
    _pending.append(key);
    // Serials start at 1, which leaves 0 free to mean "no serial" in `_taken` and `_take_sent`.
    const quint64 serial = ++_next_serial;
    // Recorded before the gate gets the request, so its start or skip report finds the entry.
    _sent.insert(serial, {key, by_hand, false});
    _gate->admit({serial, key, config.backup_type, vault, _allow_deletes.take(key)});
    set_state(
        key, "queued",
        {{"message", _active.isEmpty() && _gone_run.isEmpty() ? QStringLiteral("Starting")
                                                              : QStringLiteral("Waiting for another job to finish")}});
    return true;
}

void JobQueue::withdraw(const QString& key, bool gone)
{
    _pending.removeAll(key);
    _allow_deletes.remove(key);
    if (gone)
        _asked_deletes.remove(key);
    // The gate returns the serials it still held. Others stay in `_sent`, because their start or
    // skip report is yet to come and must find them.
    for (const quint64 serial : _gate->withdraw(key))
        _sent.remove(serial);
    // Requests the worker took already start as no job once their job is gone.
    if (gone)
        for (Sent& s : _sent)
            if (s.key == key)
                s.gone = true;
}

void JobQueue::stop(const QString& key)
{
    _rerun.remove(key);
    _rerun_by_hand.remove(key);
    withdraw(key);
}

void JobQueue::forget(const QString& key)
{
    withdraw(key, true);
    _rerun.remove(key);
    _rerun_by_hand.remove(key);
    // Its run under way, if any, ends as no job: a newer job of the same folders did not run.
    if (running(key)) {
        // With the key moved to `_gone_run`, `running` turns false for it and its progress reports
        // are dropped, while `end_gone_run` still recognises its finish.
        _gone_run = _active;
        _active.clear();
        _active_by_hand = false;
        _held.reset();
    }
    _status.remove(key);
    _release_awake(key);
}

bool JobQueue::sign_out()
{
    for (const QString& key : std::as_const(_pending))
        _status.remove(key);
    _pending.clear();
    _rerun.clear();
    _rerun_by_hand.clear();
    _allow_deletes.clear();
    for (const quint64 serial : _gate->withdraw_all())
        _sent.remove(serial);
    // Requests the worker took already belong to no job of the next account.
    for (Sent& s : _sent)
        s.gone = true;
    // `_active` stays set, so the run under way still ends through `end`.
    return !_active.isEmpty();
}

// ---- Runs ----

JobQueue::Sent JobQueue::_take_sent(const QString& key)
{
    // Taken out at once, so one serial serves one report and cannot be matched to a later one.
    const quint64 taken = std::exchange(_taken, 0);
    if (const auto it = _sent.find(taken); taken != 0 && it != _sent.end() && it.value().key == key)
        return _sent.take(taken);
    // A report without the gate's word: the oldest request of the job.
    quint64 oldest = 0;
    // QHash has no order, so the lowest serial is searched for: with 3 and 7 waiting for the same
    // key, 3 is taken.
    for (auto it = _sent.cbegin(); it != _sent.cend(); ++it)
        if (it->key == key && (oldest == 0 || it.key() < oldest))
            oldest = it.key();
    return oldest != 0 ? _sent.take(oldest) : Sent{key, false, false};
}

bool JobQueue::start(const QString& key)
{
    const Sent sent = _take_sent(key);
    if (sent.gone) {
        _gone_run = key;
        return false;
    }
    _pending.removeAll(key);
    _active = key;
    _active_by_hand = sent.by_hand;
    _held.reset();
    set_state(key, "syncing",
              {{"progress", 0.0},
               {"files_done", 0},
               {"files_total", 0},
               {"message", QStringLiteral("Checking files")},
               {"started_at", now_text()}});
    return true;
}

void JobQueue::keep_awake(const QString& key)
{
    // One acquire for each key, however often this is called, so the single release in
    // `_release_awake` balances it.
    if (_sleep_keys.contains(key))
        return;
    _sleep_keys.insert(key);
    _sleep_guard->acquire();
}

bool JobQueue::skipped(const QString& key)
{
    if (_take_sent(key).gone)
        return false;
    _pending.removeAll(key);
    set_state(key, "paused", {{"message", kPausedText}, {"pausedAll", true}});
    return true;
}

bool JobQueue::end_gone_run(const QString& key)
{
    if (_gone_run.isEmpty() || _gone_run != key)
        return false;
    _gone_run.clear();
    return true;
}

RunEnd JobQueue::end(const QString& key)
{
    RunEnd ended;
    // A finish report for another key leaves the active run and its marks alone.
    if (_active == key) {
        _active.clear();
        ended.by_hand = std::exchange(_active_by_hand, false);
        ended.held = std::exchange(_held, std::nullopt);
    }
    // Copied now, because the caller needs the run's counts and transfer wording before it writes
    // the final state.
    ended.entry = _status.value(key);
    // The hold goes first, so the list the end publishes no longer shows the computer kept awake.
    _release_awake(key);
    return ended;
}

std::optional<bool> JobQueue::take_rerun(const QString& key)
{
    // `_rerun_by_hand` is filled only together with `_rerun`, so an unmarked job needs no second
    // look. A false result still means a rerun, just not one asked for by hand.
    if (!_rerun.remove(key))
        return std::nullopt;
    return _rerun_by_hand.remove(key);
}

void JobQueue::mass_delete_held(const QString& key, int count, const QString& side)
{
    if (running(key))
        _held = HeldDeletes{count, side};
}

void JobQueue::confirm_deletes(const QString& key)
{
    // Without an earlier question the count is 0, and a yes then allows nothing.
    if (const int n = _asked_deletes.value(key); n > 0)
        _allow_deletes.insert(key, n);
}

void JobQueue::_release_awake(const QString& key)
{
    if (!_sleep_keys.remove(key))
        return;
    _sleep_guard->release();
}

void JobQueue::release_all_awake()
{
    _sleep_guard->release_all();
    // Emptied as well, so a run that ends later does not release a hold that is already gone.
    _sleep_keys.clear();
}

// ---- Live states ----

void JobQueue::set_state(const QString& key, const QString& state, const JobFields& fields)
{
    QVariantMap& entry = _status[key];
    entry.insert("state", state);
    // Fields not named here keep their old values, so a caller must pass whatever the new state
    // should replace.
    for (const auto& [name, value] : fields)
        entry.insert(member_name(name), value);
    if (state == QLatin1String("scheduled") || state == QLatin1String("idle") || state == QLatin1String("paused") ||
        state == QLatin1String("error"))
        entry.remove("progress");
}

bool JobQueue::take_paused_all(const QString& key)
{
    auto it = _status.find(key);
    // Uses find rather than the index operator, which would create an empty state for an unknown
    // job.
    if (it == _status.end())
        return false;
    const bool held = it->value("pausedAll").toBool();
    it->remove("pausedAll");
    return held;
}

bool JobQueue::progress(double progress, int files_done, int files_total, const QString& message)
{
    // Progress carries no key and is booked on the active job, so a report that arrives after the
    // end is dropped.
    if (_active.isEmpty())
        return false;
    QVariantMap& entry = _status[_active];
    entry.insert("state", "syncing");
    entry.insert("progress", progress);
    entry.insert("filesDone", files_done);
    entry.insert("filesTotal", files_total);
    entry.insert("message", short_transfer_message(message, files_done, files_total));
    return true;
}

void JobQueue::transfer_finished(const QString& wording)
{
    if (_active.isEmpty())
        return;
    _status[_active].insert("lastTransferMessage", wording.isEmpty() ? QString() : wording);
}

}  // namespace crv::jobs
