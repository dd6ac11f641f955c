#include "jobs/job_gate.h"

#include "jobs/sync_config.h"
#include "rclone/rclone_wrapper.h"

namespace crv::jobs {

JobGate::JobGate(RCloneWrapper* wrapper, const std::atomic<bool>* paused, QObject* parent)
    : QObject(parent)
    , _wrapper(wrapper)
    , _paused(paused)
{}

void JobGate::admit(const QString& key)
{
    std::lock_guard lock(_lock);
    ++_admitted[key];
}

void JobGate::withdraw(const QString& key)
{
    std::lock_guard lock(_lock);
    _admitted.remove(key);
}

void JobGate::withdraw_all()
{
    std::lock_guard lock(_lock);
    _admitted.clear();
}

bool JobGate::take(const QString& local_folder, const QString& remote_folder)
{
    const QString key = SyncConfig::key_for(local_folder, remote_folder);
    std::lock_guard lock(_lock);
    const auto it = _admitted.find(key);
    if (it == _admitted.end())
        return false;
    if (--it.value() == 0)
        _admitted.erase(it);
    if (_paused && _paused->load()) {
        emit skipped(local_folder, remote_folder);
        return false;
    }
    return true;
}

void JobGate::rclone_gate(const QString& local_folder, const QString& remote_folder, int backup_type)
{
    if (take(local_folder, remote_folder))
        _wrapper->sync_pair(local_folder, remote_folder, backup_type);
}

}  // namespace crv::jobs
