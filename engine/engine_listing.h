#pragma once
// The engine's side of a folder view: pages and the trash asked of the file
// browser, and its answers (built rows, counts, thumbnails, task ends) brought to
// the GUI thread. Rows listed by rclone, when the service gave no answer, carry
// no Vault markers of their own: they take what the Vault recorded of the
// service's listings, and a row whose state is not known is marked so.
#include "engine/folder_source.h"
#include "engine/workers.h"

#include <functional>

namespace crv::engine {

class FileBrowser;

class EngineListing : public FolderSource {
    Q_OBJECT

public:
    // Gives rclone's rows of `folder` their Vault markers (see CorVaultController::shield_unlisted_rows).
    using Shield = std::function<void(const QString& folder, Json& rows)>;
    // Whether the service answers a call now (a new session is opened when the old one is gone);
    // blocking, run on a worker.
    using Check = std::function<bool()>;

    EngineListing(FileBrowser& files, Shield shield, QObject* parent = nullptr);

    void list_page(const QString& path, int page, int per_page, bool append) override;
    void list_trash() override;
    void check_service() override;
    // The check and the workers it runs on; without them check_service answers nothing.
    void set_check(Check check, Workers* workers);

private:
    void _listed(ListedPage page);

    FileBrowser& _files;
    Shield _shield;
    Check _check;
    Workers* _workers = nullptr;
};

}  // namespace crv::engine
