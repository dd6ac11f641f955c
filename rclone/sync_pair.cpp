// One sync job by its type, the mirror's guard and the restored-file excludes.
#include "rclone/rclone_wrapper.h"

#include "base/atomic_file.h"
#include "rclone/restored_ledger.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <filesystem>

Q_DECLARE_LOGGING_CATEGORY(lcRclone)

namespace {

// Gives the text after the last slash: "/home/Docs" becomes "Docs", and a name without a slash
// stays as it is.
QString last_component(const QString& path)
{
    return path.section('/', -1);
}

// Makes missing parents as well and accepts a folder that is there already. It throws on failure,
// which sync_pair reports as the job's message.
void make_folder(const QString& path)
{
    // std::filesystem gives a failure text that names the path.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()));
}

}  // namespace

// Returns empty text when the mirror may start. The remote listing costs an rclone run, so it is
// asked for only if the local folder shows no file.
QString RCloneWrapper::_mirror_refusal(const QString& local_folder, const QString& remote_folder)
{
    namespace fs = std::filesystem;
    const fs::path source(QFile::encodeName(crv::rclone::absolute_path(local_folder)).toStdString());
    std::error_code ec;
    // Opening an iterator proves that the folder can be read, which is_directory alone does not.
    // If is_directory is false the iterator is not tried at all.
    const bool listable = fs::is_directory(source, ec) && (fs::directory_iterator(source, ec), !ec);
    // The limit of one file ends the walk at the first hit. A folder that holds only empty
    // subfolders still counts as empty.
    if (listable && !_local_tree(local_folder, 1).empty())
        return {};
    // An empty or unreadable source would make rclone delete everything on the other side.
    const std::optional<crv::rclone::FileTree> destination = _remote_tree(remote_folder, nullptr, false);
    // The value is tested first because a listing that failed has none; then the destination is
    // unknown and the mirror is refused.
    if (destination && destination->empty())
        return {};
    if (!listable)
        return "Mirror stopped: the local folder " + local_folder +
               " is missing or cannot be read, so nothing was changed on Corvane.";
    return QStringLiteral("Mirror stopped because the local folder is empty while the Corvane folder has files. This "
                          "protects the Corvane folder from accidental mass delete.");
}

// Gives the exclude arguments for files restored earlier, or an empty list when no ledger is set
// or its check throws.
QStringList RCloneWrapper::_restored_filters(const QString& local_folder, const QString& remote_folder)
{
    // Loaded once, so the test and the call below see the same ledger.
    RestoredLedger* ledger = restored_ledger.load();
    if (!ledger)
        return {};
    QStringList out;
    // The more specific exception has to come first, or the second handler's base class would take
    // it. Both drop a partly filled list, so no "--exclude" can be left without its pattern.
    try {
        for (const std::string& a : ledger->filters_for(local_folder.toStdString(), remote_folder.toStdString()))
            out << QString::fromStdString(a);
    } catch (const std::filesystem::filesystem_error&) {
        qCWarning(lcRclone).noquote() << "Restored files check failed: OSError";
        return {};
    } catch (const std::exception&) {
        qCWarning(lcRclone).noquote() << "Restored files check failed: Exception";
        return {};
    }
    // Arguments come in pairs, so half their number is the number of files.
    if (!out.isEmpty())
        emit progressUpdate("Left out " + QString::number(out.size() / 2) +
                            " restored file(s): the server copy is newer than the local copy");
    return out;
}

