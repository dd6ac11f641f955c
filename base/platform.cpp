/*
 * Carries out the desktop tasks of the client by running system programs, reached through a table
 * of replaceable hooks, and ends the app in order when a signal asks for it. The defaults in the
 * first part fill that table; hooks() hands it out and reset_hooks() restores it. For signals,
 * quit_on_signals() needs the application object and should precede exec_unless_signalled(). The
 * handler records the signal and writes to a pipe, a notifier reads the pipe in the event loop,
 * and a flag tells whether the loop is running and can be quit. The remaining functions open links
 * through short-lived files and parse desktop entries and the mount table.
 */
#include "base/platform.h"

#include "base/private_folders.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/types.h>
#include <unistd.h>

namespace crv::platform {
namespace {

Q_LOGGING_CATEGORY(lc_platform, "platform")

bool run_quiet(const QString& program, const QStringList& args, int timeout_ms)
{
    // Starting and finishing each get the full timeout, so a call can take about twice timeout_ms,
    // plus up to two seconds to end a program that hangs.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(timeout_ms))
        return false;
    if (!p.waitForFinished(timeout_ms)) {
        p.terminate();
        if (!p.waitForFinished(1000))
            p.kill();
        // Waiting once more after kill lets QProcess collect the ended child before the object is
        // destroyed.
        p.waitForFinished(1000);
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Three routes: a desktop entry is turned into its command, any other app is started with the
// target as sole argument, and without an app xdg-open decides. True means that a program was
// started, not that it could open the target.
bool default_open(const QString& target, const QString& app)
{
    if (app.endsWith(".desktop")) {
        QStringList command = desktop_entry_command(app, target);
        if (command.isEmpty())
            return false;
        const QString program = command.takeFirst();
        return QProcess::startDetached(program, command);
    }
    if (!app.isEmpty())
        return QProcess::startDetached(app, {target});
    // A target that exists on disk becomes a file URL, which keeps characters such as '#' or '?'
    // in its name from being read as URL syntax.
    const QUrl url = QFileInfo::exists(target) ? QUrl::fromLocalFile(target) : QUrl(target);
    const QString xdg = QStandardPaths::findExecutable("xdg-open");
    return !xdg.isEmpty() && QProcess::startDetached(xdg, {url.toString()});
}

// A missing device or helper, a timeout and an unexpected answer all give false. Only a helper
// that cannot be started throws, and check_macfuse_installed() turns that into a log line.
bool default_fuse_available(int timeout_ms)
{
    if (!QFileInfo::exists("/dev/fuse"))
        return false;
    const QString fm = QStandardPaths::findExecutable("fusermount3");
    if (fm.isEmpty())
        return false;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // With the null device as input the helper can never sit waiting for something to be typed.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(fm, {"-V"});
    if (!p.waitForStarted(timeout_ms))
        throw std::runtime_error(p.errorString().toStdString());
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    const QString out = QString::fromLocal8Bit(p.readAll()).trimmed();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && out.contains("fuse");
}

// Linux has no activation policy; a helper window simply gets no tray icon.
void default_accessory_policy() {}

bool default_unmount(const QString& mount_point, int timeout_ms)
{
    // The "--" in both calls ends the options, so a mount point whose name begins with a dash is
    // still taken as a path.
    const QString fm = QStandardPaths::findExecutable("fusermount3");
    if (fm.isEmpty())
        return false;
    // A busy or stale mount needs the lazy form.
    return run_quiet(fm, {"-u", "--", mount_point}, timeout_ms) ||
           run_quiet(fm, {"-u", "-z", "--", mount_point}, timeout_ms);
}

QStringList default_mounted_points()
{
    QFile f("/proc/self/mounts");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return parse_mounts(f.readAll());
}

qint64 default_keep_awake_start()
{
    const QString inhibit = QStandardPaths::findExecutable("systemd-inhibit");
    if (inhibit.isEmpty())
        return 0;
    // The held command waits on our process, so the hold ends with the app even when it is killed.
    const QString ours = QString::number(QCoreApplication::applicationPid());
    qint64 pid = 0;
    const bool ok = QProcess::startDetached(inhibit,
                                            {"--what=sleep:idle", "--who=CorvaneSync", "--why=Sync jobs are running",
                                             "--mode=block", "tail", "--pid=" + ours, "-f", "/dev/null"},
                                            QString(), &pid);
    // This is the pid of systemd-inhibit itself, which default_keep_awake_stop() later signals; 0
    // stands for no hold.
    return ok ? pid : 0;
}

// Ended, or a zombie that a container's first process may never reap.
bool process_gone(pid_t pid)
{
    // Signal 0 delivers nothing and only tests for the process. Failing with anything but ESRCH,
    // such as EPERM, means that it still exists.
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // The process was there a moment ago; without a stat entry it has ended in between.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The state letter follows the command name, which stands in parentheses and may contain ')'
    // itself, hence the search from the end. In "1234 (tail) Z 1" the last ')' is at index 10 and
    // the state at index 12.
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() && line[close + 2] == 'Z';
}

void default_keep_awake_stop(qint64 pid)
{
    // Besides meaning no hold, such values must not reach kill: 0 would signal our own process
    // group and -1 every process we may signal.
    if (pid <= 0)
        return;
    const auto p = static_cast<pid_t>(pid);
    if (::kill(p, SIGTERM) != 0)
        return;
    // Not our child (started detached): watch for it to go, then force it.
    QElapsedTimer waited;
    waited.start();
    // Blocks the calling thread for up to three seconds, looking every 20 ms.
    while (waited.elapsed() < 3000) {
        if (process_gone(p))
            return;
        QThread::msleep(20);
    }
    ::kill(p, SIGKILL);
}

bool default_zip_folder(const QString& folder, const QString& zip_path)
{
    const QFileInfo info(folder);
    QProcess p;
    // Running in the parent folder makes the entries start with the folder's own name: for
    // /home/u/Docs they begin with "Docs/". A relative zip_path would be resolved against that
    // parent too.
    p.setWorkingDirectory(info.absolutePath());
    p.start("zip", {"-q", "-r", "-y", zip_path, "--", info.fileName()});
    if (!p.waitForStarted(5000))
        return false;
    // No time limit, as a large folder may take long; the calling thread is blocked until zip
    // ends.
    p.waitForFinished(-1);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

Hooks make_defaults()
{
    return Hooks{default_open,           default_fuse_available,   default_accessory_policy, default_unmount,
                 default_mounted_points, default_keep_awake_start, default_keep_awake_stop,  default_zip_folder};
}

}  // namespace

Hooks& hooks()
{
    // Built on first use, so it is ready even for callers that run during static initialisation.
    // Callers get a reference and can replace single hooks in place.
    static Hooks h = make_defaults();
    return h;
}

void reset_hooks()
{
    hooks() = make_defaults();
}

bool check_macfuse_installed(int timeout_ms)
{
    // Nothing thrown by the hook gets past this function: a check that fails counts as not
    // available.
    try {
        return hooks().fuse_available(timeout_ms);
    } catch (const std::exception& e) {
        qCCritical(lc_platform).noquote() << "Error checking macFUSE via ls: " + QString::fromUtf8(e.what());
    } catch (...) {
        qCCritical(lc_platform).noquote() << "Error checking macFUSE via ls: unknown error";
    }
    return false;
}

void set_macos_accessory_app()
{
    try {
        if (hooks().accessory_policy)
            hooks().accessory_policy();
    } catch (...) {
    }
}

void clean_and_quit()
{
    QCoreApplication::quit();
}

namespace {

// Read end first, then write end; both are -1 until quit_on_signals() has made the pipe.
int g_signal_pipe[2] = {-1, -1};
// The type that the language lets a signal handler write. It keeps the number of the latest signal
// and is not reset, so quit_signal_received() stays true.
volatile std::sig_atomic_t g_quit_signal = 0;
std::atomic<bool> g_loop_running{false};

extern "C" void on_quit_signal(int sig)
{
    // The handler can interrupt code between a failed call and its look at errno, so the value is
    // put back after write may have changed it.
    const int saved = errno;
    // Set before the byte is written, so whoever is woken by the pipe finds the number in place.
    g_quit_signal = sig;
    const char b = static_cast<char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &b, 1);
    errno = saved;
}

}  // namespace

void quit_on_signals()
{
    // A second call does nothing. The application object must exist, because the notifier becomes
    // its child.
    if (g_signal_pipe[0] >= 0 || !QCoreApplication::instance())
        return;
    // Non-blocking matters at both ends: the handler can never hang on a full pipe, and the
    // reading loop below ends once the pipe is empty. O_CLOEXEC keeps the pipe out of the programs
    // we start.
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lc_platform) << "Signals will end the app without its clean quit: no pipe";
        return;
    }
    // The handler only writes a byte; the quit itself runs on the GUI thread.
    auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buf[16];
        // The pipe must be emptied, or the notifier would fire again at once for the same bytes.
        while (::read(g_signal_pipe[0], buf, sizeof buf) > 0) {
        }
        qCInfo(lc_platform) << "Quitting on signal" << static_cast<int>(g_quit_signal);
        // Before the event loop runs, a quit would be lost: exec_unless_signalled sees the signal.
        if (g_loop_running)
            clean_and_quit();
    });
    struct sigaction sa {};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    // A second signal of the same kind takes its default course: the process ends at once.
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction old {};
        // A signal the starter chose to ignore (nohup, a background job) stays ignored.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(sig, &sa, nullptr);
    }
}

