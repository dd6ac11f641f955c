#pragma once
// Item actions of the file page (delete, move, copy, rename, share, restore and
// the like) as small task objects: each owns its progress, its cancel and its
// result. A browser's tasks run one after another on one serial queue, drained by
// a single worker thread that ends when the queue is empty: a bulk delete of many
// rows waits in the queue, not in as many threads.
#include "engine/workers.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace crv::engine {

class FileTask {
public:
    using Outcome = std::pair<bool, QString>;
    using Work = std::function<Outcome(FileTask&)>;

    FileTask(int id, QString action, QStringList folders, Work work);

    int id() const { return _id; }
    const QString& action() const { return _action; }
    // The folders the task changes, in the service's form; empty when not known.
    const QStringList& folders() const { return _folders; }
    // A cancelled task that has not started ends without running; one that runs is
    // asked to stop (cancelled() is true) and answers as it ends.
    void cancel() { _cancelled = true; }
    bool cancelled() const { return _cancelled; }
    void set_progress(double fraction) { _progress = fraction; }
    double progress() const { return _progress; }
    const Outcome& result() const { return _result; }
    // Runs the work once; a failure inside it becomes the result.
    void run();

private:
    int _id;
    QString _action;
    QStringList _folders;
    Work _work;
    std::atomic<bool> _cancelled{false};
    std::atomic<double> _progress{0};
    Outcome _result{false, QString()};
};

class FileTaskQueue {
public:
    // Told of each task as it ends, on the queue's thread.
    using Done = std::function<void(const FileTask&)>;

    FileTaskQueue(Workers& workers, Done done);
    ~FileTaskQueue();

    // Queues a task and returns its id (from 1 on).
    int add(const QString& action, const QStringList& folders, FileTask::Work work);
    // False when no such task is queued or running.
    bool cancel(int id);
    // Tasks queued or running.
    std::size_t pending() const;
    // Cancels everything queued; the running task ends by itself.
    void stop();

private:
    void _drain();

    Workers& _workers;
    Done _done;
    mutable std::mutex _lock;
    std::deque<std::shared_ptr<FileTask>> _queue;
    std::shared_ptr<FileTask> _running;
    bool _draining = false;
    bool _stopped = false;
    int _next_id = 0;
};

}  // namespace crv::engine
