#pragma once
// The file page's view models: one slot per shown row, carrying only the row's
// change counter. The page keeps its rows; the views read them by index, and a
// page of rows joins in one insertion instead of one conversion per row.
#include <QAbstractListModel>
#include <QVector>

namespace crv::engine {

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
    // The row at `i` changed: its views read it again.
    Q_INVOKABLE void bump(int i);

signals:
    void countChanged();

private:
    QVector<int> _revs;
};

}  // namespace crv::engine
