#pragma once
// Finds a QML object by its objectName through both QObject children and the
// item tree: delegates and popup contents are not QObject children of the window.
#include <QObject>
#include <QQuickItem>
#include <QSet>
#include <QString>

namespace crvtest {

namespace find_detail {

// Most items are both a QObject child and a child item of the same parent: each is searched
// once, or a deep window is walked twice for every level it has.
inline QObject* find_named_once(QObject* from, const QString& name, QSet<QObject*>& seen)
{
    if (!from || seen.contains(from))
        return nullptr;
    seen.insert(from);
    if (from->objectName() == name)
        return from;
    // The web view's inner items come from a library whose types the sanitizers'
    // type check cannot see; none of ours live there.
    if (from->inherits("QQuickWebEngineView"))
        return nullptr;
    for (auto* c : from->children())
        if (auto* hit = find_named_once(c, name, seen))
            return hit;
    if (auto* item = qobject_cast<QQuickItem*>(from))
        for (auto* c : item->childItems())
            if (auto* hit = find_named_once(c, name, seen))
                return hit;
    return nullptr;
}

}  // namespace find_detail

inline QObject* find_named(QObject* from, const QString& name)
{
    QSet<QObject*> seen;
    return find_detail::find_named_once(from, name, seen);
}

}  // namespace crvtest
