#pragma once
// Hands the Qt runtime the folders of its plug-ins, QML imports and web
// engine parts when the delivered layout holds them; each variable is only
// written when a candidate is found.
#include <QString>

namespace crv {

// Name of the Qt runtime folder shipped beside the executable.
inline constexpr const char* kQtPackageName = "qt6";

struct QtEnvBases {
    QString app_dir;         // folder of the executable
    QString module_dir;      // folder of the program's code files (the same folder when delivered)
    QString qt_package_dir;  // installation folder of the Qt runtime; empty when unknown
    bool is_packaged = true;
    bool is_linux = true;
};

// Bases of the running program.
QtEnvBases current_qt_env_bases();

void configure_qtwebengine_paths();
void configure_qtwebengine_paths(const QtEnvBases& bases);

}  // namespace crv
