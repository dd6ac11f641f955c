#include "engine/engine_tray.h"

#include "engine/ftp_engine.h"

namespace crv::engine {

EngineTrayCommands::EngineTrayCommands(FTPEngine* engine) : TrayCommands(engine), _engine(engine)
{
    // Direct: the tray's transfer model guards itself and hears them on the emitting thread.
    connect(engine, &FTPEngine::qmlTransferStarted, this, &TrayCommands::transferStarted, Qt::DirectConnection);
    connect(engine, &FTPEngine::qmlTransferProgress, this, &TrayCommands::transferProgress, Qt::DirectConnection);
    connect(engine, &FTPEngine::qmlTransferFinished, this, &TrayCommands::transferFinished, Qt::DirectConnection);
    connect(engine, &FTPEngine::qmlSyncJobsChanged, this, &TrayCommands::syncJobsChanged, Qt::DirectConnection);
    connect(engine, &FTPEngine::qmlSyncPausedChanged, this, &TrayCommands::syncPausedChanged, Qt::DirectConnection);
    // The Vault controller announces its lock by this signal once it exists.
    if (QObject* vault = engine->vault(); vault && vault->metaObject()->indexOfSignal("locked()") >= 0)
        connect(vault, SIGNAL(locked()), this, SIGNAL(vaultLocked()));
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
    // The Vault controller's lock has no type here until that controller exists.
    if (QObject* vault = _engine->vault(); vault && vault->metaObject()->indexOfMethod("lock()") >= 0)
        QMetaObject::invokeMethod(vault, "lock", Qt::DirectConnection);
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
    return _engine->account().offline;
}

bool EngineTrayView::sync_paused() const
{
    return _engine->sync_paused;
}

QString EngineTrayView::active_job_key() const
{
    return _engine->active_job_key;
}

QString EngineTrayView::job_remote_folder(const QString& key) const
{
    const auto config = _engine->_config_for_key(key);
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

}  // namespace crv::engine
