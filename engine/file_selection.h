#pragma once
// The ticked rows of the file page, by their key: a tick outlives a search that
// hides its row, and "all" means all rows shown.
#include <QObject>
#include <QSet>
#include <QVariant>
#include <QVariantList>

namespace crv::engine {

class FileRows;

class FileSelection : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY changed)

public:
    explicit FileSelection(FileRows& rows);

    int count() const { return static_cast<int>(_keys.size()); }
    bool has(const QString& key) const { return !_keys.isEmpty() && _keys.contains(key); }

    Q_INVOKABLE bool isSelected(const QVariant& row) const;
    Q_INVOKABLE void setSelected(const QVariant& row, bool on);
    Q_INVOKABLE void clear();
    Q_INVOKABLE void selectAllShown();
    // The shown rows that are ticked, in view order.
    Q_INVOKABLE QVariantList selectedRows() const;
    Q_INVOKABLE bool allShownSelected() const;

signals:
    void changed();
    // One key's tick changed; `all`: any number of them did.
    void keysChanged(const QString& key, bool all);

private:
    FileRows& _rows;
    QSet<QString> _keys;
};

}  // namespace crv::engine
