#pragma once
// The job runner's private queue, for tests that play a worker which took a request, and its
// change timers.
#include "jobs/job_runner.h"

#include <QTimer>

struct JobRunnerTestAccess {
    static QStringList& queue(crv::jobs::JobRunner& r) { return r._queue; }
    // Whether a change in `folder` waits for its quiet time.
    static bool change_pending(const crv::jobs::JobRunner& r, const QString& folder)
    {
        const QTimer* t = r._change_timers.value(folder);
        return t && t->isActive();
    }
};
