#pragma once
// Names and local folders of edit in place and of new files.
#include <QSet>
#include <QString>

#include <optional>

namespace crv::edit {

// Name of the edit folder of one remote file: the first 12 hex digits of the
// SHA-1 of its API path, so one remote path always maps to one folder.
QString edit_folder_name(const QString& api_path);
// The given name, else the remote path's last component; only its last
// component is kept so the copy stays inside its folder.
QString display_name(const QString& remote_path, const QString& name);
// Folder part of an API path; empty for a file in the root.
QString api_folder(const QString& api_path);
// `folder` + "/" + `name` without slashes at either end.
QString join_api_path(const QString& folder, const QString& name);

// A new file's kind: "txt" when empty, lower-cased, leading dots removed.
QString normalize_kind(const QString& kind);
// The typed name (or "Untitled " + label), trimmed, with "." + kind added
// unless it already ends so (in any case).
QString base_name(const QString& name, const QString& kind, const QString& label);
// `base` when no name in `taken` equals it, else "stem (n).ext" for the first free n from 2.
QString free_name(const QString& base, const QSet<QString>& taken);

// Makes `path` with its parents and leaves it readable by its owner only
// (0700). Throws std::runtime_error when it cannot be made.
void make_private_folder(const QString& path);

// Modification time (seconds with fraction) and size of a file.
struct FileStamp {
    double mtime = 0;
    qint64 size = -1;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const QString& path);

// What of a working copy is known to be on the account: kept beside the copy
// so that a later run never downloads over changes that were not uploaded.
void write_uploaded_stamp(const QString& copy_path, const FileStamp& stamp);
std::optional<FileStamp> read_uploaded_stamp(const QString& copy_path);
// True when the copy exists and differs from what was last uploaded (or
// nothing was ever recorded for it).
bool has_changes_not_uploaded(const QString& copy_path);

}  // namespace crv::edit
