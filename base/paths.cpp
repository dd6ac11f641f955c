/*
 * Derives the client's folders, its rclone executable and its mount points from the home folder,
 * the executable's folder and PATH, and adds up file sizes. Text arrives and leaves as QString,
 * while the work in between is done on fs::path. The private folders are created first and then
 * closed to others. The rclone lookup builds an ordered list from the application folder, appends
 * a hit from PATH, and takes the first regular file. Probing steps take an error_code and move on
 * to the next entry, while steps whose failure matters to the caller throw.
 */
#include "base/paths.h"

#include "base/certifi.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <filesystem>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace crv {
namespace {

fs::path to_path(const QString& s)
{
    return fs::path(s.toStdString());
}
QString to_qstring(const fs::path& p)
{
    return QString::fromStdString(p.string());
}

void make_folder(const fs::path& path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec)
        throw fs::filesystem_error("Could not create folder", path, ec);
    // A folder that already exists is no error above, so repeated calls pass. Something else at
    // that path must still fail here, because callers go on to use it as a folder.
    if (!fs::is_directory(path, ec))
        throw fs::filesystem_error("Could not create folder", path, std::make_error_code(std::errc::not_a_directory));
}

// Takes every group and other bit off one entry of ours (folders also get the owner's three).
void close_to_others(const fs::path& path)
{
    // lstat looks at the entry itself, which lets links be recognised and left alone: chmod would
    // follow one and change its target.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::getuid() || S_ISLNK(st.st_mode))
        return;
    // A file of mode 0644 becomes 0600 and one of 0755 becomes 0700; a folder of 0500 becomes
    // 0700. The mask 07777 carries the set-id and sticky bits over unchanged.
    mode_t want = st.st_mode & 07777 & ~mode_t(077);
    if (S_ISDIR(st.st_mode))
        want |= 0700;
    else if (!S_ISREG(st.st_mode))
        return;
    if ((st.st_mode & 07777) != want)
        ::chmod(path.c_str(), want);
}

QString app_folder_or(const QString& given)
{
    // Normalising is purely textual: "a/../b" becomes "b" without asking the disk, and links stay
    // unresolved.
    return given.isEmpty() ? application_folder() : to_qstring(to_path(given).lexically_normal());
}

bool is_arm()
{
    const QString arch = QSysInfo::currentCpuArchitecture().toLower();
    return arch == "arm64" || arch == "aarch64";
}

// An executable regular file of that name in an absolute folder of PATH.
// Empty and relative entries would name the current folder; they are skipped.
QString find_on_path(const QString& name)
{
    const QStringList dirs = qEnvironmentVariable("PATH").split(':', Qt::SkipEmptyParts);
    for (const QString& dir : dirs) {
        if (!QDir::isAbsolutePath(dir))
            continue;
        const fs::path candidate = to_path(dir) / name.toStdString();
        std::error_code ec;
        // is_regular_file follows links, so a link to a program counts. It also keeps out folders,
        // which access would accept because their search permission is the same bit.
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return to_qstring(candidate);
    }
    return QString();
}

}  // namespace

QString get_working_app_folder(bool test, bool logs)
{
    if (test)
        return ".";
    fs::path path = to_path(QDir::homePath());
#ifdef Q_OS_MACOS
    path = path / "Library" / "CorvaneSync";
#else
    path /= ".CorvaneSync";
#endif
    make_folder(path);
    // The settings, the job list and the log are the person's alone.
    close_to_others(path);
    if (logs) {
        path /= "logs";
        make_folder(path);
        close_to_others(path);
    }
    return to_qstring(path);
}

void make_private_tree(const QString& folder)
{
    const fs::path root = to_path(folder);
    // The root comes first, so that a folder lacking its owner's read bit can be listed by the
    // walk. Likewise each folder inside is given its owner bits before increment descends into it.
    close_to_others(root);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
        close_to_others(it->path());
}

QString get_rclone_config_path()
{
    return QDir(get_working_app_folder(false, false)).filePath("rcfscor.conf");
}

QString application_folder()
{
    return QString::fromStdString(certifi::executable_dir());
}

