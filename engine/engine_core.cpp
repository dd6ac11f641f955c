// Construction, owned objects, the wiring to the rclone worker and shutdown.
#include "engine/app_links.h"
#include "engine/ftp_engine.h"

#include "engine/controller_hosts.h"
#include "engine/engine_listing.h"
#include "engine/engine_tray.h"
#include "engine/engine_ui_helpers.h"
#include "engine/engine_vault_host.h"
#include "engine/first_listing.h"
#include "engine/job_router_hosts.h"
#include "jobs/job_gate.h"

#include "preview/media_types.h"
#include "rclone/rclone_wrapper.h"

#include <QDir>
#include <QtDebug>

#include <stdexcept>
#include <type_traits>

QString FTPEngine::default_mount_options()
{
    return QStringLiteral(R"({"cacheSize":"10G","dirCacheTime":"10s","pollInterval":"15s","writeBack":"1s",)"
                          R"("cacheMaxAge":"5m","compatibilityMode":true})");
}

namespace {

// A list of local paths that converts to whichever list type the wrapper's slot takes.
struct PathList {
    QVariantList items;
    operator QStringList() const
    {
        QStringList out;
        for (const QVariant& v : items)
            out << v.toString();
        return out;
    }
    operator QVariantList() const { return items; }
};

QString text_or(const QVariant& v, const QString& fallback)
{
    if (!v.isValid() || crv::engine::is_settings_null(v))
        return fallback;
    return v.toString();
}

}  // namespace

FTPEngine::FTPEngine(const QString& working_dir, const QString& version_text, QObject* parent)
    : QObject(parent)
    , _working_dir(working_dir)
{
    _languages_ahead.start(crv::ui::language_dirs(),
                           [](const QStringList& dirs) { return crv::ui::language_rows(dirs); });
    // Steps before the worker thread runs: a failure simply propagates.
    _version = version_text;
    _db_path = QDir(working_dir).filePath("data.db");
    _db = std::make_unique<crv::engine::SettingsStore>(_db_path);
    // The window asks for the stored language's texts as it makes its first frame.
    _strings_ahead.start({crv::ui::language_dirs(), get_setting(QStringLiteral("language"), QStringLiteral("en"))},
                         [](const auto& key) { return crv::ui::language_strings(key.first, key.second); });
    _account = std::make_unique<crv::engine::Account>(crv::engine::make_credential_store());
    // A stored account signs in as the window loads (sign_in_before_window). The keychain takes
    // tens of milliseconds to answer: it is asked from here, while the rest of the engine is made.
    _account->read_password_ahead(*_db);
    _jobs = _make_job_runner();
    _make_file_browser();
    _make_preview_service();
    _make_edit_service();
    _start_rclone_thread();
    try {
        _load_settings();
        _make_vault_controller();
        _make_controllers();
        _attach_vault_jobs();
        _make_tray_status();
    } catch (...) {
        // The thread object must not die while its thread runs.
        _rclone_thread->quit();
        _rclone_thread->wait();
        delete _rclone;
        _rclone = nullptr;
        throw;
    }
}

void FTPEngine::_start_rclone_thread()
{
    std::unique_ptr<RCloneWrapper> wrapper(new RCloneWrapper(crv::engine::app_links().rclone_path()));
    _rclone_thread = new QThread(this);
    _rclone_thread->setObjectName("CorvaneRclone");
    // Lives on the rclone thread as a child of the wrapper; every job request passes it.
    _jobs->set_gate(
        new crv::jobs::JobGate(crv::engine::make_pair_runs(wrapper.get()), &_jobs->paused_flag(), wrapper.get()));
    wrapper->moveToThread(_rclone_thread);
    _rclone = wrapper.get();

    signals_connect();
    wrapper.release();
    _rclone_thread->start();
}

