// One sync job by its type, the mirror's guard and the restored-file excludes.
#include "rclone/sync_jobs.h"

#include "base/atomic_file.h"
#include "rclone/baseline_places.h"
#include "rclone/remote_trees.h"
#include "rclone/rclone_text.h"
#include "rclone/restored_ledger.h"
#include "rclone/transfer_runner.h"
#include "rclone/wrapper_two_way.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <filesystem>

Q_DECLARE_LOGGING_CATEGORY(lcRclone)

namespace {

// "a/b" gives "b", and a path without a slash comes back whole. Used for the titles of runs.
QString last_component(const QString& path)
{
    return path.section('/', -1);
}

// Missing parents are made too, and a folder that exists is no failure. A real failure throws, and
// run turns it into the answer's text.
void make_folder(const QString& path)
{
    // std::filesystem gives a failure text that names the path.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()));
}

}  // namespace

namespace crv::rclone {

// The references are kept, not owned, so the four objects must outlive this one.
SyncJobs::SyncJobs(TransferRunner& runner, const WrapperConfig& config, RemoteTrees& trees, WrapperTwoWay& two_way,
                   QObject* parent)
    : QObject(parent)
    , _runner(runner)
    , _config(config)
    , _trees(trees)
    , _two_way(two_way)
{}

// Stores the text where run looks for it once _run gives false. Returning false lets a caller end
// with "return _fail(...)".
bool SyncJobs::_fail(const QString& text)
{
    _runner.set_last_error(text);
    return false;
}

// Takes the cheap local check first and lists the remote side only when the local one shows no
// file. A mirror is let through when either the source has a file or the destination is known to
// be empty.
QString SyncJobs::_mirror_refusal(const QString& local_folder, const QString& remote_folder)
{
    namespace fs = std::filesystem;
    const fs::path source(QFile::encodeName(absolute_path(local_folder)).toStdString());
    std::error_code ec;
    // is_directory can hold for a folder that may not be read, so an iterator is opened just to
    // see whether that works. The comma passes over the iterator, and `ec` decides.
    const bool listable = fs::is_directory(source, ec) && (fs::directory_iterator(source, ec), !ec);
    // One file is enough to answer, so the walk stops there instead of reading a large folder to
    // its end.
    if (listable && !RemoteTrees::local_tree(local_folder, 1).empty())
        return {};
    // An empty or unreadable source would make rclone delete everything on the other side.
    const std::optional<FileTree> destination = _trees.remote_tree(remote_folder, nullptr, false);
    // A missing remote folder arrives as an empty tree and passes. A failed listing has no value
    // and does not count as empty, so the mirror is refused.
    if (destination && destination->empty())
        return {};
    if (!listable)
        return "Mirror stopped: the local folder " + local_folder +
               " is missing or cannot be read, so nothing was changed on Corvane.";
    return QStringLiteral("Mirror stopped because the local folder is empty while the Corvane folder has files. This "
                          "protects the Corvane folder from accidental mass delete.");
}

QStringList SyncJobs::_restored_filters(const QString& local_folder, const QString& remote_folder)
{
    // Read once into a local, so the pointer that is tested is the one that is used even if
    // another thread sets it meanwhile.
    RestoredLedger* ledger = _ledger.load();
    if (!ledger)
        return {};
    QStringList out;
    // filesystem_error derives from std::exception and has to be caught first. Either way the run
    // goes on without excludes, as what was gathered so far is dropped.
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
    // Each file takes two arguments, "--exclude" and its pattern: six entries mean three files.
    if (!out.isEmpty())
        emit line("Left out " + QString::number(out.size() / 2) +
                  " restored file(s): the server copy is newer than the local copy");
    return out;
}

// The one place where exceptions from the steps below, such as make_folder or _restore, become a
// failed answer instead of leaving the job.
Answer SyncJobs::run(const QString& local_folder, const QString& remote_folder, int backup_type)
{
    try {
        const bool ok = _run(local_folder, remote_folder, backup_type);
        // A good two-way run tells what it kept and what it left alone.
        return {ok, ok ? (backup_type == 2 ? _two_way.summary() : QString()) : _runner.last_error().trimmed()};
    } catch (const std::exception& e) {
        const QString message = QString::fromStdString(e.what());
        qCCritical(lcRclone).noquote() << "Sync job failed: " + message;
        return {false, message};
    }
}

bool SyncJobs::_run(const QString& local_folder, const QString& remote_folder, int backup_type)
{
    // Type 5 goes first because its second path is a local folder, for which the account root test
    // has no meaning.
    if (backup_type == 5)
        return _local_mirror(local_folder, remote_folder);
    // Only mirror and two-way are refused on the account root; backup and download may use it.
    if ((backup_type == 1 || backup_type == 2) && is_account_root(remote_folder))
        return _fail(QString::fromLatin1(ROOT_REFUSAL));
    if (backup_type == 0 || backup_type == 1)
        return _backup_or_mirror(local_folder, remote_folder, backup_type);
    if (backup_type == 2)
        return _two_way.sync(local_folder, remote_folder);
    // download_counts_as_done looks for this "Download " prefix, so the wording of the title is
    // more than display text.
    if (backup_type == 3)
        return _restore(local_folder, remote_folder, "Download " + last_component(local_folder));
    return _fail(QStringLiteral("Unknown backup type"));
}

// The state file marks a pair whose first run succeeded. Until it exists the run is a "copy",
// which deletes nothing at the destination; afterwards it is a "sync", which removes what the
// source no longer has.
bool SyncJobs::_local_mirror(const QString& local_folder, const QString& remote_folder)
{
    const QString source = absolute_path(local_folder);
    const QString destination = absolute_path(remote_folder);
    make_folder(destination);
    const QString state = local_mirror_state_path(source, destination);
    const FileTree source_tree = RemoteTrees::local_tree(source);
    const FileTree destination_tree = RemoteTrees::local_tree(destination);
    const QFileInfo state_info(state);
    // exists() follows links and is false for a dangling one, so a link is asked for separately
    // and counts as initialised.
    const bool initialised = state_info.exists() || state_info.isSymLink();
    const QString name = last_component(source);
    // Two empty folders are fine; only an empty source facing a destination with files is stopped.
    const bool refused = source_tree.empty() && !destination_tree.empty();
    if (initialised && refused) {
        _runner.refuse("Local sync " + name,
                       "Local mirror stopped because the source folder is empty while the previous baseline had "
                       "files. This protects the destination from accidental mass delete.");
        return _fail(QStringLiteral("Local mirror stopped: source folder is empty"));
    }
    if (!initialised && refused) {
        _runner.refuse("Initialize local mirror " + name,
                       "Local mirror was not initialized because the source folder is empty and the "
                       "destination already has files. "
                       "Choose an empty destination folder or add files to the source first.");
        return _fail(QStringLiteral("Local mirror not initialized: source folder is empty"));
    }
    const QString title = (initialised ? "Local sync " : "Initialize local mirror ") + name;
    const QStringList args = _config.base_args()
                             << (initialised ? "sync" : "copy") << source << destination << "--create-empty-src-dirs";
    const bool ok = _runner.run(title, args);
    // The marker is written only after a good first run. If that run or the write fails, the next
    // run is a copy again.
    if (ok && !initialised) {
        std::string error;
        crv::write_file_atomically(QFile::encodeName(state).toStdString(), R"({"version": 1, "initialized": true})",
                                   error);
    }
    return ok;
}

bool SyncJobs::_backup_or_mirror(const QString& local_folder, const QString& remote_folder, int backup_type)
{
    const QString name = last_component(local_folder);
    // Only a mirror needs the guard, since "copy" never deletes at the destination.
    if (backup_type == 1) {
        const QString refusal = _mirror_refusal(local_folder, remote_folder);
        if (!refusal.isEmpty()) {
            _runner.refuse("Sync " + name, refusal);
            return _fail(refusal);
        }
    }
    const QString spec = _config.remote_address(remote_folder);
    const QStringList excludes = _restored_filters(local_folder, remote_folder);
    const QStringList args = _config.base_args()
                             << (backup_type == 0 ? "copy" : "sync") << local_folder << spec << excludes;
    return _runner.run((backup_type == 0 ? "Backup " : "Sync ") + name, args);
}

// Downloads into a staging folder under the target, compares each staged file with a fresh remote
// listing, then renames the good ones into place. This also happens when rclone failed, so files
// that arrived whole are kept from a run that broke off.
bool SyncJobs::_restore(const QString& local_folder, const QString& remote_folder, const QString& title)
{
    namespace fs = std::filesystem;
    const QString root = absolute_path(local_folder);
    const QByteArray root_disk = QFile::encodeName(root);
    // Being inside the target keeps staging on the same file system as a rule, which rename needs.
    const QByteArray staging = root_disk + '/' + STAGING_FOLDER;
    std::error_code ec;
    fs::create_directories(fs::path(root_disk.toStdString()));
    // What an earlier restore left in the making goes first.
    fs::remove_all(fs::path(staging.toStdString()), ec);
    // Going on with leftovers would mix an earlier run's files into the walk of staged files
    // below.
    if (ec)
        throw std::runtime_error("Could not remove " + staging.toStdString() + ": " + ec.message());
    // rclone writes in place: into a folder of its own, leaving out what the folder holds already.
    const bool ok = _runner.run(title, _config.base_args() << "copy" << _config.remote_address(remote_folder)
                                                           << QFile::decodeName(staging) << "--compare-dest" << root);
    // A file goes to its name only whole: as large as on Corvane, with its fingerprint where it has one.
    const LocalWalk staged = walk_local(QFile::decodeName(staging));
    int left = 0;
    // With nothing staged the remote listing is spared.
    if (!staged.files.empty()) {
        const std::optional<FileTree> remote =
            _trees.remote_tree(remote_folder, nullptr, false, {"--hash-type", "MD5"});
        for (const auto& [rel, item] : staged.files) {
            const std::optional<QByteArray> disk = local_path_of_rclone(rel);
            // The empty iterator is only a filler for a failed listing; `remote` must be tested
            // before `row` is looked at, as the chain below does.
            const auto row = remote ? remote->find(rel) : FileTree::const_iterator();
            const QByteArray from = staging + '/' + disk.value_or(QByteArray());
            // The cheap tests come first, and the file is read for its MD5 only when the sizes
            // agree and the listing has a hash. Without a hash the size alone decides.
            const bool whole = disk && remote && row != remote->end() && row->second.size == item.size &&
                               (row->second.hash.empty() || local_md5(from) == row->second.hash);
            const fs::path to(root_disk.toStdString() + '/' + disk.value_or(QByteArray()).toStdString());
            // create_directories also returns false for a folder that exists, so `ec` is judged
            // instead. rename replaces an existing file in one step, so no half-written file
            // appears under the final name.
            if (!whole || (fs::create_directories(to.parent_path(), ec), ec) ||
                ::rename(from.constData(), to.c_str()) != 0)
                ++left;
        }
    }
    fs::remove_all(fs::path(staging.toStdString()), ec);
    // One file left behind fails the whole job even if rclone ended well, and this text replaces
    // the runner's last error.
    if (left > 0) {
        const QString text =
            QStringLiteral("%1 downloaded file(s) could not be checked and were not put in place").arg(left);
        emit line(text);
        return _fail(text);
    }
    return ok;
}

}  // namespace crv::rclone
