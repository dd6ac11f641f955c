#pragma once
// The job list as a table of four text columns for views that want a model.
#include <QAbstractTableModel>
#include <QStringList>
#include <QVariantList>

namespace crv::jobs {

class SyncTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit SyncTableModel(QObject* parent = nullptr) : SyncTableModel(QVariantList(), parent) {}
    explicit SyncTableModel(const QVariantList& rows, QObject* parent = nullptr);

    // Replaces every row; each row maps a column key to its text.
    void add_data(const QVariantList& rows = QVariantList());
    void reset();
    void update_index(const QVariant& value, int row, int column);
    void refresh();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QVariantList _data;
    const QStringList _headers{QStringLiteral("localFolder"), QStringLiteral("remoteFolder"),
                               QStringLiteral("syncType"), QStringLiteral("running")};
};

}  // namespace crv::jobs
