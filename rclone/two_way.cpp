// The two-way sync of a folder pair against the baseline of its last good run:
// listing both sides, what is left alone, the guards, and the run's report.
#include "rclone/two_way_run.h"

#include "rclone/hash_pool.h"
#include "rclone/two_way_transfer.h"
#include "rclone/rclone_text.h"
#include "rclone/rclone_wrapper.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QStringTokenizer>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <exception>
#include <malloc.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcRclone)

namespace crv::rclone {

namespace {

const QString kUnreadableHere = QStringLiteral("could not be read on this computer");
const QString kFolderUnreadableHere = QStringLiteral("a folder that could not be read on this computer");
const QString kNameUnusable = QStringLiteral("its name cannot be used by rclone");
const QString kNameUnstorable = QStringLiteral("its name cannot be stored on this computer");
const QString kUnreadableThere = QStringLiteral("could not be read on Corvane");
const QString kFilteredHere = QStringLiteral("hidden by a filter on this computer only");
const QString kFilteredThere = QStringLiteral("hidden by a filter on Corvane only");

// Where the kind cannot be learnt, the listing tells: a remote that keeps no times
// lists each file at the moment of listing, so all its times lie within a moment.
bool times_alike(const FileTree& remote)
{
    if (remote.empty())
        return false;
    const auto [lo, hi] = std::minmax_element(
        remote.begin(), remote.end(), [](const auto& a, const auto& b) { return a.second.mtime < b.second.mtime; });
    return hi->second.mtime - lo->second.mtime <= 2.0;
}

double now_seconds()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Whether every listed time lies within a day of `now`, as a remote that keeps no
// times lists them, its clock somewhat off this computer's.
bool listed_at_now(const FileTree& remote, double now)
{
    constexpr double kDay = 86400.0;
    return std::all_of(remote.begin(), remote.end(),
                       [&](const auto& kv) { return std::abs(kv.second.mtime - now) <= kDay; });
}

// Filters that judge a path by its name alone hide it on both sides alike; the
// others (a marker file, a size, an age, a list of files) judge each side by what
// it holds there, and may hide a file on one side only.
struct Filters {
    QStringList by_name, one_sided;
};

Filters split_filters(const QStringList& args)
{
    static const QStringList one_sided{
        "--exclude-if-present", "--min-size",      "--max-size", "--min-age", "--max-age",
        "--files-from",         "--files-from-raw"};
    Filters f;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QStringList& to = one_sided.contains(args[i].section('=', 0, 0)) ? f.one_sided : f.by_name;
        to << args[i];
        if (!args[i].contains('=') && i + 1 < args.size())
            to << args[++i];
    }
    return f;
}

// The names of marker files: a folder that holds one is left out on its side.
QStringList marker_names(const QStringList& one_sided)
{
    QStringList out;
    for (qsizetype i = 0; i < one_sided.size(); ++i) {
        const QString& a = one_sided[i];
        if (a == QLatin1String("--exclude-if-present") && i + 1 < one_sided.size())
            out << one_sided[++i];
        else if (a.startsWith(QLatin1String("--exclude-if-present=")))
            out << a.section('=', 1);
    }
    return out;
}

bool is_link(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The paths of `tree` under `folder` ("" for all).
std::pair<FileTree::iterator, FileTree::iterator> under(FileTree& tree, const QString& folder)
{
    if (folder.isEmpty())
        return {tree.begin(), tree.end()};
    return {tree.lower_bound(folder + '/'), tree.lower_bound(folder + QChar('/' + 1))};
}

// The local side and the baseline were read on a thread of their own, into its own
// pool of memory, which this thread cannot reuse: once freed, the pages go back to
// the system, or the transfers' and the next baseline's grow beside them.
void give_back_freed_memory()
{
    ::malloc_trim(0);
}

// The listing made again, its paths apart from its entries: a piece's paths are made before
// its entries, not each beside its own. The paths outlive the entries in the steps, and a
// page of entries alone goes back whole once the plan has taken them.
FileTree made_here(FileTree&& from)
{
    // What goes goes back to the system now and then, not all at the end. Each giving back
    // walks all that was freed so far: a large tree goes in a few pieces, a share of it each,
    // or the walks grow as the square of its size. An entry and its path go together, never
    // a path alone between entries still there: the free pieces then join, and there are few
    // for each giving back to walk.
    const std::size_t piece = std::max<std::size_t>(1 << 14, from.size() / 8);
    PathTexts texts({});
    FileTree here;
    std::vector<QString> paths;
    paths.reserve(std::min(from.size(), piece));
    while (!from.empty()) {
        paths.clear();
        for (auto it = from.begin(); it != from.end() && paths.size() < piece; ++it)
            paths.push_back(texts.text_of(it->first));
        for (QString& rel : paths) {
            here.emplace_hint(here.end(), std::move(rel), from.begin()->second);
            from.erase(from.begin());
        }
        give_back_freed_memory();
    }
    return here;
}

// A tree made on another thread, its paths made again on this one: they outlive its entries
// in the steps, and a path in that thread's pool of memory would keep pages of it from going
// back to the system after the run. A path that one of `shared` (trees made here) holds takes
// that tree's text; the others are copied. The entries stay in the other pool until the plan
// takes them apart, and go back as it does: made again, they cost a copy of each and twice
// the giving back.
void paths_made_here(FileTree& tree, std::initializer_list<const FileTree*> shared)
{
    PathTexts texts(shared);
    for (auto it = tree.begin(); it != tree.end();) {
        const auto next = std::next(it);
        auto node = tree.extract(it);
        node.key() = texts.text_of(node.key());
        tree.insert(next, std::move(node));
        it = next;
    }
}

QString count_text(int n, const char* one, const char* many)
{
    return n == 1 ? QString::fromLatin1(one) : QString::fromLatin1(many).arg(n);
}

}  // namespace

TwoWayRun::TwoWayRun(TwoWayHost& host, const QString& local_folder, const QString& remote_folder,
                     const QString& state_path, const QString& title)
    : _host(host)
    , _local_folder(local_folder)
    , _remote_folder(remote_folder)
    , _state(state_path)
    , _title(title)
{}

TwoWayRun::~TwoWayRun()
{
    try {
        _remove_staging();
    } catch (const std::exception& e) {
        qCWarning(lcRclone).noquote() << QString::fromStdString(e.what());
    }
}

void stop_if_asked(const TwoWayHost& host)
{
    const QString reason = host.stop_reason();
    if (!reason.isEmpty())
        throw std::runtime_error(reason.toStdString());
}

void TwoWayRun::_remove_staging()
{
    if (_names.staging().isEmpty())
        return;
    std::error_code ec;
    const std::filesystem::path p(_names.staging().toStdString());
    // Not there, or in a folder that cannot be read: nothing to take away.
    if (std::filesystem::symlink_status(p, ec).type() == std::filesystem::file_type::not_found || ec)
        return;
    std::filesystem::remove_all(p, ec);
    if (ec)
        throw std::runtime_error("Could not remove the two-way staging folder " + p.string() + ": " + ec.message());
}

void TwoWayRun::_leave(const QString& rel, const QString& reason)
{
    _left_alone.emplace(rel, reason);
}

void TwoWayRun::_leave_folder(const QString& folder, const QString& reason)
{
    _left_folders << folder;
    _left_alone.emplace(folder.isEmpty() ? _names.local_root() : folder, reason);
}

// A path left alone keeps its baseline entry as it was, and no side acts on it.
void TwoWayRun::_take_out_left_alone(FileTree& base)
{
    auto take = [&](FileTree::iterator from, FileTree::iterator to) {
        for (auto it = from; it != to; ++it)
            _next_base[it->first] = it->second;
        base.erase(from, to);
    };
    for (const QString& folder : std::as_const(_left_folders)) {
        const auto [lf, lt] = under(_local, folder);
        _local.erase(lf, lt);
        const auto [rf, rt] = under(_remote, folder);
        _remote.erase(rf, rt);
        const auto [bf, bt] = under(base, folder);
        take(bf, bt);
    }
    // A link stands for nothing below it either: what the other side holds there stays.
    for (const QString& rel : std::as_const(_links)) {
        const auto [lf, lt] = under(_local, rel);
        _local.erase(lf, lt);
        _local.erase(rel);
        const auto [rf, rt] = under(_remote, rel);
        _remote.erase(rf, rt);
        _remote.erase(rel);
        const auto [bf, bt] = under(base, rel);
        take(bf, bt);
        if (const auto b = base.find(rel); b != base.end())
            take(b, std::next(b));
        // A Corvane name this computer cannot use is still a problem, link or not.
        if (const auto l = _left_alone.find(rel);
            l != _left_alone.end() && l->second != kNameUnusable && l->second != kNameUnstorable)
            _left_alone.erase(l);
    }
    for (const auto& [rel, reason] : _left_alone) {
        _local.erase(rel);
        _remote.erase(rel);
        if (const auto b = base.find(rel); b != base.end())
            take(b, std::next(b));
    }
}

// The local files that rclone's filters let through, by rclone's own rules.
FileTree TwoWayRun::_list_local(const QStringList& filters, bool walk_refused)
{
    FileTree kept;
    ListingReader reader(kept, nullptr);
    const ToolRun r = _host.run(
        QStringList{"--config", _host.config_path(), "lsjson", _names.rclone_root(), "--recursive", "--files-only",
                    "--no-modtime", "--no-mimetype", "--skip-links"} +
            filters,
        [&](const QByteArray& line) { reader.feed(line); }, false);
    // Where the walk found folders it could not read, rclone cannot read them either and
    // says so; the walk has left them alone already.
    const bool whole = reader.finish();
    if ((!r.ok && !walk_refused) || !whole) {
        stop_if_asked(_host);
        const QString err = r.err.trimmed();
        throw std::runtime_error(
            ("Could not apply the filters to the local folder: " +
             (err.isEmpty() ? QStringLiteral("rclone's listing was cut short or could not be read") : err))
                .toStdString());
    }
    return kept;
}

// Takes out of the local tree what the filters hide here.
void TwoWayRun::_filter_local(const QStringList& by_name, const QStringList& one_sided, bool walk_refused,
                              Hidden& hidden)
{
    const std::optional<FileTree> named =
        by_name.isEmpty() ? std::nullopt : std::optional<FileTree>(_list_local(by_name, walk_refused));
    const std::optional<FileTree> all =
        one_sided.isEmpty() ? std::nullopt : std::optional<FileTree>(_list_local(by_name + one_sided, walk_refused));
    for (auto it = _local.begin(); it != _local.end();) {
        // rclone lists no links: a linked file stays whatever the filters say.
        const bool gone_by_name = named && !named->count(it->first);
        const bool gone = gone_by_name || (all && !all->count(it->first));
        if (!gone || is_link(_names.disk(it->first))) {
            ++it;
            continue;
        }
        (gone_by_name ? hidden.excluded : hidden.here).insert(it->first);
        it = _local.erase(it);
    }
}

// The remote tree the name filters let through, less what the one-sided filters
// hide there; the paths that could not be read there.
QStringList TwoWayRun::_list_remote(const QStringList& by_name, const QStringList& one_sided, Hidden& hidden)
{
    QStringList unreadable;
    QString failure;
    std::optional<FileTree> remote =
        _host.remote_tree(_remote_folder, &unreadable, by_name + QStringList{"--hash-type", "MD5"}, &failure);
    if (!remote) {
        stop_if_asked(_host);
        throw std::runtime_error(("Could not list remote folder: " + failure).toStdString());
    }
    _remote = std::move(*remote);
    if (one_sided.isEmpty())
        return unreadable;
    const std::optional<FileTree> shown = _host.remote_tree(_remote_folder, nullptr, by_name + one_sided, &failure);
    if (!shown) {
        stop_if_asked(_host);
        throw std::runtime_error(("Could not list remote folder: " + failure).toStdString());
    }
    for (auto it = _remote.begin(); it != _remote.end();) {
        if (shown->count(it->first)) {
            ++it;
            continue;
        }
        hidden.there.insert(it->first);
        it = _remote.erase(it);
    }
    return unreadable;
}

void TwoWayRun::_leave_hidden(FileTree& base, const QStringList& markers, Hidden& hidden)
{
    // A marker file hides its whole folder on its side: what the other side has
    // there is hidden on the marker's side too.
    auto hide_under_markers = [&](const QSet<QString>& found, const FileTree& other, QSet<QString>& into) {
        QStringList folders;
        for (const QString& rel : found)
            if (markers.contains(rel.section('/', -1)))
                folders << (rel.contains('/') ? rel.section('/', 0, -2) : QString());
        for (const QString& folder : std::as_const(folders)) {
            const auto from = folder.isEmpty() ? other.begin() : other.lower_bound(folder + '/');
            const auto to = folder.isEmpty() ? other.end() : other.lower_bound(folder + QChar('/' + 1));
            for (auto it = from; it != to; ++it)
                into.insert(it->first);
        }
    };
    hide_under_markers(hidden.there, _local, hidden.there);
    hide_under_markers(hidden.here, _remote, hidden.here);
    // A name filter that hid a file here and not there did not judge by the name alone.
    for (const QString& rel : std::as_const(hidden.excluded))
        if (_remote.count(rel))
            _leave(rel, kFilteredHere);
        else if (base.erase(rel))
            _dropped.insert(rel);
    // What the person's own one-sided filter hides is kept out on purpose: left
    // alone on both sides as well, but told as a note, not as a problem.
    for (const QString& rel : std::as_const(hidden.here))
        if (!hidden.there.contains(rel) && (_remote.count(rel) || base.count(rel))) {
            _leave(rel, kFilteredHere);
            _kept_out.insert(rel);
        }
    for (const QString& rel : std::as_const(hidden.there))
        if (!hidden.here.contains(rel) && (_local.count(rel) || base.count(rel))) {
            _leave(rel, kFilteredThere);
            _kept_out.insert(rel);
        }
    for (const QSet<QString>* set : {&hidden.here, &hidden.there})
        for (const QString& rel : *set)
            if (!_left_alone.count(rel) && base.erase(rel))
                _dropped.insert(rel);
}

// Never this computer's clock: its times and the remote's need not agree. rclone
// says, or an earlier run's answer for the same remote, where the listing agrees.
bool TwoWayRun::_remote_keeps_times()
{
    // With nothing there, no step depends on the remote's times; an answer asked
    // beside the listing is taken at the end, for the next run.
    if (_remote.empty())
        return true;
    // A remote that keeps no times lists each file at the moment of listing. A kept
    // answer the listing contradicts is asked again; the clock only decides to ask.
    if (_kept_kind && *_kept_kind != listed_at_now(_remote, now_seconds()))
        return *_kept_kind;
    if (const std::optional<bool> keeps = _take_kind())
        return *keeps;
    stop_if_asked(_host);
    return !times_alike(_remote);
}

// rclone's answer, kept for later runs: the question asked beside the listing, or now.
std::optional<bool> TwoWayRun::_take_kind()
{
    const QString folder = strip_slashes(_remote_folder);
    const std::unique_ptr<StartedTool> asked = _kind_asked ? std::move(_kind_asked) : _ask_kind();
    QByteArray features;
    const ToolRun r = asked->finish([&](const QByteArray& line) { features += line + '\n'; });
    const std::optional<bool> keeps = r.ok ? keeps_times_of_features(features) : std::nullopt;
    if (keeps)
        _host.learnt_keeps_times(folder, *keeps);
    return keeps;
}

std::unique_ptr<StartedTool> TwoWayRun::_ask_kind()
{
    return _host.start(
        {"--config", _host.config_path(), "backend", "features", _host.remote_spec(strip_slashes(_remote_folder))});
}

// Remote names this computer cannot hold as they are, and the remote's share of
// what the local walk leaves out (".git" folders, the staging folder), symmetric.
void TwoWayRun::_check_remote_names()
{
    auto left_out = [](const QString& rel) {
        // Read in place: there is one a file.
        const qsizetype last = rel.lastIndexOf('/');
        bool first = true;
        for (const QStringView part : qTokenize(QStringView(rel).left(std::max<qsizetype>(last, 0)), u'/')) {
            if ((first && part == QLatin1String(STAGING_FOLDER)) || part == u".git")
                return true;
            first = false;
        }
        return last < 0 && rel == QLatin1String(STAGING_FOLDER);
    };
    for (auto it = _remote.begin(); it != _remote.end();) {
        if (left_out(it->first)) {
            it = _remote.erase(it);
            continue;
        }
        // rclone lists a name that is no UTF-8 with U+FFFD, and then cannot find it by that name.
        if (it->first.contains(QChar(0xfffd)))
            _leave(it->first, kNameUnusable);
        else if (!local_path_of_rclone(it->first))
            _leave(it->first, kNameUnstorable);
        ++it;
    }
}

// The encrypted remote keeps no fingerprint of a file's content, but the remote
// under it keeps an MD5 of each encrypted object, new with every upload: joined
// by encrypted name, it tells whether a Corvane copy is still the one recorded.
// Without it the run still goes safe, comparing bytes before it replaces or
// deletes a copy of the same size.
void TwoWayRun::_tag_encrypted()
{
    const QString folder = strip_slashes(_remote_folder.trimmed());
    if (_remote.empty() || _host.stored_spec(folder).isEmpty())
        return;
    auto answer = [&](const QStringList& args, bool& ok) {
        QByteArray text;
        const ToolRun r = _host.run(
            QStringList{"--config", _host.config_path()} + args, [&](const QByteArray& line) { text += line + '\n'; },
            false);
        ok = r.ok;
        return text;
    };
    bool named = false, listed = false, stored = false;
    const QString stored_folder =
        stored_name_in(answer({"cryptdecode", "--reverse", _host.remote_spec(QString()), folder}, named), folder);
    std::optional<QHash<QString, QString>> md5;
    if (named && !stored_folder.isEmpty()) {
        const QByteArray names =
            answer({"lsjson", _host.remote_spec(folder), "--recursive", "--files-only", "--encrypted", "--no-mimetype"},
                   listed);
        const QByteArray objects = answer({"lsjson", _host.stored_spec(stored_folder), "--recursive", "--files-only",
                                           "--hash-type", "MD5", "--no-mimetype"},
                                          stored);
        if (listed && stored)
            md5 = stored_fingerprints(names, objects);
    }
    if (!md5) {
        stop_if_asked(_host);
        _host.log("Could not read the fingerprints of the encrypted files; copies of one size are compared instead");
        return;
    }
    for (auto& [rel, item] : _remote)
        item.tag = Md5::from_hex(md5->value(rel));
}

void TwoWayRun::plan()
{
    if (is_account_root(_remote_folder))
        throw std::runtime_error(ROOT_REFUSAL);
    stop_if_asked(_host);
    _mass_delete_allowed = _host.take_mass_delete_leave(_local_folder, _remote_folder);
    _started_at = now_seconds();
    _names = TwoWayNames::of_local_folder(_local_folder);
    // What an earlier run, killed or failed, left in the making goes first.
    _remove_staging();
    _hashes =
        std::make_unique<HashPool>(_names.root(), [names = _names](const QString& rel) { return names.disk(rel); });
    const Filters f = split_filters(_host.filter_args());
    Hidden hidden;
    bool walk_refused = false;
    // Where no earlier answer is kept, whether Corvane keeps times is asked beside the
    // listing: another rclone start after it would hold the run up.
    _kept_kind = _host.known_keeps_times(strip_slashes(_remote_folder));
    if (!_kept_kind)
        _kind_asked = _ask_kind();
    const QStringList unreadable = _list_sides(f.by_name, f.one_sided, hidden, walk_refused);
    // Taken apart in place: what leaves it is kept aside or named in `_dropped`.
    FileTree& base = _baseline.items;
    // Who hides what: a path hidden on both sides is out of the run (and its baseline
    // entry goes); a path hidden on one side only while the other side or the baseline
    // has it is left alone.
    if (!f.by_name.isEmpty() || !f.one_sided.isEmpty())
        _filter_local(f.by_name, f.one_sided, walk_refused, hidden);
    _size_only = !_remote_keeps_times();
    for (const QString& rel : unreadable)
        _leave(rel, kUnreadableThere);
    _leave_hidden(base, marker_names(f.one_sided), hidden);
    _check_remote_names();
    _tag_encrypted();
    _take_out_left_alone(base);
    _refuse_an_emptied_side(base);
    if (!f.by_name.isEmpty() || !f.one_sided.isEmpty())
        _hashes->start(_local, base);
    // The guard weighs the deletions against what each side holds.
    const std::size_t here = _local.size(), there = _remote.size();
    _steps = plan_two_way(std::move(_local), std::move(_remote), std::move(base), _size_only, _hashes->asker(),
                          give_back_freed_memory);
    for (const TwoWayStep& s : _steps)
        if (s.unreadable)
            _leave(s.path, kUnreadableHere);
        else if (s.changed)
            _leave(s.path, QString::fromLatin1(CHANGED_DURING_RUN));
    _guard_mass_delete(here, there);
    stop_if_asked(_host);
    // The steps hold what the transfers need of the listings and the baseline.
    for (FileTree* tree : {&_local, &_remote, &_baseline.items})
        FileTree().swap(*tree);
    give_back_freed_memory();
}

// Both sides at once: this computer's folder is walked, the baseline read and the local
// files it cannot vouch for hashed, while rclone lists Corvane. The paths that could not
// be read there.
QStringList TwoWayRun::_list_sides(const QStringList& by_name, const QStringList& one_sided, Hidden& hidden,
                                   bool& walk_refused)
{
    LocalWalk walk;
    Baseline baseline;
    std::exception_ptr failed;
    QStringList unreadable;
    {
        // Joined before anything it fills is read, also when the listing throws.
        std::jthread here([&] {
            try {
                baseline = read_baseline(_state);
                walk = walk_local(_names.local_root(), SIZE_MAX, STAGING_FOLDER);
                // What the plan and the uploads will read of this side is read while rclone still
                // lists; where filters hide files, only once they are out, never read for nothing.
                if (by_name.isEmpty() && one_sided.isEmpty())
                    _hashes->start(walk.files, baseline.items);
            } catch (...) {
                failed = std::current_exception();
            }
        });
        unreadable = _list_remote(by_name, one_sided, hidden);
    }
    if (failed)
        std::rethrow_exception(failed);
    _baseline = std::move(baseline);
    walk_refused = _take_walk(std::move(walk));
    // The listing's paths apart from its entries; the other trees' paths are its own where it
    // holds them.
    _remote = made_here(std::move(_remote));
    paths_made_here(_local, {&_remote});
    paths_made_here(_baseline.items, {&_remote, &_local});
    give_back_freed_memory();
    return unreadable;
}

// The local files, and what the walk could not take; whether it found folders it could not read.
bool TwoWayRun::_take_walk(LocalWalk&& walk)
{
    _local = std::move(walk.files);
    for (const QString& folder : std::as_const(walk.unreadable_folders))
        _leave_folder(folder, kFolderUnreadableHere);
    for (const QString& rel : std::as_const(walk.unreadable_files))
        _leave(rel, kUnreadableHere);
    for (const QString& rel : std::as_const(walk.unmatched))
        if (!walk.links.contains(rel))
            _leave(rel, kNameUnusable);
    // A link is the person's own doing: not followed, not carried, and said.
    _links = walk.links;
    _links.sort();
    return !walk.unreadable_folders.isEmpty();
}

// Any remembered file means one side turning up empty is suspicious.
void TwoWayRun::_refuse_an_emptied_side(const FileTree& base) const
{
    if (base.empty())
        return;
    if (!_local.empty() && _remote.empty())
        throw std::runtime_error("Two-way sync stopped because the remote side is empty while the previous "
                                 "baseline had files. This protects the "
                                 "local folder from accidental mass delete. Remove and recreate this sync job "
                                 "to start a new baseline, or use Backup "
                                 "to Corvane for a new empty remote folder.");
    if (!_remote.empty() && _local.empty())
        throw std::runtime_error("Two-way sync stopped because the local side is empty while the previous "
                                 "baseline had files. This protects the "
                                 "remote folder from accidental mass delete. Remove and recreate this sync job "
                                 "to start a new baseline, or use "
                                 "Restore from Corvane for a new empty local folder.");
}

// As rclone bisync's --max-delete: a run that would delete most of one side deletes nothing.
void TwoWayRun::_guard_mass_delete(std::size_t local_files, std::size_t remote_files)
{
    constexpr int kFewFiles = 10;
    int here = 0, there = 0;
    for (const TwoWayStep& s : _steps) {
        here += s.action == TwoWayAction::DeleteLocal;
        // A delete that waits for the bytes to vouch for it counts as one.
        there += s.action == TwoWayAction::DeleteRemote || (s.action == TwoWayAction::Compare && !s.local);
    }
    auto held = [](int count, std::size_t side) { return count > kFewFiles && 2 * std::size_t(count) > side; };
    QStringList parts, sides;
    int count = 0;
    if (held(there, remote_files)) {
        parts << QStringLiteral("%1 of the %2 files on Corvane").arg(there).arg(remote_files);
        sides << QStringLiteral("Corvane");
        count += there;
    }
    if (held(here, local_files)) {
        parts << QStringLiteral("%1 of the %2 files on this computer").arg(here).arg(local_files);
        sides << QStringLiteral("this computer");
        count += here;
    }
    // The person's leave covers the files they were asked about, not more.
    if (parts.isEmpty() || count <= _mass_delete_allowed)
        return;
    _host.mass_delete_held(_local_folder, _remote_folder, count, sides.join(QStringLiteral(" and ")));
    throw std::runtime_error(("Two-way sync stopped because it would delete " + parts.join(QStringLiteral(" and ")) +
                              ". Nothing was changed.")
                                 .toStdString());
}

void TwoWayRun::transfer()
{
    _transfer = std::make_unique<TwoWayTransfer>(
        _host, _names, _remote_folder, _title, TwoWayPlanned{_steps, _next_base, _dropped, _size_only, _hashes.get()});
    _transfer->run();
}

void TwoWayRun::_take_outcomes(bool with_records)
{
    if (!_transfer)
        return;
    TwoWayOutcomes out = _transfer->take_outcomes(with_records);
    _messages << out.messages;
    _ok = _ok && out.ok;
    // Node by node: the records are as many as the files, and are not copied. They come
    // in path order, each placed after the one before without a search from the top.
    // No record meets an entry already there: a path left alone left all three trees
    // before the plan, so no step holds it, and a conflict copy never takes its name
    // (the transfer's `set_aside`).
    auto hint = _next_base.begin();
    while (!out.records.empty()) {
        auto node = out.records.extract(out.records.begin());
        hint = std::next(_next_base.insert(hint, std::move(node)));
        Q_ASSERT(!node);
    }
    // After every path the plan left alone: a reason given there stands.
    _left_alone.merge(out.left_alone);
}

void TwoWayRun::record()
{
    // The plan is carried out: its steps go before the new baseline is written.
    _take_outcomes(true);
    _steps.clear();
    if (!_ok)
        return;
    // A stamp taken within a tick of the file system's clock after the file last
    // changed cannot tell a change made in that tick: its content is checked next time.
    constexpr double kTick = 2.0;
    for (auto& [rel, item] : _next_base)
        if (known(item.stamp))
            item.recheck = item.recheck || static_cast<double>(item.stamp.ctime_ns) / 1e9 > _started_at - kTick ||
                           static_cast<double>(item.stamp.mtime_ns) / 1e9 > _started_at - kTick;
    write_baseline(_state, _next_base);
    FileTree().swap(_next_base);
    give_back_freed_memory();
}

void TwoWayRun::fail(const QString& message)
{
    _take_outcomes(false);
    _ok = false;
    _messages << message;
}

void TwoWayRun::_note(const QString& text)
{
    if (!_notes.contains(text))
        _notes << text;
}

TwoWayResult TwoWayRun::finish()
{
    // A first run against an empty Corvane still learns its kind, for the next run: what is
    // left of that one rclone start begun with the listing. A failed run leaves it.
    if (_ok && _kind_asked)
        _take_kind();
    QStringList told;
    if (_baseline.damaged)
        told << QStringLiteral("The record of the last sync could not be read; nothing was deleted, and files "
                               "changed on both sides were kept as two copies.");
    // A run the person let delete past the guard says what it removed.
    const auto deleted = std::count_if(_messages.cbegin(), _messages.cend(), [](const QString& m) {
        return m.startsWith(QLatin1String("Deleted local ")) || m.startsWith(QLatin1String("Deleted remote "));
    });
    if (_ok && _mass_delete_allowed && deleted > 0)
        told << count_text(static_cast<int>(deleted), "deleted 1 file", "deleted %1 files");
    const int conflicts = _transfer ? _transfer->conflicts() : 0;
    if (conflicts > 0)
        told << count_text(conflicts, "kept both copies of 1 file changed on both sides",
                           "kept both copies of %1 files changed on both sides");
    int kept_out = 0;
    for (const QString& rel : _kept_out) {
        const auto it = _left_alone.find(rel);
        if (it == _left_alone.end())
            continue;
        _host.log("Kept out by a filter on one side: " + rel + " (" + it->second + ')');
        _left_alone.erase(it);
        ++kept_out;
    }
    if (kept_out > 0)
        _note(count_text(kept_out, "1 file is kept out by your filters", "%1 files are kept out by your filters"));
    for (const QString& rel : std::as_const(_links))
        _note(QStringLiteral("%1 is a link; links are not synced").arg(rel));
    told << _notes;
    if (!_left_alone.empty()) {
        constexpr int kShown = 5;
        QStringList shown;
        for (const auto& [rel, reason] : _left_alone) {
            _host.log("Left alone on both sides: " + rel + " (" + reason + ')');
            qCWarning(lcRclone).noquote() << "Two-way left alone: " + rel + " (" + reason + ')';
            if (shown.size() < kShown)
                shown << rel + " (" + reason + ')';
        }
        const int n = static_cast<int>(_left_alone.size());
        QString text = count_text(n, "1 path was left alone: ", "%1 paths were left alone: ") + shown.join(", ");
        if (n > kShown)
            text += QStringLiteral(" and %1 more").arg(n - kShown);
        told << text;
    }
    // The steps counted every path checked; the run's last word is what it copied.
    const int copied = _transfer ? _transfer->copied() : 0;
    if (_ok)
        _host.progress(_title, 1.0, copied, copied, QStringLiteral("Completed"));
    TwoWayResult r;
    r.ok = _ok;
    r.notes = _notes;
    r.summary = told.join(QStringLiteral(" \u00b7 "));
    if (_ok) {
        r.message =
            _left_alone.empty() ? (QStringList{QStringLiteral("Completed")} + told).join(" \u00b7 ") : r.summary;
    } else {
        r.message = _messages.isEmpty() ? QStringLiteral("Two-way sync failed") : _messages.join('\n');
        if (!_left_alone.empty())
            r.message += '\n' + told.last();
    }
    return r;
}

}  // namespace crv::rclone
