#pragma once
// Minimal objects in place of the sub-controllers, models and guards that
// other parts of the system provide. Each keeps the engine's wiring and
// properties stable; none reports success for work it does not do.
#include <QAbstractTableModel>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "tray/tray_status.h"

namespace crv::stand_in {

class VaultController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    QString thumbs_dir;
    void attach_jobs(QObject*) {}
    void sign_out() {}
    void shutdown() {}
};

using TrayStatus = crv::tray::TrayStatus;

class FSMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void fsEvent(const QVariantMap& data);
};

class SleepGuard {
};

class SyncTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& = QModelIndex()) const override { return 0; }
    int columnCount(const QModelIndex& = QModelIndex()) const override { return 0; }
    QVariant data(const QModelIndex&, int) const override { return {}; }
    void reset()
    {
        beginResetModel();
        endResetModel();
    }
};

}  // namespace crv::stand_in
