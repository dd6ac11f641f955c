// The decision of a two-way run for each path.
#include "rclone/two_way_plan.h"

#include "base/file_utils.h"

#include <QLocale>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace crv::rclone {

namespace {

// What a decision asks of one path's three entries. The local file is read for
// its MD5 at most once, and only where an answer needs it.
class StepFacts {
public:
    StepFacts(TwoWayStep& s, bool size_only, const LocalHash& local_hash);

    bool local_changed();
    bool remote_changed() const;
    bool remote_vouched() const;
    bool untold() const;
    bool same_content();
    // An answer needed the local content and it could not be read.
    bool unreadable() const { return _unreadable; }
    // An answer needed the local content and the file had changed since the walk.
    bool changed() const { return _changed; }

private:
    Md5 _hash_local();

    TwoWayStep& _s;
    const bool _size_only;
    const LocalHash& _local_hash;
    bool _same_stamp = false;
    bool _unreadable = false;
    bool _changed = false;
};

StepFacts::StepFacts(TwoWayStep& s, bool size_only, const LocalHash& local_hash)
    : _s(s)
    , _size_only(size_only)
    , _local_hash(local_hash)
{
    // A local file whose stamp is the recorded one still holds the content recorded
    // with it, unless the stamp was taken too soon after a change to tell.
    _same_stamp =
        s.local && s.base && known(s.base->stamp) && s.local->size == s.base->size && s.local->stamp == s.base->stamp;
    if (_same_stamp && s.local->hash.empty() && !s.base->recheck)
        s.local->hash = s.base->hash;
}

Md5 StepFacts::_hash_local()
{
    if (_s.local->hash.empty() && !_unreadable && !_changed) {
        const LocalRead r = _local_hash(_s.path, *_s.local);
        _s.local->hash = r.md5;
        _changed = r.changed;
        _unreadable = r.md5.empty() && !r.changed;
    }
    return _s.local->hash;
}

// A local file touched but not edited has not changed. Whole seconds alone miss
// a same-size edit within the second: where no stamp vouches for the file, the
// content recorded for it decides.
bool StepFacts::local_changed()
{
    if (!_s.base)
        return true;
    if (_s.local->size != _s.base->size)
        return true;
    if (_same_stamp && (!_s.base->recheck || _s.base->hash.empty()))
        return false;
    if (_s.base->hash.empty())
        return known(_s.base->stamp) || !same_sig(*_s.local, *_s.base);
    return _hash_local() != _s.base->hash;
}

bool StepFacts::remote_changed() const
{
    if (!_s.base || _s.remote->size != _s.base->size)
        return true;
    if (!_s.remote->hash.empty())
        return _s.base->hash.empty() || _s.remote->hash != _s.base->hash;
    if (!_s.remote->tag.empty() && !_s.base->tag.empty())
        return _s.remote->tag != _s.base->tag;
    return !_size_only && !same_sig(*_s.remote, *_s.base);
}

// Whether the baseline can tell that the Corvane copy is still the one it
// recorded. Without times and fingerprints one of the same size may be an
// edit; an empty file cannot be.
bool StepFacts::remote_vouched() const
{
    return !_size_only || !_s.remote->hash.empty() || (!_s.remote->tag.empty() && !_s.base->tag.empty()) ||
           _s.remote->size != _s.base->size || _s.remote->size == 0;
}

// Two copies of one size with neither a fingerprint nor a time to tell them by.
bool StepFacts::untold() const
{
    return _size_only && _s.remote->hash.empty() && _s.local->size == _s.remote->size && _s.local->size > 0;
}

bool StepFacts::same_content()
{
    if (_s.local->size != _s.remote->size)
        return false;
    if (_s.local->size == 0)
        return true;
    if (!_s.remote->hash.empty())
        return _hash_local() == _s.remote->hash;
    // One size and second tell nothing of a file that changed here since the baseline.
    return same_sig(*_s.local, *_s.remote) && !(_s.base && local_changed());
}

// The Corvane copy is fetched before it is replaced or deleted: its bytes tell
// whether it is what the baseline recorded. Where the baseline has no
// fingerprint to tell it by, the copy is kept.
void check_base_first(TwoWayStep& s)
{
    if (s.base->hash.empty()) {
        s.action = s.local ? TwoWayAction::Upload : TwoWayAction::Download;
        s.conflict = s.local.has_value();
        return;
    }
    s.action = TwoWayAction::Compare;
    s.against_base = true;
}

// Both sides hold a copy of one size that nothing tells apart. The baseline tells
// what changed; where it cannot (new on both sides, or both changed), the bytes must.
void decide_untold(TwoWayStep& s, StepFacts& f)
{
    const bool lc = f.local_changed();
    const bool rc = f.remote_changed();
    if (!s.base || (lc && rc))
        s.action = TwoWayAction::Compare;
    else if (lc && !f.remote_vouched())
        check_base_first(s);
    else if (lc)
        s.action = TwoWayAction::Upload;
    else if (rc)
        s.action = TwoWayAction::Download;
    else if (!s.remote->tag.empty() && !f.remote_vouched())
        // A fingerprint the baseline does not hold yet (the copy went up last
        // time): the bytes tell once whether it is still that copy.
        s.action = TwoWayAction::Compare;
}

// Both sides hold a file and they differ.
void decide_differing(TwoWayStep& s, StepFacts& f, bool size_only)
{
    const bool lc = f.local_changed();
    const bool rc = f.remote_changed();
    if (lc && !rc && !f.remote_vouched()) {
        check_base_first(s);
    } else if (lc && !rc) {
        s.action = TwoWayAction::Upload;
    } else if (rc && !lc) {
        s.action = TwoWayAction::Download;
    } else {
        // Both changed (or neither can be told): the newer copy wins and a tie
        // uploads; without usable remote times the local copy wins. The other
        // copy is kept beside it.
        s.conflict = true;
        s.action = size_only || s.local->mtime >= s.remote->mtime ? TwoWayAction::Upload : TwoWayAction::Download;
    }
}

// The decision for one path from its three entries.
void decide_step(TwoWayStep& s, bool size_only, const LocalHash& local_hash)
{
    s.action = TwoWayAction::None;
    s.conflict = s.unreadable = s.changed = s.against_base = false;
    StepFacts f(s, size_only, local_hash);
    if (s.local && !s.remote) {
        s.action = s.base && !f.local_changed() ? TwoWayAction::DeleteLocal : TwoWayAction::Upload;
    } else if (!s.local && s.remote) {
        if (!s.base || f.remote_changed())
            s.action = TwoWayAction::Download;
        else if (f.remote_vouched())
            s.action = TwoWayAction::DeleteRemote;
        else
            check_base_first(s);
    } else if (s.local && s.remote && f.untold()) {
        decide_untold(s, f);
    } else if (s.local && s.remote && !f.same_content()) {
        decide_differing(s, f, size_only);
    }
    if (f.unreadable() || f.changed()) {
        s.action = TwoWayAction::None;
        s.conflict = false;
        s.against_base = false;
        s.changed = f.changed();
        s.unreadable = !s.changed;
    }
}

// What identifies the content the baseline recorded, for a rename on `remote`'s side.
bool same_recorded_file(const TreeItem& base, const TreeItem& now, bool remote)
{
    if (base.size != now.size || base.size == 0)
        return false;
    if (!remote || !now.hash.empty())
        return !base.hash.empty() && now.hash == base.hash;
    return !base.tag.empty() && now.tag == base.tag;
}

// A file gone from one side whose content turns up under a new name there, the
// other side still holding the old name: the other side moves its copy along.
void find_renames(TwoWaySteps& steps, bool size_only, const LocalHash& local_hash)
{
    std::map<qint64, std::vector<std::size_t>> gone_here, gone_there;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const TwoWayStep& s = steps[i];
        if (!s.base || s.base->size == 0 || s.unreadable || s.changed)
            continue;
        if (!s.local && s.remote)
            gone_here[s.base->size].push_back(i);
        else if (s.local && !s.remote)
            gone_there[s.base->size].push_back(i);
    }
    std::set<std::size_t> taken;
    for (std::size_t j = 0; j < steps.size(); ++j) {
        TwoWayStep& n = steps[j];
        if (n.base || n.unreadable || n.changed || n.local.has_value() == n.remote.has_value())
            continue;
        const bool there = n.remote.has_value();
        const TreeItem& now = there ? *n.remote : *n.local;
        auto& gone = there ? gone_there : gone_here;
        const auto candidates = gone.find(now.size);
        if (candidates == gone.end())
            continue;
        for (const std::size_t i : candidates->second) {
            TwoWayStep& o = steps[i];
            if (taken.count(i))
                continue;
            TreeItem item = now;
            if (!there && item.hash.empty()) {
                const LocalRead r = local_hash(n.path, *n.local);
                if (r.md5.empty())
                    break;
                item.hash = r.md5;
                n.local->hash = r.md5;
            }
            if (!same_recorded_file(*o.base, item, there))
                continue;
            taken.insert(i);
            o.action = there ? TwoWayAction::MoveLocal : TwoWayAction::MoveRemote;
            o.conflict = o.against_base = false;
            o.to = j;
            steps.hold(n.base, *o.base);
            steps.hold(there ? n.local : n.remote, there ? *o.local : *o.remote);
            decide_step(n, size_only, local_hash);
            break;
        }
    }
}

}  // namespace

