/*
 * Gives the tray tests a way into a model's private state: peek wraps the model in an accessor
 * that holds only a reference, so the model must outlive it.
 */
#pragma once
// The tray status model's private state, for the tray's own tests.
#include "tray/tray_status.h"

namespace crv::tray {

struct TrayStatusTestAccess {
    TrayStatus& m;
    // Handed out by reference, so a test can set the model's state as well as read it.
    auto& _active() { return m._active; }
    auto& _recent() { return m._recent; }
    auto& _failures() { return m._failures; }
    auto& _paths() { return m._paths; }
    auto& _last_ok() { return m._last_ok; }
    auto& _sync_since() { return m._sync_since; }
    QString _job_remote() const { return m._job_remote(); }
    QVariantList _jobs() const { return m._jobs(); }
    QString _reason(const QString& message) const { return m._reason(message); }
    std::optional<SyncingLine> _syncing(const QVariantList& jobs, const OrderedMap<ActiveEntry>& active, double now)
    {
        return m._syncing(jobs, active, now);
    }
};

inline TrayStatusTestAccess peek(TrayStatus& model)
{
    return {model};
}

}  // namespace crv::tray
