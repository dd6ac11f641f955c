#pragma once
// The window's way to change how a remote folder or file is shared (QML:
// ftpEngine.folderSettings). Each change is one server call on a worker
// thread of its own; the answer is one signal, emitted from that thread.
#include "controllers/sharing_host.h"
#include "controllers/worker_frame.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

struct FolderSettingsTestAccess;

namespace cor_folder_settings {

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
    explicit FolderSettingsController(std::unique_ptr<SharingHost> host, QObject* parent = nullptr);
    // Joins the workers; each ends within the API time-out.
    ~FolderSettingsController() override;

    bool wait_idle(double timeout = 10.0) { return _frame.wait_idle(timeout); }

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
    friend struct ::FolderSettingsTestAccess;

    void _spawn(std::function<void()> body, const char* name);
    // Returns the answer's result map; throws SettingError.
    Json _call(const QString& op, const ApiParams& params);
    void _people_out(const QString& fld_id, const Json& result);
    void _people_call(const QString& fld_id, const QString& op, const ApiParams& params);

    std::unique_ptr<SharingHost> _host;
    // Tests run each call on the calling thread.
    bool _spawn_threads = true;
    crv::controllers::WorkerFrame _frame;
};

}  // namespace cor_folder_settings

using cor_folder_settings::FolderSettingsController;
