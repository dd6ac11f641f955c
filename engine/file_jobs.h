#pragma once
// A person's request on the file page (delete these rows, move them, share one) is
// one job: it owns the steps of its rows, its progress, its cancel and its typed
// result, and the caller keeps its id. Jobs run side by side in a small bounded
// pool: a call the service holds for long delays no other request, and a bulk of
// rows waits inside one job, not in as many threads.
#include "base/service_row.h"
#include "engine/workers.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace crv::engine {

enum class FileJobKind {
    CreateFolder,
    Delete,
    DeleteForGood,
    Rename,
    Move,
    Copy,
    Restore,
    Sharing,
    CopyShareLink,
    Password,
    UploadLink,
    Encrypt,
    Decrypt,
};

enum class FileJobStatus {
    Done,       // every row done
    Failed,     // no row done
    Partial,    // some rows done, some not
    Cancelled,  // stopped on request; the rows before the stop are done
};

struct FileJobResult {
    int id = 0;
    FileJobKind kind = FileJobKind::Delete;
    FileJobStatus status = FileJobStatus::Failed;
    QString message;
    crv::ServiceRows done;
    // The rows that failed, and those a cancel left untouched.
    crv::ServiceRows not_done;
    // The folders the job changes, in the service's form; empty when not known.
    QStringList folders;
};

// How far a running job of many rows is.
struct FileJobProgress {
    int id = 0;
    FileJobKind kind = FileJobKind::Delete;
    int finished = 0;
    int total = 0;
};

// The action word of a kind, as the window and the log know it ("Delete").
QString file_job_label(FileJobKind kind);
// Whether a job of this kind that did a row changes the listing of its folders.
bool file_job_changes_listing(FileJobKind kind);
// How far a job of many rows is, with %1 done of %2 ("Deleted %1 of %2").
QString file_job_progress_text(FileJobKind kind);

class FileJob {
public:
    using Kind = FileJobKind;
    using Status = FileJobStatus;
    using Outcome = std::pair<bool, QString>;
    struct Step {
        crv::ServiceRow row;  // the row the step is about, as the result names it
        std::function<Outcome()> run;
    };
    // Told after a row with the rows finished so far and the total.
    using Progressed = std::function<void(int finished, int total)>;

    FileJob(int id, FileJobKind kind, QStringList folders, std::vector<Step> steps);

    int id() const { return _id; }
    FileJobKind kind() const { return _kind; }
    int total() const { return static_cast<int>(_steps.size()); }
    // A job not yet started ends without running a row; a running one stops before its next row.
    void cancel() { _cancelled = true; }
    bool cancelled() const { return _cancelled; }
    // Runs the rows in order; a failure inside a step is that row's outcome.
    FileJobResult run(const Progressed& progressed);

private:
    Outcome _run_step(const Step& step) const;

    int _id;
    FileJobKind _kind;
    QStringList _folders;
    std::vector<Step> _steps;
    std::atomic<bool> _cancelled{false};
};

class FileJobPool {
public:
    static constexpr int MAX_RUNNING = 4;
    // Both are called on the job's worker thread.
    using Progressed = std::function<void(const FileJobProgress&)>;
    using Finished = std::function<void(const FileJobResult&)>;

    FileJobPool(Workers& workers, Progressed progressed, Finished finished, int max_running = MAX_RUNNING);
    // Cancels what is left and waits for the running jobs to end their current row.
    ~FileJobPool();

    // Queues a job and returns its id (from 1 on).
    int add(FileJobKind kind, const QStringList& folders, std::vector<FileJob::Step> steps);
    // False when no such job is queued or running.
    bool cancel(int id);
    // Jobs queued or running.
    std::size_t pending() const;
    // Cancels everything; jobs not yet started are dropped unanswered.
    void stop();

private:
    void _drain();

    Workers& _workers;
    Progressed _progressed;
    Finished _finished;
    const int _max_running;
    mutable std::mutex _lock;
    std::condition_variable _idle;
    std::deque<std::shared_ptr<FileJob>> _queue;
    std::vector<std::shared_ptr<FileJob>> _running;
    int _runners = 0;
    bool _stopped = false;
    int _next_id = 0;
};

}  // namespace crv::engine

Q_DECLARE_METATYPE(crv::engine::FileJobResult)
Q_DECLARE_METATYPE(crv::engine::FileJobProgress)
