// The transfers of a two-way run: one rclone command per kind of action over a
// list of paths, downloads staged and moved into place only once checked,
// conflict copies kept and carried across, local deletions to the desktop trash.
#include "rclone/two_way_transfer.h"

#include "rclone/hash_pool.h"
#include "rclone/rclone_text.h"

#include "base/json_bounded.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcRclone)

namespace crv::rclone {

// What rclone's JSON log said about the files of one command, each by its place in
// the command's list of files.
struct BatchLog {
    bool ok = false;                         // the command ended with exit code 0
    QHash<std::size_t, QString> last_error;  // a file's last error, dropped when a retry succeeds
    std::vector<bool> done;                  // reported copied or deleted
    QStringList general;                     // errors that name no file
};

namespace {

// The file reached its place: no error was left for it, and rclone reported it or the command
// ended well.
bool was_copied(const BatchLog& log, std::size_t at)
{
    return !log.last_error.contains(at) && (log.ok || log.done[at]);
}

const QString kChangedDuring = QString::fromLatin1(CHANGED_DURING_RUN);
const QString kUnreadable = QStringLiteral("could not be read on this computer");
const QString kListedAgain = QStringLiteral("Corvane still listed it when checked before deleting it here");
const QString kNotChecked = QStringLiteral("could not be checked on Corvane before deleting it here");

// The file at a local path as the trees see it; no value when there is none.
std::optional<TreeItem> local_file(const QByteArray& path)
{
    struct stat st {};
    if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const double mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    TreeItem item = make_tree_item(static_cast<qint64>(st.st_size), mtime);
    item.stamp = local_stamp(st);
    return item;
}

bool same_local_state(const std::optional<TreeItem>& now, const std::optional<TreeItem>& seen)
{
    if (now.has_value() != seen.has_value())
        return false;
    if (!now)
        return true;
    if (known(now->stamp) && known(seen->stamp))
        return now->size == seen->size && now->stamp == seen->stamp;
    return same_sig(*now, *seen);
}

bool same_local_state(const std::optional<TreeItem>& now, const TreeItem* seen)
{
    return same_local_state(now, seen ? std::optional<TreeItem>(*seen) : std::nullopt);
}

bool same_local_state(const std::optional<TreeItem>& now, const StepItem& seen)
{
    return same_local_state(now, seen ? &*seen : nullptr);
}

// As `same_local_state`, for a file a rename has just moved: the rename gave it a new
// change time, so its size, modification time and inode decide.
bool same_moved_state(const std::optional<TreeItem>& now, const TreeItem& seen)
{
    if (!now)
        return false;
    if (known(now->stamp) && known(seen.stamp))
        return now->size == seen.size && now->stamp.mtime_ns == seen.stamp.mtime_ns &&
               now->stamp.inode == seen.stamp.inode;
    return same_sig(*now, seen);
}

bool exists_on_disk(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// Moves without replacing anything at `to`.
bool rename_no_replace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL)
        return false;
    // A file system without the flag: a link cannot replace either.
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

// Swaps what two names hold in one step; false with errno set (EINVAL or ENOSYS where
// the file system cannot).
bool exchange_names(const QByteArray& a, const QByteArray& b)
{
    return ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0;
}

// Stranded: the save that came in between stands at the staged name, the swap back refused.
enum class Replaced : unsigned char { Done, Changed, Failed, Stranded };

// Puts `staged` at `target` while `target` still holds `planned`. A check and a rename
// would leave a window in which a save there is unlinked unseen: the names swap instead,
// and the file that left the name is checked after; a save that came in between goes
// back to its name. Where the file system cannot swap, the rename replaces it.
Replaced replace_unchanged(const QByteArray& staged, const QByteArray& target, const TreeItem& planned)
{
    if (!exchange_names(staged, target)) {
        if (errno == ENOENT)
            return Replaced::Changed;  // gone from here since the check
        if (errno != EINVAL && errno != ENOSYS)
            return Replaced::Failed;
        return ::rename(staged.constData(), target.constData()) == 0 ? Replaced::Done : Replaced::Failed;
    }
    if (same_moved_state(local_file(staged), planned)) {
        ::unlink(staged.constData());
        return Replaced::Done;
    }
    return exchange_names(staged, target) ? Replaced::Changed : Replaced::Stranded;
}

QMutex g_before_placing_lock;
std::function<void(const QByteArray&)> g_before_placing;

void before_placing_for_tests(const QByteArray& target)
{
    std::function<void(const QByteArray&)> before;
    {
        QMutexLocker l(&g_before_placing_lock);
        before = g_before_placing;
    }
    if (before)
        before(target);
}

QString errno_text(const QByteArray& path)
{
    return QString::fromLocal8Bit(std::strerror(errno)) + ": '" + QFile::decodeName(path) + "'";
}

// The paths of one command's list of files, by their place in it: read from the
// steps or the copies where they are held, not gathered into a list of their own.
using PathAt = std::function<const QString&(std::size_t)>;

// Relative paths, one a line, for rclone's --files-from-raw; removed with the object.
class PathList {
public:
    PathList(std::size_t count, const PathAt& path_at)
    {
        const QString folder = private_temp_folder(QStringLiteral("CorvaneSyncTwoWay"));
        if (!folder.isEmpty())
            _file.setFileTemplate(folder + "/files-XXXXXX");
        bool written = !folder.isEmpty() && _file.open();
        // In blocks: the whole list as one text would be a second and third copy of every path.
        QByteArray block;
        for (std::size_t i = 0; written && i < count; ++i) {
            block += path_at(i).toUtf8();
            block += '\n';
            if (block.size() >= (1 << 16) || i + 1 == count) {
                written = _file.write(block) == block.size();
                block.clear();
            }
        }
        if (!written || (count == 0 && _file.write("\n") != 1) || !_file.flush())
            throw std::runtime_error(
                ("Could not write the list of files for rclone: " + _file.errorString()).toStdString());
    }
    QStringList args() const { return {"--files-from-raw", _file.fileName()}; }

private:
    QTemporaryFile _file;
};

// A member of one line of rclone's JSON log; empty where it holds no text.
QString log_text(const nlohmann::json& line, const char* key)
{
    const auto it = line.find(key);
    return it != line.end() && it->is_string() ? QString::fromStdString(it->get_ref<const std::string&>()) : QString();
}

// Where a name rclone reports stands in a list of files: the places in the order of
// their texts, searched (a table of all names would be as large as the paths).
class ListedPlaces {
public:
    ListedPlaces(std::size_t count, const PathAt& path_at) : _path_at(path_at), _order(count)
    {
        std::iota(_order.begin(), _order.end(), std::size_t(0));
        // The lists are made in the order of the steps, which is nearly always this one.
        auto by_text = [&](std::size_t a, std::size_t b) { return _path_at(a) < _path_at(b); };
        if (!std::is_sorted(_order.begin(), _order.end(), by_text))
            std::sort(_order.begin(), _order.end(), by_text);
    }
    std::optional<std::size_t> find(const QString& name) const
    {
        const auto it = std::lower_bound(_order.begin(), _order.end(), name,
                                         [&](std::size_t at, const QString& n) { return _path_at(at) < n; });
        if (it == _order.end() || _path_at(*it) != name)
            return std::nullopt;
        return *it;
    }

private:
    const PathAt& _path_at;
    std::vector<std::size_t> _order;
};

// Runs one rclone command over the listed paths; `on_done` learns the place of each
// file as rclone reports it done, so that progress moves during the command.
BatchLog run_listed(TwoWayHost& host, QStringList args, std::size_t count, const PathAt& path_at,
                    const std::function<void(std::size_t)>& on_done)
{
    const PathList list(count, path_at);
    const ListedPlaces places(count, path_at);
    args << list.args() << "--use-json-log"
         << "--log-level"
         << "INFO"
         << "--stats"
         << "0";
    BatchLog log;
    log.done.assign(count, false);
    const ToolRun r = host.run(
        args,
        [&](const QByteArray& raw) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.isEmpty())
                return;
            const QByteArray text = line.toUtf8();
            const auto o = crv::parse_bounded<nlohmann::json>(std::string_view(text.constData(), text.size()));
            if (!o.is_object()) {
                log.general << line;
                host.log(line);
                return;
            }
            const QString object = log_text(o, "object");
            const QString msg = log_text(o, "msg").trimmed();
            const bool error = log_text(o, "level") == "error";
            host.log(object.isEmpty() ? msg : object + ": " + msg);
            if (object.isEmpty()) {
                // The retry summaries repeat what the files' own lines say.
                if (error && !msg.startsWith("Attempt "))
                    log.general << "ERROR : " + msg;
                return;
            }
            // A file the list does not hold is none of this command's.
            const std::optional<std::size_t> at = places.find(object);
            if (!at)
                return;
            if (error) {
                log.last_error.insert(*at, "ERROR : " + object + ": " + msg);
            } else if (msg.startsWith("Copied") || msg.startsWith("Multi-thread Copied") || msg == "Deleted") {
                log.last_error.remove(*at);
                log.done[*at] = true;
                on_done(*at);
            }
        },
        true);
    log.ok = r.ok;
    if (!r.err.trimmed().isEmpty())
        log.general << r.err.trimmed();
    return log;
}

