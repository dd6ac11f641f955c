#pragma once
// Waits that run the event loop without polling it: a loop that polls takes a whole core,
// which the code under test and the suite's other tests need.
#include <QCoreApplication>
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

}  // namespace crvtest
