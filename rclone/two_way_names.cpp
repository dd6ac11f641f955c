/*
 * Resolves a local folder once into its absolute path, its on-disk bytes and rclone's spelling,
 * from which a run's relative paths become byte paths under that folder or its staging folder.
 */
#include "rclone/two_way_names.h"

#include "rclone/file_tree.h"

#include <QFile>

#include <filesystem>
#include <optional>
#include <stdexcept>

namespace crv::rclone {

TwoWayNames TwoWayNames::of_local_folder(const QString& local_folder)
{
    TwoWayNames n;
    n._local_root = absolute_path(local_folder);
    n._root = QFile::encodeName(n._local_root);
    std::filesystem::create_directories(std::filesystem::path(n._root.toStdString()));
    for (const QByteArray& part : n._root.split('/')) {
        const std::optional<QString> name =
            part.isEmpty() ? std::optional<QString>(QString()) : rclone_name_of_local(part);
        if (!name)
            throw std::runtime_error(("The path of the local folder " + n._local_root +
                                      " holds a name rclone cannot use; choose another folder")
                                         .toStdString());
        // The empty part before the leading slash adds nothing: "/home/a" splits into "", "home"
        // and "a" and joins back as "/home/a", not "//home/a".
        n._rclone_root += (n._rclone_root.isEmpty() && name->isEmpty()) ? QString() : '/' + *name;
    }
    // A root of "/" splits into empty parts alone, which leaves no text.
    if (n._rclone_root.isEmpty())
        n._rclone_root = QStringLiteral("/");
    n._staging = n._root + '/' + STAGING_FOLDER;
    return n;
}

QByteArray TwoWayNames::disk(const QString& rel) const
{
    // Every path that reaches a transfer has a local spelling (the others are left alone).
    return _root + '/' + local_path_of_rclone(rel).value_or(QByteArray());
}

// Needs names made by `of_local_folder`; with an empty `_staging` the result would start at "/".
QByteArray TwoWayNames::staged(const QString& rel) const
{
    return _staging + '/' + local_path_of_rclone(rel).value_or(QByteArray());
}

}  // namespace crv::rclone