QString label_of(bool upload, const QString& rel)
{
    return (upload ? "Upload " : "Download ") + rel;
}

// Why a staged copy is not the whole Corvane file; empty when it is.
QString short_copy(const QString& label, const std::optional<TreeItem>& got, qint64 size)
{
    if (!got)
        return label + " was not confirmed: the copy is missing";
    if (got->size != size)
        return label + " was not confirmed: the copy has " + QString::number(got->size) + " bytes instead of " +
               QString::number(size);
    return {};
}

}  // namespace

void set_before_placing_for_tests(std::function<void(const QByteArray& target)> before)
{
    QMutexLocker l(&g_before_placing_lock);
    g_before_placing = std::move(before);
}

TwoWayTransfer::TwoWayTransfer(TwoWayHost& host, const TwoWayNames& names, const QString& remote_folder,
                               const QString& title, TwoWayPlanned planned)
    : _host(host)
    , _names(names)
    , _remote_folder(remote_folder)
    , _title(title)
    , _planned(planned)
    , _steps(planned.steps)
{}

TwoWayTransfer::Lines& TwoWayTransfer::Lines::operator<<(const QString& line)
{
    if (!_lines)
        _lines = std::make_unique<QStringList>();
    *_lines << line;
    return *this;
}

void TwoWayTransfer::Lines::add_to(QStringList& into) const
{
    if (_lines)
        into << *_lines;
}

TwoWayOutcomes TwoWayTransfer::take_outcomes(bool with_records)
{
    TwoWayOutcomes r;
    auto take = [&](const QString& path, const Outcome& out, const TreeItem* held, const TreeItem* base) {
        out.messages.add_to(r.messages);
        r.ok = r.ok && out.ok;
        const TreeItem* kept = out.record == Record::Held ? held : out.record == Record::Base ? base : nullptr;
        // The steps come in the order of the records, nearly always.
        if (with_records && kept)
            r.records.insert_or_assign(r.records.end(), path, *kept);
    };
    for (std::size_t i = 0; i < _outcomes.size(); ++i) {
        const TwoWayStep& s = _steps[i];
        take(s.path, _outcomes[i], s.local ? &*s.local : nullptr, s.base ? &*s.base : nullptr);
    }
    for (const std::unique_ptr<Copy>& c : _copies)
        take(c->path, c->out, &c->item, nullptr);
    // A step a file is the run's largest part: it goes before the next baseline is written.
    _steps.clear();
    std::vector<Outcome>().swap(_outcomes);
    _copies.clear();
    r.left_alone = std::move(_left_alone);
    _left_alone.clear();
    return r;
}

