// The window's update check: the start-up check with the running version, plus the download page.
#include "base/update_check.h"
#include "engine/api.h"
#include "engine/ftp_engine.h"

#include <QDebug>

void FTPEngine::check_for_updates()
{
    qDebug() << "Checking for new updated";
    // The network is asked on a worker: the window goes on drawing meanwhile.
    _workers.start("CorvaneUpdateCheck", [this, current = _version.toStdString()] {
        const crv::UpdateResult r = crv::check_for_updates(current);
        const QString download = crv::engine::site_root() + QStringLiteral("/pages/auto-sync");
        // A failed check names no version, so the window can tell it from "up to date".
        if (r.error_message.empty())
            emit qmlUpdateCheckResult(r.update_available, QString::fromStdString(r.latest_version), download);
        else
            emit qmlUpdateCheckResult(false, QString(), download);
    });
}