void FTPEngine::_load_settings()
{
    _mounted = false;
    _rclone_extra_args = text_or(_db->read("rclone_extra_args", QString()), QString());
    _rclone_exclude_patterns = text_or(_db->read("rclone_exclude_patterns", QString()), QString());
    _rclone_mount_options =
        text_or(_db->read("rclone_mount_options", default_mount_options()), default_mount_options());
    const QVariant crypt = _db->read("use_crypt", false);
    _use_crypt = crypt.typeId() == QMetaType::Bool ? crypt.toBool() : false;

    connect(this, &FTPEngine::openUrlRequested, this, &FTPEngine::_open_url);
    try {
        // Stored again only when it changed: a commit waits for the disk, and start-up with it.
        const QVariant home = _db->read("ui_home_dir");
        if (home.typeId() != QMetaType::QString || home.toString() != QDir::homePath())
            _db->write("ui_home_dir", QDir::homePath());
    } catch (const std::exception&) {
        // The sync page only uses it to shorten paths.
    }

    connect(this, &FTPEngine::credentialsChecked, this, &FTPEngine::_on_credentials_checked);
    connect(this, &FTPEngine::passwordStored, this, &FTPEngine::_on_password_stored, Qt::QueuedConnection);

    // The wrapper starts with its own defaults; hand it what is stored.
    if (!_rclone_extra_args.isEmpty())
        emit rclone_request_extra_args(_rclone_extra_args);
    if (!_rclone_exclude_patterns.isEmpty())
        emit rclone_request_exclude_patterns(_rclone_exclude_patterns);
    emit rclone_request_mount_options(_rclone_mount_options);
    if (_use_crypt)
        emit rclone_request_use_crypt(true);
}

void FTPEngine::_make_vault_controller()
{
    _vault_ui = new cor_vault_qt::CorVaultController(
        std::make_unique<crv::engine::EngineVaultHost>(this), nullptr, nullptr, true,
        QDir(QFileInfo(_db_path).absolutePath()).filePath("cache/vault_thumbs"));
    _vault_ui->setObjectName("vault");
}

void FTPEngine::_make_controllers()
{
    _folder_settings_ui = new FolderSettingsController(crv::engine::make_sharing_host(this), this);
    _folder_settings_ui->setObjectName("folderSettings");
    _versions_ui = new VersionsController(crv::engine::make_versions_host(this), _db_path, this);
    _versions_ui->setObjectName("versions");
    _rclone->parts().sync_jobs.set_restored_ledger(_versions_ui->ledger().get());
    _link_expiry_ui = new LinkExpiryController(crv::engine::make_sharing_host(this), this);
    _link_expiry_ui->setObjectName("linkExpiry");
}

void FTPEngine::_make_tray_status()
{
    _jobs->restore_paused(get_setting("sync_paused", "0") == "1");
    _tray_status = new crv::tray::TrayStatus(std::make_shared<crv::engine::EngineTrayView>(this));
    connect(this, &QObject::destroyed, [status = _tray_status] { delete status; });
    connect(this, &FTPEngine::jobSkipped, this, &FTPEngine::_on_job_skipped);
}

FTPEngine::~FTPEngine()
{
    shutdown();
    if (_files)
        _files->actions().stop_jobs();
    // Sign-in workers emit toward this object; they end within their time-outs.
    _workers.join_all();
    // The sharing workers call into this engine: they end before its members do.
    delete _folder_settings_ui;
    _folder_settings_ui = nullptr;
    delete _link_expiry_ui;
    _link_expiry_ui = nullptr;
    // The versions workers call into this engine: they end before its members do.
    if (_versions_ui) {
        if (_rclone_thread->isRunning())
            new std::shared_ptr<RestoredLedger>(_versions_ui->ledger());  // the stuck wrapper may still read it
        else if (_rclone)
            _rclone->parts().sync_jobs.set_restored_ledger(nullptr);
        delete _versions_ui;
        _versions_ui = nullptr;
    }
    if (_rclone_thread->isRunning()) {
        // Forced end failed: leave both to the process exit rather than crash.
        _rclone_thread->setParent(nullptr);
        _rclone = nullptr;
        _vault_ui = nullptr;  // its job router runs on that thread
    } else {
        delete _rclone;
        _rclone = nullptr;
        delete _vault_ui;
        _vault_ui = nullptr;
    }
}