QString TwoWayTransfer::_remote_of(const QString& rel) const
{
    return _host.remote_spec(join_remote_path(_remote_folder, rel));
}

TwoWayStep* TwoWayTransfer::_step_of(const QString& rel) const
{
    const auto it = std::lower_bound(_steps.begin(), _steps.end(), rel,
                                     [](const TwoWayStep& s, const QString& r) { return code_point_less(s.path, r); });
    return it != _steps.end() && it->path == rel ? &*it : nullptr;
}

const TreeItem& TwoWayTransfer::_source(const Move& m, bool upload) const
{
    if (m.copy)
        return m.copy->item;
    const TwoWayStep& s = _steps[m.step];
    return upload ? *s.local : *s.remote;
}

const TreeItem* TwoWayTransfer::_planned_local(const Move& m) const
{
    const TwoWayStep* s = m.copy ? nullptr : &_steps[m.step];
    return s && s->local ? &*s->local : nullptr;
}

void TwoWayTransfer::_hold(const Move& m, const TreeItem& now)
{
    if (m.copy)
        m.copy->item = now;
    else
        _steps.hold(_steps[m.step].local, now);
    _outcome(m).record = Record::Held;
}

bool TwoWayTransfer::_taken(const QString& rel) const
{
    if (const TwoWayStep* s = _step_of(rel); s && (s->local || s->remote || s->base))
        return true;
    return _planned.set_aside.count(rel) || _planned.dropped.contains(rel);
}

bool TwoWayTransfer::_holds_below(const QString& folder, bool there) const
{
    const QString prefix = folder + '/';
    auto it = std::lower_bound(_steps.begin(), _steps.end(), prefix,
                               [](const TwoWayStep& s, const QString& r) { return code_point_less(s.path, r); });
    for (; it != _steps.end() && it->path.startsWith(prefix); ++it)
        if (there ? it->remote.has_value() : it->local.has_value())
            return true;
    return false;
}

void TwoWayTransfer::_handle(std::size_t i)
{
    _handled[i] = true;
    for (; _reported < _steps.size() && _handled[_reported]; ++_reported)
        _host.progress(_title, static_cast<double>(_reported + 1) / _total, static_cast<int>(_reported + 1), _total,
                       "Checked " + _steps[_reported].path);
}

// The local side may not have moved since the start listing; if it did, the
// path waits for the next run with its old baseline entry.
bool TwoWayTransfer::_local_unmoved(std::size_t i)
{
    const TwoWayStep& s = _steps[i];
    if (same_local_state(local_file(_names.disk(s.path)), s.local))
        return true;
    _outcomes[i].record = Record::Base;
    _leave_changed(s.path);
    return false;
}

void TwoWayTransfer::_leave_changed(const QString& rel)
{
    _leave(rel, kChangedDuring);
    _host.log("Left for the next run, changed during this one: " + rel);
}

// An upload's baseline entry carries the fingerprint of what went up.
bool TwoWayTransfer::_ready_to_upload(std::size_t i)
{
    return _local_unmoved(i) && _hash_as_listed(i);
}

bool TwoWayTransfer::_hash_as_listed(std::size_t i)
{
    TwoWayStep& s = _steps[i];
    if (!s.local->hash.empty())
        return true;
    const LocalRead r = _planned.hashes ? _planned.hashes->hash(s.path, *s.local)
                                        : local_md5_as_seen(_names.disk(s.path), s.local->size, s.local->stamp);
    s.local->hash = r.md5;
    if (!r.md5.empty())
        return true;
    _outcomes[i].record = Record::Base;
    if (r.changed)
        _leave_changed(s.path);
    else
        _leave(s.path, kUnreadable);
    return false;
}

// A conflict name for `rel` that no side, the baseline or another copy of this run holds.
QString TwoWayTransfer::_free_conflict_name(const QString& rel) const
{
    return conflict_name(rel, QDateTime::currentDateTime(), [&](const QString& n) {
        if (_taken(n) || exists_on_disk(_names.disk(n)))
            return true;
        return std::any_of(_copies.begin(), _copies.end(), [&](const auto& c) { return c->path == n; });
    });
}

// Moves a Corvane file with rclone's moveto; nothing when it moved, else rclone's own words
// (empty when it said none).
std::optional<QString> TwoWayTransfer::_move_remote(const QString& from, const QString& to)
{
    QStringList lines;
    const ToolRun m = _host.run(
        {"--config", _host.config_path(), "moveto", _remote_of(from), _remote_of(to)},
        [&](const QByteArray& line) { lines << QString::fromUtf8(line).trimmed(); }, true);
    for (const QString& line : std::as_const(lines))
        if (!line.isEmpty())
            _host.log(line);
    if (m.ok)
        return std::nullopt;
    stop_if_asked(_host);
    return (lines.join('\n') + '\n' + m.err).trimmed();
}

// The Corvane copy that loses a conflict is kept there under a conflict name.
bool TwoWayTransfer::_keep_remote_copy(std::size_t i)
{
    const TwoWayStep& s = _steps[i];
    Outcome& out = _outcomes[i];
    const QString name = _free_conflict_name(s.path);
    if (const std::optional<QString> err = _move_remote(s.path, name)) {
        out.messages << (err->isEmpty() ? "Could not keep the Corvane copy of " + s.path : *err);
        out.ok = false;
        return false;
    }
    out.messages << "Kept the Corvane copy of " + s.path + " as " + name;
    ++_conflicts;
    _copies.push_back(std::make_unique<Copy>(Copy{name, *s.remote, false, {}}));
    return true;
}

