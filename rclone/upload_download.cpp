// Uploads of files, folders and packed bundles; downloads of one item.
#include "rclone/rclone_wrapper.h"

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

Q_DECLARE_LOGGING_CATEGORY(lcRclone)

namespace {

QString leaf_of(const QString& path)
{
    return path.section('/', -1);
}

// The POSIX join of a remote folder and a name.
QString join_posix(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || name.startsWith('/'))
        return name;
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// Renames without replacing anything already at `to`.
bool rename_no_replace(const QString& from, const QString& to)
{
    const QByteArray a = QFile::encodeName(from), b = QFile::encodeName(to);
    return ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0;
}

// `path`, or "<base> (2)<ext>", "<base> (3)<ext>"… when something is there already.
QString free_name(const QString& path, bool is_folder)
{
    const QFileInfo first(path);
    if (!first.exists() && !first.isSymLink() && !QFileInfo::exists(path + ".part"))
        return path;
    const QString dir = first.absolutePath();
    const QString name = first.fileName();
    QString base = name, ext;
    const qsizetype dot = name.lastIndexOf('.');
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

// ---- uploads ----

bool RCloneWrapper::_is_macos_package_bundle(const QString& path)
{
    static const QStringList extensions{
        ".app",    ".appex",    ".band",        ".bundle", ".framework",    ".imovielibrary", ".kext",
        ".key",    ".logicx",   ".numbers",     ".pages",  ".photolibrary", ".photoslibrary", ".playground",
        ".plugin", ".prefpane", ".qlgenerator", ".saver",  ".wdgt",         ".xcodeproj",     ".xcworkspace"};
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
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < start)
        return false;
    return extensions.contains(name.mid(dot).toLower());
}

RCloneWrapper::UploadSource RCloneWrapper::_prepare_upload_source(const QString& source)
{
    const QString name = leaf_of(source);
    if (!_is_macos_package_bundle(source))
        return {source, name, QString()};
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + "/CorvaneSyncBundleUpload_XXXXXX");
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("Could not create a temporary folder: " + std::string(std::strerror(errno)));
    const QString folder = QFile::decodeName(pattern);
    const QString archive_name = name + ".zip";
    const QString archive = folder + '/' + archive_name;
    emit progressUpdate("Packaging " + name + " for upload...");
    if (!crv::platform::zip_folder(source, archive) || !QFileInfo(archive).isFile()) {
        QDir(folder).removeRecursively();
        throw std::runtime_error("Could not package app bundle");
    }
    return {archive, archive_name, folder};
}

void RCloneWrapper::upload_paths(const QStringList& paths, const QString& remote_path)
{
    _upload(paths, remote_path, false);
}

void RCloneWrapper::upload_crypt_paths(const QStringList& paths, const QString& remote_path)
{
    _upload(paths, remote_path, true);
}

void RCloneWrapper::_upload(const QStringList& paths, const QString& remote_path, bool crypt)
{
    const QString word = crypt ? QStringLiteral("Crypt Upload ") : QStringLiteral("Upload ");
    const std::optional<bool> choice = crypt ? std::optional<bool>(true) : std::nullopt;
    for (const QString& entry : paths) {
        if (entry.isEmpty())
            continue;
        const QString absolute = crv::rclone::absolute_path(entry);
        if (!QFileInfo::exists(absolute))
            continue;
        UploadSource src{absolute, leaf_of(absolute), QString()};
        try {
            src = _prepare_upload_source(absolute);
            QString destination = join_posix(remote_path, src.name);
            destination.replace('\\', '/');
            const QString target = remote_address(destination, choice);
            QStringList args;
            if (QFileInfo(src.source).isFile())
                args = _single_file_args(!crypt) << "copyto" << src.source << target;
            else
                args = base_args(!crypt) << "copy" << src.source << target;
            run_transfer(word + src.name, args);
        } catch (const std::exception& e) {
            const QString text = QString::fromStdString(e.what());
            qCWarning(lcRclone).noquote()
                << (crypt ? "Could not prepare crypt upload for " : "Could not prepare upload for ") + absolute + ": " +
                       text;
            emit transferStarted(word + src.name);
            emit transferFinished(word + src.name, false, text);
        }
        if (!src.cleanup.isEmpty())
            QDir(src.cleanup).removeRecursively();
    }
    if (crypt)
        list_crypt_files(remote_path);
    else if (use_crypt())
        list_files(remote_path);
    else
        emit uploadsFinished(remote_path);
}

// ---- downloads ----

QString RCloneWrapper::_flatten_file_download_target(const QString& target)
{
    if (!QFileInfo(target).isDir())
        return target;
    QString trimmed = target;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    const QString file_name = leaf_of(trimmed);
    const QString inner = trimmed + '/' + file_name;
    if (!QFileInfo(inner).isFile())
        return target;
    const QString temp = QFileInfo(trimmed).absolutePath() + "/." + file_name + ".corvanesync-download";
    namespace fs = std::filesystem;
    const fs::path t(QFile::encodeName(trimmed).toStdString()), in(QFile::encodeName(inner).toStdString()),
        tmp(QFile::encodeName(temp).toStdString());
    try {
        if (fs::exists(fs::symlink_status(tmp)))
            fs::remove_all(tmp);
        fs::rename(in, tmp);
        if (!fs::remove(t))
            throw std::runtime_error("the folder could not be removed");
        fs::rename(tmp, t);
    } catch (const std::exception& e) {
        qCWarning(lcRclone).noquote() << "Could not flatten downloaded file " + target + ": " +
                                             QString::fromStdString(e.what());
        std::error_code ec;
        if (fs::exists(fs::symlink_status(tmp, ec)) && !fs::exists(fs::symlink_status(in, ec))) {
            fs::create_directories(t, ec);
            fs::rename(tmp, in, ec);
        }
    }
    return target;
}

