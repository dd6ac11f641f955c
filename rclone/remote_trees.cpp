#include "rclone/remote_trees.h"

#include "rclone/rclone_processes.h"
#include "rclone/rclone_text.h"
#include "rclone/wrapper_config.h"

#include <QLoggingCategory>
#include <QRegularExpression>

Q_DECLARE_LOGGING_CATEGORY(lcRclone)

namespace crv::rclone {

FileTree RemoteTrees::local_tree(const QString& local_folder, std::size_t max_files)
{
    return walk_local(local_folder, max_files).files;
}

std::optional<FileTree> RemoteTrees::remote_tree(const QString& remote_folder, QStringList* unreadable, bool create,
                                                 const QStringList& options, QString* failure)
{
    const QString spec = _config.remote_address(remote_folder);
    FileTree tree;
    ListingReader reader(tree, unreadable);
    // Streamed into the tree: a large folder's listing outgrows any bound on a command's output.
    const RunOutcome r = _processes.run_lines(
        QStringList{"--config", _config.config_path(), "lsjson", spec, "--recursive", "--files-only", "--no-mimetype"} +
            options,
        [&](const QByteArray& line) { reader.feed(line); });
    auto fail = [&](const QString& reason) -> std::optional<FileTree> {
        qCWarning(lcRclone).noquote() << "Could not list remote tree for two-way sync: " + reason;
        if (failure)
            *failure = reason;
        return std::nullopt;
    };
    if (!r.ok) {
        // Only a folder that is missing stands for "no files"; any other failed
        // listing must never read as an empty side, or the other side is emptied.
        static const QRegularExpression missing("directory not found", QRegularExpression::CaseInsensitiveOption);
        if (missing.match(r.err).hasMatch()) {
            // Made only once it is known to be missing: every rclone start costs a good part of a second.
            if (create && !is_account_root(remote_folder))
                _processes.run_simple({"--config", _config.config_path(), "mkdir", spec}, RCloneProcesses::ONE_SHOT_MS,
                                      false);
            return FileTree{};
        }
        const QString err = r.err.trimmed();
        return fail(err.isEmpty() ? QStringLiteral("rclone ended without saying why") : err);
    }
    if (!reader.finish())
        return fail("rclone's listing of " + remote_folder + " was cut short or could not be read");
    return tree;
}

}  // namespace crv::rclone
