/*
 * Builds a folder path under the user's home and creates it.
 */
#include "app/paths.h"

#include <QDir>

namespace crv {
QString get_working_app_folder()
{
    const QString path = QDir::home().filePath(".CorvaneSync");
    QDir().mkpath(path);
    return path;
}
}