void RCloneWrapper::download_path(const QString& remote_path, const QString& destination_folder, const QString& name,
                                  bool is_folder)
{
    _download(remote_path, destination_folder, name, is_folder, false);
}

void RCloneWrapper::download_crypt_path(const QString& remote_path, const QString& destination_folder,
                                        const QString& name, bool is_folder)
{
    _download(remote_path, destination_folder, name, is_folder, true);
}

void RCloneWrapper::_download(const QString& remote_path, const QString& destination_folder, const QString& name,
                              bool is_folder, bool crypt)
{
    if (!QDir().mkpath(destination_folder) || !QFileInfo(destination_folder).isDir())
        return;
    QString local_name = name;
    if (local_name.isEmpty())
        local_name = leaf_of(is_folder ? crv::rclone::strip_slashes(remote_path) : remote_path);
    // The name may come from the service: it never walks out of the folder.
    if (local_name.isEmpty() || local_name == "." || local_name == ".." || local_name.contains('/') ||
        local_name.contains('\\') || local_name.contains(QChar(0))) {
        emit fileActionFinished("Download", false,
                                "Cannot download an item without a usable local name: " + remote_path);
        return;
    }
    const QString title = (crypt ? QStringLiteral("Crypt Download ") : QStringLiteral("Download ")) +
                          (name.isEmpty() ? leaf_of(remote_path) : name);
    // An existing item is never replaced: the download takes the next free name.
    const QString target = free_name(QDir(destination_folder).filePath(local_name), is_folder);
    const QString source = remote_address(remote_path, crypt);
    QStringList args;
    // rclone writes in place: the item takes its name only once it is complete.
    QString written = target + ".part";
    if (is_folder)
        args = base_args(!crypt) << "copy" << source << written;
    else
        args = _single_file_args(!crypt) << "copyto" << source << written;
    bool ok = run_transfer(title, args);
    if (is_folder) {
        // An empty folder gives rclone nothing to write.
        if (ok && QFileInfo(written).isDir())
            ok = rename_no_replace(written, target);
        else if (ok)
            ok = QDir().mkpath(target);
        if (!ok) {
            last_transfer_error = "Could not move the download into place: " + target;
            QDir(written).removeRecursively();
        }
    } else {
        if (ok) {
            written = _flatten_file_download_target(written);
            // The same repair when the folder holds the file under the item's own name.
            const QString inner = written + '/' + local_name;
            if (QFileInfo(written).isDir() && QFileInfo(inner).isFile() && rename_no_replace(inner, target))
                QDir().rmdir(written);
            else if (QFileInfo(written).isFile())
                ok = rename_no_replace(written, target);
            else
                ok = false;
            if (!ok)
                last_transfer_error = "Could not move the download into place: " + target;
        }
        if (!ok && QFileInfo(written).isFile())
            QFile::remove(written);
    }
    if (ok)
        crv::platform::open(destination_folder);
    QString failure_text = QStringLiteral("Download failed");
    if (crypt && !last_transfer_error.trimmed().isEmpty())
        failure_text = last_transfer_error.trimmed();
    emit fileActionFinished("Download", ok, ok ? "Downloaded to " + target : failure_text);
}

// ---- restore jobs ----

bool RCloneWrapper::_restore(const QString& local_folder, const QString& remote_folder, const QString& title)
{
    namespace fs = std::filesystem;
    const QString root = crv::rclone::absolute_path(local_folder);
    const QByteArray root_disk = QFile::encodeName(root);
    const QByteArray staging = root_disk + '/' + crv::rclone::STAGING_FOLDER;
    std::error_code ec;
    fs::create_directories(fs::path(root_disk.toStdString()));
    // What an earlier restore left in the making goes first.
    fs::remove_all(fs::path(staging.toStdString()), ec);
    if (ec)
        throw std::runtime_error("Could not remove " + staging.toStdString() + ": " + ec.message());
    // rclone writes in place: into a folder of its own, leaving out what the folder holds already.
    const bool ok = run_transfer(title, base_args() << "copy" << remote_address(remote_folder)
                                                    << QFile::decodeName(staging) << "--compare-dest" << root);
    // A file goes to its name only whole: as large as on Corvane, with its fingerprint where it has one.
    const crv::rclone::LocalWalk staged = crv::rclone::walk_local(QFile::decodeName(staging));
    int left = 0;
    if (!staged.files.empty()) {
        const std::optional<crv::rclone::FileTree> remote =
            _remote_tree(remote_folder, nullptr, false, {"--hash-type", "MD5"});
        for (const auto& [rel, item] : staged.files) {
            const std::optional<QByteArray> disk = crv::rclone::local_path_of_rclone(rel);
            const auto row = remote ? remote->find(rel) : crv::rclone::FileTree::const_iterator();
            const QByteArray from = staging + '/' + disk.value_or(QByteArray());
            const bool whole = disk && remote && row != remote->end() && row->second.size == item.size &&
                               (row->second.hash.isEmpty() || crv::rclone::local_md5(from) == row->second.hash);
            const fs::path to(root_disk.toStdString() + '/' + disk.value_or(QByteArray()).toStdString());
            if (!whole || (fs::create_directories(to.parent_path(), ec), ec) ||
                ::rename(from.constData(), to.c_str()) != 0)
                ++left;
        }
    }
    fs::remove_all(fs::path(staging.toStdString()), ec);
    if (left > 0) {
        last_transfer_error =
            QStringLiteral("%1 downloaded file(s) could not be checked and were not put in place").arg(left);
        emit progressUpdate(last_transfer_error);
        return false;
    }
    return ok;
}