// The local file that stands where Corvane now has a folder is kept here under a
// conflict name, and goes up under it.
bool TwoWayTransfer::_keep_local_copy(std::size_t i)
{
    const TwoWayStep& s = _steps[i];
    Outcome& out = _outcomes[i];
    const QString name = _free_conflict_name(s.path);
    const QByteArray from = _names.disk(s.path), to = _names.disk(name);
    if (!rename_no_replace(from, to)) {
        out.messages << errno_text(from);
        out.ok = false;
        return false;
    }
    out.messages << "Kept the local copy of " + s.path + " as " + name;
    ++_conflicts;
    TreeItem item = local_file(to).value_or(*s.local);
    item.hash = s.local->hash.empty() ? local_md5(to) : s.local->hash;
    _copies.push_back(std::make_unique<Copy>(Copy{name, item, true, {}}));
    return true;
}

// A file on one side where the other has a folder of that name goes first, before
// anything is carried into the folder: an old file the other side turned into a
// folder is deleted as any one-sided delete; a file that changed, or has no
// baseline, keeps a conflict name on its side and is carried under it.
void TwoWayTransfer::_settle_clashes()
{
    std::vector<std::size_t> here, there;
    for (std::size_t i = 0; i < _steps.size(); ++i) {
        TwoWayStep& s = _steps[i];
        if (s.action == TwoWayAction::None || !s.clash)
            continue;
        stop_if_asked(_host);
        switch (s.action) {
        case TwoWayAction::DeleteLocal:
            here.push_back(i);
            break;
        case TwoWayAction::DeleteRemote:
            there.push_back(i);
            break;
        case TwoWayAction::Upload:
            if (_local_unmoved(i))
                _keep_local_copy(i);
            _handle(i);
            break;
        case TwoWayAction::Download:
            if (_local_unmoved(i))
                _keep_remote_copy(i);
            _handle(i);
            break;
        case TwoWayAction::Compare:
            // A Corvane copy the baseline cannot vouch for, where this side now has a folder:
            // there is no time to read it before the folder goes up, so it is kept beside it.
            if (s.against_base) {
                if (_local_unmoved(i))
                    _keep_remote_copy(i);
                _handle(i);
            }
            break;
        case TwoWayAction::MoveLocal:
        case TwoWayAction::MoveRemote:
            continue;  // the file leaves the name: the folder there meets nothing
        case TwoWayAction::None:
            break;
        }
        s.action = TwoWayAction::None;
    }
    _delete_remote(there);
    _delete_local(here);
}

void TwoWayTransfer::_upload(std::vector<Move>& moves)
{
    // Where the listing showed no file, rclone may not replace one: a file the listing
    // missed stays, and its path fails the run instead.
    // Split in place, the free ones into a list of their exact size: a batch is a move a file.
    auto listed_there = [&](const Move& m) {
        const TwoWayStep* at = _step_of(_path(m));
        return at && at->remote;
    };
    std::vector<Move> free;
    free.reserve(static_cast<std::size_t>(
        std::count_if(moves.begin(), moves.end(), [&](const Move& m) { return !listed_there(m); })));
    auto over_end = moves.begin();
    for (auto it = moves.begin(); it != moves.end(); ++it) {
        if (!listed_there(*it))
            free.push_back(std::move(*it));
        else if (it != over_end++)
            *std::prev(over_end) = std::move(*it);
    }
    moves.erase(over_end, moves.end());
    _upload_batch(moves, false);
    _upload_batch(free, true);
}

void TwoWayTransfer::_upload_batch(std::vector<Move>& moves, bool to_free_names)
{
    if (moves.empty())
        return;
    QStringList args = _copy_args + QStringList{"copy", _names.rclone_root(), _remote_root};
    if (to_free_names)
        args << "--ignore-existing";
    // A few files into a large folder: look each one up instead of listing the folder.
    const auto listed_there =
        std::count_if(_steps.begin(), _steps.end(), [](const TwoWayStep& s) { return s.remote.has_value(); });
    if (moves.size() * 10 < static_cast<std::size_t>(listed_there))
        args << "--no-traverse";
    const BatchLog log = run_listed(
        _host, args, moves.size(), [&](std::size_t k) -> const QString& { return _path(moves[k]); },
        [](std::size_t) {});
    // Stopped: the files rclone finished stay, the others are left for the next run.
    stop_if_asked(_host);
    _take_batch(log, moves, true);
}

// Each file of a batch as rclone reported it. rclone says "Copied" only once it has
// checked the copy's size (and fingerprint, where both sides have one): no listing is
// needed. An upload is then done; a download still waits in the staging folder.
void TwoWayTransfer::_take_batch(const BatchLog& log, std::vector<Move>& moves, bool upload)
{
    const QString general = log.general.join('\n').trimmed();
    if (!log.ok && !general.isEmpty())
        _outcome(moves.front()).messages << general;
    std::vector<std::size_t> moved;
    for (std::size_t k = 0; k < moves.size(); ++k) {
        Move& m = moves[k];
        Outcome& out = _outcome(m);
        const QString& path = _path(m);
        const QString error = log.last_error.value(k);
        if (!was_copied(log, k) && upload && m.step != SIZE_MAX && !_steps[m.step].remote &&
            error.endsWith(QLatin1String(": is a directory"))) {
            // A folder no listing of files shows (an empty one) holds the name there:
            // both stay, the file under a conflict name.
            if (_local_unmoved(m.step))
                _keep_local_copy(m.step);
        } else if (!was_copied(log, k)) {
            out.messages << (error.isEmpty() ? label_of(upload, path) + " failed" : error);
            out.ok = false;
        } else if (!log.done[k]) {
            out.messages << label_of(upload, path) + " was not confirmed: rclone did not report the copy";
            out.ok = false;
        } else if (upload) {
            // What went up is the local entry of the step, or the copy's, where rclone read the
            // file while it still was as listed.
            out.record = Record::Held;
            ++_copied;
            if (!same_local_state(local_file(_names.disk(path)), &_source(m, true)))
                moved.push_back(k);
        } else {
            _place(m);
        }
        if (m.step != SIZE_MAX)
            _handle(m.step);
    }
    _check_sent(moves, moved);
}

