#pragma once
// The engine's side of a folder view: pages and the trash asked of the file
// browser, and its answers (built rows, counts, thumbnails, task ends) brought to
// the GUI thread. Rows listed by rclone, when the service gave no answer, carry
// no Vault markers of their own: they take what the Vault recorded of the
// service's listings, and a row whose state is not known is marked so. Each job
// answers once: the view hears its typed result, the rest of the window the
// engine's action answer made from it.
#include "engine/folder_source.h"
#include "engine/workers.h"

#include <functional>

namespace crv::engine {

class FileBrowser;

class EngineListing : public FolderSource {
    Q_OBJECT

public:
    // Gives rclone's rows of `folder` their Vault markers (see CorVaultController::shield_unlisted_rows).
    using Shield = std::function<void(const QString& folder, crv::ServiceRows& rows)>;
    // Tells the rest of the window a job's end (the engine's qmlFileActionFinished).
    using Announce = std::function<void(const FileJobResult& result)>;
    // Whether the service answers a call now (a new session is opened when the old one is gone);
    // blocking, run on a worker.
    using Check = std::function<bool()>;

    EngineListing(FileBrowser& files, Shield shield, Announce announce, QObject* parent = nullptr);

    void list_page(const QString& path, int page, int per_page, bool append) override;
    void list_trash() override;
    bool cancel_job(int id) override;
    // Every answer of the engine's qmlFileActionFinished, on the GUI thread or queued to it: the
    // view hears the ones no job gave; a job's own is announced from here and not heard again.
    void take_action_answer(const QString& action, bool ok, const QString& message);
    void check_service() override;
    // The check and the workers it runs on; without them check_service answers nothing.
    void set_check(Check check, Workers* workers);

private:
    void _listed(ListedPage page);
    void _job_finished(const FileJobResult& result);

    FileBrowser& _files;
    Shield _shield;
    Announce _announce;
    bool _announcing = false;
    Check _check;
    Workers* _workers = nullptr;
};

}  // namespace crv::engine
