#pragma once
// What the engine takes from start-up and the app's path helpers, reached
// through replaceable functions so tests (and start-up) can point them.
#include <QString>

#include <functional>

namespace crv::engine {

struct AppLinks {
    // Path of the rclone program; throws std::runtime_error when none is found.
    std::function<QString()> rclone_path;
    // Full path of the rclone configuration file.
    std::function<QString()> rclone_config_path;
    // Undoes the scrambling of a password stored by earlier versions.
    std::function<QString(const QString&)> legacy_unscramble;
};

AppLinks& app_links();
void reset_app_links();

// Set once by start-up from the FUSE check; read when mounting again after sign-in.
void set_fuse_installed(bool installed);
bool fuse_installed();

// Exclusive or of each code point with the repeating key (the same call undoes it).
QString xor_scramble(const QString& text, const QString& key);

}  // namespace crv::engine
