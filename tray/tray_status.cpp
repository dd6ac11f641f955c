/*
 * Builds the Snapshot that describes the tray at one moment, from two sources: the engine, asked
 * anew for connection, jobs and Vault, and the transfer events that callers report as they happen.
 * The events fill maps of active and failed transfers and a list of recent ones, all guarded by
 * _lock. snapshot() copies these under the lock, then works out problems, syncing line, Vault line
 * and state in that order, since the later steps read what the earlier ones stored. Job rows
 * arrive as loosely typed JSON, so small helpers first turn their values into numbers or reject
 * them.
 */
#include "tray/tray_status.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QMetaType>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace crv::tray {

namespace {

// Absent, null, empty and zero values are false. Text is judged by length alone, so "0" is true
// here and row_int() still parses it to 0. A type that can't be read as a number counts as true.
bool truthy(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return false;
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::QString:
        return !v.toString().isEmpty();
    case QMetaType::QVariantList:
        return !v.toList().isEmpty();
    case QMetaType::QVariantMap:
        return !v.toMap().isEmpty();
    default:
        break;
    }
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? d != 0.0 : true;
}

bool is_number(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

// Accepts an optional sign and digits with blanks around them: " +12 " gives 12, while "1.5", ""
// and a number beyond 64 bits give nothing.
std::optional<long long> strict_int(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^[+-]?\\d+$"));
    const QString t = text.trimmed();
    if (!re.match(t).hasMatch())
        return std::nullopt;
    bool ok = false;
    const long long n = t.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return n;
}

// A job row's count: 0 when absent, empty or zero; text that is no integer fails.
long long row_int(const QVariant& v)
{
    if (!truthy(v))
        return 0;
    // Fractions are cut toward zero, so 2.9 counts as 2, and a bool counts as 0 or 1.
    if (is_number(v))
        return static_cast<long long>(std::trunc(v.toDouble()));
    if (v.typeId() == QMetaType::QString) {
        if (auto n = strict_int(v.toString()))
            return *n;
    }
    throw std::runtime_error("job row count is not an integer");
}

// Same rule as row_int() but with fractions kept: absent or empty is 0, the text "0.4" is 0.4, and
// other text throws. Nothing in _syncing() or snapshot() catches that, so it reaches the caller of
// snapshot().
double row_real(const QVariant& v)
{
    if (!truthy(v))
        return 0.0;
    if (is_number(v))
        return v.toDouble();
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok)
            return d;
    }
    throw std::runtime_error("job row progress is not a number");
}

// -1 stands for "not known" and makes _vault_line() leave its text empty. Unlike the job row
// helpers this one doesn't throw on odd input; 4.9 becomes 4.
int whole_minutes(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return -1;
    if (is_number(v)) {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            return -1;
        return static_cast<int>(std::trunc(d));
    }
    if (v.typeId() == QMetaType::QString) {
        if (auto n = strict_int(v.toString()))
            return static_cast<int>(*n);
    }
    return -1;
}

// The tray's state word: the first of these that holds.
QString state_of(const Snapshot& snap, bool syncing)
{
    if (snap.offline)
        return QStringLiteral("offline");
    if (snap.problem_count > 0)
        return QStringLiteral("attention");
    if (snap.paused)
        return QStringLiteral("paused");
    if (syncing)
        return QStringLiteral("syncing");
    if (snap.vault && snap.vault->unlocked)
        return QStringLiteral("vault");
    return QStringLiteral("idle");
}

QString dot_join(const QString& a, const QString& b)
{
    return a + QStringLiteral(" \u00b7 ") + b;
}

}  // namespace

// Holds what decides the number and kind of rows, not their wording. Going from four problems to
// five with the same three listed leaves the key equal, while a sub line that appears or a Vault
// that unlocks changes it.
LayoutKey layout_key(const Snapshot& snap)
{
    std::optional<std::pair<QString, bool>> v;
    if (snap.vault)
        v = std::make_pair(snap.vault->unlocked ? QStringLiteral("unlocked") : QStringLiteral("locked"),
                           !snap.vault->text.isEmpty());
    return {snap.status.kind,
            snap.status.progress.has_value(),
            !snap.status.sub.isEmpty(),
            static_cast<int>(snap.problems.size()),
            snap.problem_count > 0,
            static_cast<int>(snap.recent.size()),
            snap.paused,
            snap.show_retry,
            v,
            snap.signed_in};
}

