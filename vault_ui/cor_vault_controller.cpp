/*
 * Builds the parts that do the Vault's UI work, wires them together and passes calls from QML and
 * the engine on to them. The UI parts share one context, made from this object, the host and the
 * Vault engine; the job router gets callbacks into that context instead. Logic of its own lies
 * mainly in construction, sign-out, shutdown and destruction, which touch several parts and depend
 * on the order of their steps. The plain forwarders add no checks or locking, so a part's return
 * value reaches the caller unchanged.
 */
#include "vault_ui/cor_vault_controller.h"

#include "vault/uploader.h"
#include "vault_ui/thumb_provider.h"
#include "vault_ui/vault_context.h"
#include "vault_ui/vault_create.h"
#include "vault_ui/vault_downloads.h"
#include "vault_ui/vault_opening.h"
#include "vault_ui/vault_paths.h"
#include "vault_ui/vault_session.h"
#include "vault_ui/vault_uploads.h"

namespace cor_vault_qt {

namespace cv = cor_vault;

// ---- construction ----

CorVaultController::CorVaultController(std::unique_ptr<VaultHost> host, std::unique_ptr<cv::CorVault> vault,
                                       QObject* parent, bool start_timer, const QString& thumbs_dir)
    : QObject(parent)
    , _host(std::move(host))
    , _vault(std::move(vault))
{
    if (!_vault) {
        // Points at the host object itself, so the service call keeps working without going
        // through this controller. _host is declared before _vault and therefore outlives it,
        // which keeps the captured pointer valid for as long as the engine can call it.
        VaultHost* h = _host.get();
        _vault = std::make_unique<cv::CorVault>(
            [h](const std::string& op, cv::Params p) -> std::optional<Json> { return h->api_get(op, std::move(p)); });
    }
    // Dereferences _vault, so the default engine above must already be in place when null was
    // passed. The context also receives *this while the parts below are still null: nothing may
    // call through to them before this constructor has made them.
    _cx = std::make_unique<VaultContext>(*this, *_host, *_vault);
    _opening = std::make_unique<VaultOpening>(*_cx);
    // The callback looks up _opening when it runs, not now. _opening is made before the session
    // and, by declaration order, destroyed after it, so the session has a target for its whole
    // life.
    _session = std::make_unique<VaultSession>(*_cx, this, start_timer, thumbs_dir, [this] { _opening->close_audio(); });
    _paths = std::make_unique<VaultPaths>(*_cx);
    _uploads = std::make_unique<VaultUploads>(*_cx);
    _downloads = std::make_unique<VaultDownloads>(*_cx);

    // These callbacks run long after this constructor returns, so they capture this and look up
    // the Vault, the map and the uploads at each call. Keeping a map pointer here instead would
    // bypass the context, whose map sign_out() resets.
    cor_vault_jobs::JobsController ctl;
    ctl.vault = [this] { return _vault.get(); };
    ctl.gui = [this](std::function<void()> fn) { _cx->gui(std::move(fn)); };
    ctl.mark_vault = [this](const std::string& p) { _cx->map_now()->mark_vault(p); };
    ctl.mark_plain_chain = [this](const std::string& p) { _cx->map_now()->mark_plain_chain(p); };
    ctl.cached = [this](const std::string& p) { return _cx->map_now()->cached(p); };
    ctl.add_server_label = [this](const QString& title) { _uploads->add_server_label(title); };
    // Copied once: a later change of the host's directory does not reach the router.
    ctl.state_dir = _host->state_dir();
    _jobs = std::make_unique<cor_vault_jobs::VaultJobs>(std::move(ctl));
    // Takes the router by reference, so _jobs has to be made first.
    _creation = std::make_unique<VaultCreation>(*_cx, *_jobs);

    // The call is made for its effect and its result dropped. An exception leaving a constructor
    // would skip the destructor and its ordered teardown, so a standard exception is logged here
    // and the controller is still built.
    try {
        _vault->uploader();
    } catch (const std::exception& e) {
        log_error(std::string("vault uploader: ") + e.what());
    }
}

CorVaultController::~CorVaultController()
{
    // Runs a second time when shutdown() was called before, so close() has to bear repetition.
    _cx->close();
    _session->detach();
    // The router's check threads and the Vault's workers use this object and the
    // Vault: the lock stops every decryption, timers fire at once, and all end first.
    _jobs.reset();
    _vault->lock();
    _vault->wait_for_cleanup(30.0);
    // Ended by hand while the other parts still exist. Left to the members' reverse order, the
    // engine would go only after the uploads, downloads, session and context, and a worker still
    // running could reach a destroyed part.
    _vault.reset();
}

cor_vault_thumbs::ThumbProvider* CorVaultController::take_thumb_provider()
{
    // release() gives up ownership without deleting, so a caller that drops the result leaks the
    // provider.
    return _session->thumb_provider().release();
}

// ---- state ----

bool CorVaultController::unlocked() const
{
    return _session->unlocked();
}

// QML reads this again only on stateChanged, so a displayed count is as current as the last
// emission.
int CorVaultController::minutesLeft() const
{
    return _session->minutes_left();
}

bool CorVaultController::unlocking() const
{
    return _session->unlocking();
}

int CorVaultController::thumbRev() const
{
    return _session->thumb_rev();
}

// Declared CONSTANT: QML bindings do not watch it, so a list that changed during the controller's
// life would not be noticed.
QStringList CorVaultController::thumbTypes() const
{
    return _session->thumb_types();
}

int CorVaultController::keyVersion() const
{
    return _session->key_version();
}

bool CorVaultController::deviceUpload() const
{
    return _session->device_upload();
}

bool CorVaultController::vaultEnabled() const
{
    return _session->vault_enabled();
}

// ---- the session ----

void CorVaultController::cancel_task(const QString& token)
{
    _cx->cancel_task(token);
}

void CorVaultController::refresh_keys()
{
    _session->refresh_keys();
}

void CorVaultController::unlock(const QString& typed)
{
    _session->unlock(typed);
}

void CorVaultController::cancel_unlock()
{
    _session->cancel_unlock();
}

void CorVaultController::unlock_key_file(const QUrl& url)
{
    _session->unlock_key_file(url);
}

void CorVaultController::lock()
{
    _session->lock();
}

void CorVaultController::set_folder_open(bool on)
{
    _session->set_folder_open(on);
}

void CorVaultController::sign_out()
{
    _opening->close_audio();
    _opening->close_all_streams();
    // Stops downloads as well, before the session and the map they belong to are reset.
    cancel_uploads();
    _jobs->sign_out();
    _session->sign_out();
    _cx->reset_map();
    // Both signals come last because directly connected slots and bindings read the getters at
    // once, and must find the signed-out state. stateChanged covers the lock properties,
    // keysChanged the key version and the two upload and Vault switches.
    emit stateChanged();
    emit keysChanged();
}

void CorVaultController::shutdown()
{
    // One try covers all steps, so a throwing step skips those after it: if the session's shutdown
    // throws, the wait below is not reached. The destructor still locks the Vault and waits. The
    // job router is not touched here; it ends in the destructor.
    try {
        _cx->close();
        cancel_uploads();
        _opening->close_audio();
        _opening->close_all_streams();
        _session->shutdown();
        _vault->wait_for_cleanup();
    } catch (const std::exception& e) {
        log_error(std::string("vault shutdown: ") + e.what());
    }
}

void CorVaultController::attach_jobs(std::unique_ptr<cor_vault_jobs::JobsEngine> engine,
                                     std::unique_ptr<cor_vault_jobs::JobsRclone> rclone, QThread* rclone_thread)
{
    _jobs->attach(std::move(engine), std::move(rclone), rclone_thread);
}

// ---- folders and refusals ----

bool CorVaultController::note_listing(const QString& path, int page, const crv::ServiceRows& rows)
{
    return _paths->note_listing(path, page, rows);
}

bool CorVaultController::in_vault(const QString& path)
{
    return _cx->in_vault(path);
}

bool CorVaultController::is_vault_path(const QString& path) const
{
    return _paths->is_vault_path(path);
}

bool CorVaultController::is_encrypted_code(const QString& code) const
{
    return _paths->is_encrypted_code(code);
}

bool CorVaultController::is_encrypted_path(const QString& path) const
{
    return _paths->is_encrypted_path(path);
}

QVariantMap CorVaultController::row_for_code(const QString& code) const
{
    return _paths->row_for_code(code);
}

QString CorVaultController::code_for_path(const QString& path) const
{
    return _paths->code_for_path(path);
}

// Edits rows in place; const covers only the controller.
void CorVaultController::shield_unlisted_rows(const QString& folder, crv::ServiceRows& rows) const
{
    _paths->shield_unlisted_rows(folder, rows);
}

// With true the answer comes after the caller has returned, so both callbacks must own what they
// use and not refer to the caller's locals.
bool CorVaultController::ask_first(const QString& folder, Fn retry, std::function<void(const QString&)> refuse)
{
    return _paths->ask_first(folder, std::move(retry), std::move(refuse));
}

QString CorVaultController::download_block_reason(const QString& remote_path, bool is_folder) const
{
    return _paths->download_block_reason(remote_path, is_folder);
}

QString CorVaultController::edit_block_reason(const QString& remote_path, const QString& file_code) const
{
    return _paths->edit_block_reason(remote_path, file_code);
}

QString CorVaultController::upload_block_reason(const QString& remote_path) const
{
    return _paths->upload_block_reason(remote_path);
}

QString CorVaultController::move_block_reason(const QString& folder) const
{
    return _paths->move_block_reason(folder);
}

// ---- opening, songs, copies and links ----

QString CorVaultController::open_file(const QString& row_json)
{
    return _opening->open_file(row_json);
}

QString CorVaultController::open_code(const QString& file_code, const QString& name)
{
    return _opening->open_code(file_code, name);
}

void CorVaultController::close_preview(const QString& temp_path)
{
    _opening->close_preview(temp_path);
}

bool CorVaultController::open_audio_url(const QString& remote_path, const QString& file_code, const QString& name)
{
    return _opening->open_audio_url(remote_path, file_code, name);
}

void CorVaultController::audio_stopped()
{
    _opening->audio_stopped();
}

void CorVaultController::save_copy(const QString& row_json, const QUrl& folder_url)
{
    _opening->save_copy(row_json, folder_url);
}

void CorVaultController::save_copies(const QString& rows_json, const QUrl& folder_url)
{
    _opening->save_copies(rows_json, folder_url);
}

void CorVaultController::copy_share_link(const QString& row_json)
{
    _opening->copy_share_link(row_json);
}

void CorVaultController::open_local_folder(const QString& path)
{
    _opening->open_local_folder(path);
}

// ---- uploads and downloads ----

bool CorVaultController::route_upload(const QStringList& paths, const QString& remote_path)
{
    return _uploads->route_upload(paths, remote_path);
}

QString CorVaultController::transfer_message(const QString& name, bool success, const QString& message)
{
    return _uploads->transfer_message(name, success, message);
}

// Cancels downloads too, despite its name; sign_out() and shutdown() rely on this one call for
// both directions.
void CorVaultController::cancel_uploads()
{
    _uploads->cancel_all();
    _downloads->cancel_all();
}

void CorVaultController::download_items(const QString& rows_json, const QUrl& folder_url)
{
    _downloads->download_items(rows_json, folder_url);
}

// Takes rows already parsed and is no slot, so it serves C++ callers; QML goes through
// download_items() with JSON text.
bool CorVaultController::start_download(const std::vector<Json>& rows, const QString& folder)
{
    return _downloads->start_download(rows, folder);
}

// plain is handed over by move and may outlive this call, so it should capture by value. After
// false the caller starts the download itself.
bool CorVaultController::download_route(const QString& remote_path, const QString& name, const QString& dest, Fn plain)
{
    return _downloads->download_route(remote_path, name, dest, std::move(plain));
}

// ---- creation ----

void CorVaultController::create_vault(const QString& path)
{
    _creation->create_vault(path);
}

void CorVaultController::encrypt_folder(const QString& fld_id, const QString& path)
{
    _creation->encrypt_folder(fld_id, path);
}

// Returns nothing, like create_vault() and encrypt_folder(), so QML can learn the outcome only
// through the controller's signals.
void CorVaultController::check_folder(const QString& path)
{
    _creation->check_folder(path);
}

}  // namespace cor_vault_qt
