// One sync job by its type, the file trees it compares and the restored-file excludes.
#include "rclone/rclone_wrapper.h"

#include "rclone/restored_ledger.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QVariant>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

#include "base/atomic_file.h"
#include "base/json_text.h"

Q_DECLARE_LOGGING_CATEGORY(lcRclone)

namespace {

QString last_component(const QString& path)
{
    return path.section('/', -1);
}

// A listed path that could leave the local folder once joined to it.
bool unsafe_relative_path(const QString& rel)
{
    if (rel.startsWith('/') || rel.contains('\\') || rel.contains(QChar(0)))
        return true;
    for (const QString& part : rel.split('/'))
        if (part.isEmpty() || part == "." || part == "..")
            return true;
    return false;
}

void make_folder(const QString& path)
{
    // std::filesystem gives a failure text that names the path.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()));
}

}  // namespace

crv::rclone::FileTree RCloneWrapper::_local_tree(const QString& local_folder, std::size_t max_files)
{
    namespace fs = std::filesystem;
    crv::rclone::FileTree tree;
    const QString root = crv::rclone::absolute_path(local_folder);
    const fs::path base(QFile::encodeName(root).toStdString());
    std::error_code ec;
    if (!fs::is_directory(base, ec))
        return tree;
    std::vector<fs::path> pending{base};
    while (!pending.empty()) {
        const fs::path dir = pending.back();
        pending.pop_back();
        fs::directory_iterator it(dir, ec), end;
        if (ec)
            continue;
        for (; it != end; it.increment(ec)) {
            if (ec)
                break;
            const fs::directory_entry& e = *it;
            const std::string name = e.path().filename().string();
            std::error_code sec;
            const bool link = e.is_symlink(sec);
            const bool dir_entry = e.is_directory(sec);
            if (dir_entry) {
                // A link to a folder is neither entered nor listed.
                if (!link && name != ".git" && name != ".DS_Store")
                    pending.push_back(e.path());
                continue;
            }
            if (name == ".DS_Store")
                continue;
            struct stat st {};
            if (::stat(e.path().c_str(), &st) != 0)
                continue;
            const double mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
            const QString rel =
                QFile::decodeName(QByteArray::fromStdString(e.path().lexically_relative(base).generic_string()));
            if (rel.isEmpty())
                continue;
            tree[rel] = crv::rclone::make_tree_item(static_cast<qint64>(st.st_size), mtime);
            if (tree.size() >= max_files)
                return tree;
        }
    }
    return tree;
}

namespace crv::rclone {

std::optional<qint64> file_size_from_json(const QJsonValue& value)
{
    // Beyond 2^53 a double no longer holds every whole number, and the cast is undefined past 2^63.
    constexpr double kLargest = 9007199254740992.0;
    if (!value.isDouble())
        return std::nullopt;
    const double v = value.toDouble();
    if (!std::isfinite(v) || v < 0 || v > kLargest || std::trunc(v) != v)
        return std::nullopt;
    return static_cast<qint64>(v);
}

bool read_listing(const QByteArray& text, FileTree& tree, QStringList* unreadable)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        return false;
    for (const QJsonValue& v : doc.array()) {
        if (!v.isObject())
            return false;
        const QJsonObject o = v.toObject();
        QString path = o.value("Path").toString();
        if (path.isEmpty())
            path = o.value("Name").toString();
        path = strip_slashes(path);
        if (path.isEmpty() || path.split('/').contains(QStringLiteral(".DS_Store")))
            continue;
        const std::optional<qint64> size = file_size_from_json(o.value("Size"));
        if (!size || unsafe_relative_path(path)) {
            qCWarning(lcRclone).noquote() << "Skipped a remote file that cannot be read: " + path;
            if (unreadable)
                *unreadable << path;
            continue;
        }
        TreeItem& item = tree[path];
        item = make_tree_item(*size, RCloneWrapper::_parse_time(o.value("ModTime").toVariant()));
        const QString md5 = o.value("Hashes").toObject().value("md5").toString().toLower();
        if (md5.size() == 32)
            item.hash = md5;
    }
    return true;
}

