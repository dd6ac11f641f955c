#pragma once
// An engine that answers the sharing controllers from a script and carries the
// file page's answer signal.
#include "controllers/folder_settings_controller.h"
#include "fake_engine.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

namespace sharingtest {

class PageEngine : public versionstest::FakeEngine {
    Q_OBJECT
signals:
    void qmlFileActionFinished(const QString& action, bool success, const QString& message);
};

// A sharing host that answers from the fake engine; the page's answers reach it when it is a PageEngine.
class ScriptedSharingHost : public cor_folder_settings::SharingHost {
public:
    std::optional<versionstest::Json> api_get(const QString& op, const cor_folder_settings::ApiParams& p) override
    {
        return api(op, p);
    }
    void file_action_finished(const QString& action, bool success, const QString& message) override
    {
        if (page)
            emit page->qmlFileActionFinished(action, success, message);
    }

    std::function<std::optional<versionstest::Json>(const QString&, const cor_folder_settings::ApiParams&)> api;
    PageEngine* page = nullptr;
};

inline std::unique_ptr<ScriptedSharingHost> services_of(versionstest::FakeEngine& eng)
{
    auto s = std::make_unique<ScriptedSharingHost>();
    s->api = [&eng](const QString& op, const cor_folder_settings::ApiParams& p) { return eng.api_get(op, p); };
    s->page = qobject_cast<PageEngine*>(&eng);
    return s;
}

}  // namespace sharingtest
