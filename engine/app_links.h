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

}  // namespace crv::engine