void FTPEngine::signals_connect()
{
    RCloneWrapper* w = _rclone;

    // Commands, in declaration order. The wrapper lives on the rclone thread,
    // so each arrives there queued and runs in the order sent.
    connect(this, &FTPEngine::rclone_create_config, w, &RCloneWrapper::create_config);
    connect(this, &FTPEngine::rclone_request_mount, w, &RCloneWrapper::mount);
    connect(this, &FTPEngine::rclone_request_unmount, w, &RCloneWrapper::unmount);
    connect(this, &FTPEngine::rclone_request_folder_open, w, &RCloneWrapper::open_mount_folder);
    connect(this, &FTPEngine::rclone_request_upload, w,
            [w](const QVariantList& paths, const QString& remote) { w->upload_paths(PathList{paths}, remote); });
    connect(this, &FTPEngine::rclone_request_download, w, &RCloneWrapper::download_path);
    // Plain sync runs: the engine's gate on the rclone thread takes each request it still admits.
    connect(this, &FTPEngine::rclone_request_sync, _jobs->gate(), &crv::jobs::JobGate::rclone_gate);
    connect(_jobs->gate(), &crv::jobs::JobGate::skipped, this, &FTPEngine::jobSkipped);
    // Which request was taken reaches the runner before that request's start or skip report.
    connect(_jobs->gate(), &crv::jobs::JobGate::taken, _jobs.get(), &crv::jobs::JobRunner::run_taken);
    connect(this, &FTPEngine::rclone_request_clear_twoway_state, w, &RCloneWrapper::clear_two_way_state);
    connect(this, &FTPEngine::rclone_request_clear_local_mirror_state, w, &RCloneWrapper::clear_local_mirror_state);
    connect(this, &FTPEngine::rclone_request_list_files, w, &RCloneWrapper::list_files);
    connect(this, &FTPEngine::rclone_request_about, w, &RCloneWrapper::about);
    connect(this, &FTPEngine::rclone_request_preview_file, w, &RCloneWrapper::preview_file);
    connect(this, &FTPEngine::rclone_request_paste_path, w, &RCloneWrapper::paste_path);
    connect(this, &FTPEngine::rclone_request_extra_args, w, &RCloneWrapper::set_extra_args);
    connect(this, &FTPEngine::rclone_request_exclude_patterns, w, &RCloneWrapper::set_exclude_patterns);
    connect(this, &FTPEngine::rclone_request_mount_options, w, &RCloneWrapper::set_mount_options);
    connect(this, &FTPEngine::rclone_request_use_crypt, w, &RCloneWrapper::set_use_crypt);
    connect(this, &FTPEngine::rclone_request_crypt_config, w,
            [w](const QString& password, const QString& password2) { w->create_crypt_config(password, password2); });
    connect(this, &FTPEngine::rclone_request_upload_crypt, w,
            [w](const QVariantList& paths, const QString& remote) { w->upload_crypt_paths(PathList{paths}, remote); });
    connect(this, &FTPEngine::rclone_request_download_crypt, w, &RCloneWrapper::download_crypt_path);
    connect(this, &FTPEngine::rclone_request_list_crypt_files, w, &RCloneWrapper::list_crypt_files);
    connect(this, &FTPEngine::rclone_request_delete_crypt_path, w, &RCloneWrapper::delete_crypt_path);
    connect(this, &FTPEngine::rclone_request_rename_crypt_path, w, &RCloneWrapper::rename_crypt_path);
    connect(this, &FTPEngine::rclone_request_mkdir_crypt, w, &RCloneWrapper::mkdir_crypt);
    connect(this, &FTPEngine::rclone_request_paste_crypt_path, w, &RCloneWrapper::paste_crypt_path);

    // Answers, queued back to the GUI thread.
    connect(w, &RCloneWrapper::configCreated, this, &FTPEngine::config_creation_status);
    connect(w, &RCloneWrapper::mountStarted, this, &FTPEngine::mountStarted);
    connect(w, &RCloneWrapper::mountStopped, this, &FTPEngine::mountStopped);
    connect(w, &RCloneWrapper::remoteFilesListed, this, &FTPEngine::remote_files_listed);
    // The service lists first; rclone answers only when it cannot.
    const crv::rclone::RCloneParts parts = w->parts();
    connect(&parts.uploads, &crv::rclone::UploadsDownloads::uploaded, this,
            [this](const QString& remote_path) { list_remote_files(remote_path); });
    connect(w, &RCloneWrapper::usageReady, this, &FTPEngine::qmlUsageReady);
    connect(w, &RCloneWrapper::fileActionFinished, this, &FTPEngine::qmlFileActionFinished);
    connect(&parts.files, &crv::rclone::FileActions::pasted, _listing.get(),
            &crv::engine::EngineListing::foldersChanged);
    connect(w, &RCloneWrapper::previewReady, this, &FTPEngine::qmlPreviewReady);
    connect(&parts.files, &crv::rclone::FileActions::previewFinished, this, &FTPEngine::qmlPreviewStatus);
    connect(w, &RCloneWrapper::transferStarted, this, &FTPEngine::transfer_started);
    connect(w, &RCloneWrapper::transferProgress, this, &FTPEngine::transfer_progress);
    connect(w, &RCloneWrapper::transferFinished, this, &FTPEngine::transfer_finished);
    connect(w, &RCloneWrapper::syncJobStarted, this, &FTPEngine::sync_job_started);
    connect(w, &RCloneWrapper::syncJobFinished, this, &FTPEngine::sync_job_finished);
    crv::engine::connect_delete_guard(w, this);
    connect(w, &RCloneWrapper::cryptConfigured, this, &FTPEngine::crypt_configured);
}