// The key is local folder, newline, remote folder, compared as a whole. Text that isn't a JSON
// array yields no rows, so it ends in the same empty result as a key without a match.
QString remote_from_jobs(const QString& jobs_json, const QString& key)
{
    const QJsonDocument doc = QJsonDocument::fromJson(jobs_json.toUtf8());
    for (const QJsonValue& row : doc.array()) {
        const QJsonObject o = row.toObject();
        if (o.value("localFolder").toString() + QLatin1Char('\n') + o.value("remoteFolder").toString() == key)
            return o.value("remoteFolder").toString();
    }
    return {};
}

TrayStatus::TrayStatus(std::shared_ptr<TrayEngine> engine_, ClockFn clock_, TrFn tr_, int recent_limit_)
    : _engine(engine_ ? std::move(engine_) : std::make_shared<TrayEngine>())
    , _clock(std::move(clock_))
    , _tr(std::move(tr_))
    , _recent_limit(recent_limit_)
{}

void TrayStatus::note_path(const QString& title, const QString& folder)
{
    std::lock_guard g(_lock);
    _paths.put(title, folder);
    // Keeps the map from growing without end. Dropping a block at a time means the trim runs once
    // in a while instead of on each new path past the limit.
    if (_paths.size() > 200)
        _paths.drop_first(50);
}

void TrayStatus::transfer_started(const QString& title)
{
    std::lock_guard g(_lock);
    const double now = _clock();
    _active.put(title, ActiveEntry{0.0, 0, 0, QString(), now, now});
    // Starting a title again withdraws its earlier failure, so a retry stops counting as a problem
    // before its outcome is known.
    _failures.erase(title);
}

void TrayStatus::transfer_progress(const QString& title, double progress, long long done, long long total,
                                   const QString& message)
{
    std::lock_guard g(_lock);
    const double now = _clock();
    ActiveEntry* e = _active.find(title);
    // Progress can come for a title that was never started or has already finished. It then gets
    // an entry starting now, looked up again after the put because the map holds its own copy.
    if (!e) {
        ActiveEntry fresh;
        fresh.started = now;
        _active.put(title, fresh);
        e = _active.find(title);
    }
    e->progress = progress;
    e->done = done;
    e->total = total;
    e->message = message;
    e->updated = now;
}

TransferRecord TrayStatus::transfer_finished(const QString& title, bool ok, const QString& message)
{
    const double now = _clock();
    const TitleParts parts = split_title(title);
    // Matches any case and spelling, such as "Cancelled" or "canceled by user". A cancelled
    // transfer is listed in the recent ones as not ok but isn't recorded as a failure.
    const bool cancelled = message.toLower().contains(QLatin1String("cancel"));
    std::lock_guard g(_lock);
    _active.erase(title);
    QString path;
    // A folder noted for the title wins; without one the remote folder of the active job is used,
    // which may be empty too.
    if (const QString* p = _paths.find(title); p && !p->isEmpty())
        path = *p;
    else
        path = _job_remote();
    TransferRecord rec{parts.name, parts.direction, ok && !cancelled, now, path, title, message};
    // Newest first, so the resize below cuts off the oldest and _held() can take its share from
    // the front.
    _recent.insert(_recent.begin(), rec);
    if (_recent.size() > kRecentKeep)
        _recent.resize(kRecentKeep);
    if (ok) {
        _last_ok = now;
        _failures.erase(title);
    } else if (!cancelled && !_belongs_to_a_job()) {
        // A failure while a job is active is left out here; a job in the "error" state is counted
        // from its own row by _job_problems().
        _failures.put(title, FailureEntry{parts.name, message, parts.direction, parts.verb, now});
    }
    return rec;
}

void TrayStatus::dismiss_problems()
{
    std::lock_guard g(_lock);
    _failures.clear();
}

// transfer_finished() calls this and _job_remote() with _lock held, so neither may take the lock.
// An engine that throws is treated as having no active job, which lets the finished transfer still
// be recorded.
bool TrayStatus::_belongs_to_a_job() const
{
    try {
        return !_engine->active_job_key().isEmpty();
    } catch (...) {
        return false;
    }
}

QString TrayStatus::_job_remote() const
{
    try {
        const QString key = _engine->active_job_key();
        if (key.isEmpty())
            return {};
        return _engine->job_remote_folder(key);
    } catch (...) {
        return {};
    }
}

