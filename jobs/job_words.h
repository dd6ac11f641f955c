#pragma once
// What the job runner's parts share: the live-state words and small helpers.
#include "jobs/sync_config.h"

#include <QString>

namespace crv::jobs::words {

inline const QString kScheduledText = QStringLiteral("Waiting for the scheduled time");
inline const QString kManualText = QStringLiteral("Runs when you click Run now");
inline const QString kPausedText = QStringLiteral("Paused");

inline QString now_text()
{
    return iso_text(local_now());
}

// Switched on and run by changes in its local folder: the folder is watched.
inline bool changes_on(const SyncConfig& c)
{
    return c.is_running && c.trigger_mode == QLatin1String("change");
}

}  // namespace crv::jobs::words
