// Listings of the two sides as file trees: the local folder walked on disk,
// the remote one read from rclone's lsjson as it arrives. Mirror, two-way and
// restore runs share them.
#include "rclone/rclone_wrapper.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <cerrno>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

QMutex g_refusal_lock;
std::function<bool(const QByteArray&)> g_refusal;

bool refused_for_tests(const QByteArray& path)
{
    QMutexLocker l(&g_refusal_lock);
    return g_refusal && g_refusal(path);
}

// A listing given whole, as some stand-ins print it, is read whole; past this it is no listing.
constexpr qsizetype kMaxWholeListing = 64 * 1024 * 1024;

}  // namespace

namespace crv::rclone {

void set_refusal_for_tests(std::function<bool(const QByteArray& path)> refused)
{
    QMutexLocker l(&g_refusal_lock);
    g_refusal = std::move(refused);
}

LocalStamp local_stamp(const struct ::stat& st)
{
    LocalStamp s;
    s.mtime_ns = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctime_ns = static_cast<qint64>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    // An inode of 0 would read as unknown; no file system this runs on hands one out.
    s.inode = static_cast<quint64>(st.st_ino);
    return s;
}

LocalWalk walk_local(const QString& root_text, std::size_t max_files, const QByteArray& skip_top)
{
    LocalWalk out;
    const QByteArray root = QFile::encodeName(absolute_path(root_text));
    struct stat st {};
    if (::stat(root.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return out;
    struct Folder {
        QByteArray disk;
        QString rel;
    };
    std::vector<Folder> pending{{root, QString()}};
    auto join = [](const QString& rel, const QString& name) { return rel.isEmpty() ? name : rel + '/' + name; };
    while (!pending.empty()) {
        const Folder dir = std::move(pending.back());
        pending.pop_back();
        DIR* d = nullptr;
        if (!refused_for_tests(dir.disk))
            d = ::opendir(dir.disk.constData());
        else
            errno = EACCES;
        if (!d) {
            // A folder gone since its parent was read holds nothing any more.
            if (errno != ENOENT)
                out.unreadable_folders << dir.rel;
            continue;
        }
        const bool top = dir.rel.isEmpty();
        for (;;) {
            errno = 0;
            const dirent* e = ::readdir(d);
            if (!e) {
                if (errno != 0)
                    out.unreadable_folders << dir.rel;
                break;
            }
            const QByteArray name(e->d_name);
            if (name == "." || name == "..")
                continue;
            unsigned char type = e->d_type;
            bool link = type == DT_LNK;
            struct stat es {};
            if (type == DT_UNKNOWN) {
                if (::fstatat(::dirfd(d), e->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                link = S_ISLNK(es.st_mode);
                type = S_ISDIR(es.st_mode) ? DT_DIR : S_ISREG(es.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (link && name != ".DS_Store") {
                if (const std::optional<QString> n = rclone_name_of_local(name))
                    out.links << join(dir.rel, *n);
            }
            if (type == DT_DIR && !link) {
                if (name == ".git" || name == ".DS_Store" || (top && !skip_top.isEmpty() && name == skip_top))
                    continue;
                const std::optional<QString> n = rclone_name_of_local(name);
                if (!n) {
                    out.unmatched << join(dir.rel, QString::fromUtf8(name));
                    continue;
                }
                pending.push_back({dir.disk + '/' + name, join(dir.rel, *n)});
                continue;
            }
            if (type != DT_REG && !link && type != DT_UNKNOWN)
                continue;
            if (name == ".DS_Store")
                continue;
            // Links are followed to what they name; a link to a folder is neither entered nor listed.
            if (::fstatat(::dirfd(d), e->d_name, &es, 0) != 0) {
                if (errno != ENOENT && errno != ELOOP) {
                    const std::optional<QString> n = rclone_name_of_local(name);
                    out.unreadable_files << join(dir.rel, n.value_or(QString::fromUtf8(name)));
                }
                continue;
            }
            if (!S_ISREG(es.st_mode))
                continue;
            const std::optional<QString> n = rclone_name_of_local(name);
            if (!n) {
                out.unmatched << join(dir.rel, QString::fromUtf8(name));
                continue;
            }
            const double mtime = static_cast<double>(es.st_mtim.tv_sec) + static_cast<double>(es.st_mtim.tv_nsec) / 1e9;
            TreeItem& item = out.files[join(dir.rel, *n)];
            item = make_tree_item(static_cast<qint64>(es.st_size), mtime);
            item.stamp = local_stamp(es);
            if (out.files.size() >= max_files) {
                ::closedir(d);
                return out;
            }
        }
        ::closedir(d);
    }
    return out;
}

std::optional<bool> keeps_times_of_features(const QByteArray& features)
{
    const QJsonDocument doc = QJsonDocument::fromJson(features);
    const QJsonValue precision = doc.object().value("Precision");
    if (!precision.isDouble())
        return std::nullopt;
    constexpr double kOneDayNs = 86400.0 * 1e9;
    return precision.toDouble() > 0 && precision.toDouble() <= kOneDayNs;
}

QString local_md5(const QByteArray& path)
{
    if (refused_for_tests(path))
        return {};
    QFile f(QFile::decodeName(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Md5);
    if (!h.addData(&f) || f.error() != QFileDevice::NoError)
        return {};
    return QString::fromLatin1(h.result().toHex());
}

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

bool ListingReader::_row(const QJsonObject& o)
{
    QString path = o.value("Path").toString();
    if (path.isEmpty())
        path = o.value("Name").toString();
    path = strip_slashes(path);
    if (path.isEmpty() || path.split('/').contains(QStringLiteral(".DS_Store")))
        return true;
    const std::optional<qint64> size = file_size_from_json(o.value("Size"));
    if (!size || unsafe_relative_path(path)) {
        qCWarning(lcRclone).noquote() << "Skipped a remote file that cannot be read: " + path;
        if (_unreadable)
            *_unreadable << path;
        return true;
    }
    TreeItem& item = _tree[path];
    item = make_tree_item(*size, RCloneWrapper::parse_time(o.value("ModTime").toVariant()));
    const QString md5 = o.value("Hashes").toObject().value("md5").toString().toLower();
    if (md5.size() == 32)
        item.hash = md5;
    return true;
}

void ListingReader::feed(const QByteArray& raw)
{
    const QByteArray line = raw.trimmed();
    switch (_state) {
    case State::Start:
        if (line.isEmpty())
            return;
        if (line == "[") {
            _state = State::Rows;
            return;
        }
        _state = State::Whole;
        [[fallthrough]];
    case State::Whole:
        _whole += raw;
        _whole += '\n';
        if (_whole.size() > kMaxWholeListing) {
            _whole.clear();
            _state = State::Broken;
        }
        return;
    case State::Rows: {
        if (line.isEmpty())
            return;
        if (line == "]") {
            _state = State::End;
            return;
        }
        const QByteArray row = line.endsWith(',') ? line.left(line.size() - 1) : line;
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(row, &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject())
            _state = State::Broken;
        else
            _row(doc.object());
        return;
    }
    case State::End:
        if (!line.isEmpty())
            _state = State::Broken;
        return;
    case State::Broken:
        return;
    }
}

bool ListingReader::finish()
{
    if (_state == State::End)
        return true;
    if (_state != State::Whole)
        return false;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(_whole, &err);
    _whole.clear();
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        return false;
    for (const QJsonValue& v : doc.array())
        if (!v.isObject() || !_row(v.toObject()))
            return false;
    _state = State::End;
    return true;
}

bool read_listing(const QByteArray& text, FileTree& tree, QStringList* unreadable)
{
    ListingReader reader(tree, unreadable);
    for (const QByteArray& line : text.split('\n'))
        reader.feed(line);
    return reader.finish();
}

bool is_account_root(const QString& remote_folder)
{
    return strip_slashes(remote_folder.trimmed().replace('\\', '/')).trimmed().isEmpty();
}

}  // namespace crv::rclone

crv::rclone::FileTree RCloneWrapper::_local_tree(const QString& local_folder, std::size_t max_files)
{
    return crv::rclone::walk_local(local_folder, max_files).files;
}

std::optional<crv::rclone::FileTree> RCloneWrapper::_remote_tree(const QString& remote_folder, QStringList* unreadable,
                                                                 bool create, const QStringList& options,
                                                                 QString* failure)
{
    const QString spec = remote_address(remote_folder);
    crv::rclone::FileTree tree;
    crv::rclone::ListingReader reader(tree, unreadable);
    // Streamed into the tree: a large folder's listing outgrows any bound on a command's output.
    const RunOutcome r = _run_lines(
        QStringList{"--config", config_path(), "lsjson", spec, "--recursive", "--files-only", "--no-mimetype"} +
            options,
        [&](const QByteArray& line) { reader.feed(line); });
    auto fail = [&](const QString& reason) -> std::optional<crv::rclone::FileTree> {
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
            if (create && !crv::rclone::is_account_root(remote_folder))
                _run_simple({"--config", config_path(), "mkdir", spec}, ONE_SHOT_MS, false);
            return crv::rclone::FileTree{};
        }
        const QString err = r.err.trimmed();
        return fail(err.isEmpty() ? QStringLiteral("rclone ended without saying why") : err);
    }
    if (!reader.finish())
        return fail("rclone's listing of " + remote_folder + " was cut short or could not be read");
    return tree;
}