// Every failure, be it a throwing engine, broken JSON or a top level that is no array, gives an
// empty list, and the tray then shows no jobs. Elements that aren't objects are skipped.
QVariantList TrayStatus::_jobs() const
{
    QVariantList out;
    try {
        QString text = _engine->sync_jobs_json().value_or(QString());
        if (text.isEmpty())
            text = QStringLiteral("[]");
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
        if (err.error != QJsonParseError::NoError || !doc.isArray())
            return {};
        for (const QJsonValue& v : doc.array())
            if (v.isObject())
                out.append(v.toObject().toVariantMap());
    } catch (...) {
        return {};
    }
    return out;
}

QString TrayStatus::_reason(const QString& message, bool whole) const
{
    const QString m = message.trimmed();
    if (m.isEmpty())
        return {};
    // The short form takes the first line alone, for the menu row. The whole form joins all lines
    // with single blanks, so "Disk full" and "free some space" on two lines become one
    // sentence-like text for the pop-up.
    if (!whole)
        return t(_short(split_lines(m).value(0)));
    QStringList lines = split_lines(m);
    lines[0] = t(lines[0].simplified());
    return lines.join(QLatin1Char(' ')).simplified();
}

// Gives nothing when no job is syncing or queued and no transfer is active. The active transfers
// come in as a copy, so the lock is needed for _sync_since alone.
std::optional<SyncingLine> TrayStatus::_syncing(const QVariantList& jobs, const OrderedMap<ActiveEntry>& active,
                                                double now)
{
    std::vector<QVariantMap> running;
    bool queued = false;
    for (const QVariant& r : jobs) {
        const QVariantMap row = r.toMap();
        const QString state = row.value("state").toString();
        if (state == QLatin1String("syncing"))
            running.push_back(row);
        else if (state == QLatin1String("queued"))
            queued = true;
    }
    double since = now;
    {
        std::lock_guard g(_lock);
        if (running.empty() && !queued && active.size() == 0) {
            // Forgetting the start when work ends keeps idle time out of the next run's estimate.
            _sync_since.reset();
            return std::nullopt;
        }
        if (!_sync_since)
            _sync_since = now;
        since = *_sync_since;
        // _sync_since is when a snapshot first noticed the work; a transfer may have begun before
        // that, and its earlier start gives a truer elapsed time.
        for (const auto& [title, e] : active.items())
            since = std::min(since, e.started);
    }

    long long done = 0, total = 0;
    std::optional<double> progress;
    QString text;
    // The first syncing job speaks for all: its counts, progress and message are used, and active
    // transfers are ignored. With jobs merely queued neither branch runs, leaving a bare "Syncing"
    // with progress 0.
    if (!running.empty()) {
        const QVariantMap& row = running.front();
        done = row_int(row.value("filesDone"));
        total = row_int(row.value("filesTotal"));
        progress = row_real(row.value("progress"));
        text = row.value("message").toString();
    } else if (active.size() > 0) {
        double sum = 0.0;
        const ActiveEntry* newest = nullptr;
        for (const auto& [title, e] : active.items()) {
            done += e.done;
            total += e.total;
            sum += e.progress;
            if (!newest || e.updated > newest->updated)
                newest = &e;
        }
        // The plain mean, whatever the transfers' sizes: 0.2 and 0.6 give 0.4. The text comes from
        // the one updated last.
        progress = sum / static_cast<double>(active.size());
        text = newest->message;
    }

    SyncingLine out;
    out.title = total > 0 ? t("Syncing %1 of %2 files", {QString::number(done), QString::number(total)}) : t("Syncing");
    // Falls back on the counts when no progress is reported: 3 of 10 gives 0.3. The cap covers a
    // done count above the total.
    if ((!progress || *progress <= 0) && total > 0)
        progress = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
    const SpeedEta se = parse_speed_eta(text);
    std::optional<double> eta = se.eta;
    // An ETA found in the message wins. Otherwise it is projected from the pace so far: 30 seconds
    // at 0.25 gives 30 * 0.75 / 0.25 = 90 seconds left. Near either end, or within the first 3
    // seconds, the ratio would swing too much to show.
    if (!eta && progress && *progress != 0 && *progress > 0.02 && *progress < 0.98 && now - since > 3)
        eta = (now - since) * (1.0 - *progress) / *progress;
    QStringList bits;
    if (se.speed && !se.speed->isEmpty())
        bits << *se.speed;
    const QString left = eta_text(eta, _tr);
    if (!left.isEmpty())
        bits << left;
    out.sub = bits.join(QStringLiteral(" \u00b7 "));
    out.progress = progress ? std::clamp(*progress, 0.0, 1.0) : 0.0;
    return out;
}

