// Uploads of files, folders and packed bundles; downloads of one item.
#include "rclone/upload_download.h"

#include "rclone/remote_listing.h"
#include "rclone/rclone_text.h"
#include "rclone/transfer_runner.h"
#include "rclone/wrapper_config.h"

#include "base/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <stdexcept>
#include <stdio.h>

// Carries each upload or download through four stages: pick a local name or source, build an
// rclone argument list from the configuration, run it, then tidy the disk. Uploads take the paths
// in turn and may swap a bundle folder for a zip in a temporary folder, which has to stay until
// the transfer has returned. Downloads write to a ".part" name beside the final one, and a rename
// that refuses to replace gives the item its real name. The helpers at the top settle names for
// both directions. A source that cannot be prepared is refused by itself, and the rest of the
// upload goes on.
Q_DECLARE_LOGGING_CATEGORY(lcRclone)

namespace {

// A trailing slash gives an empty leaf: "a/b" yields "b" but "a/b/" yields "". Callers that may
// hold a folder path with a slash at its end trim it first.
QString leaf_of(const QString& path)
{
    return path.section('/', -1);
}

// The POSIX join of a remote folder and a name.
QString join_posix(const QString& folder, const QString& name)
{
    // A name that starts with a slash stands for itself and the folder is dropped; an empty folder
    // adds no leading slash. Otherwise "docs" and "docs/" both give "docs/a.txt".
    if (folder.isEmpty() || name.startsWith('/'))
        return name;
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// Renames without replacing anything already at `to`.
bool rename_no_replace(const QString& from, const QString& to)
{
    // The encoded names are kept in variables because the call below takes raw pointers into them.
    const QByteArray a = QFile::encodeName(from), b = QFile::encodeName(to);
    // The kernel checks and renames in one step, so an item that appears at the target after
    // free_name looked makes this fail instead of being overwritten.
    return ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0;
}

// `path`, or "<base> (2)<ext>", "<base> (3)<ext>"… when something is there already.
QString free_name(const QString& path, bool is_folder)
{
    // exists() follows links and is false for a dangling one, so isSymLink() is asked as well. The
    // ".part" name must be free too, or the download would write into what another one left or is
    // still writing.
    const QFileInfo first(path);
    if (!first.exists() && !first.isSymLink() && !QFileInfo::exists(path + ".part"))
        return path;
    const QString dir = first.absolutePath();
    const QString name = first.fileName();
    QString base = name, ext;
    const qsizetype dot = name.lastIndexOf('.');
    // The number goes before the last extension of a file: "a.tar.gz" becomes "a.tar (2).gz". A
    // leading dot is no extension, so ".profile" becomes ".profile (2)", and a folder "v1.2"
    // becomes "v1.2 (2)".
    if (!is_folder && dot > 0) {
        base = name.left(dot);
        ext = name.mid(dot);
    }
    for (int n = 2;; ++n) {
        const QString candidate = dir + '/' + base + QStringLiteral(" (%1)").arg(n) + ext;
        const QFileInfo ci(candidate);
        if (!ci.exists() && !ci.isSymLink() && !QFileInfo::exists(candidate + ".part"))
            return candidate;
    }
}

}  // namespace

namespace crv::rclone {

UploadsDownloads::UploadsDownloads(TransferRunner& runner, const WrapperConfig& config, RemoteListing& listing,
                                   QObject* parent)
    : QObject(parent)
    , _runner(runner)
    , _config(config)
    , _listing(listing)
{}

// ---- uploads ----

bool UploadsDownloads::is_macos_package_bundle(const QString& path)
{
    static const QStringList extensions{
        ".app",    ".appex",    ".band",        ".bundle", ".framework",    ".imovielibrary", ".kext",
        ".key",    ".logicx",   ".numbers",     ".pages",  ".photolibrary", ".photoslibrary", ".playground",
        ".plugin", ".prefpane", ".qlgenerator", ".saver",  ".wdgt",         ".xcodeproj",     ".xcworkspace"};
    // Only folders count: a plain file called "notes.pages" goes up as it is.
    if (!QFileInfo(path).isDir())
        return false;
    QString name = path;
    while (name.size() > 1 && name.endsWith('/'))
        name.chop(1);
    name = leaf_of(name);
    // Leading dots do not start an extension: ".app" has none.
    qsizetype start = 0;
    while (start < name.size() && name[start] == '.')
        ++start;
    // With no dot at all this is -1, which is below start and ends the check. For ".app" start is
    // 1 and the dot is at 0, so it ends there too, while "My.App" goes on with ".app" after
    // lowering the case.
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < start)
        return false;
    return extensions.contains(name.mid(dot).toLower());
}

// Gives back what to send, the name it takes on the remote and the folder to delete later.
// Anything but a bundle passes through with an empty cleanup, which tells upload that there is
// nothing to delete.
UploadsDownloads::Source UploadsDownloads::_prepare_upload_source(const QString& source)
{
    const QString name = leaf_of(source);
    if (!is_macos_package_bundle(source))
        return {source, name, QString()};
    // mkdtemp writes the chosen name over the X's in this buffer, so it has to be a modifiable
    // byte array and is decoded again afterwards.
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + "/CorvaneSyncBundleUpload_XXXXXX");
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("Could not create a temporary folder: " + std::string(std::strerror(errno)));
    const QString folder = QFile::decodeName(pattern);
    const QString archive_name = name + ".zip";
    const QString archive = folder + '/' + archive_name;
    emit line("Packaging " + name + " for upload...");
    if (!crv::platform::zip_folder(source, archive) || !QFileInfo(archive).isFile()) {
        // The caller learns of the folder only through the returned value, so on a throw it has to
        // be removed here.
        QDir(folder).removeRecursively();
        throw std::runtime_error("Could not package app bundle");
    }
    return {archive, archive_name, folder};
}

