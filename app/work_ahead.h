#pragma once
// One step of start-up run on a thread of its own while the rest goes on, and waited for where
// its result is needed, or at the latest when this is destroyed.
#include <functional>
#include <future>

namespace crv {

class WorkAhead {
public:
    WorkAhead() = default;
    WorkAhead(const WorkAhead&) = delete;
    WorkAhead& operator=(const WorkAhead&) = delete;
    ~WorkAhead() { wait(); }

    // With no thread to be had, the work is left to whoever needs its result.
    void start(std::function<void()> work);
    // Returns once the work has ended, at once when none was started.
    void wait();

private:
    std::future<void> _done;
};

}  // namespace crv