bool quit_signal_received()
{
    return g_quit_signal != 0;
}

int exec_unless_signalled()
{
    // A signal that came during start-up ends the app here, without entering the loop at all.
    if (quit_signal_received())
        return 0;
    // The first thing the loop does; a signal noted before it then quits.
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        g_loop_running = true;
        if (quit_signal_received())
            clean_and_quit();
    });
    const int code = QCoreApplication::exec();
    g_loop_running = false;
    return code;
}

namespace {

QString html_escaped(const QString& text)
{
    // toHtmlEscaped covers the angle brackets, the ampersand and the double quote, but not the
    // single quote.
    return text.toHtmlEscaped().replace('\'', QStringLiteral("&#x27;"));
}

// Removes a link file once its program had time enough to read it.
constexpr int LINK_FILE_LIFE_MS = 120000;

}  // namespace

// Writes the address into a small file of its own and opens that file, so that open() is handed a
// file path instead of the address. Only http and https addresses with a host are accepted; false
// also covers a folder or file that could not be made.
bool open_link_by_file(const QString& url, const QString& app)
{
    const QUrl u(url, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || u.host().isEmpty() || (scheme != "http" && scheme != "https"))
        return false;
    const QString address = QString::fromLatin1(u.toEncoded());
    // A line break here would start a new line in the playlist, where each line is an entry of its
    // own.
    if (std::any_of(address.begin(), address.end(), [](QChar c) { return c.unicode() < 32 || c.unicode() == 127; }))
        return false;

    static QMutex lock;
    static QString folder;
    QString path;
    {
        // The lock spans both the check and the creation, so two threads cannot each make a
        // folder. The folder is kept for later links and made anew if it has vanished.
        QMutexLocker l(&lock);
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            folder = new_private_folder(QStringLiteral("Open"));
        if (folder.isEmpty())
            return false;
        // A media player reads a playlist; the default handler of a web page is the browser.
        const bool playlist = !app.isEmpty();
        QByteArray tmpl = QFile::encodeName(folder + (playlist ? "/link-XXXXXX.m3u" : "/link-XXXXXX.html"));
        // The number is the length of the suffix after the X's: 4 for ".m3u", 5 for ".html".
        // mkstemps fills in the X's inside tmpl, which is why the final path is read from it
        // afterwards.
        const int fd = ::mkstemps(tmpl.data(), playlist ? 4 : 5);  // mode 0600
        if (fd < 0)
            return false;
        const QString shown = html_escaped(address);
        const QByteArray text = playlist
                                    ? ("#EXTM3U\n" + address + "\n").toUtf8()
                                    : ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta name=\"referrer\" "
                                       "content=\"no-referrer\"><meta http-equiv=\"refresh\" content=\"0;url=" +
                                       shown + "\"><title>CorvaneSync</title></head><body><a href=\"" + shown +
                                       "\">Continue</a></body></html>\n")
                                          .toUtf8();
        // A partial write counts as failure, and the file is removed so that no shortened address
        // gets opened.
        const bool written = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
        ::close(fd);
        path = QFile::decodeName(tmpl);
        if (!written) {
            QFile::remove(path);
            return false;
        }
    }
    // The timer needs the application's event loop, so it is set only when there is an application
    // object.
    if (QCoreApplication::instance())
        QTimer::singleShot(LINK_FILE_LIFE_MS, QCoreApplication::instance(), [path] { QFile::remove(path); });
    return open(path, app);
}

