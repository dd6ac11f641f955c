#pragma once
// How the file page's rows are shown: their order and the search that filters them. The
// rows model follows it.
#include <QObject>
#include <QString>

namespace crv::engine {

class FileRowsOrder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString sortKey READ sort_key NOTIFY orderChanged)
    Q_PROPERTY(bool sortAscending READ sort_ascending NOTIFY orderChanged)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)

public:
    explicit FileRowsOrder(QObject* parent = nullptr) : QObject(parent) {}

    const QString& sort_key() const { return _sort_key; }
    bool sort_ascending() const { return _ascending; }
    const QString& filter() const { return _filter; }
    // "name", "size" or "date"; folders stay first.
    Q_INVOKABLE void setSort(const QString& key, bool ascending);
    // Rows whose name holds `text`, in any case; "" shows all.
    void setFilter(const QString& text);

signals:
    void orderChanged();
    void filterChanged();

private:
    QString _sort_key = QStringLiteral("name");
    bool _ascending = true;
    QString _filter;
};

}  // namespace crv::engine
