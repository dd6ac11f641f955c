// The two-way sync of a folder pair against the baseline of its last good run.
#include "rclone/rclone_wrapper.h"

#include "base/atomic_file.h"
#include "base/json_text.h"
#include "rclone/rclone_text.h"
#include "rclone/transfer.h"
#include "rclone/two_way_plan.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QLocale>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHash>
#include <QSet>
#include <QTemporaryFile>
#include <QThread>
#include <QLoggingCategory>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcRclone)

// The batch helpers below run rclone through the wrapper's private runners.
struct TwoWayRuns {
    static RCloneWrapper::RunOutcome logged(RCloneWrapper& w, const QStringList& args,
                                            const std::function<void(const QString&)>& on_line)
    {
        return w._run_logged(args, on_line);
    }
    static RCloneWrapper::RunOutcome simple(RCloneWrapper& w, const QStringList& args, int timeout, bool emit_output)
    {
        return w._run_simple(args, timeout, emit_output);
    }
};

namespace {

using crv::rclone::FileTree;
using crv::rclone::TreeItem;
using crv::rclone::TwoWayAction;
using crv::rclone::TwoWayStep;

struct Baseline {
    FileTree items;
    bool initialised = false;
};

// No value for an entry whose size no file can have: the path then reads as new.
std::optional<TreeItem> item_from_json(const QJsonValue& v)
{
    const QJsonObject o = v.toObject();
    const std::optional<qint64> size = crv::rclone::file_size_from_json(o.value("size"));
    if (!size)
        return std::nullopt;
    TreeItem t = crv::rclone::make_tree_item(*size, o.value("mtime").toDouble());
    // Earlier baselines stored the signature; it follows from size and time.
    if (o.contains("sig"))
        t.sig = o.value("sig").toString();
    const auto md5 =
        QByteArray::fromBase64Encoding(o.value("md5").toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (md5 && md5.decoded.size() == 16)
        t.hash = QString::fromLatin1(md5.decoded.toHex());
    return t;
}

Baseline read_baseline(const QString& path)
{
    Baseline b;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return b;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return b;
    const QJsonObject top = doc.object();
    QJsonObject items;
    if (top.contains("items")) {
        items = top.value("items").toObject();
        b.initialised = top.value("initialized").toBool();
    } else {
        // Older layout: the items map alone.
        items = top;
        b.initialised = !top.isEmpty();
    }
    for (auto it = items.begin(); it != items.end(); ++it)
        if (const std::optional<TreeItem> item = item_from_json(it.value()))
            b.items[it.key()] = *item;
    return b;
}

// Written member by member: building one document of all items costs time
// quadratic in their number, as an ordered JSON object searches its keys on insert.
void write_baseline(const QString& path, const FileTree& items)
{
    using crv::compact_json;
    // The signature is left out (it follows from size and time) and the MD5 kept
    // in base64, so that an entry stays under 100 bytes.
    std::string text = R"({"version": 3, "initialized": true, "items": {)";
    text.reserve(text.size() + items.size() * 96);
    bool first = true;
    for (const auto& [rel, item] : items) {
        if (!first)
            text += ", ";
        first = false;
        text += compact_json(rel.toStdString());
        text += ": ";
        nlohmann::ordered_json entry{{"size", item.size}, {"mtime", item.mtime}};
        const QByteArray md5 = QByteArray::fromHex(item.hash.toLatin1());
        if (md5.size() == 16)
            entry["md5"] = md5.toBase64(QByteArray::OmitTrailingEquals).toStdString();
        text += compact_json(entry);
    }
    text += "}}";
    std::string error;
    if (!crv::write_file_atomically(QFile::encodeName(path).toStdString(), text, error))
        throw std::runtime_error("Could not write the two-way baseline " + path.toStdString() + ": " + error);
}

// Remote times are of no use when every listed file reads as changed at the
// moment of the listing (the service's backend reports no modification times).
bool times_unreliable(const FileTree& remote, double listed_at)
{
    if (remote.empty())
        return false;
    return std::all_of(remote.begin(), remote.end(),
                       [&](const auto& kv) { return kv.second.mtime >= listed_at - 2.0; });
}

double now_seconds()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// The file at a local path as the trees see it; no value when there is none.
std::optional<TreeItem> local_file(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const double mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    return crv::rclone::make_tree_item(static_cast<qint64>(st.st_size), mtime);
}

bool same_local_state(const std::optional<TreeItem>& now, const std::optional<TreeItem>& seen)
{
    return now.has_value() == seen.has_value() && (!now || now->sig == seen->sig);
}

constexpr const char* kShuttingDown = "Two-way sync stopped: the application is shutting down";
constexpr const char* kCancelled = "Cancelled";

// The paths of an `rclone lsjson` answer as it gives them; no value when it cannot be read.
std::optional<QSet<QString>> listed_paths(const QByteArray& text)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QSet<QString> out;
    for (const QJsonValue& v : doc.array())
        out.insert(crv::rclone::strip_slashes(v.toObject().value("Path").toString()));
    return out;
}

// MD5 of a local file in lower-case hex; empty when it cannot be read.
QString local_md5(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Md5);
    if (!h.addData(&f))
        return {};
    return QString::fromLatin1(h.result().toHex());
}

