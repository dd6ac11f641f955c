#pragma once
// One named worker thread per server call, owned by the controller that
// started it: finished threads are reaped at the next start, the rest are
// joined when the frame ends (each call is bounded by the API time-out).
#include "base/worker_threads.h"

#include <functional>
#include <string>
#include <vector>

namespace crv::controllers {

class WorkerFrame {
public:
    // fail_text: what the log says when a body throws.
    WorkerFrame(const char* log_category, const char* fail_text);
    WorkerFrame(const WorkerFrame&) = delete;
    WorkerFrame& operator=(const WorkerFrame&) = delete;

    // Starts body on a new thread named name; with run_here the body runs at
    // once on the calling thread, unguarded, so a failure reaches the caller.
    void spawn(std::function<void()> body, const std::string& name, bool run_here = false);
    // True once no worker is alive; false when timeout seconds pass first.
    bool wait_idle(double timeout = 10.0);
    // Joins every worker.
    void join_all();
    // Runs body and logs any failure with the frame's text.
    void guarded(const std::function<void()>& body) const;
    // Names of the workers still running (for tests and diagnostics).
    std::vector<std::string> running_names();

private:
    const char* _category;
    const char* _fail_text;
    crv::WorkerThreads _threads;  // last: joined before the texts go
};

}  // namespace crv::controllers
