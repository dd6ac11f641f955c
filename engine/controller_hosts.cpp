/*
 * Adapts the engine to the host interfaces that the sharing and versions controllers are written
 * against. Calls from a controller go inward to the engine's API, Vault and tray, and results go
 * outward as the engine's signals. The hosts hold no state of their own beyond the engine pointer,
 * and the two factory functions hand them out under their interface types, so callers never depend
 * on these classes.
 */
#include "engine/controller_hosts.h"

#include "engine/ftp_engine.h"
#include "vault/link.h"

namespace crv::engine {

namespace {

class EngineSharingHost : public cor_folder_settings::SharingHost {
public:
    explicit EngineSharingHost(FTPEngine* engine) : _e(engine) {}

    std::optional<Json> api_get(const QString& op, const ApiParams& params) override { return _e->api_get(op, params); }
    void file_action_finished(const QString& action, bool success, const QString& message) override
    {
        emit _e->qmlFileActionFinished(action, success, message);
    }

private:
    // Not owned: the engine has to outlive this host, since calls use the pointer without checking
    // it.
    FTPEngine* _e;
};

class EngineVersionsHost : public crv::versions::VersionsHost {
public:
    explicit EngineVersionsHost(FTPEngine* engine) : _e(engine)
    {
        // Passes the engine's account news on to the host's own `accountInfoReady`. With the host
        // as receiver, Qt drops the connection when the host is destroyed.
        connect(engine, &FTPEngine::qmlAccountInfoReady, this, &VersionsHost::accountInfoReady);
    }

    std::optional<Json> api_get(const QString& op, const ApiParams& params) override { return _e->api_get(op, params); }
    // Vault versions use the Vault controller's Vault; without one they wait for an unlock.
    cor_vault::CorVault* vault() override { return _e->vault_ui() ? &_e->vault_ui()->vault_core() : nullptr; }
    void decrypt_version(cor_vault::CorVault* vault, const crv::versions::VersionLink& link,
                         const std::filesystem::path& target, const crv::versions::Progress& progress,
                         const crv::versions::Cancelled& cancelled) override
    {
        // The braces fill the link by position, so the order of these five values matters; `renew`
        // travels separately.
        cor_vault::decrypt_file_to(vault, {link.file_code, link.name, link.wrapped_key, link.url, link.size},
                                   link.renew, target, progress, cancelled);
    }
    // The tray's recent list opens the remote folder of a finished version download.
    void note_path(const QString& title, const QString& folder) override
    {
        // The engine may have no tray, in which case the path is simply not noted.
        if (_e->tray_status())
            _e->tray_status()->note_path(title, folder);
    }
    void transfer_started(const QString& title) override { emit _e->qmlTransferStarted(title); }
    void transfer_progress(const QString& title, double progress, const QString& message) override
    {
        // `progress` is the one figure the host is given, so the two arguments after it are sent
        // as zero.
        emit _e->qmlTransferProgress(title, progress, 0, 0, message);
    }
    void transfer_finished(const QString& title, bool success, const QString& message) override
    {
        emit _e->qmlTransferFinished(title, success, message);
    }

private:
    FTPEngine* _e;
};

}  // namespace

std::unique_ptr<cor_folder_settings::SharingHost> make_sharing_host(FTPEngine* engine)
{
    return std::make_unique<EngineSharingHost>(engine);
}

std::unique_ptr<crv::versions::VersionsHost> make_versions_host(FTPEngine* engine)
{
    return std::make_unique<EngineVersionsHost>(engine);
}

}  // namespace crv::engine
