/*
 * Holds the place the file page shows, a folder path plus a trash flag, and uses both to decide
 * whether a finished job touched it.
 */
#include "engine/folder_view_place.h"

#include "base/remote_path.h"

namespace crv::engine {

namespace rp = crv::remote_path;

bool FolderPlace::go(const QString& path, bool trash)
{
    if (path == _path && trash == _trash)
        return false;
    // Both values are set before the signal, so a slot that reads either property sees the new
    // place.
    _path = path;
    _trash = trash;
    emit placeChanged();
    return true;
}

bool FolderPlace::about_here(const QStringList& folders, FileJobKind kind) const
{
    // In the trash the job's kind decides, not its folders.
    if (_trash)
        return kind == FileJobKind::Restore || kind == FileJobKind::DeleteForGood || folders.isEmpty();
    if (folders.isEmpty())
        return true;
    // Only `f` is cleaned here, so `_path` must already be clean to match.
    for (const QString& f : folders)
        if (rp::clean_path(f) == _path)
            return true;
    return false;
}

QString FolderPlace::cleanPath(const QString& path) const
{
    return rp::clean_path(path);
}

QString FolderPlace::joinPath(const QString& base, const QString& name) const
{
    return rp::join_path(base, name);
}

QString FolderPlace::parentPath(const QString& path) const
{
    return rp::parent_path(path);
}

}  // namespace crv::engine