// Files of an upload batch that changed here since they were checked: rclone may have read
// other bytes than the listed ones. Where Corvane does not hold the listed content, or cannot
// tell, the baseline keeps the entry without a fingerprint, which vouches for nothing: the
// next run takes both sides as changed, and keeps both copies where they differ.
void TwoWayTransfer::_check_sent(const std::vector<Move>& moves, const std::vector<std::size_t>& moved)
{
    if (moved.empty())
        return;
    const PathList list(moved.size(), [&](std::size_t k) -> const QString& { return _path(moves[moved[k]]); });
    FileTree found;
    ListingReader reader(found, nullptr);
    const ToolRun r = _host.run(
        QStringList{"--config", _host.config_path(), "lsjson", _remote_root, "--recursive", "--files-only",
                    "--no-mimetype", "--hash-type", "MD5"} +
            list.args(),
        [&](const QByteArray& line) { reader.feed(line); }, false);
    const bool listed = reader.finish() && r.ok;
    for (const std::size_t k : moved) {
        const Move& m = moves[k];
        const auto it = listed ? found.find(_path(m)) : found.end();
        if (it != found.end() && !it->second.hash.empty() && it->second.hash == _source(m, true).hash)
            continue;
        (m.copy ? m.copy->item : *_steps[m.step].local).hash = Md5();
        _leave(_path(m), kChangedDuring);
        _host.log("Left for the next run, changed while it went up: " + _path(m));
    }
}

void TwoWayTransfer::_download(std::vector<Move>& moves)
{
    if (moves.empty())
        return;
    // rclone writes in place: into a folder of its own first, never at a file's name.
    const QStringList args =
        _copy_args +
        QStringList{"copy", _remote_root, _names.rclone_local(QString::fromLatin1(STAGING_FOLDER)), "--no-traverse"};
    const BatchLog log = run_listed(
        _host, args, moves.size(), [&](std::size_t k) -> const QString& { return _path(moves[k]); },
        [](std::size_t) {});
    stop_if_asked(_host);
    _take_batch(log, moves, false);
}

// A staged copy counts only whole: its size and, where Corvane has one, its
// fingerprint match the Corvane copy. The MD5 of what came down, or no value.
std::optional<Md5> TwoWayTransfer::_staged_content(const Move& m, Outcome& out)
{
    const QString label = label_of(false, _path(m));
    const QByteArray staged = _names.staged(_path(m));
    const TreeItem& source = _source(m, false);
    const QString cut = short_copy(label, local_file(staged), source.size);
    if (!cut.isEmpty()) {
        out.messages << cut;
        out.ok = false;
        return std::nullopt;
    }
    // Without a remote fingerprint the baseline keeps the one of what came down.
    const Md5 content = source.hash.empty() ? local_md5(staged) : source.hash;
    if (!source.hash.empty() && local_md5(staged) != source.hash) {
        out.messages << label + " was not confirmed: its content differs from the Corvane copy";
        out.ok = false;
        return std::nullopt;
    }
    return content;
}

void TwoWayTransfer::_left_changed(const Move& m, Outcome& out)
{
    if (m.step != SIZE_MAX)
        out.record = Record::Base;
    _leave_changed(_path(m));
}

// An empty folder here, which no listing of files shows, holds the name: both
// stay, the Corvane file under a conflict name on both sides.
void TwoWayTransfer::_place_beside_folder(const Move& m)
{
    if (!_keep_remote_copy(m.step))
        return;
    Copy& c = *_copies.back();
    const QByteArray at = _names.disk(c.path);
    if (!rename_no_replace(_names.staged(_path(m)), at)) {
        c.out.messages << errno_text(at);
        c.out.ok = false;
        return;
    }
    const TreeItem& source = _source(m, false);
    TreeItem rec = make_tree_item(source.size, source.mtime);
    if (const std::optional<TreeItem> seen = local_file(at))
        rec.stamp = seen->stamp;
    rec.hash = source.hash;
    _hold(Move{SIZE_MAX, &c}, rec);
    ++_copied;
}

// The local copy that lost a conflict stands under `kept` and goes up under it.
void TwoWayTransfer::_keep_local_loser(const Move& m, const QString& kept)
{
    _outcome(m).messages << "Kept the local copy of " + _path(m) + " as " + kept;
    ++_conflicts;
    // The rename gave the kept copy a new change time.
    const TreeItem& planned = *_planned_local(m);
    const std::optional<TreeItem> now = local_file(_names.disk(kept));
    TreeItem item = now.value_or(planned);
    // Saved once more before it moved: the listed fingerprint is not of these bytes.
    const bool as_planned = !now || same_moved_state(now, planned);
    item.hash = planned.hash.empty() || !as_planned ? local_md5(_names.disk(kept)) : planned.hash;
    _copies.push_back(std::make_unique<Copy>(Copy{kept, item, true, {}}));
}