void FTPEngine::_attach_vault_jobs()
{
    _vault_ui->attach_jobs(crv::engine::make_vault_jobs_engine(this), crv::engine::make_vault_jobs_rclone(_rclone),
                           _rclone_thread);
    auto* jobs = _vault_ui->jobs();
    connect(jobs, &cor_vault_jobs::VaultJobs::jobStarted, this, &FTPEngine::sync_job_started);
    connect(jobs, &cor_vault_jobs::VaultJobs::jobFinished, this, &FTPEngine::sync_job_finished);
    connect(jobs, &cor_vault_jobs::VaultJobs::transferStarted, this, &FTPEngine::transfer_started);
    connect(jobs, &cor_vault_jobs::VaultJobs::transferProgress, this, &FTPEngine::transfer_progress);
    connect(jobs, &cor_vault_jobs::VaultJobs::transferFinished, this, &FTPEngine::transfer_finished);
}

void FTPEngine::shutdown_vault()
{
    try {
        _vault_ui->shutdown();
    } catch (const std::runtime_error&) {
        qWarning("Vault shutdown: RuntimeError");
    } catch (const std::exception&) {
        qWarning("Vault shutdown: Error");
    } catch (...) {
        qWarning("Vault shutdown: UnknownError");
    }
}

void FTPEngine::shutdown()
{
    if (_shut_down)
        return;
    _shut_down = true;
    _edit->stop();  // edit uploads and downloads end early
    shutdown_vault();
    _preview->stop();
    try {
        _jobs->shutdown();
        _rclone->parts().processes.cancel_flag() = true;
    } catch (...) {
    }
    _rclone_thread->quit();
    if (_rclone_thread->wait(QDeadlineTimer(_thread_stop_wait_ms)))
        return;
    qWarning("The sync engine thread did not stop in time; ending it");
    // No rclone child may outlive a thread that is forced to end.
    _rclone->parts().processes.terminate_children();
    _rclone_thread->terminate();
    _rclone_thread->wait(QDeadlineTimer(THREAD_KILL_WAIT_MS));
}
