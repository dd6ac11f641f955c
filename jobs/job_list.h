#pragma once
// The job list: the signed-in account's sync jobs, their rows in the job store (the
// table sync_configs), the table model of them, and the jobs JSON the window and the
// tray read.
#include "jobs/sync_config.h"

#include <QList>
#include <QString>
#include <QtGlobal>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

struct sqlite3;

namespace crv::jobs {

class JobQueue;
struct RunOutcome;
class SyncTableModel;

// Sync type of a job; crosses every boundary as its integer.
enum class BackType : int {
    AUTO_BACKUP = 0,
    ONEWAY_SYNC = 1,
    TWOWAY_SYNC = 2,
    AUTO_DOWNLOAD = 3,
    NONE = 4,
    LOCAL_SYNC = 5,
};

// Display name of a sync type; never translated.
QString back_type_text(BackType t);
// Throws std::invalid_argument for an integer that names no member.
BackType back_type_from_int(int value);
inline int back_type_to_int(BackType t)
{
    return static_cast<int>(t);
}

// The local path of a picker's file URL ("My%20Folder" is "My Folder"); other text trimmed.
QString local_path_from_url(const QString& path);

class JobList {
public:
    // Opens the job store; a file that cannot be read as a database is moved aside and the
    // list starts empty (see `moved_aside`). Throws when the store cannot be opened at all.
    explicit JobList(const QString& db_path);
    ~JobList();
    Q_DISABLE_COPY_MOVE(JobList)
    // Where a damaged job store went at opening; empty when none was moved.
    QString moved_aside() const { return _moved_aside; }

    // The account's stored jobs; a store that cannot be read gives none (and a warning).
    void load(const QString& account);
    // Sign-out: the list and the model empty; the rows stay stored for the next sign-in.
    void clear();
    // Each of these throws when the store refuses. Then `add` and `remove` leave the list as
    // it was; after `save` and `record_run` the list keeps the change, only the store lacks it.
    void add(const SyncConfig& config);
    void remove(int index);
    void save(int index, const SyncConfig& config);
    // The job's record takes the end of its run: result, message and, unless cut short, the time.
    void record_run(const QString& key, const RunOutcome& outcome);

    const QList<SyncConfig>& jobs() const { return _configs; }
    bool has(int index) const { return index >= 0 && index < _configs.size(); }
    std::optional<SyncConfig> find(const QString& key) const;
    int index_of(const QString& key) const;  // -1: no such job
    // A switched-on job runs on changes in `folder`, so it is watched.
    bool watches(const QString& folder) const;
    bool any_running() const;

    // The table model of the list; it follows every change of what it shows.
    const SyncTableModel& model() const { return *_model; }

    // What the Vault router knows of a job's folder: "vault" (bool, or none) and "note".
    using VaultInfo = std::function<QVariantMap(const SyncConfig&)>;
    // The jobs JSON with each job's live state; throws when a job cannot be described.
    QString json(const JobQueue& queue, const VaultInfo& vault_info) const;

private:
    void _ensure_table();
    void _refresh_model();

    sqlite3* _db = nullptr;
    QString _moved_aside;
    bool _table_ready = false;
    QList<SyncConfig> _configs;
    std::unique_ptr<SyncTableModel> _model;
};

}  // namespace crv::jobs
