// The job list and its store, the jobs JSON the window and the tray read, and the
// texts of sync types.
#include "jobs/job_list.h"

#include "base/json_text.h"
#include "base/sqlite_store.h"
#include "jobs/job_queue.h"
#include "jobs/job_words.h"
#include "jobs/run_outcome.h"
#include "jobs/jobschedule.h"
#include "jobs/synctablemodel.h"

#include <QUrl>
#include <QtDebug>

#include <sqlite3.h>

#include <exception>
#include <stdexcept>
#include <string>

namespace crv::jobs {

namespace {

// Keeps the sync jobs in `_configs` and carries changes over to an SQLite table and a table model,
// so the three have to be changed together. `load` fills the list for an account, and the methods
// that use the table call `_ensure_table` first, which retries a preparation that failed. `json`
// walks the list and lets `job_row` join each stored record with the live state that JobQueue
// holds under the same `job_key`. Where a live value exists it wins; the record fills the gaps.
std::string text(const QString& s)
{
    return s.toStdString();
}

// The state a job shows before anything happened to it since the list was loaded.
QString resting_state(const SyncConfig& c)
{
    // Being switched off comes before all else: such a job shows "paused" even if its last run
    // failed.
    if (!c.is_running)
        return "paused";
    // A schedule outranks the last result, so a scheduled job whose last run ended in "error"
    // shows "scheduled" here.
    if (c.trigger_mode == QLatin1String("schedule"))
        return "scheduled";
    if (c.last_result == QLatin1String("error"))
        return "error";
    if (c.last_result == QLatin1String("ok"))
        return "done";
    return "idle";
}

// The last run as the row tells it: the live state's words over the stored record's.
void put_last_run(Json& o, const SyncConfig& c, const QVariantMap& live, const QDateTime& now)
{
    QString last_run = live.value("lastRun").toString();
    if (last_run.isEmpty())
        last_run = c.last_run;
    QString last_result = live.value("lastResult").toString();
    if (last_result.isEmpty())
        last_result = c.last_result;
    // The message is judged by presence, unlike the two values above: a live empty message
    // replaces the stored one, which may belong to an earlier run.
    const QString last_message = live.contains("lastMessage") && !live.value("lastMessage").isNull()
                                     ? live.value("lastMessage").toString()
                                     : c.last_message;
    o["lastRun"] = text(last_run);
    o["lastRunLabel"] = last_run.isEmpty() ? std::string() : text(format_when(last_run, now));
    o["lastResult"] = text(last_result);
    o["lastMessage"] = text(last_message);
}

void put_vault(Json& o, const SyncConfig& c, const JobList::VaultInfo& vault_info)
{
    // A local pair is not put to `vault_info`; its empty map gives a null "vault" and an empty
    // note.
    const QVariantMap vault = c.backup_type == static_cast<int>(BackType::LOCAL_SYNC) ? QVariantMap() : vault_info(c);
    const QVariant in_vault = vault.value("vault");
    if (in_vault.isValid() && !in_vault.isNull())
        o["vault"] = in_vault.toBool();
    else
        o["vault"] = nullptr;
    o["vaultNote"] = text(vault.value("note").toString());
}

Json job_row(int index, const SyncConfig& c, const JobQueue& queue, const JobList::VaultInfo& vault_info,
             const QDateTime& now)
{
    const QString key = job_key(c);
    const QVariantMap live = queue.states().value(key);
    QString state = live.value("state").toString();
    if (state.isEmpty())
        state = resting_state(c);
    std::optional<QDateTime> next;
    if (c.is_running)
        next = compute_next_run(c.trigger_mode, c.schedule, c.last_run, now);
    Json o = Json::object();
    o["index"] = index;
    o["key"] = text(key);
    o["localFolder"] = text(c.local_folder);
    o["remoteFolder"] = text(c.remote_folder);
    o["backupType"] = c.backup_type;
    // Throws for a stored type outside 0 to 5, and the whole list fails with it, since `json`
    // catches nothing.
    o["syncType"] = text(back_type_text(back_type_from_int(c.backup_type)));
    o["localToLocal"] = c.backup_type == static_cast<int>(BackType::LOCAL_SYNC);
    o["running"] = c.is_running;
    o["triggerMode"] = text(c.trigger_mode);
    o["schedule"] = c.schedule.is_object() ? c.schedule : Json::object();
    o["triggerLabel"] = text(trigger_label(c.trigger_mode, c.schedule));
    o["keepAwake"] = c.keep_awake;
    o["nextRun"] = next ? text(iso_text(*next)) : std::string();
    o["nextRunLabel"] = next ? text(format_when(next, now)) : std::string();
    put_last_run(o, c, live, now);
    o["state"] = text(state);
    // A missing live value converts to 0, so a job without a live state shows 0 progress and 0
    // files.
    o["progress"] = live.value("progress").toDouble();
    o["filesDone"] = static_cast<long long>(live.value("filesDone").toDouble());
    o["filesTotal"] = static_cast<long long>(live.value("filesTotal").toDouble());
    o["message"] = text(live.value("message").toString());
    o["keepAwakeActive"] = queue.awake(key);
    put_vault(o, c, vault_info);
    return o;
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
    // The members run from 0 to 5 without a gap, so a range check is enough: 5 gives LOCAL_SYNC, 6
    // throws. A new member needs the upper limit raised here.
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
    // Plain text is not percent-decoded, so a folder really named "A%20B" keeps its name. A file
    // URL that fails the check above ends here too.
    return t;
}

// ---- Job store ----

JobList::JobList(const QString& db_path) : _model(std::make_unique<SyncTableModel>())
{
    crv::base::OpenedStore opened;
    try {
        // The table is created inside the opening because SQLite may notice a damaged file only
        // when it first reads it. The error code is asked for at once, as a later call on the
        // connection would replace it.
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
    // A failure is only logged: `_table_ready` stays false, so the next load or change of the list
    // tries again.
    try {
        _ensure_table();
    } catch (const std::exception& e) {
        qWarning("Could not prepare the sync jobs table: %s", e.what());
    }
}

JobList::~JobList()
{
    sqlite3_close(_db);
}

void JobList::_ensure_table()
{
    if (_table_ready)
        return;
    create_sync_table(_db);
    // Set before the migration, so a failed migration is logged once and does not block later
    // calls. A failed create_sync_table throws before this line and is tried again.
    _table_ready = true;
    try {
        migrate_sync_table(_db);
    } catch (const std::exception& e) {
        qWarning("Could not migrate sync table: %s", e.what());
    }
}

void JobList::load(const QString& account)
{
    QList<SyncConfig> loaded;
    try {
        _ensure_table();
        loaded = load_sync_table(_db, account);
    } catch (const std::exception& e) {
        qWarning("Could not load sync jobs: %s", e.what());
    }
    // Replaces the list after a failure too, so the jobs of an earlier account do not stay in it.
    _configs = loaded;
    _refresh_model();
}

void JobList::clear()
{
    _model->reset();
    _configs.clear();
}

void JobList::add(const SyncConfig& config)
{
    // The store comes first: a throw from here or from the insert leaves before the list is
    // touched.
    _ensure_table();
    insert_sync_row(_db, config);
    _configs.append(config);
    _refresh_model();
}

void JobList::remove(int index)
{
    _ensure_table();
    delete_sync_rows(_db, _configs.at(index));
    _configs.removeAt(index);
    _refresh_model();
}

void JobList::save(int index, const SyncConfig& config)
{
    const SyncConfig& was = _configs[index];
    // Compared before the assignment below, because `was` refers to the slot it overwrites.
    // Results, trigger and schedule are not in the model, so changing them alone rebuilds nothing.
    const bool shown_changed = was.local_folder != config.local_folder || was.remote_folder != config.remote_folder ||
                               was.backup_type != config.backup_type || was.is_running != config.is_running;
    _configs[index] = config;
    if (shown_changed)
        _refresh_model();
    _ensure_table();
    update_sync_row(_db, config);
}

void JobList::record_run(const QString& key, const RunOutcome& outcome)
{
    const int i = index_of(key);
    if (i < 0)
        return;
    SyncConfig c = _configs[i];
    // `last_run` is also the base of compute_next_run, so a run cut short leaves that base as it
    // was.
    if (!outcome.cut_short)
        c.last_run = outcome.finished_at;
    c.last_result = outcome.success ? QStringLiteral("ok") : QStringLiteral("error");
    c.last_message = outcome.stored_message;
    save(i, c);
}

std::optional<SyncConfig> JobList::find(const QString& key) const
{
    const int i = index_of(key);
    return i < 0 ? std::nullopt : std::optional<SyncConfig>(_configs[i]);
}

int JobList::index_of(const QString& key) const
{
    // The first match counts: jobs with equal keys all resolve to the one that stands first.
    for (int i = 0; i < _configs.size(); ++i)
        if (job_key(_configs[i]) == key)
            return i;
    return -1;
}

bool JobList::watches(const QString& folder) const
{
    for (const SyncConfig& c : _configs)
        if (c.local_folder == folder && words::changes_on(c))
            return true;
    return false;
}

bool JobList::any_running() const
{
    for (const SyncConfig& c : _configs)
        if (c.is_running)
            return true;
    return false;
}

void JobList::_refresh_model()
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
}

// ---- Jobs JSON ----

QString JobList::json(const JobQueue& queue, const VaultInfo& vault_info) const
{
    // One time for the whole list, so the next-run times and labels of all rows are measured from
    // the same moment.
    const QDateTime now = local_now();
    Json list = Json::array();
    for (int i = 0; i < _configs.size(); ++i)
        list.push_back(job_row(i, _configs[i], queue, vault_info, now));
    return QString::fromStdString(crv::compact_json(list));
}

}  // namespace crv::jobs