// "dir/report.txt" -> "dir/report (conflict 2026-12-16 1042).txt", numbered while taken.
QString conflict_name(const QString& rel, const QDateTime& when, const std::function<bool(const QString&)>& taken)
{
    const qsizetype slash = rel.lastIndexOf('/');
    const QString leaf = rel.mid(slash + 1);
    qsizetype dot = leaf.lastIndexOf('.');
    if (dot <= 0)
        dot = leaf.size();
    const QString stamp = QLocale::c().toString(when, QStringLiteral("yyyy-MM-dd HHmm"));
    for (int n = 1;; ++n) {
        const QString name = rel.left(slash + 1) + leaf.left(dot) + " (conflict " + stamp +
                             (n == 1 ? QString() : ' ' + QString::number(n)) + ')' + leaf.mid(dot);
        if (!taken(name))
            return name;
    }
}

// Outcome of one path: its lines for the report, and its entry for the next baseline.
struct PathOutcome {
    QStringList messages;
    std::optional<TreeItem> record;
    bool ok = true;
};

// A copy counts once its target is there with the size its source had.
bool confirmed(QStringList& messages, const QString& label, const std::optional<TreeItem>& target, qint64 expected)
{
    if (target && target->size == expected)
        return true;
    messages << (target ? label + " was not confirmed: the copy has " + QString::number(target->size) +
                              " bytes instead of " + QString::number(expected)
                        : label + " was not confirmed: the copy is missing");
    return false;
}

// Relative paths, one a line, for rclone's --files-from-raw; removed with the object.
class PathList {
public:
    explicit PathList(const QStringList& paths)
    {
        const QString folder = crv::rclone::private_temp_folder(QStringLiteral("CorvaneSyncTwoWay"));
        if (!folder.isEmpty())
            _file.setFileTemplate(folder + "/files-XXXXXX");
        if (folder.isEmpty() || !_file.open() || _file.write(paths.join('\n').toUtf8() + '\n') < 0 || !_file.flush())
            throw std::runtime_error(
                ("Could not write the list of files for rclone: " + _file.errorString()).toStdString());
    }
    QStringList args() const { return {"--files-from-raw", _file.fileName()}; }

private:
    QTemporaryFile _file;
};

// What rclone's JSON log said about the files of one command.
struct BatchLog {
    bool ok = false;                     // the command ended with exit code 0
    QHash<QString, QString> last_error;  // a file's last error, dropped when a retry succeeds
    QSet<QString> done;                  // files reported copied or deleted
    QStringList general;                 // errors that name no file
};

