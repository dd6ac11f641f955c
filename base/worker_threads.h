#pragma once
// The one owner of worker threads: each thread is named, finished ones are
// joined as new ones start, and every one is joined before the owner goes away
// (its bodies must be bounded, a blocking request by its time-out).
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace crv {

class WorkerThreads {
public:
    // Called on the worker's thread when a body throws; without one the failure is dropped.
    using OnFailure = std::function<void(const std::string& name, std::exception_ptr failure)>;

    explicit WorkerThreads(OnFailure on_failure = {});
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs `body` on a new thread named `name` (the system keeps 15 characters).
    // The future is ready once the body has returned or thrown.
    std::shared_future<void> start(std::string name, std::function<void()> body);
    // True once no worker is running; false when `timeout` seconds pass first.
    bool wait_idle(double timeout = 10.0) const;
    // Joins every worker, also those started while it waits. A worker that
    // calls it (its owner ends on that worker) is left to finish on its own.
    void join_all();
    std::size_t running() const;
    // Names of the workers still running (tests and diagnostics).
    std::vector<std::string> running_names() const;

private:
    // One named thread that runs its body once; `done` is ready when the body has ended.
    class Worker {
    public:
        Worker(std::string name, std::function<void()> body, OnFailure on_failure);
        Worker(const Worker&) = delete;
        Worker& operator=(const Worker&) = delete;

        const std::string& name() const { return _name; }
        const std::shared_future<void>& done() const { return _done; }
        bool finished() const;
        bool on_this_thread() const { return _thread.get_id() == std::this_thread::get_id(); }
        // Joins the thread, or leaves it to end on its own when it is the caller's.
        void join_or_leave();

    private:
        std::string _name;
        std::shared_future<void> _done;
        std::thread _thread;
    };
    OnFailure _on_failure;
    mutable std::mutex _mutex;
    std::list<std::shared_ptr<Worker>> _workers;
};

}  // namespace crv
