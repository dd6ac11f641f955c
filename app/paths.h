#pragma once
#include <QString>

namespace crv {
// Folder that holds settings, databases, logs and caches; created on demand.
QString get_working_app_folder();
}
