#pragma once
// Pure text helpers of the rclone wrapper: argument splitting, exclude lines,
// mount options, shell quoting for display and remote path forms.
#include <QString>
#include <QStringList>

#include <optional>

namespace crv::rclone {

// POSIX-shell style word splitting without expansion. On failure returns false
// and sets `error` to "No closing quotation" or "No escaped character".
bool split_shell_words(const QString& text, QStringList& out, QString& error);

// Lines of the exclude box: trimmed, without blank lines and "#" comments.
QStringList parse_exclude_lines(const QString& text);

struct MountOptions {
    QString cacheSize = "10G";
    QString dirCacheTime = "10s";
    QString pollInterval = "15s";
    QString writeBack = "1s";
    QString cacheMaxAge = "5m";
    bool compatibilityMode = true;
    bool operator==(const MountOptions&) const = default;
};

// Fresh defaults overlaid with the valid members of the JSON object text.
MountOptions parse_mount_options(const QString& json_text);
// Whether a size or duration text is of the form digits plus at most one unit letter.
bool is_valid_mount_value(const QString& text);

// An argument quoted for a POSIX shell, for the mount command shown in progress.
QString shell_quote(const QString& arg);

// Remote reference: `name:` plus the path without leading slashes.
QString remote_reference(const QString& remote_name, const QString& remote_path);
// Parent folder ("/" at the top) and last component of a remote path.
std::pair<QString, QString> parent_and_leaf(const QString& remote_path);
// Folder and child joined with one "/", without outer slashes.
QString join_remote_path(const QString& base, const QString& child);
// Every leading and trailing "/" removed.
QString strip_slashes(const QString& text);
// Backslash before \ * ? [ ] { } so an rclone filter matches the name literally.
QString glob_escape(const QString& name);

// Preview kind ("image", "video", "audio", "text", "document") of a file name, by the one kind table.
QString preview_kind(const QString& file_name);

// Rows of `rclone lsjson` for the file page: unusable names dropped, names that
// differ only in case listed once, folders first, then by lower-cased name.
// Nothing when the output is no JSON array (garbled or cut off); empty output is an empty folder.
// Names longer than a file name can be are dropped too and counted in `too_long`.
std::optional<QString> process_listing(const QString& lsjson_output, const QString& remote_path,
                                       int* too_long = nullptr);

// The listing answer that stands for a folder rclone could not list readably:
// no JSON array, so the file page shows its error for an unreadable list.
inline const QString kUnreadableListing = QStringLiteral(R"({"error": "unreadable listing"})");

// Private (0700) folder of this user named `name`: under $XDG_RUNTIME_DIR, else a
// fresh mkdtemp folder "<name>-<pid>-XXXXXX" in the temp folder, removed with its
// content when the process ends; made once per process and name; empty on failure.
QString private_temp_folder(const QString& name);
// The private folder for preview copies.
QString private_preview_folder();

}  // namespace crv::rclone
