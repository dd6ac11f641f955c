#pragma once
// Where the baselines of a folder pair lie: one file per pair under the working
// app folder, named by a digest of the pair. The folder is made when missing.
#include <QString>

namespace crv::rclone {

// `remote_address` is the pair's remote folder as rclone names it ("remote:path").
QString two_way_state_path(const QString& local_folder, const QString& remote_address);
QString local_mirror_state_path(const QString& source_folder, const QString& destination_folder);

}  // namespace crv::rclone
