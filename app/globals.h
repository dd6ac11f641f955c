#pragma once
// Process-wide handles, written once by start-up in the application role
// before the engine exists, and only read afterwards.
class AnimatedTrayIcon;

namespace crv {

// Whether the FUSE driver is usable; the engine remounts after sign-in only when true.
inline bool fuse_installed = false;

// The tray icon. Other threads only post queued calls of its slots
// start_animation / stop_animation by name.
inline AnimatedTrayIcon* trayIcon = nullptr;

}  // namespace crv
