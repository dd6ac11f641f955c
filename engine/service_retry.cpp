/*
 * A single-shot timer and two flags run a cycle in which the next pause begins only when checked()
 * brings the outcome of the last due().
 */
#include "engine/service_retry.h"

#include <algorithm>

namespace crv::engine {

ServiceRetry::ServiceRetry(QObject* parent, int first_pause_ms)
    : QObject(parent)
    , _first_ms(first_pause_ms)
    , _pause_ms(first_pause_ms)
{
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, [this] {
        _asking = true;
        emit due();
    });
}

void ServiceRetry::start()
{
    if (_running)
        return;
    _running = true;
    _pause_ms = _first_ms;
    _arm();
}

void ServiceRetry::stop()
{
    _running = false;
    _asking = false;
    _timer.stop();
    _pause_ms = _first_ms;
}

void ServiceRetry::checked(bool answered)
{
    // An answer to a check asked before a stop, or one nobody asked for, changes nothing.
    if (!_running || !_asking)
        return;
    _asking = false;
    if (answered) {
        // stop() comes before back(), so a slot that calls start() begins a new cycle.
        stop();
        emit back();
        return;
    }
    // From 3000 ms the pauses go 6000, 12000, 24000, 48000, then stay at 60000.
    _pause_ms = std::min(_pause_ms * 2, LONGEST_PAUSE_MS);
    _arm();
}

void ServiceRetry::_arm()
{
    _timer.start(_pause_ms);
}

}  // namespace crv::engine
