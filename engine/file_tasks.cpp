/*
 * Runs work items one at a time on a worker thread that is started when needed and ends once the
 * queue is empty. add, cancel, stop and the draining thread share the queue, the running task and
 * two flags under one lock. Cancelling only sets a flag on the task: one not yet started ends
 * without its work being called, a running one has to look at the flag itself.
 */
#include "engine/file_tasks.h"

#include <QtDebug>

#include <stdexcept>

namespace crv::engine {

FileTask::FileTask(int id, QString action, QStringList folders, Work work)
    : _id(id)
    , _action(std::move(action))
    , _folders(std::move(folders))
    , _work(std::move(work))
{}

void FileTask::run()
{
    if (_cancelled) {
        _result = {false, QStringLiteral("Cancelled")};
        return;
    }
    try {
        _result = _work(*this);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Corvane API action failed for " + _action + ": " + e.what();
        _result = {false, QString::fromUtf8(e.what())};
    } catch (...) {
        qWarning().noquote() << "Corvane API action failed for " + _action + ": unknown error";
        _result = {false, QStringLiteral("unknown error")};
    }
    // Failed work also ends at 1; only a task cancelled before its start keeps its progress.
    _progress = 1;
}

FileTaskQueue::FileTaskQueue(Workers& workers, Done done) : _workers(workers), _done(std::move(done)) {}

FileTaskQueue::~FileTaskQueue()
{
    stop();
}

int FileTaskQueue::add(const QString& action, const QStringList& folders, FileTask::Work work)
{
    std::lock_guard l(_lock);
    const int id = ++_next_id;
    auto task = std::make_shared<FileTask>(id, action, folders, std::move(work));
    if (_stopped)
        task->cancel();
    _queue.push_back(std::move(task));
    if (!_draining) {
        _draining = true;
        _workers.start("CorvaneApiTasks", [this] { _drain(); });
    }
    return id;
}

void FileTaskQueue::_drain()
{
    for (;;) {
        std::shared_ptr<FileTask> task;
        {
            std::lock_guard l(_lock);
            // The last task counts as running until here, so pending() still includes it while
            // _done is told.
            _running.reset();
            // Once stopped (the browser goes), what is left is dropped unanswered.
            if (_stopped)
                _queue.clear();
            if (_queue.empty()) {
                // Falls under the lock that add takes, so a task queued now is either seen by this
                // loop or starts a new one.
                _draining = false;
                return;
            }
            task = _queue.front();
            _queue.pop_front();
            _running = task;
        }
        // Run and answered without the lock, so the work and _done may call add or cancel.
        task->run();
        if (_done)
            _done(*task);
    }
}

bool FileTaskQueue::cancel(int id)
{
    std::lock_guard l(_lock);
    if (_running && _running->id() == id) {
        _running->cancel();
        return true;
    }
    for (const auto& t : _queue)
        if (t->id() == id) {
            t->cancel();
            return true;
        }
    return false;
}

std::size_t FileTaskQueue::pending() const
{
    std::lock_guard l(_lock);
    return _queue.size() + (_running ? 1 : 0);
}

void FileTaskQueue::stop()
{
    std::lock_guard l(_lock);
    _stopped = true;
    for (const auto& t : _queue)
        t->cancel();
}

}  // namespace crv::engine
