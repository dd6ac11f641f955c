/*
 * Keeps the run requests still allowed to start in one list under a mutex, and lets a run go ahead
 * only if it finds its entry there. The engine's side adds, changes and withdraws entries while
 * the rclone thread takes them out. Both ways of taking go through _take, which removes the entry,
 * reports it and then looks at the pause flag. After that, take only returns the serial, while
 * rclone_gate runs the pair itself.
 */
#include "jobs/job_gate.h"

#include "jobs/sync_config.h"

namespace crv::jobs {

JobGate::JobGate(std::unique_ptr<PairRuns> runs, const std::atomic<bool>* paused, QObject* parent)
    : QObject(parent)
    , _runs(std::move(runs))
    , _paused(paused)
{}

JobGate::~JobGate() = default;

// Must come before the run can reach the rclone thread: a run that finds no entry is dropped
// silently.
void JobGate::admit(const Request& request)
{
    std::lock_guard lock(_lock);
    _admitted.append(request);
}

// Replaces the count on each waiting request of the job. One already taken is a separate copy and
// keeps its old count.
void JobGate::allow_deletes(const QString& key, int count)
{
    std::lock_guard lock(_lock);
    for (Request& r : _admitted)
        if (r.key == key)
            r.allow_deletes = count;
}

QList<quint64> JobGate::withdraw(const QString& key)
{
    QList<quint64> out;
    std::lock_guard lock(_lock);
    for (auto it = _admitted.begin(); it != _admitted.end();) {
        if (it->key == key) {
            out.append(it->serial);
            // erase returns the element after the removed one, so only the other branch steps
            // forward.
            it = _admitted.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

QList<quint64> JobGate::withdraw_all()
{
    QList<quint64> out;
    std::lock_guard lock(_lock);
    for (const Request& r : std::as_const(_admitted))
        out.append(r.serial);
    _admitted.clear();
    return out;
}

std::optional<JobGate::Request> JobGate::_take(const QString& local_folder, const QString& remote_folder,
                                               int backup_type, bool vault)
{
    const QString key = job_key(local_folder, remote_folder);
    std::optional<Request> found;
    {
        // The lock ends with this block, before the signals: a directly connected slot that calls
        // back into the gate would otherwise deadlock on the mutex.
        std::lock_guard lock(_lock);
        for (auto it = _admitted.begin(); it != _admitted.end(); ++it) {
            if (it->key == key && it->backup_type == backup_type && it->vault == vault) {
                found = *it;
                _admitted.erase(it);
                break;
            }
        }
    }
    if (!found)
        return std::nullopt;
    // Sent before the pause check, so a request met while paused is used up and does not run on
    // resume.
    emit taken(found->serial);
    if (_paused && _paused->load()) {
        emit skipped(local_folder, remote_folder);
        return std::nullopt;
    }
    return found;
}

quint64 JobGate::take(const QString& local_folder, const QString& remote_folder, int backup_type, bool vault)
{
    const std::optional<Request> r = _take(local_folder, remote_folder, backup_type, vault);
    return r ? r->serial : 0;
}

void JobGate::rclone_gate(const QString& local_folder, const QString& remote_folder, int backup_type)
{
    const std::optional<Request> r = _take(local_folder, remote_folder, backup_type, false);
    // Without a runner the request is still taken and reported, but nothing starts.
    if (!r || !_runs)
        return;
    // Only the run the person agreed to may delete past the guard, and only just before it starts.
    if (r->allow_deletes > 0)
        _runs->allow_mass_delete(local_folder, remote_folder, r->allow_deletes);
    _runs->sync_pair(local_folder, remote_folder, backup_type);
}

}  // namespace crv::jobs
