#include "controllers/worker_frame.h"

#include <QLoggingCategory>

#include <pthread.h>

#include <chrono>
#include <exception>

namespace crv::controllers {

WorkerFrame::WorkerFrame(const char* log_category, const char* fail_text)
    : _category(log_category)
    , _fail_text(fail_text)
{}

WorkerFrame::~WorkerFrame()
{
    join_all();
}

void WorkerFrame::guarded(const std::function<void()>& body) const
{
    const QLoggingCategory category(_category);
    try {
        body();
    } catch (const std::exception& e) {
        // The description only: bodies never put parameters into their errors.
        qCCritical(category).noquote() << _fail_text << e.what();
    } catch (...) {
        qCCritical(category).noquote() << _fail_text << "(unknown error)";
    }
}

void WorkerFrame::spawn(std::function<void()> body, const std::string& name, bool run_here)
{
    if (run_here) {
        body();
        return;
    }
    auto worker = std::make_unique<Worker>();
    Worker* w = worker.get();
    w->name = name;
    std::vector<std::unique_ptr<Worker>> ended;
    {
        std::lock_guard lock(_lock);
        for (auto it = _threads.begin(); it != _threads.end();) {
            if ((*it)->done) {
                ended.push_back(std::move(*it));
                it = _threads.erase(it);
            } else {
                ++it;
            }
        }
        _threads.push_back(std::move(worker));
    }
    for (auto& e : ended)
        if (e->thread.joinable())
            e->thread.join();
    // Started outside the lock; the OS keeps 15 characters of a name.
    w->thread = std::thread([this, w, body = std::move(body)] {
        pthread_setname_np(pthread_self(), w->name.substr(0, 15).c_str());
        guarded(body);
        w->done = true;
    });
}

bool WorkerFrame::wait_idle(double timeout)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (std::chrono::steady_clock::now() < end) {
        bool running = false;
        {
            std::lock_guard lock(_lock);
            for (const auto& w : _threads)
                running = running || !w->done;
        }
        if (!running)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<std::string> WorkerFrame::running_names()
{
    std::lock_guard lock(_lock);
    std::vector<std::string> out;
    for (const auto& w : _threads)
        if (!w->done)
            out.push_back(w->name);
    return out;
}

void WorkerFrame::join_all()
{
    std::vector<std::unique_ptr<Worker>> workers;
    {
        std::lock_guard lock(_lock);
        workers.swap(_threads);
    }
    for (auto& w : workers)
        if (w->thread.joinable())
            w->thread.join();
}

}  // namespace crv::controllers