QString TrayStatus::_problem_title(const std::vector<ProblemRow>&, const std::vector<FailureEntry>& uploads,
                                   const std::vector<FailureEntry>& others) const
{
    const std::size_t failed = uploads.size() + others.size();
    // Uploads have their own wording only when nothing else failed: two uploads and one other
    // transfer read as "3 transfers failed". With job problems alone the general title is used.
    if (failed > 0 && others.empty()) {
        const QString n = QString::number(uploads.size());
        return uploads.size() == 1 ? t("%1 file could not upload", {n}) : t("%1 files could not upload", {n});
    }
    if (failed > 0) {
        const QString n = QString::number(failed);
        return failed == 1 ? t("%1 transfer failed", {n}) : t("%1 transfers failed", {n});
    }
    return t("Needs attention");
}

QString TrayStatus::_first_reason(const std::vector<ProblemRow>& job_problems,
                                  const std::vector<FailureEntry>& failures, bool whole) const
{
    // Transfer failures go before job problems here as in _problem_title(), so title and reason
    // speak of the same thing. The oldest failure is quoted, or its name if it has no message.
    if (!failures.empty()) {
        const FailureEntry* oldest = &failures.front();
        for (const FailureEntry& f : failures)
            if (f.when < oldest->when)
                oldest = &f;
        const QString reason = _reason(oldest->message, whole);
        return reason.isEmpty() ? shown_name(oldest->name) : reason;
    }
    if (!job_problems.empty())
        return job_problems.front().text;
    return {};
}

QString TrayStatus::_tooltip(const Snapshot& snap) const
{
    QString title = snap.status.title;
    if (snap.state == QLatin1String("vault"))
        title = dot_join(title, t("Vault unlocked"));
    return title.isEmpty() ? APP_NAME : dot_join(APP_NAME, title);
}

// Copies the shared state in one go, so the rest of snapshot() can call the engine and build texts
// without holding the lock and still see one consistent set.
TrayStatus::Held TrayStatus::_held() const
{
    std::lock_guard g(_lock);
    Held held;
    held.active = _active;
    for (const auto& [title, f] : _failures.items())
        held.failures.push_back(f);
    // A negative limit counts as 0, and a limit above the list's length takes the whole list.
    const std::size_t n = std::min<std::size_t>(_recent.size(), std::max(0, _recent_limit));
    held.recent.assign(_recent.begin(), _recent.begin() + static_cast<std::ptrdiff_t>(n));
    held.last_ok = _last_ok;
    return held;
}

// Fills two lists of equal length and order, short texts for the menu and whole ones for the
// pop-up. A job in error is described by lastMessage, then message, then "Sync failed".
TrayStatus::JobProblems TrayStatus::_job_problems(const QVariantList& jobs) const
{
    JobProblems problems;
    for (const QVariant& r : jobs) {
        const QVariantMap row = r.toMap();
        const QString state = row.value("state").toString();
        if (state == QLatin1String("error")) {
            const QString last = row.value("lastMessage").toString();
            const QString message = !last.isEmpty() ? last : row.value("message").toString();
            const QString fallback = t("Sync failed");
            const QString reason = _reason(message), whole = _reason(message, true);
            problems.shown.push_back({_job_name(row) + QStringLiteral(" : ") + (reason.isEmpty() ? fallback : reason)});
            problems.whole.push_back({_job_name(row) + QStringLiteral(" : ") + (whole.isEmpty() ? fallback : whole)});
        } else if (state == QLatin1String("locked")) {
            problems.shown.push_back({_job_name(row) + QStringLiteral(" : ") + t("Your Vault is locked")});
            problems.whole.push_back(problems.shown.back());
        }
    }
    return problems;
}

std::optional<VaultLine> TrayStatus::_vault_line(bool signed_in)
{
    QObject* v = _engine->vault_ui();
    if (!v)
        return std::nullopt;
    const bool unlocked = truthy(v->property("unlocked"));
    const int minutes = whole_minutes(v->property("minutesLeft"));
    const bool present = unlocked || truthy(v->property("vaultEnabled"));
    if (signed_in && !present && !_keys_asked) {
        // A signed-in account with no Vault known yet: its keys are read once.
        _keys_asked = true;
        // The flag is set before the call, so keys that fail to load aren't asked for again by
        // each later snapshot. A failure is swallowed and the Vault line is simply left out.
        try {
            _engine->refresh_vault_keys();
        } catch (...) {
        }
    }
    if (!present)
        return std::nullopt;
    return VaultLine{unlocked, minutes,
                     unlocked && minutes >= 0 ? t("%1 min left", {QString::number(minutes)}) : QString()};
}