bool dialogs_allowed()
{
    // Being set is enough, even to an empty value.
    if (qEnvironmentVariableIsSet("CRV_NO_DIALOGS"))
        return false;
    const QString qpa = qEnvironmentVariable("QT_QPA_PLATFORM");
    // Prefixes are compared because a platform name may be followed by options, as in
    // "offscreen:...".
    return !(qpa.startsWith("offscreen") || qpa.startsWith("minimal"));
}

// Builds the command to start from the Exec line of a desktop entry. With the target /a/b.mp4, the
// line 'player --title "My App" %U' gives player, --title, My App and /a/b.mp4. The list is empty
// when the file cannot be read or has no command.
QStringList desktop_entry_command(const QString& desktop_file, const QString& target)
{
    QFile f(desktop_file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString exec;
    bool in_entry = false;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith('['))
            in_entry = line == "[Desktop Entry]";
        else if (in_entry && line.startsWith("Exec="))
            exec = line.mid(5);
    }
    // Words split at blanks, with double quotes and backslash escapes inside them.
    QStringList words;
    QString word;
    // any records that quotes were seen, so that "" yields an empty word instead of vanishing.
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted && c == '\\' && i + 1 < exec.size()) {
            word += exec[++i];
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && c.isSpace()) {
            if (any || !word.isEmpty())
                words << word;
            word.clear();
            any = false;
        } else {
            word += c;
        }
    }
    // The last word has no blank after it to finish it.
    if (any || !word.isEmpty())
        words << word;
    if (words.isEmpty())
        return {};
    QStringList out;
    bool placed = false;
    for (const QString& w : std::as_const(words)) {
        if (w == "%f" || w == "%F" || w == "%u" || w == "%U") {
            // The target goes in once; a further file or URL code is dropped.
            if (!placed)
                out << target;
            placed = true;
        } else if (w.size() == 2 && w[0] == '%') {
            continue;  // %i, %c, %k and the deprecated codes carry nothing we give
        } else {
            out << QString(w).replace("%%", "%");
        }
    }
    // An entry without a file or URL code still gets the target, as its last argument.
    if (!placed)
        out << target;
    return out;
}

// Returns the second field of each line, the mount point. Blanks inside a path are written as
// octal escapes, so splitting at spaces is enough: "/mnt/My\040Drive" is one field and comes out
// as "/mnt/My Drive".
QStringList parse_mounts(const QByteArray& text)
{
    QStringList out;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Skips the empty piece after the final line break.
        if (fields.size() < 2)
            continue;
        const QByteArray& raw = fields[1];
        QByteArray decoded;
        for (int i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 3 < raw.size()) {
                bool ok = false;
                // Octal 040 is 32, a space. Three characters that are no octal number leave ok
                // false, and the backslash is then copied as it stands.
                const int v = raw.mid(i + 1, 3).toInt(&ok, 8);
                if (ok) {
                    decoded.append(static_cast<char>(v));
                    i += 3;
                    continue;
                }
            }
            decoded.append(raw[i]);
        }
        // Converted only now, since the escapes stand for single bytes and a UTF-8 character may
        // consist of several.
        out << QString::fromUtf8(decoded);
    }
    return out;
}

}  // namespace crv::platform