// Runs one rclone command over the listed paths; `on_done` learns each file as
// rclone reports it done, so that progress moves during the command.
BatchLog run_listed(RCloneWrapper& w, QStringList args, const QStringList& paths,
                    const std::function<void(const QString&)>& on_done)
{
    const PathList list(paths);
    args << list.args() << "--use-json-log"
         << "--log-level"
         << "INFO"
         << "--stats"
         << "0";
    BatchLog log;
    const RCloneWrapper::RunOutcome r = TwoWayRuns::logged(w, args, [&](const QString& line) {
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
        if (!doc.isObject()) {
            log.general << line;
            emit w.progressUpdate(line);
            return;
        }
        const QJsonObject o = doc.object();
        const QString object = o.value("object").toString();
        const QString msg = o.value("msg").toString().trimmed();
        const bool error = o.value("level").toString() == "error";
        emit w.progressUpdate(object.isEmpty() ? msg : object + ": " + msg);
        if (object.isEmpty()) {
            // The retry summaries repeat what the files' own lines say.
            if (error && !msg.startsWith("Attempt "))
                log.general << "ERROR : " + msg;
        } else if (error) {
            log.last_error.insert(object, "ERROR : " + object + ": " + msg);
        } else if (msg.startsWith("Copied") || msg.startsWith("Multi-thread Copied") || msg == "Deleted") {
            log.last_error.remove(object);
            log.done.insert(object);
            on_done(object);
        }
    });
    log.ok = r.ok;
    if (!r.err.isEmpty())
        log.general << r.err;
    return log;
}

}  // namespace

namespace crv::rclone {

std::vector<TwoWayStep> plan_two_way(const FileTree& local, const FileTree& remote, const FileTree& base,
                                     bool size_only, const std::function<QString(const QString&)>& local_hash)
{
    // Sorted by code point: UTF-8 byte order is code point order.
    std::set<QByteArray> keys;
    for (const FileTree* t : {&local, &remote, &base})
        for (const auto& kv : *t)
            keys.insert(kv.first.toUtf8());
    auto find = [](const FileTree& t, const QString& rel) -> std::optional<TreeItem> {
        const auto it = t.find(rel);
        return it == t.end() ? std::nullopt : std::optional<TreeItem>(it->second);
    };
    // Fingerprints decide where both entries have one; without them only the size
    // can tell when the remote times mean nothing.
    auto remote_same = [&](const TreeItem& r, const TreeItem& other) {
        if (r.size != other.size)
            return false;
        if (!r.hash.isEmpty() && !other.hash.isEmpty())
            return r.hash == other.hash;
        return size_only || r.sig == other.sig;
    };
    std::vector<TwoWayStep> steps;
    steps.reserve(keys.size());
    for (const QByteArray& key : keys) {
        TwoWayStep s;
        s.path = QString::fromUtf8(key);
        s.local = find(local, s.path);
        s.remote = find(remote, s.path);
        s.base = find(base, s.path);
        // A local file untouched since the baseline still holds the content it recorded.
        if (s.local && s.base && s.local->hash.isEmpty() && s.local->sig == s.base->sig)
            s.local->hash = s.base->hash;
        auto hash_local = [&] {
            if (s.local->hash.isEmpty() && local_hash)
                s.local->hash = local_hash(s.path);
        };
        bool local_changed = !s.base || (s.local && s.local->sig != s.base->sig);
        const bool remote_changed = !s.base || (s.remote && !remote_same(*s.remote, *s.base));
        if (s.local && !s.remote)
            s.action = s.base && !local_changed ? TwoWayAction::DeleteLocal : TwoWayAction::Upload;
        else if (!s.local && s.remote)
            s.action = s.base && !remote_changed ? TwoWayAction::DeleteRemote : TwoWayAction::Download;
        else if (s.local && s.remote) {
            // Same size and times that cannot tell: the local content is read. So it is when
            // both sides changed since the baseline: equal times may be two edits of one second.
            if (s.local->size == s.remote->size && !s.remote->hash.isEmpty() &&
                (size_only || s.local->sig != s.remote->sig || (s.base && local_changed && remote_changed)))
                hash_local();
            if (!remote_same(*s.remote, *s.local)) {
                // A local file touched but not edited is not a change that can conflict.
                if (local_changed && remote_changed && s.base && !s.base->hash.isEmpty() &&
                    s.local->size == s.base->size) {
                    hash_local();
                    if (!s.local->hash.isEmpty())
                        local_changed = s.local->hash != s.base->hash;
                }
                if (local_changed && !remote_changed)
                    s.action = TwoWayAction::Upload;
                else if (remote_changed && !local_changed)
                    s.action = TwoWayAction::Download;
                // Both changed: the newer copy wins and a tie uploads; without usable
                // remote times the local copy wins. The other copy is kept beside it.
                else {
                    s.conflict = true;
                    s.action =
                        size_only || s.local->mtime >= s.remote->mtime ? TwoWayAction::Upload : TwoWayAction::Download;
                }
            }
        }
        steps.push_back(std::move(s));
    }
    return steps;
}

}  // namespace crv::rclone

