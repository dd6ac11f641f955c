#pragma once
// Where the client keeps its own files and finds the programs it ships with.
// Every call computes its answer afresh.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <stdexcept>

namespace crv {

// No rclone executable among the candidates.
struct FileNotFoundError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The working app folder (~/.CorvaneSync on Linux), or its "logs" folder when
// `logs` is true, created with its parents. `test` returns "." and creates
// nothing. A folder that cannot be created throws std::filesystem::filesystem_error.
// Both are this user's alone (mode 0700), also when an earlier version made them open.
QString get_working_app_folder(bool test = false, bool logs = true);

// Closes `folder` and everything below it to other users: folders 0700, files lose every
// group and other bit. Only entries of this user; links are neither followed nor changed.
void make_private_tree(const QString& folder);

// The working app folder joined with "rcfscor.conf"; the file is not created.
QString get_rclone_config_path();

// Folder of the running executable, absolute and normalised. The delivered
// program keeps its code and data files beside the executable, so this is
// both the module folder and the application folder.
QString application_folder();

// Candidate paths of the rclone executable, in lookup order, for the given
// application folder (empty: the running executable's).
QStringList rclone_candidates(const QString& app_folder = QString());

// The first candidate that is a regular file, made executable. Throws
// FileNotFoundError ("Rclone executable not found. Tried: ...") or a
// std::filesystem::filesystem_error when its mode cannot be changed.
QString get_rclone_path(const QString& app_folder = QString());

// The trimmed text of "__version__.txt" in the application folder; "0.0.0"
// when it cannot be read.
QString read_version(const QString& app_folder = QString());

// Folders where the drive can be mounted without administrator rights.
QStringList get_suitable_mount_points();

// Bytes of the given files and folder trees; symbolic links inside a tree are
// not counted. Throws std::filesystem::filesystem_error when a file cannot be sized.
std::int64_t get_total_size(const QStringList& paths);

}  // namespace crv