void UploadsDownloads::upload(const QStringList& paths, const QString& remote_path, bool crypt)
{
    const QString word = crypt ? QStringLiteral("Crypt Upload ") : QStringLiteral("Upload ");
    // An empty choice lets the configuration's own crypt switch pick the remote, so a plain upload
    // can still go to the encrypted one; true forces it.
    const std::optional<bool> choice = crypt ? std::optional<bool>(true) : std::nullopt;
    for (const QString& entry : paths) {
        if (entry.isEmpty())
            continue;
        const QString absolute = absolute_path(entry);
        if (!QFileInfo::exists(absolute))
            continue;
        // Filled before the try so that the handler has a name for its title and the cleanup below
        // has a value to test, even when preparing throws.
        Source src{absolute, leaf_of(absolute), QString()};
        try {
            src = _prepare_upload_source(absolute);
            QString destination = join_posix(remote_path, src.name);
            destination.replace('\\', '/');
            const QString target = _config.remote_address(destination, choice);
            QStringList args;
            // copyto takes the target as the file's own full name, while copy puts the folder's
            // contents under the target. That is why the item's name is already part of the
            // destination in both cases. A packed bundle is a file by now and takes the first
            // branch.
            if (QFileInfo(src.source).isFile())
                args = _config.single_file_args(!crypt) << "copyto" << src.source << target;
            else
                args = _config.base_args(!crypt) << "copy" << src.source << target;
            _runner.run(word + src.name, args);
        } catch (const std::exception& e) {
            const QString text = QString::fromStdString(e.what());
            qCWarning(lcRclone).noquote()
                << (crypt ? "Could not prepare crypt upload for " : "Could not prepare upload for ") + absolute + ": " +
                       text;
            _runner.refuse(word + src.name, text);
        }
        // Reached after a transfer and after a refusal alike, so the zip goes once nothing needs
        // it any more.
        if (!src.cleanup.isEmpty())
            QDir(src.cleanup).removeRecursively();
    }
    // A crypt listing answers by itself; a plain one is the service's to read again.
    if (crypt || _config.use_crypt())
        _listing.list(remote_path, true, 0);
    else
        emit uploaded(remote_path);
}

// ---- downloads ----

QString UploadsDownloads::flatten_file_download_target(const QString& target)
{
    // A plain file is the normal result and needs no repair. The path is returned unchanged on
    // every way out, so callers look at the disk to learn whether it is a file now.
    if (!QFileInfo(target).isDir())
        return target;
    QString trimmed = target;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    const QString file_name = leaf_of(trimmed);
    const QString inner = trimmed + '/' + file_name;
    if (!QFileInfo(inner).isFile())
        return target;
    // The file cannot take the folder's name while the folder stands, so it waits under a hidden
    // sibling name. For "d/a.part/a.part" that is "d/.a.part.corvanesync-download", in the same
    // parent so that a rename is enough.
    const QString temp = QFileInfo(trimmed).absolutePath() + "/." + file_name + ".corvanesync-download";
    namespace fs = std::filesystem;
    const fs::path t(QFile::encodeName(trimmed).toStdString()), in(QFile::encodeName(inner).toStdString()),
        tmp(QFile::encodeName(temp).toStdString());
    try {
        if (fs::exists(fs::symlink_status(tmp)))
            fs::remove_all(tmp);
        fs::rename(in, tmp);
        // remove() takes only an empty folder and throws when something else is left inside, so
        // other contents are never deleted and the handler puts the file back.
        if (!fs::remove(t))
            throw std::runtime_error("the folder could not be removed");
        fs::rename(tmp, t);
    } catch (const std::exception& e) {
        qCWarning(lcRclone).noquote() << "Could not flatten downloaded file " + target + ": " +
                                             QString::fromStdString(e.what());
        std::error_code ec;
        // Undoes the first rename if the file is still parked and its old place is free. The
        // folder is made again first, since it may already be gone when the last rename failed.
        // Errors go to ec so that nothing is thrown from here.
        if (fs::exists(fs::symlink_status(tmp, ec)) && !fs::exists(fs::symlink_status(in, ec))) {
            fs::create_directories(t, ec);
            fs::rename(tmp, in, ec);
        }
    }
    return target;
}

