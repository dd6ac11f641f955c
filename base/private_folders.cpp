/*
 * Makes, finds and deletes per-process folders under a small set of root folders. Creation tries
 * the roots in order and records each new path in a static list, whose destructor deletes the
 * folders at a normal exit. The two sweeps do not use that list: they scan the same roots, read
 * the process id from each name and delete the folders whose id passes their test, which also
 * reaches those left by a crash.
 */
#include "base/private_folders.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace crv {
namespace {

// A folder of this user alone: a real folder (no link), owned by us, closed to everyone else.
bool own_folder(const QString& path, bool closed_to_others)
{
    struct stat st {};
    // lstat looks at a link itself, so a link to a folder fails the S_ISDIR test below.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (!closed_to_others || (st.st_mode & 077) == 0);
}

// The process still runs; one we may not signal runs too (its id was reused by another user).
bool process_runs(pid_t pid)
{
    // Signal 0 sends nothing and only checks that the process exists.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The folders new_private_folder made; they go when the process ends normally.
struct MadeFolders {
    QMutex lock;
    QStringList paths;
    ~MadeFolders()
    {
        for (const QString& path : paths) {
            std::error_code ec;
            std::filesystem::remove_all(QFile::encodeName(path).toStdString(), ec);
        }
    }
};

MadeFolders& made_folders()
{
    static MadeFolders made;
    return made;
}

int remove_where(const std::function<bool(pid_t)>& doomed)
{
    int removed = 0;
    for (const QString& root : private_folder_roots()) {
        const QStringList names = QDir(root).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            const pid_t pid = private_folder_pid(name);
            const QString path = root + '/' + name;
            // The id is tested first, since 0 means a foreign name and kill with 0 would address
            // the caller's own process group.
            if (pid <= 0 || !doomed(pid) || !own_folder(path, false))
                continue;
            std::error_code ec;
            std::filesystem::remove_all(QFile::encodeName(path).toStdString(), ec);
            if (!ec)
                ++removed;
        }
    }
    return removed;
}

}  // namespace

QStringList private_folder_roots()
{
    QStringList roots;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && own_folder(runtime, true))
        roots << QDir(runtime).absolutePath();
    const QString temp = QDir::tempPath();
    if (!roots.contains(temp))
        roots << temp;
    return roots;
}

QString new_private_folder(const QString& role)
{
    for (const QString& root : private_folder_roots()) {
        QByteArray tmpl =
            QFile::encodeName(root + "/CorvaneSync" + role + "-" + QString::number(::getpid()) + "-XXXXXX");
        // mkdtemp replaces the X characters in place, so `tmpl` then holds the real name.
        if (::mkdtemp(tmpl.data())) {
            MadeFolders& made = made_folders();
            QMutexLocker l(&made.lock);
            made.paths << QFile::decodeName(tmpl);
            return made.paths.last();
        }
    }
    return QString();
}

pid_t private_folder_pid(const QString& name)
{
    static const QRegularExpression form(QStringLiteral("^CorvaneSync[A-Za-z]*-([1-9][0-9]{0,9})-."));
    const QRegularExpressionMatch m = form.match(name);
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const qlonglong pid = m.captured(1).toLongLong(&ok);
    // Ten digits can pass the pid range: 9999999999 is above 2147483647 and gives 0.
    return ok && pid > 0 && pid <= 0x7fffffff ? static_cast<pid_t>(pid) : 0;
}

int remove_own_private_folders()
{
    const pid_t self = ::getpid();
    return remove_where([self](pid_t pid) { return pid == self; });
}

int remove_private_folders_of_ended_processes()
{
    const pid_t self = ::getpid();
    return remove_where([self](pid_t pid) { return pid != self && !process_runs(pid); });
}

bool process_alive(qint64 pid)
{
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The program name in parentheses may itself hold spaces and ')', so the last ')' is the one
    // that ends it: in "42 (a) b) Z 1" the state sits two characters after it.
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || close + 2 >= line.size() || line[close + 2] != 'Z';
}

}  // namespace crv
