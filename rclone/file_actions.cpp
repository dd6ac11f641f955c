// Actions on one remote item from the file page: delete, rename, new folder,
// paste, and the preview copy.
#include "rclone/rclone_wrapper.h"

#include "base/child_process.h"
#include "base/platform.h"
#include "rclone/wrapper_parts.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include <filesystem>

// Each action turns a remote path into rclone command lines, runs them through _run_command and
// reports the end by signal. The public methods for delete, rename, new folder and paste come in a
// plain and a crypt form that meet in one private method, with the choice of remote passed on to
// remote_address. Arguments and account are checked before a command starts, so a refused request
// runs nothing. A call emits fileActionFinished or previewFinished once; a successful plain paste
// sends pasteFinished after it, and a successful preview sends previewReady before it.
Q_DECLARE_LOGGING_CATEGORY(lcRclone)

using namespace crv::rclone::parts;

// ---- file actions ----

void RCloneWrapper::delete_path(const QString& remote_path)
{
    _delete(remote_path, std::nullopt);
}

void RCloneWrapper::delete_crypt_path(const QString& remote_path)
{
    _delete(remote_path, true);
}

// Runs up to three commands, each only after the one before it failed, since the caller does not
// say whether the path is a file or a folder. The result reported is that of the last command run.
void RCloneWrapper::_delete(const QString& remote_path, std::optional<bool> crypt)
{
    // purge removes everything below its address, so "", "/" and a path of blanks must stop here.
    // The trimmed text serves this test alone; the address is built from the path as given.
    if (crv::rclone::strip_slashes(remote_path.trimmed()).isEmpty()) {
        emit fileActionFinished("Delete", false, "Refusing to delete the whole remote: no item was named");
        return;
    }
    if (!_has_account()) {
        emit fileActionFinished("Delete", false, kNoConfig);
        return;
    }
    const QString item = remote_address(remote_path, crypt);
    // purge takes a folder with its contents and fails on a single file, which is what deletefile
    // is for.
    CommandResult r = _run_command({"--config", config_path(), "purge", item}, one_shot_ms);
    if (!r.ok())
        r = _run_command({"--config", config_path(), "deletefile", item}, one_shot_ms);
    // No value counts as false here, so only delete_crypt_path reaches this step. It deletes by
    // filter from the parent folder: the leading "/" ties the pattern to that folder's own level,
    // and the escaped leaf keeps wildcard characters in a name from matching its neighbours.
    if (!r.ok() && crypt.value_or(false)) {
        const auto [parent, leaf] = _parent_and_leaf(remote_path);
        r = _run_command(base_args(false) + QStringList{"delete", remote_address(parent, true), "--include",
                                                        "/" + crv::rclone::glob_escape(leaf)},
                         LONG_COMMAND_MS);
    }
    emit fileActionFinished("Delete", r.ok(), r.ok() ? QStringLiteral("Deleted") : r.error_text());
}

void RCloneWrapper::rename_path(const QString& remote_path, const QString& new_name)
{
    _rename(remote_path, new_name, std::nullopt);
}

void RCloneWrapper::rename_crypt_path(const QString& remote_path, const QString& new_name)
{
    _rename(remote_path, new_name, true);
}

void RCloneWrapper::_rename(const QString& remote_path, const QString& new_name, std::optional<bool> crypt)
{
    const QString item = crv::rclone::strip_slashes(remote_path);
    if (item.trimmed().isEmpty() || crv::rclone::strip_slashes(new_name).isEmpty()) {
        emit fileActionFinished("Rename", false, "Nothing to rename: an item and a new name are needed");
        return;
    }
    if (!_has_account()) {
        emit fileActionFinished("Rename", false, kNoConfig);
        return;
    }
    // Renaming "a/b/c.txt" to "d.txt" cuts at 3, giving the parent "a/b" and the destination
    // "a/b/d.txt". At the top level there is no slash, the parent is empty, and stripping turns
    // "/d.txt" into "d.txt".
    const qsizetype cut = item.lastIndexOf('/');
    const QString parent = cut < 0 ? QString() : item.left(cut);
    const QString destination = crv::rclone::strip_slashes(parent + '/' + new_name);
    // moveto takes the destination as the item's full new path, for files and folders alike; move
    // would put the item inside a folder of that name.
    const CommandResult r = _run_command(
        {"--config", config_path(), "moveto", remote_address(remote_path, crypt), remote_address(destination, crypt)},
        one_shot_ms);
    emit fileActionFinished("Rename", r.ok(), r.ok() ? QStringLiteral("Renamed") : r.error_text());
}

void RCloneWrapper::mkdir(const QString& remote_path)
{
    _mkdir(remote_path, std::nullopt);
}

void RCloneWrapper::mkdir_crypt(const QString& remote_path)
{
    _mkdir(remote_path, true);
}