// Picks the job by type and runs it on the calling thread. On false, last_transfer_error holds
// what sync_pair will report, so each refusal sets it before it returns.
bool RCloneWrapper::_sync_pair_impl(const QString& local_folder, const QString& remote_folder, int backup_type)
{
    // Here both paths are local, so this branch stands before the account root test and builds no
    // remote address.
    if (backup_type == 5) {
        const QString source = crv::rclone::absolute_path(local_folder);
        const QString destination = crv::rclone::absolute_path(remote_folder);
        make_folder(destination);
        const QString state = _local_mirror_state_path(source, destination);
        const crv::rclone::FileTree source_tree = _local_tree(source);
        const crv::rclone::FileTree destination_tree = _local_tree(destination);
        const QFileInfo state_info(state);
        // A dangling link does not exist for QFileInfo::exists(), yet it still counts as a sign of
        // an earlier run.
        const bool initialised = state_info.exists() || state_info.isSymLink();
        const QString name = last_component(source);
        // Computed once for both refusals below, which differ only in whether the pair ran before.
        const bool refused = source_tree.empty() && !destination_tree.empty();
        if (initialised && refused) {
            const QString title = "Local sync " + name;
            // No transfer runs here, but listeners still get a start and a finish under one title,
            // as from run_transfer.
            emit transferStarted(title);
            emit transferFinished(
                title, false,
                "Local mirror stopped because the source folder is empty while the previous baseline had files. "
                "This protects the destination from accidental mass delete.");
            last_transfer_error = "Local mirror stopped: source folder is empty";
            return false;
        }
        if (!initialised && refused) {
            const QString title = "Initialize local mirror " + name;
            emit transferStarted(title);
            emit transferFinished(title, false,
                                  "Local mirror was not initialized because the source folder is empty and the "
                                  "destination already has files. "
                                  "Choose an empty destination folder or add files to the source first.");
            last_transfer_error = "Local mirror not initialized: source folder is empty";
            return false;
        }
        // The first run only copies, so files that exist just at the destination survive it; later
        // runs sync and remove them.
        const QString title = (initialised ? "Local sync " : "Initialize local mirror ") + name;
        const QStringList args = base_args() << (initialised ? "sync" : "copy") << source << destination
                                             << "--create-empty-src-dirs";
        const bool ok = run_transfer(title, args);
        // Marks the pair as initialised only after success, so a broken first run is repeated as a
        // copy and not as a sync.
        if (ok && !initialised) {
            std::string error;
            crv::write_file_atomically(QFile::encodeName(state).toStdString(), R"({"version": 1, "initialized": true})",
                                       error);
        }
        return ok;
    }
    const QString name = last_component(local_folder);
    // Stops mirror and two-way before anything is listed or transferred. A backup to the root or a
    // download from it goes on.
    if ((backup_type == 1 || backup_type == 2) && crv::rclone::is_account_root(remote_folder)) {
        last_transfer_error = QString::fromLatin1(crv::rclone::ROOT_REFUSAL);
        return false;
    }
    // Has to come before the transfer arguments are built and run: "sync" deletes at the
    // destination, while the "copy" of type 0 does not and needs no guard.
    if (backup_type == 1) {
        const QString refusal = _mirror_refusal(local_folder, remote_folder);
        if (!refusal.isEmpty()) {
            const QString title = "Sync " + name;
            emit transferStarted(title);
            emit transferFinished(title, false, refusal);
            last_transfer_error = refusal;
            return false;
        }
    }
    if (backup_type == 0 || backup_type == 1) {
        const QString spec = remote_address(remote_folder);
        // Applied to backup and mirror alike. The call can also prune the ledger's file, so it is
        // more than a query.
        const QStringList excludes = _restored_filters(local_folder, remote_folder);
        const QStringList args = base_args()
                                 << (backup_type == 0 ? "copy" : "sync") << local_folder << spec << excludes;
        return run_transfer((backup_type == 0 ? "Backup " : "Sync ") + name, args);
    }
    if (backup_type == 2)
        return two_way_sync(local_folder, remote_folder);
    // The title's first word matters: run_transfer hands it to download_counts_as_done, which
    // judges only titles that begin with "Download ".
    if (backup_type == 3)
        return _restore(local_folder, remote_folder, "Download " + name);
    last_transfer_error = QStringLiteral("Unknown backup type");
    return false;
}

// Wraps one job between syncJobStarted and syncJobFinished. A std::exception from the job is
// turned into a failed finish, so listeners that wait for the end are not left hanging.
void RCloneWrapper::sync_pair(const QString& local_folder, const QString& remote_folder, int backup_type)
{
    // A cancel left from before belongs to no run; one sent once the start is known stops this one.
    cancel_transfer_requested = false;
    emit syncJobStarted(local_folder, remote_folder);
    bool ok = false;
    QString message;
    try {
        // The summary belongs to two-way runs only; other good runs finish with an empty message.
        ok = _sync_pair_impl(local_folder, remote_folder, backup_type);
        // A good two-way run tells what it kept and what it left alone.
        message = ok ? (backup_type == 2 ? _last_run_summary : QString()) : last_transfer_error.trimmed();
    } catch (const std::exception& e) {
        message = QString::fromStdString(e.what());
        qCCritical(lcRclone).noquote() << "Sync job failed: " + message;
        // Set again so that the finish signal says failed whichever step threw.
        ok = false;
    }
    emit syncJobFinished(local_folder, remote_folder, ok, message);
}