bool is_account_root(const QString& remote_folder)
{
    return strip_slashes(remote_folder.trimmed().replace('\\', '/')).trimmed().isEmpty();
}

}  // namespace crv::rclone

std::optional<crv::rclone::FileTree> RCloneWrapper::_remote_tree(const QString& remote_folder, QStringList* unreadable,
                                                                 bool create, const QStringList& options)
{
    const QString spec = _remote(remote_folder);
    const RunOutcome r = _run_simple(
        QStringList{"--config", config_path(), "lsjson", spec, "--recursive", "--files-only"} + options, -1, false);
    if (!r.ok) {
        // Only a folder that is missing stands for "no files"; any other failed
        // listing must never read as an empty side, or the other side is emptied.
        static const QRegularExpression missing("directory not found", QRegularExpression::CaseInsensitiveOption);
        if (missing.match(r.err).hasMatch()) {
            // Made only once it is known to be missing: every rclone start costs a good part of a second.
            if (create && !crv::rclone::is_account_root(remote_folder))
                _run_simple({"--config", config_path(), "mkdir", spec}, ONE_SHOT_MS, false);
            return crv::rclone::FileTree{};
        }
        qCWarning(lcRclone).noquote() << "Could not list remote tree for two-way sync: " + r.err;
        return std::nullopt;
    }
    crv::rclone::FileTree tree;
    if (!crv::rclone::read_listing(r.out.toUtf8(), tree, unreadable)) {
        qCWarning(lcRclone).noquote() << "The remote listing of " + remote_folder + " could not be read";
        return std::nullopt;
    }
    return tree;
}

std::optional<crv::rclone::TreeItem> RCloneWrapper::_remote_file(const QString& remote_spec)
{
    const RunOutcome r =
        _run_simple({"--config", config_path(), "lsjson", remote_spec, "--hash-type", "MD5"}, one_shot_ms, false);
    crv::rclone::FileTree tree;
    if (!r.ok || !crv::rclone::read_listing(r.out.toUtf8(), tree, nullptr) || tree.size() != 1)
        return std::nullopt;
    return tree.begin()->second;
}

QString RCloneWrapper::_mirror_refusal(const QString& local_folder, const QString& remote_folder)
{
    namespace fs = std::filesystem;
    const fs::path source(QFile::encodeName(crv::rclone::absolute_path(local_folder)).toStdString());
    std::error_code ec;
    const bool listable = fs::is_directory(source, ec) && (fs::directory_iterator(source, ec), !ec);
    if (listable && !_local_tree(local_folder, 1).empty())
        return {};
    // An empty or unreadable source would make rclone delete everything on the other side.
    const std::optional<crv::rclone::FileTree> destination = _remote_tree(remote_folder, nullptr, false);
    if (destination && destination->empty())
        return {};
    if (!listable)
        return "Mirror stopped: the local folder " + local_folder +
               " is missing or cannot be read, so nothing was changed on Corvane.";
    return QStringLiteral("Mirror stopped because the local folder is empty while the Corvane folder has files. This "
                          "protects the Corvane folder from accidental mass delete.");
}

QStringList RCloneWrapper::_restored_filters(const QString& local_folder, const QString& remote_folder)
{
    RestoredLedger* ledger = restored_ledger.load();
    if (!ledger)
        return {};
    QStringList out;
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
    if (!out.isEmpty())
        emit progressUpdate("Left out " + QString::number(out.size() / 2) +
                            " restored file(s): the server copy is newer than the local copy");
    return out;
}

