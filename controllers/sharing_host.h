#pragma once
// What the sharing controllers (folder settings, link expiry) need of the
// engine. The engine implements it; tests give a scripted one.
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <optional>

namespace cor_folder_settings {

using Json = nlohmann::ordered_json;
using ApiParams = QList<QPair<QString, QVariant>>;

class SharingHost {
public:
    virtual ~SharingHost() = default;
    // One call of the service API; nothing when no readable answer came. Blocks; any thread.
    virtual std::optional<Json> api_get(const QString& op, const ApiParams& params) = 0;
    // GUI thread: the file page's answer to an action it did not start through the service.
    virtual void file_action_finished(const QString& action, bool success, const QString& message) = 0;
};

}  // namespace cor_folder_settings
