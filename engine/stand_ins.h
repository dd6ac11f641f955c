#pragma once
// Minimal objects in place of the sub-controllers, models and guards that
// other parts of the system provide. Each keeps the engine's wiring and
// properties stable; none reports success for work it does not do.
#include "jobs/observer.h"
#include "jobs/sleepguard.h"
#include "jobs/synctablemodel.h"

#include <QAbstractTableModel>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "tray/tray_status.h"

namespace crv::stand_in {

using TrayStatus = crv::tray::TrayStatus;

// The real job classes; the engine keeps naming them here.
using FSMonitor = crv::jobs::FSMonitor;
using SleepGuard = crv::jobs::SleepGuard;
using SyncTableModel = crv::jobs::SyncTableModel;

}  // namespace crv::stand_in
