/*
 * Counts holds under a lock and runs the platform's inhibitor from the first hold to the last
 * release; _start() and _stop() expect the caller to hold the lock.
 */
#include "jobs/sleepguard.h"

#include "base/platform.h"

#include <QtDebug>

#include <exception>

namespace crv::jobs {

void SleepGuard::acquire()
{
    std::lock_guard lock(_lock);
    // Two acquires and two releases start it once, at 1, and stop it once, back at 0.
    if (++_count == 1)
        _start();
}

void SleepGuard::release()
{
    std::lock_guard lock(_lock);
    // A release without a hold is ignored, so the count cannot go negative.
    if (_count.load() == 0)
        return;
    if (--_count == 0)
        _stop();
}

void SleepGuard::release_all()
{
    std::lock_guard lock(_lock);
    // A failed stop keeps its process id, so this call can try again even at count 0.
    if (_count.load() == 0 && _process == 0)
        return;
    _count = 0;
    _stop();
}

void SleepGuard::_start()
{
    try {
        // No inhibitor on this system: the hold counts all the same.
        _process = crv::platform::keep_awake_start();
        if (_process > 0)
            qDebug("SleepGuard: inhibitor started");
    } catch (const std::exception& e) {
        qWarning("SleepGuard: could not start inhibitor: %s", e.what());
        _process = 0;
    }
}

void SleepGuard::_stop()
{
    if (_process > 0) {
        try {
            crv::platform::keep_awake_stop(_process);
            _process = 0;
        } catch (const std::exception& e) {
            qWarning("SleepGuard: could not stop inhibitor: %s", e.what());
            qDebug("SleepGuard: inhibitor released");
            return;
        }
    }
    qDebug("SleepGuard: inhibitor released");
}

}  // namespace crv::jobs
