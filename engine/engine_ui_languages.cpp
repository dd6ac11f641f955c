// Language files for the window: the built-in set, overridden by files in the user's languages folder.
#include "base/paths.h"
#include "engine/engine_ui_helpers.h"
#include "engine/ftp_engine.h"
#include "engine/languages_ahead.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

namespace crv::ui {

QStringList language_dirs()
{
    QStringList dirs{QStringLiteral(":/languages/resources/languages")};
    try {
        // The person's app folder of the normal mode, also when the log goes to the console.
        const QString user = QDir(crv::get_working_app_folder(false, false)).filePath("languages");
        if (QFileInfo(user).isDir())
            dirs << user;
    } catch (...) {
    }
    return dirs;
}

}  // namespace crv::ui

QString FTPEngine::get_languages()
{
    const QStringList dirs = crv::ui::language_dirs();
    const std::optional<QJsonArray> ahead = _languages_ahead.take(dirs);
    return QString::fromUtf8(
        QJsonDocument(ahead ? *ahead : crv::ui::language_rows(dirs)).toJson(QJsonDocument::Compact));
}

QString FTPEngine::get_language_strings(const QString& code)
{
    const QStringList dirs = crv::ui::language_dirs();
    const std::optional<QString> ahead = _strings_ahead.take({dirs, code});
    return ahead ? *ahead : crv::ui::language_strings(dirs, code);
}
