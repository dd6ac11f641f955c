#pragma once
// Files of a folder by relative path ("/" separated), as the sync runs compare them.
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <map>
#include <optional>

class QJsonValue;

namespace crv::rclone {

struct TreeItem {
    qint64 size = 0;
    double mtime = 0.0;
    QString sig;   // "<size>:<whole seconds>"
    QString hash;  // MD5 of the content in lower-case hex; empty when unknown
};

using FileTree = std::map<QString, TreeItem>;

// "<size>:<mtime truncated toward zero>".
QString tree_sig(qint64 size, double mtime);
// A local path made absolute against the working folder and normalised by text alone.
QString absolute_path(const QString& path);

// A file size read from JSON: a whole number of bytes no file system exceeds, else no value.
std::optional<qint64> file_size_from_json(const QJsonValue& value);

// The files of an `rclone lsjson` answer. False when the text is not one whole
// listing (garbage, cut short). Rows whose name or numbers cannot be used are
// left out and their paths, when known, added to `unreadable`.
bool read_listing(const QByteArray& text, FileTree& tree, QStringList* unreadable);

// Whether a remote folder names the whole account ("", "/", "//" ...).
bool is_account_root(const QString& remote_folder);
// Mirror and two-way runs never take the whole account: one empty side would empty it.
inline constexpr const char* ROOT_REFUSAL =
    "Mirror and two-way jobs cannot use the whole Corvane account. Choose a folder inside it, for example "
    "Backups/Photos.";

inline TreeItem make_tree_item(qint64 size, double mtime)
{
    return {size, mtime, tree_sig(size, mtime), {}};
}

}  // namespace crv::rclone
