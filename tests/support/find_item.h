#pragma once
// Finds a QML object by its objectName through both QObject children and the
// item tree: delegates and popup contents are not QObject children of the window.
#include <QObject>
#include <QQuickItem>
#include <QString>

namespace crvtest {

inline QObject* find_named(QObject* from, const QString& name)
{
    if (!from)
        return nullptr;
    if (from->objectName() == name)
        return from;
    // The web view's inner items come from a library whose types the sanitizers'
    // type check cannot see; none of ours live there.
    if (from->inherits("QQuickWebEngineView"))
        return nullptr;
    for (auto* c : from->children())
        if (auto* hit = find_named(c, name))
            return hit;
    if (auto* item = qobject_cast<QQuickItem*>(from))
        for (auto* c : item->childItems())
            if (auto* hit = find_named(c, name))
                return hit;
    return nullptr;
}

}  // namespace crvtest
