#pragma once
// Helpers of the engine's window-side slots that need no engine state.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace crv::ui {

// rclone flags for the advanced-settings record, joined by single blanks ("" for none).
QString advanced_settings_to_args(const QJsonObject& record);

// A language file that counts: a JSON object with a non-empty "code". Resource paths start with ":/".
std::optional<QJsonObject> read_language_file(const QString& path, QString* error = nullptr);
// Language rows (code, name, nativeName, rtl) of every folder, later folders overriding earlier ones.
QJsonArray language_rows(const QStringList& dirs);
// The "strings" of <code>.json, looked up from the last folder back; "{}" when none or the code is unsafe.
QString language_strings(const QStringList& dirs, const QString& code);
// The folders of the language files: the built-in set, then the person's own folder when there is one.
QStringList language_dirs();
// A language for windows outside QML (the native player): a text's translation with its places
// filled by the one placeholder filler, the text itself where the language has none.
std::function<QString(const QString& text, const QStringList& values)> words_of(const QStringList& dirs,
                                                                                const QString& code);
// Whether the language is written right to left.
bool language_rtl(const QStringList& dirs, const QString& code);

// Support log naming and the prepared mail.
QString support_user_part(const QString& username);
QString support_log_name(const QString& user_part, const QDateTime& when);
QString mail_encode(const QString& text);
QString support_mail_url(const QString& address, const QString& user_part, bool uploaded, const QString& link_or_path);

}  // namespace crv::ui
