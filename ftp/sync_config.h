#pragma once
// The folder-pair record the FTP engine uses; field names follow the sync-job record.
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace crv::ftp {

struct SyncConfig {
    QString local_folder;
    QString remote_folder;
    int backup_type = 0;
    bool is_running = false;
    QString trigger_mode = QStringLiteral("change");
    QVariantMap schedule;
    bool keep_awake = true;
    QString last_run;
    QString last_result;
    QString last_message;

    bool operator==(const SyncConfig&) const = default;
};

// Sync types the FTP engine treats apart.
enum BackType { AUTO_BACKUP = 0, ONEWAY_SYNC = 1, TWOWAY_SYNC = 2, AUTO_DOWNLOAD = 3, NONE = 4, LOCAL_SYNC = 5 };

}  // namespace crv::ftp

Q_DECLARE_METATYPE(crv::ftp::SyncConfig)
