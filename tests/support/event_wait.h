#pragma once
// Waits that run the event loop without polling it: a loop that polls takes a whole core,
// which the code under test and the suite's other tests need.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace crvtest {

// Handles the events that come within at most ms (at least one batch, if any is waiting),
// sleeping while none come. Deferred deletions are left alone, as processEvents leaves them.
inline void process_events_a_while(int ms = 10)
{
    QTimer wake;  // an event at the latest then, which ends the wait
    wake.setSingleShot(true);
    wake.start(ms);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Waits at most ms for a spy to hold a signal that a worker thread emits. The spy records such a
// signal on the worker's thread, so it may land between a look at the spy and spy.wait(), which
// counts only later ones; this looks again after each batch of events or 10 ms.
template <typename Spy>
inline bool wait_for_worker_signal(const Spy& spy, int ms)
{
    QElapsedTimer waited;
    waited.start();
    while (spy.isEmpty() && waited.elapsed() < ms)
        process_events_a_while(10);
    return !spy.isEmpty();
}

}  // namespace crvtest
