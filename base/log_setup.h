#pragma once
// The process log: a Qt message handler that writes "name LEVEL message"
// records. Qt's default category is the root channel; every unit logs under
// a category of its own name.
#include <QString>
#include <QTime>
#include <QtGlobal>

namespace crv::logsetup {

// Channel of the folder watcher; only its gravest records are kept.
inline constexpr const char* kWatcherChannel = "watcher";

// "DEBUG", "INFO", "WARNING", "ERROR" (qCritical) or "CRITICAL" (qFatal).
const char* level_name(QtMsgType type);
// The channel name as written: Qt's "default" category is "root".
QString channel_name(const char* category);

// "HH:MM:SS,<ms> <channel> <LEVEL> <message>", the milliseconds without leading zeros.
QString file_line(QtMsgType type, const char* category, const QString& message, const QTime& time);
// "<LEVEL>:<channel>:<message>".
QString console_line(QtMsgType type, const char* category, const QString& message);

// DEBUG and up to standard error; no file.
void use_console();
// WARNING and up to the file, emptied first. Returns false when it cannot be opened.
bool use_file(const QString& path);
// Back to Qt's own handler (tests).
void reset();

}  // namespace crv::logsetup
