#pragma once
// Keeps the computer awake while jobs that ask for it run: a counted hold
// around the platform's sleep inhibitor, which runs only while a hold is taken.
#include <QtGlobal>

#include <atomic>
#include <mutex>

namespace crv::jobs {

class SleepGuard {
public:
    SleepGuard() = default;
    ~SleepGuard() = default;
    SleepGuard(const SleepGuard&) = delete;
    SleepGuard& operator=(const SleepGuard&) = delete;

    bool active() const { return _count.load() > 0; }
    int count() const { return _count.load(); }
    // Process id of the running inhibitor, 0 when none runs.
    qint64 process() const
    {
        std::lock_guard lock(_lock);
        return _process;
    }

    void acquire();
    void release();
    void release_all();

private:
    void _start();
    void _stop();

    std::atomic<int> _count{0};
    mutable std::mutex _lock;
    qint64 _process = 0;
};

}  // namespace crv::jobs