StepItem::StepItem(StepItem&& o) noexcept : _item(std::exchange(o._item, nullptr)) {}

StepItem& StepItem::operator=(StepItem&& o) noexcept
{
    _item = std::exchange(o._item, nullptr);
    return *this;
}

void TwoWaySteps::hold(StepItem& at, const TreeItem& item)
{
    // A block of entries is a few hundred kilobytes: few enough blocks, little left unused.
    constexpr std::size_t kBlock = 4096;
    if (!at._item) {
        if (_blocks.empty() || _used == kBlock) {
            _blocks.push_back(std::make_unique<TreeItem[]>(kBlock));
            _used = 0;
        }
        at._item = &_blocks.back()[_used++];
    }
    *at._item = item;
}

void TwoWaySteps::clear()
{
    std::vector<TwoWayStep>().swap(_steps);
    std::vector<std::unique_ptr<TreeItem[]>>().swap(_blocks);
    _used = 0;
}

// Surrogates are lifted above the units they sort under.
bool code_point_less(const QString& a, const QString& b)
{
    auto rank = [](char16_t u) { return u < 0xD800 ? int(u) : u <= 0xDFFF ? u + 0x2000 : u - 0x800; };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        if (a[i] != b[i])
            return rank(a[i].unicode()) < rank(b[i].unicode());
    return a.size() < b.size();
}