QStringList rclone_candidates(const QString& app_folder)
{
    const fs::path app = to_path(app_folder_or(app_folder));
    const fs::path module = app;
    // For an application folder /opt/x/bin this gives /opt/x/Resources.
    const fs::path resources = (app / ".." / "Resources").lexically_normal();
    const QString arch_name = is_arm() ? "corvane_linux_arm" : "corvane_linux_amd";
    QStringList out;
    if (!app.is_absolute())
        return out;  // never a candidate relative to the current folder
    // The name outranks the folder: the architecture's own build is looked for in every folder
    // before the plain names get their turn. Since module and app are one folder, each name is
    // listed there twice in a row.
    for (const QString& name : {arch_name, QString("corvane"), QString("rclone")}) {
        out << to_qstring(module / name.toStdString()) << to_qstring(app / name.toStdString())
            << to_qstring(resources / name.toStdString());
    }
    return out;
}

QString get_rclone_path(const QString& app_folder)
{
    QStringList candidates = rclone_candidates(app_folder);
    // This copy is taken before the PATH hit is appended, so the error text names the shipped
    // places only.
    const QStringList shipped = candidates;
    QString on_path = find_on_path("corvane");
    if (on_path.isEmpty())
        on_path = find_on_path("rclone");
    // Being last, a program from PATH is used only when no shipped candidate is a regular file.
    if (!on_path.isEmpty())
        candidates << on_path;

    for (const QString& c : candidates) {
        const fs::path p = to_path(c);
        std::error_code ec;
        if (!fs::is_regular_file(p, ec))
            continue;
        const fs::perms mode = fs::status(p).permissions();  // throws on failure
        constexpr fs::perms exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        // All three execute bits are required, so 0744 also leads to a change. The new mode adds
        // to the old one: 0644 becomes 0755.
        if ((mode & exec) != exec) {
            fs::permissions(p, mode | exec, fs::perm_options::replace, ec);
            // A file we may not change (a system rclone) is fine as long as we can run it.
            if (ec && ::access(p.c_str(), X_OK) != 0)
                throw fs::filesystem_error("Could not make rclone executable", p, ec);
        }
        return c;
    }
    throw FileNotFoundError(("Rclone executable not found. Tried: " + shipped.join(", ")).toStdString());
}

QString read_version(const QString& app_folder)
{
    QFile f(QDir(app_folder_or(app_folder)).filePath("__version__.txt"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return "0.0.0";
    const QByteArray data = f.readAll();
    // readAll returns whatever it got before a failure, so the error state tells a broken read
    // from a complete one. A readable but empty file yields an empty text, not "0.0.0".
    if (f.error() != QFileDevice::NoError)
        return "0.0.0";
    return QString::fromUtf8(data).trimmed();
}

QStringList get_suitable_mount_points()
{
    const fs::path home = to_path(QDir::homePath());
    const fs::path candidates[] = {home / "CorvaneSync", home / "Documents" / "CorvaneSync",
                                   home / "Downloads" / "CorvaneSync", to_path(QDir::tempPath()) / "CorvaneSync"};
    QStringList out;
    for (const fs::path& c : candidates) {
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link counts as existing. The access
        // call below does follow it, fails, and the candidate is left out.
        if (!fs::exists(fs::symlink_status(c, ec))) {
            // A missing folder is tested by really creating it and then taking it away again.
            // remove deletes the last folder only; a parent such as Documents that had to be
            // created stays.
            if (!fs::create_directories(c, ec) || ec)
                continue;
            out << to_qstring(c);
            fs::remove(c, ec);
        } else if (::access(c.c_str(), W_OK) == 0) {
            out << to_qstring(c);
        }
    }
    return out;
}

std::int64_t get_total_size(const QStringList& paths)
{
    std::int64_t total = 0;
    for (const QString& s : paths) {
        const fs::path p = to_path(s);
        std::error_code ec;
        // A link given directly in the list is followed, unlike one met inside a tree. A path that
        // is neither file nor folder adds nothing.
        if (fs::is_regular_file(p, ec)) {
            total += static_cast<std::int64_t>(fs::file_size(p));
        } else if (fs::is_directory(p, ec)) {
            fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec);
            for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                // This test must come first, because is_regular_file looks through a link and
                // would count the size of its target.
                if (it->is_symlink())
                    continue;  // neither counted nor descended into
                if (it->is_regular_file())
                    total += static_cast<std::int64_t>(it->file_size());
            }
        }
    }
    return total;
}

}  // namespace crv