// A staged download goes to its name only whole, and only while the local name
// still holds what the run planned on.
void TwoWayTransfer::_place(Move& m)
{
    Outcome& out = _outcome(m);
    const std::optional<Md5> content = _staged_content(m, out);
    if (!content)
        return;
    const QString& path = _path(m);
    const TreeItem* planned = _planned_local(m);
    const bool conflict = !m.copy && _steps[m.step].conflict;
    const QByteArray staged = _names.staged(path);
    const QByteArray target = _names.disk(path);
    struct stat st {};
    if (!planned && m.step != SIZE_MAX && ::lstat(target.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
        _place_beside_folder(m);
        return;
    }
    if (!same_local_state(local_file(target), planned)) {
        _left_changed(m, out);
        return;
    }
    before_placing_for_tests(target);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(target.toStdString()).parent_path(), ec);
    if (ec) {
        out.messages << label_of(false, path) + " failed: " + QString::fromStdString(ec.message());
        out.ok = false;
        return;
    }
    // The local copy that loses a conflict is kept here under a conflict name.
    QString kept;
    if (conflict) {
        kept = _free_conflict_name(path);
        if (!rename_no_replace(target, _names.disk(kept))) {
            out.messages << errno_text(target);
            out.ok = false;
            return;
        }
    }
    // What came down, told apart from a save at the name once it stands there.
    const std::optional<TreeItem> download = local_file(staged);
    // An unchanged local file is replaced only while it is; a name that was free must still be.
    const bool replace = planned && !conflict;
    const Replaced placed = replace                             ? replace_unchanged(staged, target, *planned)
                            : rename_no_replace(staged, target) ? Replaced::Done
                            : errno == EEXIST                   ? Replaced::Changed
                                                                : Replaced::Failed;
    if (placed == Replaced::Stranded) {
        // The save that came in is all that must not go with the staging folder.
        const QString beside = _free_conflict_name(path);
        if (rename_no_replace(staged, _names.disk(beside)))
            out.messages << "Kept the local copy of " + path + " as " + beside;
        else
            out.messages << errno_text(staged);
        out.ok = false;
        _left_changed(m, out);
        return;
    }
    if (placed != Replaced::Done) {
        const int e = errno;
        if (!kept.isEmpty())
            rename_no_replace(_names.disk(kept), target);
        if (placed == Replaced::Changed) {
            _left_changed(m, out);
        } else {
            errno = e;
            out.messages << errno_text(target);
            out.ok = false;
        }
        return;
    }
    ++_copied;
    // Before the planned local entry gives way to what came down.
    if (!kept.isEmpty())
        _keep_local_loser(m, kept);
    // What the baseline keeps: the remote's size and time where it keeps times (rclone
    // gives the copy its time), else what was written here; and the fingerprint.
    const TreeItem& source = _source(m, false);
    const std::optional<TreeItem> seen = local_file(target);
    // Saved here once placed: the stamp is the save's, not the download's.
    if (!download || !same_moved_state(seen, *download)) {
        _left_changed(m, out);
        return;
    }
    TreeItem rec = _planned.size_only && seen ? *seen : make_tree_item(source.size, source.mtime);
    if (seen)
        rec.stamp = seen->stamp;
    rec.hash = source.hash.empty() ? *content : source.hash;
    rec.tag = source.tag;
    _hold(m, rec);
}

// Copies of one size that neither times nor fingerprints tell apart: the Corvane
// copy comes down to the staging folder and the bytes decide. Alike, the path is
// synced; else both copies are kept as in any conflict.
void TwoWayTransfer::_compare(const std::vector<std::size_t>& batch)
{
    if (batch.empty())
        return;
    const QStringList args =
        _copy_args +
        QStringList{"copy", _remote_root, _names.rclone_local(QString::fromLatin1(STAGING_FOLDER)), "--no-traverse"};
    const BatchLog log = run_listed(
        _host, args, batch.size(), [&](std::size_t k) -> const QString& { return _steps[batch[k]].path; },
        [](std::size_t) {});
    stop_if_asked(_host);
    const QString general = log.general.join('\n').trimmed();
    if (!log.ok && !general.isEmpty())
        _outcomes[batch.front()].messages << general;
    for (std::size_t k = 0; k < batch.size(); ++k) {
        const std::size_t i = batch[k];
        TwoWayStep& s = _steps[i];
        Outcome& out = _outcomes[i];
        out.record = Record::Base;
        const QString label = label_of(false, s.path);
        const QByteArray staged = _names.staged(s.path);
        // A copy cut short on a full disk or by a kill says nothing about the file.
        const bool reported = was_copied(log, k) && log.done[k];
        const QString cut = reported ? short_copy(label, local_file(staged), s.remote->size) : QString();
        if (!reported || !cut.isEmpty()) {
            const QString error = log.last_error.value(k);
            out.messages << (!cut.isEmpty() ? cut : error.isEmpty() ? label + " failed" : error);
            out.ok = false;
            ::unlink(staged.constData());
            _handle(i);
            continue;
        }
        const Md5 theirs = local_md5(staged);
        ::unlink(staged.constData());
        if (theirs.empty())
            _leave(s.path, kUnreadable);
        if (theirs.empty() || (s.local && !_hash_as_listed(i))) {
            _handle(i);
            continue;
        }
        if (!_local_unmoved(i)) {
            _handle(i);
            continue;
        }
        if (s.local && theirs == s.local->hash) {
            s.local->tag = s.remote->tag;
            out.record = Record::Held;
            _handle(i);
            continue;
        }
        // Still what the baseline recorded: the delete or upload goes ahead. Else
        // Corvane's copy was edited: it comes back here, or is kept beside the local edit.
        const bool unchanged = s.against_base && theirs == s.base->hash;
        const bool local_unchanged = s.local && s.base && !s.base->hash.empty() && s.local->hash == s.base->hash;
        out.record = Record::None;
        if (!s.local || local_unchanged) {
            s.action = unchanged ? TwoWayAction::DeleteRemote : TwoWayAction::Download;
            s.remote->hash = theirs;
        } else {
            s.action = TwoWayAction::Upload;
            s.conflict = !unchanged;
        }
    }
}

void TwoWayTransfer::_delete_remote(const std::vector<std::size_t>& batch)
{
    std::vector<std::size_t> listed;
    for (const std::size_t i : batch) {
        // A file that came back here since the listing is not deleted there.
        if (local_file(_names.disk(_steps[i].path))) {
            _outcomes[i].record = Record::Base;
            _leave(_steps[i].path, kChangedDuring);
            _handle(i);
            continue;
        }
        listed.push_back(i);
    }
    if (listed.empty())
        return;
    const BatchLog log = run_listed(
        _host, {"--config", _host.config_path(), "delete", _remote_root}, listed.size(),
        [&](std::size_t k) -> const QString& { return _steps[listed[k]].path; },
        [&](std::size_t k) { _handle(listed[k]); });
    for (std::size_t k = 0; k < listed.size(); ++k) {
        const QString& rel = _steps[listed[k]].path;
        Outcome& out = _outcomes[listed[k]];
        const QString error = log.last_error.value(k);
        if (error.isEmpty() && log.done[k]) {
            out.messages << "Deleted remote " + rel;
        } else {
            out.messages << (error.isEmpty() ? "Could not delete remote " + rel : error);
            out.ok = false;
        }
        _handle(listed[k]);
    }
    stop_if_asked(_host);
}

