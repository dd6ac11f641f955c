// The window's list of languages, read on a thread of its own while start-up goes on: reading
// and parsing every language file is the longest step of the window before its first frame.
#pragma once

#include <QJsonArray>
#include <QStringList>

#include <future>
#include <optional>

namespace crv::engine {

class LanguagesAhead {
public:
    // Reads the list of these folders (crv::ui::language_rows) in the background.
    void start(const QStringList& dirs);
    // The list read ahead, once, when it was read from these same folders; otherwise none.
    std::optional<QJsonArray> take(const QStringList& dirs);

private:
    QStringList _dirs;
    // Joined at destruction at the latest: the thread reads only its own copy of the folders.
    std::future<QJsonArray> _rows;
};

// The texts of the stored language, read the same way: the window's first frame asks for them.
class LanguageStringsAhead {
public:
    // Reads the texts of `code` from these folders (crv::ui::language_strings) in the background.
    void start(const QStringList& dirs, const QString& code);
    // The texts read ahead, once, when asked for the same code from the same folders.
    std::optional<QString> take(const QStringList& dirs, const QString& code);

private:
    QStringList _dirs;
    QString _code;
    std::future<QString> _strings;
};

}  // namespace crv::engine