bool RCloneWrapper::_sync_pair_impl(const QString& local_folder, const QString& remote_folder, int backup_type)
{
    if (backup_type == 5) {
        const QString source = crv::rclone::absolute_path(local_folder);
        const QString destination = crv::rclone::absolute_path(remote_folder);
        make_folder(destination);
        const QString state = _local_mirror_state_path(source, destination);
        const crv::rclone::FileTree source_tree = _local_tree(source);
        const crv::rclone::FileTree destination_tree = _local_tree(destination);
        const QFileInfo state_info(state);
        const bool initialised = state_info.exists() || state_info.isSymLink();
        const QString name = last_component(source);
        const bool refused = source_tree.empty() && !destination_tree.empty();
        if (initialised && refused) {
            const QString title = "Local sync " + name;
            emit transferStarted(title);
            emit transferFinished(
                title, false,
                "Local mirror stopped because the source folder is empty while the previous baseline had files. "
                "This protects the destination from accidental mass delete.");
            _last_transfer_error = "Local mirror stopped: source folder is empty";
            return false;
        }
        if (!initialised && refused) {
            const QString title = "Initialize local mirror " + name;
            emit transferStarted(title);
            emit transferFinished(title, false,
                                  "Local mirror was not initialized because the source folder is empty and the "
                                  "destination already has files. "
                                  "Choose an empty destination folder or add files to the source first.");
            _last_transfer_error = "Local mirror not initialized: source folder is empty";
            return false;
        }
        const QString title = (initialised ? "Local sync " : "Initialize local mirror ") + name;
        const QStringList args = _base_args() << (initialised ? "sync" : "copy") << source << destination
                                              << "--create-empty-src-dirs";
        const bool ok = _run_transfer(title, args);
        if (ok && !initialised) {
            std::string error;
            crv::write_file_atomically(QFile::encodeName(state).toStdString(), R"({"version": 1, "initialized": true})",
                                       error);
        }
        return ok;
    }
    const QString name = last_component(local_folder);
    if ((backup_type == 1 || backup_type == 2) && crv::rclone::is_account_root(remote_folder)) {
        _last_transfer_error = QString::fromLatin1(crv::rclone::ROOT_REFUSAL);
        return false;
    }
    if (backup_type == 1) {
        const QString refusal = _mirror_refusal(local_folder, remote_folder);
        if (!refusal.isEmpty()) {
            const QString title = "Sync " + name;
            emit transferStarted(title);
            emit transferFinished(title, false, refusal);
            _last_transfer_error = refusal;
            return false;
        }
    }
    if (backup_type == 0 || backup_type == 1) {
        const QString spec = _remote(remote_folder);
        const QStringList excludes = _restored_filters(local_folder, remote_folder);
        const QStringList args = _base_args()
                                 << (backup_type == 0 ? "copy" : "sync") << local_folder << spec << excludes;
        return _run_transfer((backup_type == 0 ? "Backup " : "Sync ") + name, args);
    }
    if (backup_type == 2)
        return two_way_sync(local_folder, remote_folder);
    if (backup_type == 3) {
        const QString spec = _remote(remote_folder);
        make_folder(local_folder);
        return _run_transfer("Download " + name, _base_args() << "copy" << spec << local_folder);
    }
    _last_transfer_error = QStringLiteral("Unknown backup type");
    return false;
}

void RCloneWrapper::sync_pair(const QString& local_folder, const QString& remote_folder, int backup_type)
{
    // A cancel left from before belongs to no run; one sent once the start is known stops this one.
    cancel_transfer_requested = false;
    emit syncJobStarted(local_folder, remote_folder);
    bool ok = false;
    QString message;
    try {
        ok = _sync_pair_impl(local_folder, remote_folder, backup_type);
        if (!ok)
            message = _last_transfer_error.trimmed();
    } catch (const std::exception& e) {
        message = QString::fromStdString(e.what());
        qCCritical(lcRclone).noquote() << "Sync job failed: " + message;
        ok = false;
    }
    emit syncJobFinished(local_folder, remote_folder, ok, message);
}
