/*
 * Stores sync jobs in SQLite and reads them back. A database is prepared by create_sync_table()
 * and then migrate_sync_table(), since loading, inserting and updating name columns that only the
 * migration adds. The row functions go through Statement, which binds the values and turns SQLite
 * errors into std::runtime_error. Reading is lenient where writing is plain: an unknown trigger
 * mode, a broken schedule or a NULL becomes a usable value instead of an error.
 */
#include "jobs/sync_config.h"

#include "base/json_text.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace crv::jobs {

namespace {

using Bind = std::variant<std::nullptr_t, long long, QString>;

// One prepared statement with its values bound, finalized when it goes out of scope. The text that
// get() leads to belongs to SQLite and lasts only until the next step(), so it is copied out row
// by row.
class Statement {
public:
    Statement(sqlite3* db, const char* sql, const std::vector<Bind>& binds = {}) : _db(db)
    {
        if (!db)
            throw std::runtime_error("The sync database is not open");
        if (sqlite3_prepare_v2(db, sql, -1, &_st, nullptr) != SQLITE_OK)
            fail();
        for (std::size_t i = 0; i < binds.size(); ++i) {
            // SQLite counts parameters from 1: binds[0] fills the first "?".
            const int idx = static_cast<int>(i + 1);
            int rc = SQLITE_OK;
            if (std::holds_alternative<long long>(binds[i])) {
                rc = sqlite3_bind_int64(_st, idx, std::get<long long>(binds[i]));
            } else if (std::holds_alternative<QString>(binds[i])) {
                // `b` dies at the end of this block, so SQLITE_TRANSIENT makes SQLite take its own
                // copy. An empty QString is bound as '' and not as NULL, which the IFNULL(account,
                // '') conditions rely on.
                const QByteArray b = std::get<QString>(binds[i]).toUtf8();
                rc = sqlite3_bind_text(_st, idx, b.constData(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
            } else {
                rc = sqlite3_bind_null(_st, idx);
            }
            if (rc != SQLITE_OK)
                fail();
        }
    }
    ~Statement() { sqlite3_finalize(_st); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // True while there is a row to read, false at the end; anything else, a busy database
    // included, throws.
    bool step()
    {
        const int rc = sqlite3_step(_st);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        fail();
        return false;
    }
    sqlite3_stmt* get() const { return _st; }

private:
    [[noreturn]] void fail() { throw std::runtime_error(sqlite3_errmsg(_db)); }
    sqlite3* _db;
    sqlite3_stmt* _st = nullptr;
};

void run(sqlite3* db, const char* sql, const std::vector<Bind>& binds = {})
{
    // Stepped to the end so that the statement takes full effect; rows it returns are dropped.
    Statement st(db, sql, binds);
    while (st.step()) {
    }
}

QString text_at(sqlite3_stmt* st, int col)
{
    if (sqlite3_column_type(st, col) == SQLITE_NULL)
        return QString();
    // The text is fetched before its byte count, because fetching may convert the value and change
    // its length.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    return p ? QString::fromUtf8(p, sqlite3_column_bytes(st, col)) : QString();
}

// Truth of a stored value: NULL and zero are false, an empty text too.
bool truth_at(sqlite3_stmt* st, int col)
{
    switch (sqlite3_column_type(st, col)) {
    case SQLITE_NULL:
        return false;
    case SQLITE_INTEGER:
        return sqlite3_column_int64(st, col) != 0;
    case SQLITE_FLOAT:
        return sqlite3_column_double(st, col) != 0.0;
    default:
        // Texts and blobs count by length alone, so a stored "no" is true.
        return sqlite3_column_bytes(st, col) > 0;
    }
}

Json schedule_from_text(const QString& text)
{
    if (text.isEmpty())
        return Json::object();
    // The `false` makes a syntax error come back as a discarded value instead of an exception.
    const Json parsed = Json::parse(text.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !truthy(parsed))
        return Json::object();
    try {
        return normalize_schedule(parsed);
    } catch (const std::exception&) {
        // A stored value no schedule can be made of reads as none.
        return Json::object();
    }
}

}  // namespace

QString schedule_text(const Json& schedule)
{
    // Null and the empty map share one stored form; schedule_from_text() reads both "{}" and an
    // empty column as the empty map.
    if (schedule.is_null() || (schedule.is_object() && schedule.empty()))
        return QStringLiteral("{}");
    return QString::fromStdString(crv::compact_json(schedule));
}

QString first_chars(const QString& text, int limit)
{
    int units = 0;
    int chars = 0;
    while (units < text.size() && chars < limit) {
        // A surrogate pair is two units but one character, and is never split. For "a", an emoji
        // and "b" with limit 2, units goes 0, 1, 3 and the result is "a" with the whole emoji. A
        // lone surrogate counts as one character.
        units += (text[units].isHighSurrogate() && units + 1 < text.size() && text[units + 1].isLowSurrogate()) ? 2 : 1;
        ++chars;
    }
    return text.left(units);
}

void create_sync_table(sqlite3* db)
{
    run(db, "CREATE TABLE IF NOT EXISTS sync_configs (id INTEGER PRIMARY KEY, local_folder VARCHAR(2000), "
            "remote_folder VARCHAR(2000), backup_type INTEGER, is_running INTEGER DEFAULT 0)");
}

// Compares the table's column names with a fixed list and adds those it lacks, so it can run at
// every start: the five-column table gets 7 columns, the next call returns 0. Existing rows take
// the column defaults, such as 1 for keep_awake.
int migrate_sync_table(sqlite3* db)
{
    QStringList existing;
    {
        // Column 1 of table_info is the name. The block finalizes this read before the table is
        // altered.
        Statement st(db, "PRAGMA table_info(sync_configs)");
        while (st.step())
            existing << text_at(st.get(), 1);
    }
    static const char* const kColumns[][2] = {
        {"trigger_mode", "TEXT DEFAULT 'change'"},
        {"schedule_json", "TEXT DEFAULT ''"},
        {"keep_awake", "INTEGER DEFAULT 1"},
        {"last_run", "TEXT DEFAULT ''"},
        {"last_result", "TEXT DEFAULT ''"},
        {"last_message", "TEXT DEFAULT ''"},
        {"account", "TEXT DEFAULT ''"},
    };
    int added = 0;
    for (const auto& col : kColumns) {
        if (existing.contains(QString::fromLatin1(col[0])))
            continue;
        // Fixed names from the list above, never outside text.
        const std::string sql = std::string("ALTER TABLE sync_configs ADD COLUMN ") + col[0] + " " + col[1];
        run(db, sql.c_str());
        ++added;
    }
    return added;
}

QList<SyncConfig> load_sync_table(sqlite3* db, const QString& account)
{
    // Claiming is a lasting write and must come before the SELECT, or the claimed rows would be
    // absent from this load. With an empty account nothing is claimed, and the rows without an
    // owner are returned.
    if (!account.isEmpty())
        run(db, "UPDATE sync_configs SET account = ? WHERE account IS NULL OR account = ''", {account});
    Statement st(db,
                 "SELECT local_folder, remote_folder, backup_type, is_running, trigger_mode, schedule_json, "
                 "keep_awake, last_run, last_result, last_message FROM sync_configs WHERE IFNULL(account, '') = ?",
                 {account});
    QList<SyncConfig> out;
    while (st.step()) {
        sqlite3_stmt* s = st.get();
        SyncConfig c;
        c.local_folder = text_at(s, 0);
        c.remote_folder = text_at(s, 1);
        c.backup_type = sqlite3_column_int(s, 2);
        c.is_running = truth_at(s, 3);
        const QString mode = text_at(s, 4);
        c.trigger_mode = TRIGGER_MODES.contains(mode) ? mode : QStringLiteral("change");
        c.schedule = schedule_from_text(text_at(s, 5));
        // NULL means on here, while truth_at() alone would read it as off.
        c.keep_awake = sqlite3_column_type(s, 6) == SQLITE_NULL ? true : truth_at(s, 6);
        c.last_run = text_at(s, 7);
        c.last_result = text_at(s, 8);
        c.last_message = text_at(s, 9);
        c.account = account;
        out.append(c);
    }
    return out;
}

// The last-run columns are not written and start with their defaults. Nothing here stops a second
// row for the same folders and account.
void insert_sync_row(sqlite3* db, const SyncConfig& c)
{
    run(db,
        "INSERT INTO sync_configs (local_folder, remote_folder, backup_type, is_running, trigger_mode, schedule_json, "
        "keep_awake, account) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {c.local_folder, c.remote_folder, static_cast<long long>(c.backup_type), c.is_running ? 1LL : 0LL,
         c.trigger_mode, schedule_text(c.schedule), c.keep_awake ? 1LL : 0LL, c.account});
}

// Folders and account select the rows and backup_type is left as stored. No match is no error, and
// duplicates are all updated.
void update_sync_row(sqlite3* db, const SyncConfig& c)
{
    run(db,
        "UPDATE sync_configs SET is_running = ?, trigger_mode = ?, schedule_json = ?, keep_awake = ?, "
        "last_run = ?, last_result = ?, last_message = ? WHERE local_folder = ? AND remote_folder = ? AND "
        "IFNULL(account, '') = ?",
        {c.is_running ? 1LL : 0LL, c.trigger_mode, schedule_text(c.schedule), c.keep_awake ? 1LL : 0LL, c.last_run,
         c.last_result, first_chars(c.last_message, LAST_MESSAGE_LIMIT), c.local_folder, c.remote_folder, c.account});
}

// Removes duplicates of the job as well; an empty account also matches rows whose account is NULL.
void delete_sync_rows(sqlite3* db, const SyncConfig& c)
{
    run(db, "DELETE FROM sync_configs WHERE local_folder = ? AND remote_folder = ? AND IFNULL(account, '') = ?",
        {c.local_folder, c.remote_folder, c.account});
}

}  // namespace crv::jobs
