#include "app/work_ahead.h"

#include <exception>

namespace crv {

void WorkAhead::start(std::function<void()> work)
{
    try {
        _done = std::async(std::launch::async, std::move(work));
    } catch (const std::exception&) {
        // No thread: nothing was started.
    }
}

void WorkAhead::wait()
{
    if (_done.valid())
        _done.wait();
}

}  // namespace crv