void RCloneWrapper::_mkdir(const QString& remote_path, std::optional<bool> crypt)
{
    if (!_has_account()) {
        emit fileActionFinished("Create folder", false, kNoConfig);
        return;
    }
    // rclone's mkdir also succeeds on a folder that already exists, so success means the folder is
    // there, not that it is new.
    const CommandResult r =
        _run_command({"--config", config_path(), "mkdir", remote_address(remote_path, crypt)}, one_shot_ms);
    emit fileActionFinished("Create folder", r.ok(), r.ok() ? QStringLiteral("Folder created") : r.error_text());
}

void RCloneWrapper::paste_path(const QString& source_path, const QString& destination_folder, const QString& name,
                               const QString& mode, bool is_folder)
{
    _paste(source_path, destination_folder, name, mode, is_folder, false);
}

void RCloneWrapper::paste_crypt_path(const QString& source_path, const QString& destination_folder, const QString& name,
                                     const QString& mode, bool is_folder)
{
    _paste(source_path, destination_folder, name, mode, is_folder, true);
}

void RCloneWrapper::_paste(const QString& source_path, const QString& destination_folder, const QString& name,
                           const QString& mode, bool is_folder, bool crypt)
{
    // Any mode but "move", in whatever case, is a copy, so an unknown mode leaves the source in
    // place.
    const bool move = mode.toLower() == "move";
    const QString label = move ? QStringLiteral("Move") : QStringLiteral("Copy");
    if (crv::rclone::strip_slashes(source_path.trimmed()).isEmpty()) {
        emit fileActionFinished(label, false, "Nothing to paste: no source item was named");
        return;
    }
    if (!_has_account()) {
        emit fileActionFinished(label, false, kNoConfig);
        return;
    }
    const QString folder = destination_folder.isEmpty() ? QStringLiteral("/") : destination_folder;
    // The folder "docs/" and the name "a.txt" give "docs/a.txt"; the top folder "/" strips to
    // nothing and gives "a.txt".
    const QString destination = crv::rclone::strip_slashes(crv::rclone::strip_slashes(folder) + '/' + name);
    // The destination already ends in the item's name. copy puts a folder's contents into it, but
    // would put a single file inside a folder of that name, so a file needs copyto.
    const QString sub =
        move ? QStringLiteral("moveto") : (is_folder ? QStringLiteral("copy") : QStringLiteral("copyto"));
    QStringList args = base_args(!crypt);
    // rclone refuses a single-file copy or move that carries filters.
    if (!is_folder)
        args = without_filters(args);
    // A plain paste passes no value rather than false, which leaves the choice of remote to
    // remote_address as in the other plain actions.
    const std::optional<bool> choice = crypt ? std::optional<bool>(true) : std::nullopt;
    args << sub << remote_address(source_path, choice) << remote_address(destination, choice);
    const CommandResult r = _run_command(args, LONG_COMMAND_MS);
    const QString done = move ? QStringLiteral("Move completed") : QStringLiteral("Copy completed");
    emit fileActionFinished(label, r.ok(), r.ok() ? done : r.error_text());
    // Names the folders to list again: moving "a/x.txt" into "b" gives "b" and "a", copying it
    // gives "b" alone. An empty string stands for the top folder.
    if (r.ok() && !crypt) {
        const QString from = crv::rclone::strip_slashes(source_path.trimmed());
        const qsizetype cut = from.lastIndexOf('/');
        QStringList changed{crv::rclone::strip_slashes(folder)};
        if (move)
            changed << (cut < 0 ? QString() : from.left(cut));
        emit pasteFinished(changed);
    }
}

// ---- preview ----

void RCloneWrapper::preview_file(const QString& remote_path)
{
    // The last part of the path becomes a local file name, so anything that could point out of the
    // preview folder or cut the path short is refused. "a/" ends in an empty part and is refused
    // too.
    const QString name = remote_path.section('/', -1);
    if (name.isEmpty() || name == "." || name == ".." || name.contains('\\') || name.contains(QChar(0))) {
        emit previewFinished(remote_path, false, "Cannot preview an item without a usable file name: " + remote_path);
        return;
    }
    if (!_has_account()) {
        emit previewFinished(remote_path, false, kNoConfig);
        return;
    }
    const QString folder = crv::rclone::private_preview_folder();
    if (folder.isEmpty()) {
        emit previewFinished(remote_path, false, "Could not create the preview folder");
        return;
    }
    const QString target = folder + '/' + name;
    // The preview copies one file, so the filters have to go here as well.
    QStringList args = without_filters(base_args(true));
    args << "copyto" << remote_address(remote_path) << target;
    const CommandResult r = _run_command(args, LONG_COMMAND_MS);
    // previewReady goes first, so a listener already has the local address when the end is
    // announced.
    if (r.ok())
        emit previewReady(QUrl::fromLocalFile(target).toString(), crv::rclone::preview_kind(name), name, remote_path);
    emit previewFinished(remote_path, r.ok(), r.ok() ? QStringLiteral("Opened local preview") : r.error_text());
}
