/*
 * Installs one of two Qt message handlers, for standard error or for a file, and formats the
 * records they write. Both handlers filter by severity and channel, build their line and then
 * write it under g_mutex, which also guards g_file. use_file, use_console and reset switch between
 * them.
 */
#include "base/log_setup.h"

#include <QFile>
#include <QLoggingCategory>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace crv::logsetup {
namespace {

std::mutex g_mutex;
QFile* g_file = nullptr;

// The values of QtMsgType do not rise with severity (QtInfoMsg comes after QtFatalMsg), so
// thresholds compare these ranks instead.
int rank(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 10;
    case QtInfoMsg:
        return 20;
    case QtWarningMsg:
        return 30;
    case QtCriticalMsg:
        return 40;
    case QtFatalMsg:
        return 50;
    }
    return 0;
}

bool watcher_passes(const char* category, QtMsgType type)
{
    // The watcher channel passes only at rank 50, which is QtFatalMsg.
    return !(category && std::strcmp(category, kWatcherChannel) == 0 && rank(type) < 50);
}

void console_handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
{
    if (!watcher_passes(ctx.category, type))
        return;
    // Formatted before the lock is taken, so threads wait for each other only while writing.
    const QByteArray line = (console_line(type, ctx.category, msg) + '\n').toUtf8();
    std::lock_guard lock(g_mutex);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

void file_handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
{
    if (rank(type) < 30 || !watcher_passes(ctx.category, type))
        return;
    const QByteArray line = (file_line(type, ctx.category, msg, QTime::currentTime()) + '\n').toUtf8();
    std::lock_guard lock(g_mutex);
    if (g_file) {
        g_file->write(line);
        g_file->flush();
    }
}

}  // namespace

const char* level_name(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "DEBUG";
    case QtInfoMsg:
        return "INFO";
    case QtWarningMsg:
        return "WARNING";
    case QtCriticalMsg:
        return "ERROR";
    case QtFatalMsg:
        return "CRITICAL";
    }
    return "INFO";
}

QString channel_name(const char* category)
{
    if (!category || !*category || std::strcmp(category, "default") == 0)
        return "root";
    return QString::fromUtf8(category);
}

QString file_line(QtMsgType type, const char* category, const QString& message, const QTime& time)
{
    // Channel, level and message are filled in by one arg call, so a "%5" inside the channel name
    // is not replaced by the message.
    return QString("%1,%2 %3 %4 %5")
        .arg(time.toString("HH:mm:ss"))
        .arg(time.msec())
        .arg(channel_name(category), QString::fromLatin1(level_name(type)), message);
}

QString console_line(QtMsgType type, const char* category, const QString& message)
{
    return QString::fromLatin1(level_name(type)) + ':' + channel_name(category) + ':' + message;
}

void use_console()
{
    qInstallMessageHandler(console_handler);
}

bool use_file(const QString& path)
{
    auto* f = new QFile(path);
    // The log names the person's folders and jobs: theirs alone, also a file an earlier run left open.
    const auto own = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // On failure the handler and file in use so far stay as they are.
    if (!f->open(QIODevice::WriteOnly | QIODevice::Truncate, own)) {
        delete f;
        return false;
    }
    // The permissions passed to open apply only to a file it creates; an existing one is narrowed
    // here.
    f->setPermissions(own);
    {
        std::lock_guard lock(g_mutex);
        // Deleting the old QFile closes it. The lock keeps a file_handler call on another thread
        // from writing through it meanwhile.
        delete g_file;
        g_file = f;
    }
    qInstallMessageHandler(file_handler);
    return true;
}

void reset()
{
    // The handler goes first; a file_handler call already under way then finds g_file null and
    // writes nothing.
    qInstallMessageHandler(nullptr);
    std::lock_guard lock(g_mutex);
    delete g_file;
    g_file = nullptr;
}

}  // namespace crv::logsetup
