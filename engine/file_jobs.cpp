/*
 * Runs the steps of a file request in order and sums them up in one result, with a bounded number
 * of requests running at once. FileJobPool::add queues a job and starts a worker if the limit
 * allows; each worker takes jobs from the front of the queue until it is empty, then ends. The
 * pool's lock guards the queue, the running list and the worker count, but is not held while steps
 * or callbacks run. A cancel is an atomic flag that FileJob::run reads between steps.
 */
#include "engine/file_jobs.h"

#include "tray/tray_text.h"

#include <QElapsedTimer>
#include <QtDebug>

#include <stdexcept>

namespace crv::engine {

namespace {

// Progress of a long job is told at most this often, and always at its end.
constexpr qint64 PROGRESS_EVERY_MS = 100;

}  // namespace

QString file_job_label(FileJobKind kind)
{
    // The switch has no default, so a compiler that warns of unhandled enumerators points here
    // when a kind is added. The empty string below is for a value outside the enum.
    switch (kind) {
    case FileJobKind::CreateFolder:
        return QStringLiteral("Create folder");
    case FileJobKind::Delete:
        return QStringLiteral("Delete");
    case FileJobKind::DeleteForGood:
        return QStringLiteral("Delete for good");
    case FileJobKind::Rename:
        return QStringLiteral("Rename");
    case FileJobKind::Move:
        return QStringLiteral("Move");
    case FileJobKind::Copy:
        return QStringLiteral("Copy");
    case FileJobKind::Restore:
        return QStringLiteral("Restore");
    case FileJobKind::Sharing:
        return QStringLiteral("Sharing");
    case FileJobKind::CopyShareLink:
        return QStringLiteral("Copy Share Link");
    case FileJobKind::Password:
        return QStringLiteral("Password");
    case FileJobKind::UploadLink:
        return QStringLiteral("Upload link");
    case FileJobKind::Encrypt:
        return QStringLiteral("Encrypt");
    case FileJobKind::Decrypt:
        return QStringLiteral("Decrypt");
    }
    return QString();
}

bool file_job_changes_listing(FileJobKind kind)
{
    switch (kind) {
    case FileJobKind::CreateFolder:
    case FileJobKind::Delete:
    case FileJobKind::DeleteForGood:
    case FileJobKind::Rename:
    case FileJobKind::Move:
    case FileJobKind::Copy:
    case FileJobKind::Restore:
    case FileJobKind::Encrypt:
    case FileJobKind::Decrypt:
        return true;
    // Sharing state is brought up to date by the quiet re-read; the upload link lists its parent itself.
    case FileJobKind::Sharing:
    case FileJobKind::CopyShareLink:
    case FileJobKind::Password:
    case FileJobKind::UploadLink:
        return false;
    }
    return false;
}

QString file_job_progress_text(FileJobKind kind)
{
    // The same words serve as the message of a cancelled job of several rows. Keep the cases in
    // step with partial_text, so that progress and result name the action alike.
    switch (kind) {
    case FileJobKind::Delete:
    case FileJobKind::DeleteForGood:
        return QStringLiteral("Deleted %1 of %2");
    case FileJobKind::Restore:
        return QStringLiteral("Restored %1 of %2");
    case FileJobKind::Move:
        return QStringLiteral("Moved %1 of %2");
    case FileJobKind::Copy:
        return QStringLiteral("Copied %1 of %2");
    default:
        return QStringLiteral("Updated %1 of %2");
    }
}

namespace {

// The same with the first failure's words for %3.
QString partial_text(FileJobKind kind)
{
    switch (kind) {
    case FileJobKind::Delete:
    case FileJobKind::DeleteForGood:
        return QStringLiteral("Deleted %1 of %2: %3");
    case FileJobKind::Restore:
        return QStringLiteral("Restored %1 of %2: %3");
    case FileJobKind::Move:
        return QStringLiteral("Moved %1 of %2: %3");
    case FileJobKind::Copy:
        return QStringLiteral("Copied %1 of %2: %3");
    default:
        return QStringLiteral("Updated %1 of %2: %3");
    }
}

}  // namespace

FileJob::FileJob(int id, FileJobKind kind, QStringList folders, std::vector<Step> steps)
    : _id(id)
    , _kind(kind)
    , _folders(std::move(folders))
    , _steps(std::move(steps))
{}

FileJob::Outcome FileJob::_run_step(const Step& step) const
{
    const QString label = file_job_label(_kind);
    // A step that throws counts as a failed row with the exception's words as its message, so the
    // rows after it still run and the pool's worker survives.
    try {
        return step.run();
    } catch (const std::exception& e) {
        qWarning().noquote() << "Corvane API action failed for " + label + ": " + e.what();
        return {false, QString::fromUtf8(e.what())};
    } catch (...) {
        qWarning().noquote() << "Corvane API action failed for " + label + ": unknown error";
        return {false, QStringLiteral("unknown error")};
    }
}

FileJobResult FileJob::run(const Progressed& progressed)
{
    FileJobResult r;
    r.id = _id;
    r.kind = _kind;
    r.folders = _folders;
    QString last_ok, first_failure;
    bool failed = false;
    QElapsedTimer since;
    since.start();
    const int n = total();
    for (int i = 0; i < n; ++i) {
        if (_cancelled) {
            // This row and all after it go to `not_done`: a cancel seen at index 2 of 5 adds rows
            // 2, 3 and 4. So `done` and `not_done` together hold each row exactly once.
            for (int j = i; j < n; ++j)
                r.not_done.push_back(_steps[j].row);
            break;
        }
        const Outcome o = _run_step(_steps[i]);
        (o.first ? r.done : r.not_done).push_back(_steps[i].row);
        if (o.first)
            last_ok = o.second;
        else if (!failed) {
            // Only the first failure's words are kept for the message; later failures show only as
            // rows in `not_done`.
            failed = true;
            first_failure = o.second;
        }
        // A job of one row reports no progress. With rows of 30 ms each the first report comes
        // after the fourth, at about 120 ms, and the last row reports whatever the time.
        if (progressed && n > 1 && (i + 1 == n || since.elapsed() >= PROGRESS_EVERY_MS)) {
            progressed(i + 1, n);
            since.restart();
        }
    }
    const int done = static_cast<int>(r.done.size());
    const QString counted =
        crv::tray::fill_placeholders(file_job_progress_text(_kind), {QString::number(done), QString::number(n)});
    // A cancel that comes during the last row changes nothing, as no row is left to skip. A job
    // without steps also ends here, as Done with an empty message.
    if (!failed && r.not_done.empty()) {
        r.status = FileJobStatus::Done;
        r.message = last_ok;
    } else if (!failed) {
        // Only the cancel left rows: what was done before it is said, not a failure.
        r.status = FileJobStatus::Cancelled;
        // With two of five rows deleted before the cancel this reads "Deleted 2 of 5".
        r.message = n == 1 ? QStringLiteral("Cancelled") : counted;
    } else if (done == 0) {
        r.status = FileJobStatus::Failed;
        r.message = first_failure;
    } else {
        // A failure outranks a cancel: three rows done, one failed and one skipped give Partial,
        // "Deleted 3 of 5: " and the failure's words.
        r.status = FileJobStatus::Partial;
        r.message = crv::tray::fill_placeholders(partial_text(_kind),
                                                 {QString::number(done), QString::number(n), first_failure});
    }
    return r;
}

FileJobPool::FileJobPool(Workers& workers, Progressed progressed, Finished finished, int max_running)
    : _workers(workers)
    , _progressed(std::move(progressed))
    , _finished(std::move(finished))
    , _max_running(max_running < 1 ? 1 : max_running)
{}

FileJobPool::~FileJobPool()
{
    // The workers use `this` and the callbacks, so the pool must outlive them. A step in progress
    // is not interrupted, and the wait lasts until it returns. Destroying the pool from one of its
    // own callbacks would wait for itself.
    stop();
    std::unique_lock l(_lock);
    _idle.wait(l, [this] { return _runners == 0; });
}

int FileJobPool::add(FileJobKind kind, const QStringList& folders, std::vector<FileJob::Step> steps)
{
    std::lock_guard l(_lock);
    const int id = ++_next_id;
    // After a stop the caller still gets an id, but the job is dropped and no callback follows.
    if (_stopped)
        return id;
    _queue.push_back(std::make_shared<FileJob>(id, kind, folders, std::move(steps)));
    if (_runners < _max_running) {
        // Counted before the worker starts, so that quick calls of add cannot pass the limit and
        // the destructor also waits for a worker that has not begun.
        ++_runners;
        _workers.start("CorvaneApiJobs", [this] { _drain(); });
    }
    return id;
}

void FileJobPool::_drain()
{
    std::shared_ptr<FileJob> job;
    for (;;) {
        {
            std::lock_guard l(_lock);
            // The last job leaves `_running` only now, after its finished callback has returned,
            // so pending still counts it during that callback.
            if (job)
                std::erase(_running, job);
            if (_queue.empty()) {
                // The empty check and the count change under the lock add takes, so no job can be
                // queued between them and be left without a worker.
                --_runners;
                _idle.notify_all();
                return;
            }
            job = _queue.front();
            _queue.pop_front();
            _running.push_back(job);
        }
        // Runs without the lock, so steps and callbacks may call add or cancel without a deadlock.
        const FileJobResult r = job->run([this, &job](int finished, int total) {
            if (_progressed)
                _progressed(FileJobProgress{job->id(), job->kind(), finished, total});
        });
        if (_finished)
            _finished(r);
    }
}

bool FileJobPool::cancel(int id)
{
    std::lock_guard l(_lock);
    for (const auto& j : _running)
        if (j->id() == id) {
            j->cancel();
            return true;
        }
    for (const auto& j : _queue)
        if (j->id() == id) {
            // A queued job keeps its place and is answered when its turn comes, with every row in
            // `not_done`.
            j->cancel();
            return true;
        }
    return false;
}

std::size_t FileJobPool::pending() const
{
    std::lock_guard l(_lock);
    return _queue.size() + _running.size();
}

void FileJobPool::stop()
{
    std::lock_guard l(_lock);
    _stopped = true;
    // Once stopped (the browser goes), what has not started is dropped unanswered.
    _queue.clear();
    // Running jobs end after their current row and still report through the finished callback.
    for (const auto& j : _running)
        j->cancel();
}

}  // namespace crv::engine