namespace crv::rclone {

// One two-way run in three steps: plan (list both sides and decide each path
// against the baseline), transfer (the batches, checked between transfers for a
// stop) and record (the report and, when every path went well, the new baseline).
class TwoWayRun {
public:
    TwoWayRun(RCloneWrapper& wrapper, const QString& local_folder, const QString& remote_folder, const QString& title)
        : _w(wrapper)
        , _local_folder(local_folder)
        , _remote_folder(remote_folder)
        , _title(title)
    {}

    // Throws with the text that fails the run.
    void plan();
    void transfer();
    void record();
    // A failure: what was done before it is reported with it.
    void fail(const QString& message);
    // Announces the end of the run; true when it went well.
    bool finish();

private:
    void _check_stop() const;
    QString _local_path_of(const QString& rel) const { return _local_root + '/' + rel; }
    static QString _label_of(const TwoWayStep& s);
    // Paths are reported in order, each once it has been dealt with.
    void _handle(std::size_t i);
    bool _local_unmoved(std::size_t i);
    TreeItem _download_record(const TwoWayStep& s, const TreeItem& seen);
    void _finish_download(std::size_t i, const std::optional<TreeItem>& seen);
    void _remove_partial(std::size_t i);
    bool _keep_other_copy(std::size_t i);
    void _delete_local(std::size_t i);
    static void _deleted_remote(PathOutcome& out, const QString& rel, bool deleted, const QString& error);
    void _run_single(std::size_t i);
    void _run_batch(TwoWayAction kind, const std::vector<std::size_t>& batch);
    void _take_outcomes(bool with_records);

    RCloneWrapper& _w;
    const QString _local_folder;
    const QString _remote_folder;
    const QString _title;
    bool _ok = true;
    QStringList _messages;
    int _conflicts = 0;