QString TrayStatus::_last_checked(const QVariantList& jobs, std::optional<double> last_ok, double now) const
{
    // Takes the latest of the last good transfer and the last runs of jobs that ended "ok". A time
    // of 0 means none, and without any time the text is empty.
    std::optional<double> newest;
    auto consider = [&](std::optional<double> v) {
        if (v && *v != 0 && (!newest || *v > *newest))
            newest = v;
    };
    consider(last_ok);
    for (const QVariant& r : jobs) {
        const QVariantMap row = r.toMap();
        if (row.value("lastResult").toString() == QLatin1String("ok"))
            consider(_iso_to_time(row.value("lastRun").toString()));
    }
    return newest ? t("Checked %1", {relative_time(*newest, now, _tr)}) : QString();
}

// Needs the connection flags and problem_count already set. The order of the branches is the
// priority: a paused tray with a failed upload reports the problem. It matches state_of() except
// for signed-out, which is a status kind but has no state word.
void TrayStatus::_fill_status(Snapshot& snap, const JobProblems& job_problems, const Held& held,
                              const std::optional<SyncingLine>& syncing, const QVariantList& jobs, double now) const
{
    if (!snap.signed_in) {
        snap.status = {"signed_out", t("Not signed in"), QString(), std::nullopt};
    } else if (snap.offline) {
        snap.status = {"offline", t("Offline"), t("Waiting for a connection"), std::nullopt};
    } else if (snap.problem_count > 0) {
        std::vector<FailureEntry> uploads, others;
        for (const FailureEntry& f : held.failures)
            (UPLOAD_VERBS.contains(f.verb) ? uploads : others).push_back(f);
        snap.status = {"problems", _problem_title(job_problems.shown, uploads, others),
                       _first_reason(job_problems.shown, held.failures), std::nullopt};
        // status_detail is filled in this branch alone; TrayNotifier falls back on the short sub
        // when it is empty.
        snap.status_detail = _first_reason(job_problems.whole, held.failures, true);
    } else if (snap.paused) {
        snap.status = {"paused", t("Paused"), t("Nothing new starts until you resume"), std::nullopt};
    } else if (syncing) {
        snap.status = {"syncing", syncing->title, syncing->sub, syncing->progress};
    } else {
        snap.status = {"idle", t("Up to date"), _last_checked(jobs, held.last_ok, now), std::nullopt};
    }
}

Snapshot TrayStatus::snapshot()
{
    const double now = _clock();
    Snapshot snap;

    snap.account = _engine->username();
    snap.signed_in = _engine->is_connected();
    // Offline is asked only when signed in, so a signed-out tray never reads as offline.
    snap.offline = snap.signed_in && _engine->offline();
    snap.paused = _engine->sync_paused();

    const QVariantList jobs = _jobs();
    const Held held = _held();

    if (!snap.signed_in) {
        snap.header_sub = t("Not signed in");
    } else {
        const QString word = snap.offline ? t("Offline") : t("Connected");
        snap.header_sub = snap.account.isEmpty() ? word : dot_join(snap.account, word);
    }

    const JobProblems job_problems = _job_problems(jobs);
    snap.problem_count = static_cast<int>(job_problems.shown.size() + held.failures.size());
    // At most three job problems are listed, while problem_count covers all of them and the failed
    // transfers. Five job errors and two failures give a count of 7 and three rows.
    snap.problems.assign(job_problems.shown.begin(),
                         job_problems.shown.begin() + std::min<std::size_t>(3, job_problems.shown.size()));
    snap.show_retry = snap.problem_count > 0;

    const std::optional<SyncingLine> syncing = _syncing(jobs, held.active, now);
    snap.vault = _vault_line(snap.signed_in);
    // Must follow the Vault line and problem_count, which it reads; the tooltip further down in
    // turn needs both this state and the status title.
    snap.state = state_of(snap, syncing.has_value());
    _fill_status(snap, job_problems, held, syncing, jobs, now);

    for (const TransferRecord& r : held.recent)
        snap.recent.push_back({shown_name(r.name), r.direction, r.ok, relative_time(r.when, now, _tr), r.path});

    snap.pause_label = snap.paused ? t("Resume syncing") : t("Pause syncing");
    snap.tooltip = _tooltip(snap);
    return snap;
}

bool TrayStatus::has_failures() const
{
    std::lock_guard g(_lock);
    return _failures.size() > 0;
}

}  // namespace crv::tray
