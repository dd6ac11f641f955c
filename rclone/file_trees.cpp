// Listings of the two sides as file trees: the local folder walked on disk,
// the remote one read from rclone's lsjson. Mirror, two-way and restore runs share them.
#include "rclone/rclone_wrapper.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <cmath>
#include <filesystem>
#include <sys/stat.h>

Q_DECLARE_LOGGING_CATEGORY(lcRclone)

namespace {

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
        item = make_tree_item(*size, RCloneWrapper::parse_time(o.value("ModTime").toVariant()));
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
    const QString spec = remote_address(remote_folder);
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
