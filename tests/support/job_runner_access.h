#pragma once
// The job runner's private queue, for tests that play a worker which took a request.
#include "jobs/job_runner.h"

struct JobRunnerTestAccess {
    static QStringList& queue(crv::jobs::JobRunner& r) { return r._queue; }
};