// A file missing from the listing is looked up again before its local copy goes:
// a listing that came back short must not empty this side.
QSet<QString> TwoWayTransfer::_still_on_remote(const std::vector<std::size_t>& batch, bool& checked)
{
    checked = true;
    if (batch.empty())
        return {};
    const PathList list(batch.size(), [&](std::size_t k) -> const QString& { return _steps[batch[k]].path; });
    FileTree found;
    ListingReader reader(found, nullptr);
    const ToolRun r = _host.run(
        QStringList{"--config", _host.config_path(), "lsjson", _remote_root, "--recursive", "--files-only"} +
            list.args(),
        [&](const QByteArray& line) { reader.feed(line); }, false);
    if (!reader.finish() || !r.ok) {
        stop_if_asked(_host);
        _host.log("Could not look up the files to delete on Corvane: " + r.err.trimmed());
        checked = false;
        return {};
    }
    QSet<QString> out;
    for (const auto& kv : found)
        out.insert(kv.first);
    return out;
}

// Local deletions go to the desktop trash where the file system has one.
void TwoWayTransfer::_delete_local(const std::vector<std::size_t>& batch)
{
    bool checked = false;
    const QSet<QString> still_there = _still_on_remote(batch, checked);
    // Qt's trash moves a file into "./files" of the working folder when the person's
    // data folder is missing; with the folder there it takes the desktop's trash.
    if (!batch.empty())
        QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    for (const std::size_t i : batch) {
        const QString& rel = _steps[i].path;
        if (!checked || still_there.contains(rel)) {
            _outcomes[i].record = Record::Base;
            _leave(rel, checked ? kListedAgain : kNotChecked);
            _handle(i);
            continue;
        }
        stop_if_asked(_host);
        if (!_local_unmoved(i)) {
            _handle(i);
            continue;
        }
        Outcome& out = _outcomes[i];
        const QByteArray path = _names.disk(rel);
        QString in_trash;
        const bool trashed = QFile::moveToTrash(QFile::decodeName(path), &in_trash);
        if (trashed && QFileInfo(in_trash).isRelative())
            qCWarning(lcRclone).noquote() << "A deleted file went to a trash beside the working folder: " + in_trash;
        if (trashed || ::unlink(path.constData()) == 0) {
            out.messages << "Deleted local " + rel;
        } else if (errno != ENOENT) {
            out.messages << errno_text(path);
            out.ok = false;
        }
        _handle(i);
    }
}

// A rename made on one side: the other side moves its copy to the new name
// instead of deleting it and copying the file again. The new path was planned
// as if the move had happened; when it fails, the new path waits too.
void TwoWayTransfer::_move(std::size_t i)
{
    TwoWayStep& s = _steps[i];
    const std::size_t target = s.to;
    const QString& to_path = _steps[target].path;
    Outcome& out = _outcomes[i];
    const bool there = s.action == TwoWayAction::MoveRemote;
    // The new path then has no entry in the next baseline, and is planned again next time.
    auto hold_target = [&] {
        _steps[target].action = TwoWayAction::None;
        _steps[target].conflict = false;
        _outcomes[target].record = Record::None;
        _handle(target);
    };
    // This side still as planned: only the renamed side's file is at the new name.
    const std::optional<TreeItem> at_old = local_file(_names.disk(s.path));
    const std::optional<TreeItem> at_new = local_file(_names.disk(to_path));
    const bool as_planned =
        there ? same_local_state(at_old, std::nullopt) && same_local_state(at_new, _steps[target].local)
              : same_local_state(at_old, s.local) && !at_new && !exists_on_disk(_names.disk(to_path));
    if (!as_planned) {
        out.record = Record::Base;
        _leave(s.path, kChangedDuring);
        _leave(to_path, kChangedDuring);
        hold_target();
        _handle(i);
        return;
    }
    bool moved = false;
    if (there) {
        const std::optional<QString> err = _move_remote(s.path, to_path);
        if (err)
            out.messages << (err->isEmpty() ? "Could not move the Corvane copy of " + s.path + " to " + to_path : *err);
        moved = !err;
    } else {
        const QByteArray to = _names.disk(to_path);
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(to.toStdString()).parent_path(), ec);
        if (!ec && rename_no_replace(_names.disk(s.path), to))
            moved = true;
        else if (errno == EEXIST)
            out.messages << "Could not move " + s.path + " to " + to_path + ": a file took that name meanwhile";
        else
            out.messages << (ec ? QString::fromStdString(ec.message()) : errno_text(to));
    }
    if (!moved) {
        out.ok = false;
        out.record = Record::Base;
        hold_target();
        _handle(i);
        return;
    }
    // The moved copy now stands at the new name on its side, where the target's step has it already.
    (there ? s.remote : s.local).reset();
    // Our own rename gave the file a new change time; the file is the one listed while its
    // size, modification time and inode are, so the steps after this one know it by its new stamp.
    StepItem& listed = _steps[target].local;
    if (!there && listed && known(listed->stamp)) {
        const std::optional<TreeItem> now = local_file(_names.disk(to_path));
        if (now && now->size == listed->size && now->stamp.mtime_ns == listed->stamp.mtime_ns &&
            now->stamp.inode == listed->stamp.inode) {
            listed->stamp = now->stamp;
        }
    }
    _handle(i);
}

