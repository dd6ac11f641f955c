/*
 * Runs a body either on a named worker thread, where whatever it throws ends in the log, or
 * directly on the caller's thread, where it propagates.
 */
#include "controllers/worker_frame.h"

#include <QLoggingCategory>

#include <exception>

namespace crv::controllers {

WorkerFrame::WorkerFrame(const char* log_category, const char* fail_text)
    : _category(log_category)
    , _fail_text(fail_text)
{}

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
    // The lambda keeps this, so the frame must outlive its workers; body is moved into it because
    // the thread may still need it after spawn has returned.
    _threads.start(name, [this, body = std::move(body)] { guarded(body); });
}

bool WorkerFrame::wait_idle(double timeout)
{
    return _threads.wait_idle(timeout);
}

std::vector<std::string> WorkerFrame::running_names()
{
    return _threads.running_names();
}

void WorkerFrame::join_all()
{
    _threads.join_all();
}

}  // namespace crv::controllers
