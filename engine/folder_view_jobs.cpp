/*
 * Keeps running jobs in a map sorted by id, so the getters all report its last entry, the highest
 * id.
 */
#include "engine/folder_view_jobs.h"

namespace crv::engine {

int FolderJobs::job_id() const
{
    return _running.empty() ? 0 : _running.rbegin()->first;
}

int FolderJobs::job_done() const
{
    return _running.empty() ? 0 : _running.rbegin()->second.finished;
}

int FolderJobs::job_total() const
{
    return _running.empty() ? 0 : _running.rbegin()->second.total;
}

QString FolderJobs::job_text() const
{
    return _running.empty() ? QString() : file_job_progress_text(_running.rbegin()->second.kind);
}

void FolderJobs::take_progress(const FileJobProgress& p)
{
    // A final 5 of 5 is dropped here without erasing the entry, so the job stays at its last
    // progress until finish.
    if (p.total <= 1 || p.finished >= p.total)
        return;
    _running[p.id] = p;
    emit jobChanged();
}

void FolderJobs::finish(int id)
{
    if (_running.erase(id) > 0)
        emit jobChanged();
}

void FolderJobs::clear()
{
    _running.clear();
    emit jobChanged();
}

}  // namespace crv::engine
