#pragma once
// Files of a folder by relative path ("/" separated), as the sync runs compare them.
#include <QString>
#include <QtGlobal>

#include <map>

namespace crv::rclone {

struct TreeItem {
    qint64 size = 0;
    double mtime = 0.0;
    QString sig;  // "<size>:<whole seconds>"
};

using FileTree = std::map<QString, TreeItem>;

// "<size>:<mtime truncated toward zero>".
QString tree_sig(qint64 size, double mtime);
// A local path made absolute against the working folder and normalised by text alone.
QString absolute_path(const QString& path);

inline TreeItem make_tree_item(qint64 size, double mtime)
{
    return {size, mtime, tree_sig(size, mtime)};
}

}  // namespace crv::rclone
