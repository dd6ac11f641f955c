/*
 * Joins the tray to the engine through two adapters. One relays engine signals as tray signals and
 * passes tray commands on; the other answers the status model by asking the engine afresh at each
 * call. A tray action travels as a signal of the engine itself. Both adapters hold a bare engine
 * pointer and cache nothing, so the engine must outlive them.
 */
#include "engine/engine_tray.h"

#include "engine/ftp_engine.h"
#include "vault_ui/cor_vault_controller.h"

namespace crv::engine {

EngineTrayCommands::EngineTrayCommands(FTPEngine* engine) : TrayCommands(engine), _engine(engine)
{
    // Direct: the tray's transfer model guards itself and hears them on the emitting thread.
    connect(engine, &FTPEngine::qmlTransferStarted, this, &TrayCommands::transferStarted, Qt::DirectConnection);
    connect(engine, &FTPEngine::qmlTransferProgress, this, &TrayCommands::transferProgress, Qt::DirectConnection);
    connect(engine, &FTPEngine::qmlTransferFinished, this, &TrayCommands::transferFinished, Qt::DirectConnection);
    connect(engine, &FTPEngine::qmlSyncJobsChanged, this, &TrayCommands::syncJobsChanged, Qt::DirectConnection);
    connect(engine, &FTPEngine::qmlSyncPausedChanged, this, &TrayCommands::syncPausedChanged, Qt::DirectConnection);
    // The vault is looked up once, here: a controller the engine gets later is not heard. Without
    // one the cast gives null and only the lock signal stays unconnected. This connection has the
    // default type, so a lock raised on another thread is queued to this object's thread.
    if (auto* vault = qobject_cast<cor_vault_qt::CorVaultController*>(engine->vault()))
        connect(vault, &cor_vault_qt::CorVaultController::locked, this, &TrayCommands::vaultLocked);
}

void EngineTrayCommands::set_sync_paused(bool paused)
{
    _engine->set_sync_paused(paused);
}

void EngineTrayCommands::retry_failed()
{
    _engine->retry_failed();
}

QString EngineTrayCommands::get_setting(const QString& key, const QString& default_value)
{
    return _engine->get_setting(key, default_value);
}

bool EngineTrayCommands::get_dark_mode()
{
    return _engine->get_dark_mode();
}

QString EngineTrayCommands::get_language_strings(const QString& code)
{
    return _engine->get_language_strings(code);
}

void EngineTrayCommands::tray_action(const QString& action, const QString& arg)
{
    emit _engine->qmlTrayAction(action, arg);
}

void EngineTrayCommands::lock_vault()
{
    // Looked up again at each call, not kept from the constructor; with no vault controller the
    // command does nothing.
    if (auto* vault = qobject_cast<cor_vault_qt::CorVaultController*>(_engine->vault()))
        vault->lock();
}

QString EngineTrayView::username() const
{
    return _engine->account().snapshot().username;
}

bool EngineTrayView::is_connected() const
{
    return _engine->account().snapshot().is_connected;
}

bool EngineTrayView::offline() const
{
    return _engine->account().offline();
}

bool EngineTrayView::sync_paused() const
{
    return _engine->_jobs->paused();
}

QString EngineTrayView::active_job_key() const
{
    return _engine->_jobs->active_job_key();
}

QString EngineTrayView::job_remote_folder(const QString& key) const
{
    const auto config = _engine->_jobs->config_for_key(key);
    // An unknown key gives an empty string, which reads the same as a job whose remote folder is
    // empty.
    return config ? config->remote_folder : QString();
}

std::optional<QString> EngineTrayView::sync_jobs_json() const
{
    return _engine->get_sync_jobs_json();
}

QObject* EngineTrayView::vault_ui() const
{
    return _engine->vault();
}

void EngineTrayView::refresh_vault_keys() const
{
    if (auto* vault = qobject_cast<cor_vault_qt::CorVaultController*>(_engine->vault()))
        vault->refresh_keys();
}

}  // namespace crv::engine
