// Actions on one remote item from the file page: delete, rename, new folder,
// paste, and the preview copy.
#include "rclone/file_actions.h"

#include "rclone/rclone_processes.h"
#include "rclone/rclone_text.h"
#include "rclone/wrapper_config.h"
#include "rclone/wrapper_parts.h"

#include <QUrl>

namespace crv::rclone {

using namespace parts;

FileActions::FileActions(RCloneProcesses& processes, const WrapperConfig& config, QObject* parent)
    : QObject(parent)
    , _processes(processes)
    , _config(config)
{}

void FileActions::remove(const QString& remote_path, std::optional<bool> crypt)
{
    if (strip_slashes(remote_path.trimmed()).isEmpty()) {
        emit finished("Delete", false, "Refusing to delete the whole remote: no item was named");
        return;
    }
    if (!_config.has_account()) {
        emit finished("Delete", false, kNoConfig);
        return;
    }
    const QString item = _config.remote_address(remote_path, crypt);
    CommandResult r = _processes.run({"--config", _config.config_path(), "purge", item}, _processes.one_shot_ms());
    if (!succeeded(r))
        r = _processes.run({"--config", _config.config_path(), "deletefile", item}, _processes.one_shot_ms());
    if (!succeeded(r) && crypt.value_or(false)) {
        const auto [parent, leaf] = parent_and_leaf(remote_path);
        r = _processes.run(_config.base_args(false) + QStringList{"delete", _config.remote_address(parent, true),
                                                                  "--include", "/" + glob_escape(leaf)},
                           RCloneProcesses::LONG_COMMAND_MS);
    }
    emit finished("Delete", succeeded(r), succeeded(r) ? QStringLiteral("Deleted") : error_text(r));
}

void FileActions::rename(const QString& remote_path, const QString& new_name, std::optional<bool> crypt)
{
    const QString item = strip_slashes(remote_path);
    if (item.trimmed().isEmpty() || strip_slashes(new_name).isEmpty()) {
        emit finished("Rename", false, "Nothing to rename: an item and a new name are needed");
        return;
    }
    if (!_config.has_account()) {
        emit finished("Rename", false, kNoConfig);
        return;
    }
    const qsizetype cut = item.lastIndexOf('/');
    const QString parent = cut < 0 ? QString() : item.left(cut);
    const QString destination = strip_slashes(parent + '/' + new_name);
    const CommandResult r =
        _processes.run({"--config", _config.config_path(), "moveto", _config.remote_address(remote_path, crypt),
                        _config.remote_address(destination, crypt)},
                       _processes.one_shot_ms());
    emit finished("Rename", succeeded(r), succeeded(r) ? QStringLiteral("Renamed") : error_text(r));
}

void FileActions::make_folder(const QString& remote_path, std::optional<bool> crypt)
{
    if (!_config.has_account()) {
        emit finished("Create folder", false, kNoConfig);
        return;
    }
    const CommandResult r =
        _processes.run({"--config", _config.config_path(), "mkdir", _config.remote_address(remote_path, crypt)},
                       _processes.one_shot_ms());
    emit finished("Create folder", succeeded(r), succeeded(r) ? QStringLiteral("Folder created") : error_text(r));
}

void FileActions::paste(const QString& source_path, const QString& destination_folder, const QString& name,
                        const QString& mode, bool is_folder, bool crypt)
{
    const bool move = mode.toLower() == "move";
    const QString label = move ? QStringLiteral("Move") : QStringLiteral("Copy");
    if (strip_slashes(source_path.trimmed()).isEmpty()) {
        emit finished(label, false, "Nothing to paste: no source item was named");
        return;
    }
    if (!_config.has_account()) {
        emit finished(label, false, kNoConfig);
        return;
    }
    const QString folder = destination_folder.isEmpty() ? QStringLiteral("/") : destination_folder;
    const QString destination = strip_slashes(strip_slashes(folder) + '/' + name);
    const QString sub =
        move ? QStringLiteral("moveto") : (is_folder ? QStringLiteral("copy") : QStringLiteral("copyto"));
    QStringList args = _config.base_args(!crypt);
    // rclone refuses a single-file copy or move that carries filters.
    if (!is_folder)
        args = without_filters(args);
    const std::optional<bool> choice = crypt ? std::optional<bool>(true) : std::nullopt;
    args << sub << _config.remote_address(source_path, choice) << _config.remote_address(destination, choice);
    const CommandResult r = _processes.run(args, RCloneProcesses::LONG_COMMAND_MS);
    const QString done = move ? QStringLiteral("Move completed") : QStringLiteral("Copy completed");
    emit finished(label, succeeded(r), succeeded(r) ? done : error_text(r));
    if (succeeded(r) && !crypt) {
        const QString from = strip_slashes(source_path.trimmed());
        const qsizetype cut = from.lastIndexOf('/');
        QStringList changed{strip_slashes(folder)};
        if (move)
            changed << (cut < 0 ? QString() : from.left(cut));
        emit pasted(changed);
    }
}

void FileActions::preview(const QString& remote_path)
{
    const QString name = remote_path.section('/', -1);
    if (name.isEmpty() || name == "." || name == ".." || name.contains('\\') || name.contains(QChar(0))) {
        emit previewFinished(remote_path, false, "Cannot preview an item without a usable file name: " + remote_path);
        return;
    }
    if (!_config.has_account()) {
        emit previewFinished(remote_path, false, kNoConfig);
        return;
    }
    const QString folder = private_preview_folder();
    if (folder.isEmpty()) {
        emit previewFinished(remote_path, false, "Could not create the preview folder");
        return;
    }
    const QString target = folder + '/' + name;
    QStringList args = without_filters(_config.base_args(true));
    args << "copyto" << _config.remote_address(remote_path) << target;
    const CommandResult r = _processes.run(args, RCloneProcesses::LONG_COMMAND_MS);
    if (succeeded(r))
        emit previewReady(QUrl::fromLocalFile(target).toString(), preview_kind(name), name, remote_path);
    emit previewFinished(remote_path, succeeded(r),
                         succeeded(r) ? QStringLiteral("Opened local preview") : error_text(r));
}

}  // namespace crv::rclone
