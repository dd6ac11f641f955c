#pragma once
// The one place that reaches the desktop's own programs. Each call goes through
// a replaceable hook so tests can see what would have run without running it.
#include <QString>
#include <QStringList>
#include <functional>

namespace crv {
// Whether the FUSE driver is usable: written once by start-up before the
// engine exists, only read afterwards. The engine remounts after sign-in only when true.
inline bool fuse_installed = false;
}  // namespace crv

namespace crv::platform {

struct Hooks {
    // Opens a URL or a path with the default application, or with `app` when given.
    std::function<bool(const QString& target, const QString& app)> open;
    // Whether the FUSE driver can be used: /dev/fuse and a fusermount3 that
    // answers within the time-out. Throws std::runtime_error when the test
    // itself cannot run (the program exists but does not start).
    std::function<bool(int timeout_ms)> fuse_available;
    // Keeps a helper process out of the dock/task bar (accessory policy).
    std::function<void()> accessory_policy;
    // Clears a (possibly stale) FUSE mount.
    std::function<bool(const QString& mount_point, int timeout_ms)> unmount;
    // Mount points of the mounted file systems.
    std::function<QStringList()> mounted_points;
    // Starts a sleep inhibitor; returns its process id, or 0 when none could start.
    std::function<qint64()> keep_awake_start;
    std::function<void(qint64 pid)> keep_awake_stop;
    // Packs a folder into a zip file.
    std::function<bool(const QString& folder, const QString& zip_path)> zip_folder;
};

// The hooks in force; tests replace members and restore them with reset_hooks().
Hooks& hooks();
void reset_hooks();

inline bool open(const QString& target, const QString& app = QString())
{
    return hooks().open(target, app);
}
inline bool fuse_available(int timeout_ms = 3000)
{
    return hooks().fuse_available(timeout_ms);
}
inline bool unmount(const QString& mount_point, int timeout_ms = 10000)
{
    return hooks().unmount(mount_point, timeout_ms);
}
inline QStringList mounted_points()
{
    return hooks().mounted_points();
}
inline qint64 keep_awake_start()
{
    return hooks().keep_awake_start();
}
inline void keep_awake_stop(qint64 pid)
{
    hooks().keep_awake_stop(pid);
}
inline bool zip_folder(const QString& folder, const QString& zip_path)
{
    return hooks().zip_folder(folder, zip_path);
}

// The FUSE test of start-up: never blocks longer than the time-out and never
// throws; a test that cannot run is logged and counts as missing.
bool check_macfuse_installed(int timeout_ms = 3000);
// Gives the media-player process the accessory policy; failures are ignored.
void set_macos_accessory_app();
// Asks the application to quit; shutdown follows on aboutToQuit.
void clean_and_quit();
// From now on SIGTERM, SIGHUP and SIGINT end the app as its Quit does (clean_and_quit once the
// event loop runs; a second one of the same signal ends the process at once). Call once, after
// the application object exists.
void quit_on_signals();
// Runs the application's event loop unless one of those signals came before it; its result,
// 0 when it did not run.
int exec_unless_signalled();
bool quit_signal_received();

// Opens an address that may carry a token (a direct link, a loopback stream) with the default
// application, or with `app`, without putting the address on a command line where other users
// of the machine could read it: the program is given a private file (0600, in a folder only
// this user can enter) that leads to it, an HTML page that sends a browser on, or a playlist
// for a media player. Only http and https addresses; false when none could be opened.
bool open_link_by_file(const QString& url, const QString& app = QString());
// False when the environment asks for no dialogs (CRV_NO_DIALOGS set, or the
// offscreen/minimal platform of tests and CI).
bool dialogs_allowed();

// The command line of a .desktop entry's Exec key with `target` as one argument
// in place of its file or URL field code (appended when it has none). Empty
// when the entry has no Exec line.
QStringList desktop_entry_command(const QString& desktop_file, const QString& target);

// Parses the text of /proc/self/mounts (octal escapes such as \040 decoded).
QStringList parse_mounts(const QByteArray& text);

}  // namespace crv::platform