void UploadsDownloads::download(const QString& remote_path, const QString& destination_folder, const QString& name,
                                bool is_folder, bool crypt)
{
    if (!QDir().mkpath(destination_folder) || !QFileInfo(destination_folder).isDir())
        return;
    QString local_name = name;
    if (local_name.isEmpty())
        local_name = leaf_of(is_folder ? strip_slashes(remote_path) : remote_path);
    // The name may come from the service: it never walks out of the folder.
    if (local_name.isEmpty() || local_name == "." || local_name == ".." || local_name.contains('/') ||
        local_name.contains('\\') || local_name.contains(QChar(0))) {
        emit finished("Download", false, "Cannot download an item without a usable local name: " + remote_path);
        return;
    }
    const QString title = (crypt ? QStringLiteral("Crypt Download ") : QStringLiteral("Download ")) +
                          (name.isEmpty() ? leaf_of(remote_path) : name);
    // An existing item is never replaced: the download takes the next free name.
    const QString target = free_name(QDir(destination_folder).filePath(local_name), is_folder);
    // The crypt argument is passed as a definite choice, so unlike a plain upload, a plain
    // download does not follow the configuration's switch.
    const QString source = _config.remote_address(remote_path, crypt);
    QStringList args;
    // rclone writes in place: the item takes its name only once it is complete.
    QString written = target + ".part";
    if (is_folder)
        args = _config.base_args(!crypt) << "copy" << source << written;
    else
        args = _config.single_file_args(!crypt) << "copyto" << source << written;
    // The copy runs first and its result decides whether _place moves the item or only clears up
    // what is left of it.
    const bool ok = _place(_runner.run(title, args), written, target, local_name, is_folder);
    if (ok)
        crv::platform::open(destination_folder);
    QString failure_text = QStringLiteral("Download failed");
    if (crypt && !_runner.last_error().trimmed().isEmpty())
        failure_text = _runner.last_error().trimmed();
    emit finished("Download", ok, ok ? "Downloaded to " + target : failure_text);
}

// Turns the ".part" item into the final one. Both branches rename without replacing, so losing the
// name to another program since free_name chose it counts as a failure.
bool UploadsDownloads::_place(bool copied, QString written, const QString& target, const QString& local_name,
                              bool is_folder)
{
    const QString failed = "Could not move the download into place: " + target;
    if (is_folder) {
        // An empty folder gives rclone nothing to write.
        const bool ok =
            copied && (QFileInfo(written).isDir() ? rename_no_replace(written, target) : QDir().mkpath(target));
        if (!ok) {
            _runner.set_last_error(failed);
            QDir(written).removeRecursively();
        }
        return ok;
    }
    bool ok = false;
    if (copied) {
        written = flatten_file_download_target(written);
        // The same repair when the folder holds the file under the item's own name.
        const QString inner = written + '/' + local_name;
        // Covers "a.txt.part/a.txt", which the flattening above does not match, as it looks for
        // "a.txt.part/a.txt.part". The rmdir that follows takes the folder away only when it is
        // empty.
        if (QFileInfo(written).isDir() && QFileInfo(inner).isFile() && rename_no_replace(inner, target)) {
            QDir().rmdir(written);
            ok = true;
        } else if (QFileInfo(written).isFile()) {
            ok = rename_no_replace(written, target);
        }
        if (!ok)
            _runner.set_last_error(failed);
    }
    // Clears a partial file after a failed copy, or a whole one that could not be renamed, so that
    // its ".part" name does not block this target for free_name next time.
    if (!ok && QFileInfo(written).isFile())
        QFile::remove(written);
    return ok;
}

}  // namespace crv::rclone
