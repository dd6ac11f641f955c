#pragma once
// Worker threads switch the tray animation only through these calls: each is
// a queued call by name on the tray icon, skipped while there is none.
class QObject;

namespace crv {

// The icon to animate; without one the process-wide tray icon is used.
void set_tray_animation_target(QObject* icon);
void tray_start_animation();
void tray_stop_animation();

}  // namespace crv
