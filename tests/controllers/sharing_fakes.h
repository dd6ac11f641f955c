#pragma once
// An engine that answers the sharing controllers from a script and carries the
// file page's answer signal.
#include "controllers/folder_settings_controller.h"
#include "fake_engine.h"

#include <QObject>
#include <QStringList>

namespace sharingtest {

class PageEngine : public versionstest::FakeEngine {
    Q_OBJECT
signals:
    void qmlFileActionFinished(const QString& action, bool success, const QString& message);
};

inline cor_folder_settings::SharingServices services_of(versionstest::FakeEngine& eng)
{
    cor_folder_settings::SharingServices s;
    s.api_get = [&eng](const QString& op, const cor_folder_settings::ApiParams& p) { return eng.api_get(op, p); };
    return s;
}

}  // namespace sharingtest