    // The plan.
    QString _local_root;
    QString _state;
    Baseline _baseline;
    FileTree _local;
    FileTree remote_address;
    bool _size_only = false;
    std::vector<TwoWayStep> _steps;
    // The transfers.
    QString _remote_base;
    QString _remote_root;
    QStringList _file_args;
    int _total = 1;
    std::vector<bool> _handled;
    std::size_t _reported = 0;
    // Each download's local file as rclone reported it written.
    std::vector<std::optional<TreeItem>> _landed;
    // Filled while the batches run; read in path order into the report and the new baseline.
    std::vector<PathOutcome> _outcomes;
    FileTree _next_base;
};

// Checked between transfers: what is left waits for the next run.
void TwoWayRun::_check_stop() const
{
    if (_w._stopping)
        throw std::runtime_error(kShuttingDown);
    if (_w.cancel_transfer_requested || _w._account_closed)
        throw std::runtime_error(kCancelled);
}

void TwoWayRun::plan()
{
    if (is_account_root(_remote_folder))
        throw std::runtime_error(ROOT_REFUSAL);
    _check_stop();
    _local_root = absolute_path(_local_folder);
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(_local_root).toStdString()));
    _state = _w.two_way_state_path(_local_folder, _remote_folder);
    _baseline = read_baseline(_state);

    // The person's exclude patterns leave files out of both sides, by rclone's own rules.
    const QStringList filters = _w._filter_args();
    _local = RCloneWrapper::_local_tree(_local_root);
    if (!filters.isEmpty()) {
        const RCloneWrapper::RunOutcome r =
            _w._run_simple(QStringList{"--config", _w.config_path(), "lsjson", _local_root, "--recursive",
                                       "--files-only", "--no-modtime", "--no-mimetype", "--skip-links"} +
                               filters,
                           -1, false);
        const std::optional<QSet<QString>> kept = r.ok ? listed_paths(r.out.toUtf8()) : std::nullopt;
        if (!kept) {
            _check_stop();
            throw std::runtime_error(
                ("Could not apply the exclude patterns to the local folder: " + r.err.trimmed()).toStdString());
        }
        // rclone lists no links: a linked file stays whatever the patterns say.
        for (auto it = _local.begin(); it != _local.end();)
            it = kept->contains(it->first) || QFileInfo(_local_path_of(it->first)).isSymLink() ? std::next(it)
                                                                                               : _local.erase(it);
    }
    const double listed_at = now_seconds();
    QStringList unreadable;
    std::optional<FileTree> remote =
        _w._remote_tree(_remote_folder, &unreadable, true, filters + QStringList{"--hash-type", "MD5"});
    if (!remote) {
        _check_stop();
        throw std::runtime_error("Could not list remote folder");
    }
    remote_address = std::move(*remote);
    _size_only = times_unreliable(remote_address, listed_at);

    // Any remembered file means one side turning up empty is suspicious.
    if (!_baseline.items.empty()) {
        if (!_local.empty() && remote_address.empty())
            throw std::runtime_error("Two-way sync stopped because the remote side is empty while the previous "
                                     "baseline had files. This protects the "
                                     "local folder from accidental mass delete. Remove and recreate this sync job "
                                     "to start a new baseline, or use Backup "
                                     "to Corvane for a new empty remote folder.");
        if (!remote_address.empty() && _local.empty())
            throw std::runtime_error("Two-way sync stopped because the local side is empty while the previous "
                                     "baseline had files. This protects the "
                                     "remote folder from accidental mass delete. Remove and recreate this sync job "
                                     "to start a new baseline, or use "
                                     "Restore from Corvane for a new empty local folder.");
    }

    // The new baseline holds only what this run saw at its start and what it
    // moved, so a file that appears or changes meanwhile is copied next time.
    // A remote row that could not be read leaves its path as it was.
    FileTree base = _baseline.items;
    for (const QString& rel : unreadable) {
        _local.erase(rel);
        if (const auto b = base.find(rel); b != base.end()) {
            _next_base.insert(*b);
            base.erase(b);
        }
    }
    _steps = plan_two_way(_local, remote_address, base, _size_only,
                          [&](const QString& rel) { return local_md5(_local_path_of(rel)); });
    _check_stop();
}

QString TwoWayRun::_label_of(const TwoWayStep& s)
{
    return (s.action == TwoWayAction::Upload ? "Upload " : "Download ") + s.path;
}

void TwoWayRun::_handle(std::size_t i)
{
    _handled[i] = true;
    for (; _reported < _steps.size() && _handled[_reported]; ++_reported)
        emit _w.transferProgress(_title, static_cast<double>(_reported + 1) / _total, static_cast<int>(_reported + 1),
                                 _total, "Checked " + _steps[_reported].path);
}

// The local side may not have moved since the start listing; if it did,
// the path waits for the next run with its old baseline entry.
bool TwoWayRun::_local_unmoved(std::size_t i)
{
    const TwoWayStep& s = _steps[i];
    if (same_local_state(local_file(_local_path_of(s.path)), s.local))
        return true;
    _outcomes[i].record = s.base;
    emit _w.progressUpdate("Left for the next run, changed during this one: " + s.path);
    return false;
}

// What the baseline keeps of a download: what rclone wrote, so that a local
// edit landing after it, of any size, reads as a change next time.
TreeItem TwoWayRun::_download_record(const TwoWayStep& s, const TreeItem& seen)
{
    // rclone gives the copy the remote's time where the remote keeps times.
    TreeItem rec = _size_only ? seen : make_tree_item(s.remote->size, s.remote->mtime);
    if (_size_only && !s.remote->hash.isEmpty()) {
        const QString path = _local_path_of(s.path);
        const std::optional<TreeItem> now = local_file(path);
        if (now && now->sig == seen.sig && local_md5(path) != s.remote->hash)
            rec = make_tree_item(seen.size, 0.0);
    }
    rec.hash = s.remote->hash;
    return rec;
}

