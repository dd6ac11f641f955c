#pragma once
// Services the FTP engine takes from the application: the shredder and the tray animation.
#include <QObject>
#include <functional>
#include <string>

namespace crv::ftp {

using Shredder = std::function<bool(const std::string& path)>;

// Securely deletes one local file; the default is the application's shredder.
bool shred_file(const std::string& path);
void set_shredder(Shredder shredder);  // an empty function puts the default back

// The tray icon to animate (its start_animation / stop_animation slots); the
// animation calls are skipped while none is set.
void set_tray_icon(QObject* icon);
void tray_start_animation();
void tray_stop_animation();

// Modification time text: seconds since the epoch with fraction, shortest round-trip form, ".0" when whole.
std::string mtime_text(double seconds);

}  // namespace crv::ftp
