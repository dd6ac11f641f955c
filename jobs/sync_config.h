#pragma once
// The sync job record and its rows in the table sync_configs of syncfiles.db.
// Every statement binds its values; no outside text becomes SQL.
#include "jobs/jobschedule.h"

#include <QList>
#include <QString>

struct sqlite3;

namespace crv::jobs {

struct SyncConfig {
    QString local_folder;
    QString remote_folder;  // a second local folder for the local mirror type
    int backup_type = 0;
    bool is_running = false;  // switched on; says nothing about a run under way
    QString trigger_mode = QStringLiteral("change");
    Json schedule = Json::object();
    bool keep_awake = true;
    QString last_run;
    QString last_result;
    QString last_message;
    // User name of the account the job belongs to; empty for rows kept from
    // before jobs had an owner, which the next account to sign in claims.
    QString account;
};

// Identity of a job across the engine, its queue and its live state.
inline QString job_key(const QString& local_folder, const QString& remote_folder)
{
    return local_folder + QChar('\n') + remote_folder;
}
inline QString job_key(const SyncConfig& config)
{
    return job_key(config.local_folder, config.remote_folder);
}

// The longest last message the table keeps, in characters.
inline constexpr int LAST_MESSAGE_LIMIT = 2000;

// Creates the table in its first, five-column form when missing. Throws.
void create_sync_table(sqlite3* db);
// Adds the columns later versions need; returns how many were added.
// Throws on the first failure; columns added before it stay.
int migrate_sync_table(sqlite3* db);
// The rows of one account in table order, each field read with its fallback.
// Rows without an account become that account's first.
QList<SyncConfig> load_sync_table(sqlite3* db, const QString& account);
void insert_sync_row(sqlite3* db, const SyncConfig& config);
// Writes the switchable fields and the last run of the rows of the job's folder pair and account.
void update_sync_row(sqlite3* db, const SyncConfig& config);
void delete_sync_rows(sqlite3* db, const SyncConfig& config);

// Text of a schedule as stored: the empty map as "{}".
QString schedule_text(const Json& schedule);
// The first `limit` characters (code points) of a text.
QString first_chars(const QString& text, int limit);

}  // namespace crv::jobs