void TwoWayRun::_finish_download(std::size_t i, const std::optional<TreeItem>& seen)
{
    const TwoWayStep& s = _steps[i];
    PathOutcome& out = _outcomes[i];
    out.ok = confirmed(out.messages, _label_of(s), seen, s.remote->size);
    if (out.ok)
        out.record = _download_record(s, *seen);
}

// rclone writes a download in place: one it did not finish is removed, as
// rclone itself does when a copy fails.
void TwoWayRun::_remove_partial(std::size_t i)
{
    const TwoWayStep& s = _steps[i];
    const QString path = _local_path_of(s.path);
    if (!same_local_state(local_file(path), s.conflict ? std::nullopt : s.local))
        ::unlink(QFile::encodeName(path).constData());
}

// The copy that loses a conflict stays on its side under a conflict name.
bool TwoWayRun::_keep_other_copy(std::size_t i)
{
    const TwoWayStep& s = _steps[i];
    PathOutcome& out = _outcomes[i];
    const bool remote_side = s.action == TwoWayAction::Upload;
    const QString name = conflict_name(s.path, QDateTime::currentDateTime(), [&](const QString& n) {
        return _local.count(n) || remote_address.count(n) || _baseline.items.count(n) ||
               (!remote_side && (QFileInfo::exists(_local_path_of(n)) || QFileInfo(_local_path_of(n)).isSymLink()));
    });
    if (remote_side) {
        const RCloneWrapper::RunOutcome m =
            _w._run_simple({"--config", _w.config_path(), "moveto",
                            _w.remote_address(RCloneWrapper::_join_remote_path(_remote_base, s.path)),
                            _w.remote_address(RCloneWrapper::_join_remote_path(_remote_base, name))},
                           -1, true);
        if (!m.ok) {
            _check_stop();
            out.messages << (m.err.trimmed().isEmpty() ? "Could not keep the Corvane copy of " + s.path
                                                       : m.err.trimmed());
            out.ok = false;
            return false;
        }
        out.messages << "Kept the Corvane copy of " + s.path + " as " + name;
    } else {
        const QByteArray from = QFile::encodeName(_local_path_of(s.path));
        const QByteArray to = QFile::encodeName(_local_path_of(name));
        int rc = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        if (rc != 0 && errno == EINVAL)
            rc = ::rename(from.constData(), to.constData());
        if (rc != 0) {
            out.messages << QString::fromLocal8Bit(std::strerror(errno)) + ": '" + _local_path_of(s.path) + "'";
            out.ok = false;
            return false;
        }
        out.messages << "Kept the local copy of " + s.path + " as " + name;
    }
    ++_conflicts;
    return true;
}

void TwoWayRun::_delete_local(std::size_t i)
{
    PathOutcome& out = _outcomes[i];
    const QString local_path = _local_path_of(_steps[i].path);
    if (::unlink(QFile::encodeName(local_path).constData()) == 0)
        out.messages << "Deleted local " + _steps[i].path;
    else if (errno != ENOENT) {
        out.messages << QString::fromLocal8Bit(std::strerror(errno)) + ": '" + local_path + "'";
        out.ok = false;
    }
}

void TwoWayRun::_deleted_remote(PathOutcome& out, const QString& rel, bool deleted, const QString& error)
{
    if (deleted) {
        out.messages << "Deleted remote " + rel;
    } else {
        out.messages << (error.isEmpty() ? "Could not delete remote " + rel : error);
        out.ok = false;
    }
}