TwoWaySteps plan_two_way(FileTree local, FileTree remote, FileTree base, bool size_only, const LocalHash& local_hash,
                         const std::function<void()>& freed)
{
    // The three trees in one pass, in their own order, each path once; a step shares
    // its path with the trees instead of holding a copy. An entry leaves its tree once
    // its step holds it: the steps then grow while the trees shrink, not beside them.
    // A few calls for a large folder too: each walks all that was freed so far.
    const std::size_t most = std::max({local.size(), remote.size(), base.size()});
    const std::size_t freed_every = std::max<std::size_t>(1 << 14, most / 8);
    TwoWaySteps steps;
    steps.reserve(most);
    bool surrogates = false;
    for (;;) {
        const QString* key = local.empty() ? nullptr : &local.begin()->first;
        for (const FileTree* t : {&remote, &base})
            if (!t->empty() && (!key || t->begin()->first < *key))
                key = &t->begin()->first;
        if (!key)
            break;
        TwoWayStep s;
        s.path = *key;
        auto take = [&](FileTree& t, StepItem& into) {
            if (t.empty() || t.begin()->first != s.path)
                return;
            steps.hold(into, t.begin()->second);
            t.erase(t.begin());
        };
        take(local, s.local);
        take(remote, s.remote);
        take(base, s.base);
        decide_step(s, size_only, local_hash);
        // A folder of the file's name on the other side: its files are in that tree below the name.
        auto holds_below = [&](const FileTree& t) {
            const auto it = t.lower_bound(s.path + '/');
            return it != t.end() && it->first.startsWith(s.path + '/');
        };
        s.clash = (s.local && !s.remote && holds_below(remote)) || (s.remote && !s.local && holds_below(local));
        surrogates = surrogates || std::any_of(s.path.cbegin(), s.path.cend(), [](QChar c) { return c.isSurrogate(); });
        steps.push_back(std::move(s));
        if (freed && steps.size() % freed_every == 0)
            freed();
    }
    // Steps go by code point; the trees' order of UTF-16 units differs only where a
    // character beyond U+FFFF meets one above U+DFFF.
    if (surrogates)
        std::stable_sort(steps.begin(), steps.end(),
                         [](const TwoWayStep& x, const TwoWayStep& y) { return code_point_less(x.path, y.path); });
    find_renames(steps, size_only, local_hash);
    return steps;
}

QString conflict_name(const QString& rel, const QDateTime& when, const std::function<bool(const QString&)>& taken)
{
    const qsizetype slash = rel.lastIndexOf('/');
    const QString leaf = rel.mid(slash + 1);
    qsizetype dot = leaf.lastIndexOf('.');
    if (dot <= 0)
        dot = leaf.size();
    QString stem = leaf.left(dot);
    const QString ext = leaf.mid(dot);
    const QString stamp = QLocale::c().toString(when, QStringLiteral("yyyy-MM-dd HHmm"));
    for (int n = 1;; ++n) {
        const QString mark = " (conflict " + stamp + (n == 1 ? QString() : ' ' + QString::number(n)) + ')';
        // Room for the mark: the stem gives way, a whole character at a time.
        while (!stem.isEmpty() && (stem + mark + ext).toUtf8().size() > crv::MAX_NAME_BYTES)
            stem.chop(stem.size() >= 2 && stem.back().isLowSurrogate() ? 2 : 1);
        const QString name = rel.left(slash + 1) + stem + mark + ext;
        if (!taken(name))
            return name;
    }
}

}  // namespace crv::rclone