// A folder renamed on one side leaves its old folder empty on the other once
// its files moved; only a folder that is empty goes (rmdir refuses any other).
void TwoWayTransfer::_remove_emptied_folders()
{
    std::set<QString> here, there;
    for (const TwoWayStep& s : _steps) {
        if (!_handled[&s - _steps.data()] ||
            (s.action != TwoWayAction::MoveRemote && s.action != TwoWayAction::MoveLocal))
            continue;
        std::set<QString>& into = s.action == TwoWayAction::MoveRemote ? there : here;
        for (QString folder = s.path.section('/', 0, -2); s.path.contains('/') && !folder.isEmpty();
             folder = folder.contains('/') ? folder.section('/', 0, -2) : QString())
            into.insert(folder);
    }
    // Deepest first, so a parent emptied by its child goes too.
    for (auto it = here.rbegin(); it != here.rend(); ++it)
        if (!_holds_below(*it, false))
            ::rmdir(_names.disk(*it).constData());
    for (auto it = there.rbegin(); it != there.rend(); ++it)
        if (!_holds_below(*it, true))
            _host.run(
                {"--config", _host.config_path(), "rmdir", _remote_of(*it)}, [](const QByteArray&) {}, true);
}

// Moves first, so that the steps after them know each file by its new name; then
// what is alike, the clashes, the compares; then the batches, deletions last.
void TwoWayTransfer::run()
{
    _total = std::max<int>(1, static_cast<int>(_steps.size()));
    _remote_root = _host.remote_spec(strip_slashes(_remote_folder));
    // The run has decided that each listed file must go: rclone may not skip one as unchanged.
    _copy_args = _host.copy_args() << "--ignore-times";
    _outcomes.resize(_steps.size());
    _handled.assign(_steps.size(), false);

    _carry_moves();
    _record_alike();
    _settle_clashes();
    _remove_emptied_folders();
    _compare_untold();
    Batches b = _gather();
    // What the plan had read of this side is in the steps now.
    if (_planned.hashes)
        _planned.hashes->close();
    _upload(b.ups);
    // A conflict copy reaches the other side in the same run: the Corvane ones come
    // down with the downloads, the local ones go up after them.
    for (const std::unique_ptr<Copy>& c : _copies)
        if (!c->up)
            b.downs.push_back({SIZE_MAX, c.get()});
    _download(b.downs);
    std::vector<Move> copies_up;
    for (const std::unique_ptr<Copy>& c : _copies)
        if (c->up)
            copies_up.push_back({SIZE_MAX, c.get()});
    _upload(copies_up);
    stop_if_asked(_host);
    _delete_remote(b.deletes_there);
    _delete_local(b.deletes_here);
}

void TwoWayTransfer::_carry_moves()
{
    for (std::size_t i = 0; i < _steps.size(); ++i)
        if (_steps[i].action == TwoWayAction::MoveRemote || _steps[i].action == TwoWayAction::MoveLocal) {
            stop_if_asked(_host);
            _move(i);
        }
}

// Paths with nothing to do keep an entry of what both sides hold.
void TwoWayTransfer::_record_alike()
{
    for (std::size_t i = 0; i < _steps.size(); ++i) {
        TwoWayStep& s = _steps[i];
        if (s.action != TwoWayAction::None || _handled[i])
            continue;
        if (s.unreadable || s.changed) {
            _outcomes[i].record = Record::Base;
        } else if (s.local && s.remote) {
            // Found alike by size and time: the remote fingerprint stands for both.
            if (s.local->hash.empty())
                s.local->hash = s.remote->hash;
            s.local->tag = s.remote->tag;
            _outcomes[i].record = Record::Held;
        }
        _handle(i);
    }
}

void TwoWayTransfer::_compare_untold()
{
    std::vector<std::size_t> compares;
    for (std::size_t i = 0; i < _steps.size(); ++i)
        if (_steps[i].action == TwoWayAction::Compare && !_handled[i])
            compares.push_back(i);
    _compare(compares);
}

// A file whose local side moved since the listing, or a conflict whose Corvane
// copy could not be kept, is handled here and goes in no batch.
TwoWayTransfer::Batches TwoWayTransfer::_gather()
{
    // Room for each list counted first: grown as they come, a list a file would hold up to
    // twice the room, beside the hashes still held.
    std::size_t ups = 0, downs = 0, there = 0, here = 0;
    for (const TwoWayStep& s : _steps) {
        ups += s.action == TwoWayAction::Upload;
        downs += s.action == TwoWayAction::Download;
        there += s.action == TwoWayAction::DeleteRemote;
        here += s.action == TwoWayAction::DeleteLocal;
    }
    Batches b;
    b.ups.reserve(ups);
    b.downs.reserve(downs);
    b.deletes_there.reserve(there);
    b.deletes_here.reserve(here);
    for (std::size_t i = 0; i < _steps.size(); ++i) {
        const TwoWayStep& s = _steps[i];
        switch (s.action) {
        case TwoWayAction::Upload:
            stop_if_asked(_host);
            if (!_ready_to_upload(i) || (s.conflict && !_keep_remote_copy(i)))
                _handle(i);
            else
                b.ups.push_back({i, nullptr});
            break;
        case TwoWayAction::Download:
            stop_if_asked(_host);
            if (_local_unmoved(i))
                b.downs.push_back({i, nullptr});
            else
                _handle(i);
            break;
        case TwoWayAction::DeleteRemote:
            b.deletes_there.push_back(i);
            break;
        case TwoWayAction::DeleteLocal:
            b.deletes_here.push_back(i);
            break;
        case TwoWayAction::None:
            // A rename's target whose move could not be made waits with it.
            break;
        case TwoWayAction::Compare:
        case TwoWayAction::MoveRemote:
        case TwoWayAction::MoveLocal:
            break;
        }
    }
    return b;
}

}  // namespace crv::rclone