// One command per file, for a path that a list of paths cannot carry (a line break in its name).
void TwoWayRun::_run_single(std::size_t i)
{
    const TwoWayStep& s = _steps[i];
    PathOutcome& out = _outcomes[i];
    const QString local_path = _local_path_of(s.path);
    const QString remote_spec = _w.remote_address(RCloneWrapper::_join_remote_path(_remote_base, s.path));
    if (s.action == TwoWayAction::DeleteRemote) {
        const RCloneWrapper::RunOutcome d =
            _w._run_simple({"--config", _w.config_path(), "deletefile", remote_spec}, -1, true);
        if (_w._run_cancelled())
            _check_stop();
        _deleted_remote(out, s.path, d.ok, d.err.trimmed());
        return;
    }
    const bool upload = s.action == TwoWayAction::Upload;
    if (!upload)
        std::filesystem::create_directories(
            std::filesystem::path(QFile::encodeName(QFileInfo(local_path).absolutePath()).toStdString()));
    const RCloneWrapper::RunOutcome r = _w._run_transfer_silent(
        _file_args + QStringList{"copyto", upload ? local_path : remote_spec, upload ? remote_spec : local_path}, -1);
    if (_w._run_cancelled()) {
        if (!upload)
            _remove_partial(i);
        _check_stop();
    }
    if (!r.ok) {
        const QString err = r.err.trimmed();
        out.messages << (err.isEmpty() ? _label_of(s) + " failed" : err);
        out.ok = false;
    } else if (upload) {
        const std::optional<TreeItem> there = _w._remote_file(remote_spec);
        out.ok = confirmed(out.messages, _label_of(s), there, s.local->size);
        if (out.ok) {
            out.record = s.local;
            if (!there->hash.isEmpty())
                out.record->hash = there->hash;
        }
    } else {
        _finish_download(i, local_file(local_path));
    }
}

// One rclone command for every path of one kind, its log read for each file's outcome.
void TwoWayRun::_run_batch(TwoWayAction kind, const std::vector<std::size_t>& batch)
{
    QStringList paths;
    QHash<QString, std::size_t> index_of;
    for (const std::size_t i : batch) {
        paths << _steps[i].path;
        index_of.insert(_steps[i].path, i);
    }
    const bool upload = kind == TwoWayAction::Upload;
    QStringList args;
    if (kind == TwoWayAction::DeleteRemote) {
        args = QStringList{"--config", _w.config_path(), "delete", _remote_root};
    } else {
        args =
            _file_args + QStringList{"copy", upload ? _local_root : _remote_root, upload ? _remote_root : _local_root};
        // A few files into a large folder: look each one up instead of listing the folder.
        if (batch.size() * 10 < (upload ? remote_address.size() : _local.size()))
            args << "--no-traverse";
    }
    const BatchLog log = run_listed(_w, args, paths, [&](const QString& rel) {
        const auto it = index_of.constFind(rel);
        if (it == index_of.constEnd())
            return;
        if (kind == TwoWayAction::Download)
            _landed[*it] = local_file(_local_path_of(rel));
        _handle(*it);
    });
    // Stopped: the files rclone finished stay, the others are left for the next run.
    if (_w._run_cancelled()) {
        for (const std::size_t i : batch) {
            if (kind == TwoWayAction::Download && !log.done.contains(_steps[i].path))
                _remove_partial(i);
            else if (kind == TwoWayAction::DeleteRemote && log.done.contains(_steps[i].path))
                _outcomes[i].messages << "Deleted remote " + _steps[i].path;
        }
        _check_stop();
    }
    const QString general = log.general.join('\n').trimmed();
    if (!log.ok && !general.isEmpty())
        _outcomes[batch.front()].messages << general;
    auto copied = [&](const QString& rel) {
        return !log.last_error.contains(rel) && (log.ok || log.done.contains(rel));
    };
    for (const std::size_t i : batch) {
        const TwoWayStep& s = _steps[i];
        PathOutcome& out = _outcomes[i];
        const QString error = log.last_error.value(s.path);
        if (kind == TwoWayAction::DeleteRemote) {
            _deleted_remote(out, s.path, error.isEmpty() && log.done.contains(s.path), error);
        } else if (!copied(s.path)) {
            out.messages << (error.isEmpty() ? _label_of(s) + " failed" : error);
            out.ok = false;
        } else if (upload) {
            // rclone says "Copied" only once it has checked the copy's size (and
            // fingerprint, where both sides have one): no listing is needed.
            out.ok = log.done.contains(s.path);
            if (out.ok)
                out.record = s.local;
            else
                out.messages << _label_of(s) + " was not confirmed: rclone did not report the copy";
        } else {
            _finish_download(i, _landed[i] ? _landed[i] : local_file(_local_path_of(s.path)));
        }
        _handle(i);
    }
}

