/*
 * Finds QML items by walking the visual tree depth-first, a parent before its children, so results
 * keep tree order and a test can use a list position as a row number. The walk follows
 * childItems(), so an item that is not parented into the tree is not found. collect() uses its
 * item at once, so the root must not be null.
 */
#pragma once
// Shared pieces of the page tests: one GUI application, the window's translator
// and lookups of items by object name.
#include "support/one_app.h"

#include <QGuiApplication>
#include <QList>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace jobs_qml {

inline QCoreApplication* gui()
{
    return one_app<QGuiApplication, QCoreApplication>("jobs_qml_tests");
}

// The window's translator: returns the key, fills %1 and %2.
class Translator : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE QString t(const QString& key) const { return key; }
    Q_INVOKABLE QString tf(const QString& key, const QVariant& a, const QVariant& b = QVariant()) const
    {
        // Fills the first %1 and the first %2; when b is left out, %2 becomes an empty string.
        QString s = key;
        const int i = s.indexOf("%1");
        if (i >= 0)
            s.replace(i, 2, a.toString());
        const int j = s.indexOf("%2");
        if (j >= 0)
            s.replace(j, 2, b.toString());
        return s;
    }
};

inline void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& out)
{
    if (item->objectName() == name)
        out << item;
    for (QQuickItem* c : item->childItems())
        collect(c, name, out);
}

inline QList<QQuickItem*> all(QQuickItem* root, const QString& name)
{
    QList<QQuickItem*> found;
    collect(root, name, found);
    return found;
}

inline QQuickItem* one(QQuickItem* root, const QString& name)
{
    const QList<QQuickItem*> found = all(root, name);
    return found.isEmpty() ? nullptr : found.first();
}

// An item without a text property adds an empty string, so positions still match.
inline QStringList texts(QQuickItem* root, const QString& name, bool visible_only = false)
{
    QStringList out;
    for (QQuickItem* i : all(root, name))
        if (!visible_only || i->isVisible())
            out << i->property("text").toString();
    return out;
}

}  // namespace jobs_qml
