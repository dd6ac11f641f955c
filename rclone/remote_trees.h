#pragma once
// Both sides of a folder pair as file trees, for the mirror guard, restores and
// two-way runs: the local folder walked on disk, the remote one read from
// rclone's recursive listing as it arrives.
#include "rclone/file_tree.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace crv::rclone {

class RCloneProcesses;
class WrapperConfig;

class RemoteTrees {
public:
    RemoteTrees(RCloneProcesses& processes, const WrapperConfig& config) : _processes(processes), _config(config) {}

    // Stops once it holds `max_files` files.
    static FileTree local_tree(const QString& local_folder, std::size_t max_files = SIZE_MAX);
    // No value when the listing failed for another reason than a missing folder,
    // or when its output cannot be read; `failure` then says why. Rows left out go
    // to `unreadable`. With `create` a missing folder is made; `options` go to the
    // listing (filters, hashes). The listing is read as it comes, however long.
    std::optional<FileTree> remote_tree(const QString& remote_folder, QStringList* unreadable = nullptr,
                                        bool create = true, const QStringList& options = QStringList(),
                                        QString* failure = nullptr);

private:
    RCloneProcesses& _processes;
    const WrapperConfig& _config;
};

}  // namespace crv::rclone