void TwoWayRun::transfer()
{
    _total = std::max<int>(1, static_cast<int>(_steps.size()));
    _remote_base = strip_slashes(_remote_folder);
    _remote_root = _w.remote_address(_remote_base);
    // The run has decided that each listed file must go: rclone may not skip one as unchanged.
    _file_args = _w._two_way_file_args() << "--ignore-times";
    _outcomes.resize(_steps.size());
    _handled.assign(_steps.size(), false);
    _landed.assign(_steps.size(), std::nullopt);

    for (std::size_t i = 0; i < _steps.size(); ++i)
        if (_steps[i].action == TwoWayAction::None) {
            if (_steps[i].local && _steps[i].remote) {
                TreeItem rec = *_steps[i].local;
                // Found alike by size and time: the remote fingerprint stands for both.
                if (rec.hash.isEmpty())
                    rec.hash = _steps[i].remote->hash;
                _outcomes[i].record = rec;
            }
            _handle(i);
        }
    for (const TwoWayAction kind :
         {TwoWayAction::Upload, TwoWayAction::Download, TwoWayAction::DeleteRemote, TwoWayAction::DeleteLocal}) {
        std::vector<std::size_t> batch;
        for (std::size_t i = 0; i < _steps.size(); ++i) {
            if (_steps[i].action != kind)
                continue;
            _check_stop();
            if (kind != TwoWayAction::DeleteRemote && !_local_unmoved(i)) {
                _handle(i);
                continue;
            }
            if (_steps[i].conflict && !_keep_other_copy(i)) {
                _handle(i);
                continue;
            }
            if (kind == TwoWayAction::DeleteLocal)
                _delete_local(i);
            else if (_steps[i].path.contains('\n') || _steps[i].path.contains('\r'))
                _run_single(i);
            else {
                batch.push_back(i);
                continue;
            }
            _handle(i);
        }
        if (!batch.empty())
            _run_batch(kind, batch);
        _check_stop();
    }
}

void TwoWayRun::_take_outcomes(bool with_records)
{
    for (std::size_t i = 0; i < _outcomes.size(); ++i) {
        _messages << _outcomes[i].messages;
        _ok = _ok && _outcomes[i].ok;
        if (with_records && _outcomes[i].record)
            _next_base[_steps[i].path] = *_outcomes[i].record;
    }
    _outcomes.clear();
}

void TwoWayRun::record()
{
    _take_outcomes(true);
    if (_ok)
        write_baseline(_state, _next_base);
}

void TwoWayRun::fail(const QString& message)
{
    _take_outcomes(false);
    _ok = false;
    _messages << message;
}

bool TwoWayRun::finish()
{
    QString done = QStringLiteral("Completed");
    if (_conflicts > 0)
        done += _conflicts == 1
                    ? QStringLiteral(" \u00b7 kept both copies of 1 file changed on both sides")
                    : QStringLiteral(" \u00b7 kept both copies of %1 files changed on both sides").arg(_conflicts);
    const QString report = _messages.isEmpty() ? QStringLiteral("Two-way sync failed") : _messages.join('\n');
    emit _w.transferFinished(_title, _ok, _ok ? done : report);
    if (!_ok)
        _w.last_transfer_error = report;
    return _ok;
}

}  // namespace crv::rclone

bool RCloneWrapper::two_way_sync(const QString& local_folder, const QString& remote_folder)
{
    const QString title = "Two-way " + local_folder.section('/', -1);
    emit transferStarted(title);

    // The run's rclone commands end early on a cancel; the request is taken when the run ends.
    struct CancelScope {
        RCloneWrapper& w;
        explicit CancelScope(RCloneWrapper& wrapper) : w(wrapper)
        {
            w._cancellable_thread = QThread::currentThreadId();
        }
        ~CancelScope()
        {
            w._cancellable_thread = nullptr;
            w.cancel_transfer_requested = false;
        }
    } scope(*this);

    crv::rclone::TwoWayRun run(*this, local_folder, remote_folder, title);
    try {
        run.plan();
        run.transfer();
        run.record();
    } catch (const std::exception& e) {
        run.fail(QString::fromStdString(e.what()));
    }
    return run.finish();
}
