/*
 * Runs named jobs on threads of their own and keeps track of them until they are joined. Each
 * worker has a shared future that becomes ready once its body has ended, and the waiting and
 * counting methods judge by it. The mutex guards the list alone: joins and waits happen outside
 * it, so a running worker can start others meanwhile. Ended workers stay listed until a later
 * start or join_all collects them.
 */
#include "base/worker_threads.h"

#include <pthread.h>

#include <chrono>

namespace crv {

WorkerThreads::WorkerThreads(OnFailure on_failure) : _on_failure(std::move(on_failure)) {}

WorkerThreads::~WorkerThreads()
{
    join_all();
}

// The future tells only that the body ended: an exception from it goes to on_failure, on the
// worker's thread, and not to those who wait.
WorkerThreads::Worker::Worker(std::string name, std::function<void()> body, OnFailure on_failure)
    : _name(std::move(name))
{
    auto promise = std::make_shared<std::promise<void>>();
    _done = promise->get_future().share();
    // The thread keeps its own copies: its owner may end while it runs (see join_all).
    _thread = std::thread([on_failure = std::move(on_failure), name = _name, body = std::move(body), promise] {
        // Linux allows 15 characters and a terminating null; a longer name would be refused.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        try {
            body();
        } catch (...) {
            if (on_failure) {
                // An exception leaving the thread function would end the process, so one thrown by
                // the handler is dropped.
                try {
                    on_failure(name, std::current_exception());
                } catch (...) {
                }
            }
        }
        // Set last, so whoever sees the future ready knows that on_failure has returned too.
        promise->set_value();
    });
}

bool WorkerThreads::Worker::finished() const
{
    return _done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// A thread cannot join itself, so a worker that gets here on its own thread is detached. A second
// call finds nothing joinable and does nothing.
void WorkerThreads::Worker::join_or_leave()
{
    if (!_thread.joinable())
        return;
    if (on_this_thread())
        _thread.detach();
    else
        _thread.join();
}

std::shared_future<void> WorkerThreads::start(std::string name, std::function<void()> body)
{
    std::shared_ptr<Worker> worker;
    // Ended workers are moved out under the lock and joined after it is released.
    std::vector<std::shared_ptr<Worker>> ended;
    {
        std::lock_guard lock(_mutex);
        for (auto it = _workers.begin(); it != _workers.end();) {
            if ((*it)->finished() && !(*it)->on_this_thread()) {
                ended.push_back(std::move(*it));
                it = _workers.erase(it);
            } else {
                ++it;
            }
        }
        // Started under the lock so that join_all never sees a worker without its thread.
        worker = std::make_shared<Worker>(std::move(name), std::move(body), _on_failure);
        _workers.push_back(worker);
    }
    // An ended worker has only to return, so these joins are short.
    for (auto& e : ended)
        e->join_or_leave();
    return worker->done();
}

// The timeout is in seconds and sets one deadline for all rounds together.
bool WorkerThreads::wait_idle(double timeout) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(timeout));
    // Again after each wait: a worker may start others.
    for (;;) {
        // Copied futures let the wait go on without the lock, even if a worker leaves the list.
        std::vector<std::shared_future<void>> waits;
        {
            std::lock_guard lock(_mutex);
            for (const auto& w : _workers)
                if (!w->finished())
                    waits.push_back(w->done());
        }
        if (waits.empty())
            return true;
        for (auto& w : waits)
            if (w.wait_until(end) != std::future_status::ready)
                return false;
    }
}

// Swapping the list out lets workers call start while they are being joined; the loop then
// collects what they started and ends on an empty list. Swapped-out workers no longer count in
// running or wait_idle.
void WorkerThreads::join_all()
{
    for (;;) {
        std::list<std::shared_ptr<Worker>> workers;
        {
            std::lock_guard lock(_mutex);
            workers.swap(_workers);
        }
        if (workers.empty())
            return;
        for (auto& w : workers)
            w->join_or_leave();
    }
}

// Ended workers may still be listed, so the list's size would be too high.
std::size_t WorkerThreads::running() const
{
    std::lock_guard lock(_mutex);
    std::size_t n = 0;
    for (const auto& w : _workers)
        n += w->finished() ? 0 : 1;
    return n;
}

std::vector<std::string> WorkerThreads::running_names() const
{
    std::lock_guard lock(_mutex);
    std::vector<std::string> out;
    for (const auto& w : _workers)
        if (!w->finished())
            out.push_back(w->name());
    return out;
}

}  // namespace crv
