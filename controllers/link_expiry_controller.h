#pragma once
// The window's way to read and set the end date of a shared link (QML:
// ftpEngine.linkExpiry), to share an item for a limited time and copy its
// link. The server call runs on a worker thread; the answer, and any
// clipboard write, happen on the GUI thread.
#include "controllers/sharing_host.h"
#include "controllers/worker_frame.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

struct LinkExpiryTestAccess;

namespace cor_link_expiry {

using GuiTask = std::function<void()>;
using cor_folder_settings::SharingHost;

class LinkExpiryController : public QObject {
    Q_OBJECT

signals:
    void expiryResult(const QString& path, const QString& purpose, bool ok, const QString& message,
                      const QString& resultJson);
    void guiTask(const cor_link_expiry::GuiTask& fn);

public:
    explicit LinkExpiryController(std::unique_ptr<SharingHost> host, QObject* parent = nullptr);
    // Joins the workers; each ends within the API time-out.
    ~LinkExpiryController() override;

    bool wait_idle(double timeout = 10.0) { return _frame.wait_idle(timeout); }
    // Puts text on the application clipboard; throws without a GUI application.
    static void system_clipboard(const QString& text);

public slots:
    void request(const QString& request_json);
    void copy_link(const QString& link);

private:
    friend struct ::LinkExpiryTestAccess;

    QString _root() const;

    // Tests run each call on the calling thread.
    bool _spawn_threads = true;
    // The clipboard writer; tests put a recorder here.
    std::function<void(const QString&)> _set_clipboard;
    // Root of the share links; empty: the configured web site root.
    QString _site_root;

    std::unique_ptr<SharingHost> _host;
    crv::controllers::WorkerFrame _frame;
};

}  // namespace cor_link_expiry

using cor_link_expiry::LinkExpiryController;
