#pragma once
// The window's way to change how a remote folder or file is shared (QML:
// ftpEngine.folderSettings). Each change is one server call on a worker
// thread of its own; the answer is one signal, emitted from that thread.
#include "controllers/worker_frame.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace cor_folder_settings {

using Json = nlohmann::ordered_json;
using ApiParams = QList<QPair<QString, QVariant>>;
using ApiGet = std::function<std::optional<Json>(const QString& op, const ApiParams& params)>;

// What the sharing controllers need of the engine.
struct SharingServices {
    ApiGet api_get;                                             // required; blocks
    std::function<QString(const QString&)> normalize_api_path;  // optional
};

// The service's form of a remote path: no leading or trailing "/"; the root is empty.
QString api_path(const QString& path);

// Folder people limit read from an answer's `max`: 3 when it gives none or no integer.
int people_limit(const Json& max);

class FolderSettingsController : public QObject {
    Q_OBJECT

signals:
    void itemSettingResult(const QString& path, const QString& key, bool ok, const QString& message,
                           const QString& value);
    void peopleResult(const QString& fldId, bool ok, const QString& usersJson, int maxPeople, const QString& message);

public:
    FolderSettingsController(QObject* engine, SharingServices services, QObject* parent = nullptr);
    // Joins the workers; each ends within the API time-out.
    ~FolderSettingsController() override;

    bool wait_idle(double timeout = 10.0) { return _frame.wait_idle(timeout); }
    QString _path(const QString& path) const;
    // Returns the answer's result map; throws SettingError.
    Json _call(const QString& op, const ApiParams& params);
    void _people_out(const QString& fld_id, const Json& result);
    void _people_call(const QString& fld_id, const QString& op, const ApiParams& params);

    QObject* const engine;
    bool spawn_threads = true;

public slots:
    void set_folder_links(const QString& path, bool shared, bool upload, const QString& key);
    void set_file_sharing(const QString& path, const QString& file_code, bool shared);
    void set_password(const QString& path, bool is_folder, const QString& password);
    void set_color(const QString& fld_id, const QString& path, const QString& hex_color);
    void people_list(const QString& fld_id);
    void people_add(const QString& fld_id, const QString& username);
    void people_remove(const QString& fld_id, const QString& username);
    void people_remove_all(const QString& fld_id);

private:
    void _spawn(std::function<void()> body, const char* name);

    SharingServices _services;
    crv::controllers::WorkerFrame _frame;
};

}  // namespace cor_folder_settings

using cor_folder_settings::FolderSettingsController;
