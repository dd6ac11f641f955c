// The decision of a two-way run for each path.
#include "rclone/two_way_plan.h"

#include "base/file_utils.h"

#include <QLocale>

#include <set>

namespace crv::rclone {

std::vector<TwoWayStep> plan_two_way(const FileTree& local, const FileTree& remote, const FileTree& base,
                                     bool size_only, const LocalHash& local_hash)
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
    std::vector<TwoWayStep> steps;
    steps.reserve(keys.size());
    for (const QByteArray& key : keys) {
        TwoWayStep s;
        s.path = QString::fromUtf8(key);
        s.local = find(local, s.path);
        s.remote = find(remote, s.path);
        s.base = find(base, s.path);
        // A local file whose stamp is the recorded one still holds the content recorded
        // with it, unless the stamp was taken too soon after a change to tell.
        const bool same_stamp = s.local && s.base && s.base->stamp.known() && s.local->size == s.base->size &&
                                s.local->stamp == s.base->stamp;
        if (same_stamp && s.local->hash.isEmpty() && !s.base->recheck)
            s.local->hash = s.base->hash;
        bool unreadable = false;
        auto hash_local = [&]() -> QString {
            if (s.local->hash.isEmpty()) {
                const std::optional<QString> h = local_hash(s.path);
                if (!h)
                    unreadable = true;
                else
                    s.local->hash = *h;
            }
            return s.local->hash;
        };
        // A local file touched but not edited has not changed. Whole seconds alone miss
        // a same-size edit within the second: where no stamp vouches for the file, the
        // content recorded for it decides.
        auto local_changed = [&] {
            if (!s.base)
                return true;
            if (s.local->size != s.base->size)
                return true;
            if (same_stamp && (!s.base->recheck || s.base->hash.isEmpty()))
                return false;
            if (s.base->hash.isEmpty())
                return s.base->stamp.known() || s.local->sig != s.base->sig;
            return hash_local() != s.base->hash;
        };
        auto remote_changed = [&] {
            if (!s.base || s.remote->size != s.base->size)
                return true;
            if (!s.remote->hash.isEmpty())
                return s.base->hash.isEmpty() || s.remote->hash != s.base->hash;
            return !size_only && s.remote->sig != s.base->sig;
        };
        // Two copies of one size with neither a fingerprint nor a time to tell them by.
        auto untold = [&] {
            return size_only && s.remote->hash.isEmpty() && s.local->size == s.remote->size && s.local->size > 0;
        };
        auto same_content = [&] {
            if (s.local->size != s.remote->size)
                return false;
            if (s.local->size == 0)
                return true;
            if (!s.remote->hash.isEmpty())
                return hash_local() == s.remote->hash;
            // One size and second tell nothing of a file that changed here since the baseline.
            return s.local->sig == s.remote->sig && !(s.base && local_changed());
        };
        if (s.local && !s.remote) {
            s.action = s.base && !local_changed() ? TwoWayAction::DeleteLocal : TwoWayAction::Upload;
        } else if (!s.local && s.remote) {
            s.action = s.base && !remote_changed() ? TwoWayAction::DeleteRemote : TwoWayAction::Download;
        } else if (s.local && s.remote && untold()) {
            // The baseline tells what changed; where it cannot (new on both sides, or
            // both changed), the bytes must.
            const bool lc = local_changed();
            const bool rc = remote_changed();
            if (!s.base || (lc && rc))
                s.action = TwoWayAction::Compare;
            else if (lc)
                s.action = TwoWayAction::Upload;
            else if (rc)
                s.action = TwoWayAction::Download;
        } else if (s.local && s.remote && !same_content()) {
            const bool lc = local_changed();
            const bool rc = remote_changed();
            if (lc && !rc) {
                s.action = TwoWayAction::Upload;
            } else if (rc && !lc) {
                s.action = TwoWayAction::Download;
            } else {
                // Both changed (or neither can be told): the newer copy wins and a tie
                // uploads; without usable remote times the local copy wins. The other
                // copy is kept beside it.
                s.conflict = true;
                s.action =
                    size_only || s.local->mtime >= s.remote->mtime ? TwoWayAction::Upload : TwoWayAction::Download;
            }
        }
        // A folder of the file's name on the other side: its files are in that tree below the name.
        auto holds_below = [&](const FileTree& t) {
            const auto it = t.lower_bound(s.path + '/');
            return it != t.end() && it->first.startsWith(s.path + '/');
        };
        s.clash = (s.local && !s.remote && holds_below(remote)) || (s.remote && !s.local && holds_below(local));
        if (unreadable) {
            s.action = TwoWayAction::None;
            s.conflict = false;
            s.unreadable = true;
        }
        steps.push_back(std::move(s));
    }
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
