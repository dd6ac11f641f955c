#pragma once
// How the end of a run shows on its job: what the job record keeps and the live state
// the row shows, read from the run's outcome and its last words.
#include "jobs/job_queue.h"

#include <QString>

namespace crv::jobs {

struct RunOutcome {
    bool success = false;  // ok, and no path was left alone
    // A run cut short by the person's switch-off is no run: the job keeps its last run time.
    bool cut_short = false;
    QString finished_at;
    QString stored_message;  // the record's last message
    QString state;           // the live state and its fields
    JobFields fields;
};

// `switched_off`: the job's record is known and the job was switched off meanwhile;
// `files_total` as the run's last progress counted.
RunOutcome run_outcome(bool ok, const QString& detail, bool switched_off, int files_total, const QString& finished_at);

}  // namespace crv::jobs
