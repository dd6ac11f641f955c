// Edit in place, text saves and new files: FTPEngine's forwards to its edit
// service and the wiring of its answers.
#include "engine/edit_service.h"
#include "engine/ftp_engine.h"

#include <QFileInfo>
#include <QFileSystemWatcher>

using crv::engine::EditService;

namespace {

// What edit in place asks of the engine: the service, links, rclone, the Vault's guard, listings.
class EngineEditHost : public crv::engine::EditHost {
public:
    explicit EngineEditHost(FTPEngine* engine) : _e(engine) {}

    std::optional<crv::engine::Json> api_get(const QString& op, const crv::engine::ApiParams& params) override
    {
        return _e->api_get(op, params);
    }
    QString direct_link(const QString& remote_path, const QString& file_code) override
    {
        return _e->preview().direct_link_for(remote_path, file_code);
    }
    RCloneWrapper* rclone() override { return _e->rclone(); }
    cor_vault_qt::CorVaultController* vault() override { return _e->vault_ui(); }
    bool vault_blocks(const QString& action, const QString& folder, const std::function<QString()>& reason,
                      std::function<void()> retry) override
    {
        return _e->vault_blocks(action, folder, reason, std::move(retry));
    }
    void reload_listing(const QString& folder) override { _e->list_remote_files_page(folder, 1, 200, false); }
    QString state_dir() const override { return QFileInfo(_e->db_path()).absolutePath(); }

private:
    FTPEngine* _e;
};

}  // namespace

void FTPEngine::_make_edit_service()
{
    _edit = std::make_unique<EditService>(std::make_unique<EngineEditHost>(this), _workers);
    // Direct: the answers leave from the workers, as the engine's own signals always did.
    const auto direct = Qt::DirectConnection;
    EditService* e = _edit.get();
    connect(e, &EditService::actionFinished, this, &FTPEngine::qmlFileActionFinished, direct);
    connect(e, &EditService::fileCreated, this, &FTPEngine::qmlFileCreated, direct);
    connect(e, &EditService::sessionsChanged, this, &FTPEngine::qmlEditSessionsChanged, direct);
    connect(e, &EditService::openLocalPathRequested, this, &FTPEngine::openLocalPathRequested, direct);
    // The copy opens on this object's thread, whichever worker downloaded it.
    connect(this, &FTPEngine::openLocalPathRequested, this, &FTPEngine::_open_local_path);
    connect(e->watcher(), &QFileSystemWatcher::fileChanged, this, &FTPEngine::_edited_file_changed);
    connect(e->watcher(), &QFileSystemWatcher::directoryChanged, this, &FTPEngine::_edited_dir_changed);
}

void FTPEngine::edit_file_locally(const QString& remote_path, const QString& file_code, const QString& name)
{
    _edit->edit_file_locally(remote_path, file_code, name);
}

void FTPEngine::_open_local_path(const QString& local_path)
{
    _edit->open_local_path(local_path);
}

void FTPEngine::_edited_file_changed(const QString& path)
{
    _edit->edited_file_changed(path);
}

void FTPEngine::_edited_dir_changed(const QString& folder)
{
    _edit->edited_dir_changed(folder);
}

void FTPEngine::stop_editing(const QString& local_path)
{
    _edit->stop_editing(local_path);
}

void FTPEngine::save_text_file(const QString& remote_path, const QString& file_code, const QString& name,
                               const QString& content)
{
    _edit->save_text_file(remote_path, file_code, name, content);
}

void FTPEngine::create_new_file(const QString& folder_path, const QString& kind, const QString& name)
{
    _edit->create_new_file(folder_path, kind, name);
}
