#pragma once
// A copy of the file page's slot models from before its rows moved into C++: the
// listing bench measures today's model against this path.
//
// One slot per shown row, carrying only the row's change counter. The page keeps its rows; the views read them by index, and a
// page of rows joins in one insertion instead of one conversion per row.
//
// The lookups a folder of many thousand rows needs (which rows are new, where a
// path is shown) live here too: a script object with that many keys is slow to
// grow and lengthens every garbage collection of the page.
#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QVector>

namespace crv::bench {

class FileRowSlots : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit FileRowSlots(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(_revs.size()); }

    // `n` fresh slots, replacing all.
    Q_INVOKABLE void reset(int n);
    Q_INVOKABLE void clear() { reset(0); }
    // `n` fresh slots at `at` (clamped to the ends), in one insertion.
    Q_INVOKABLE void add(int at, int n);
    Q_INVOKABLE void append(int n) { add(count(), n); }
    // As reset and add, with each slot named by its row's path so indexOf finds it.
    Q_INVOKABLE void resetNamed(const QStringList& paths);
    Q_INVOKABLE void addNamed(int at, const QStringList& paths);
    // The slot shown for `path`, or -1.
    Q_INVOKABLE int indexOf(const QString& path) const { return _index.value(path, -1); }
    // The row at `i` changed: its views read it again.
    Q_INVOKABLE void bump(int i);

    // Of `keys`, the positions of those not claimed before (nor earlier in the
    // same call); they are claimed now.
    Q_INVOKABLE QList<int> claim(const QStringList& keys);
    Q_INVOKABLE void forgetClaims() { _claimed.clear(); }

signals:
    void countChanged();

private:
    void _index_from(int at);

    QVector<int> _revs;
    QVector<QString> _paths;  // empty unless the slots are named
    QHash<QString, int> _index;
    QSet<QString> _claimed;
};

}  // namespace crv::bench
