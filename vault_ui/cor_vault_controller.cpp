#include "vault_ui/cor_vault_controller.h"
#include "vault_ui/qt_text.h"

#include "corvane_vault/errors.h"
#include "corvane_vault/keys.h"
#include "vault/folders.h"
#include "vault/link.h"
#include "vault/uploader.h"
#include "vault_ui/frame_grabber.h"
#include "vault_ui/thumb_provider.h"
#include "vault_ui/thumbs.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <csignal>
#include <fstream>

namespace cor_vault_qt {

namespace cv = cor_vault;
namespace fs = std::filesystem;

namespace {

void log_error(const std::string& message)
{
    cv::log(cv::LogLevel::error, "cor_vault_qt", message);
}

std::optional<Json> parse(const QString& text)
{
    Json j = Json::parse(text.toStdString(), nullptr, false);
    if (j.is_discarded())
        return std::nullopt;
    return j;
}

QVariantMap to_variant(const Json& row)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(row.dump())).toVariant().toMap();
}

QString local_path(const QUrl& url)
{
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

}  // namespace

struct CorVaultController::_LookupGuard {
    std::mutex m;
    CorVaultController* owner = nullptr;
};

cv::Owner _new_owner()
{
    static std::atomic<std::uintptr_t> next{0};
    return reinterpret_cast<cv::Owner>((next.fetch_add(1) << 1) | 1);
}

// ---- construction ----

CorVaultController::CorVaultController(VaultEngineServices services_, std::unique_ptr<cv::CorVault> vault_,
                                       QObject* parent, bool start_timer, const QString& thumbs_dir_)
    : QObject(parent)
    , services(std::move(services_))
    , vault(std::move(vault_))
    , map(std::make_shared<VaultMap>())
    , thumbs_dir(thumbs_dir_)
{
    if (!vault) {
        cv::ApiGet api = services.api_get;
        vault = std::make_unique<cv::CorVault>([api](const std::string& op, cv::Params p) -> std::optional<Json> {
            return api ? api(op, std::move(p)) : std::nullopt;
        });
    }
    opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    set_clipboard = &CorVaultController::_set_clipboard;
    _thumb_types = cor_vault_thumbs::supported_types();
    if (thumbs_dir.isEmpty())
        thumbs_dir = q((vault->_temp_dir().parent_path() / "corvane_vault_thumbs").string());
    _grabber = new cor_vault_thumbs::VideoFrameGrabber(cor_vault_thumbs::VIDEO_TIMEOUT, this);
    thumbs = std::make_shared<cor_vault_thumbs::VaultThumbs>(
        vault.get(), fs::path(thumbs_dir.toStdString()),
        [grabber = _grabber](const std::string& url) { return grabber->grab(url); });
    _lookup_guard = std::make_shared<_LookupGuard>();
    _lookup_guard->owner = this;
    thumb_provider =
        cor_vault_thumbs::make_provider(thumbs, [guard = _lookup_guard](const QString& code) -> std::optional<Json> {
            std::lock_guard g(guard->m);
            return guard->owner ? guard->owner->map_now()->row_for_code(code.toStdString()) : std::nullopt;
        });

    cor_vault_jobs::JobsController ctl;
    ctl.vault = [this] { return vault.get(); };
    ctl.gui = [this](std::function<void()> fn) { emit _gui(fn); };
    ctl.mark_vault = [this](const std::string& p) { map_now()->mark_vault(p); };
    ctl.mark_plain_chain = [this](const std::string& p) { map_now()->mark_plain_chain(p); };
    ctl.cached = [this](const std::string& p) { return map_now()->cached(p); };
    ctl.add_server_label = [this](const QString& title) {
        std::lock_guard g(_labels_lock);
        _server_labels.insert(title);
    };
    ctl.state_dir = services.state_dir;
    jobs = std::make_unique<cor_vault_jobs::VaultJobs>(std::move(ctl));

    connect(this, &CorVaultController::_gui, this, &CorVaultController::_run_gui, Qt::AutoConnection);
    _lock_listener = vault->add_lock_listener([this] { _on_vault_locked(); });
    _unlock_listener = vault->add_unlock_listener([this] { _on_vault_unlocked(); });
    try {
        vault->uploader();
    } catch (const std::exception& e) {
        log_error(std::string("vault uploader: ") + e.what());
    }
    _tick = new QTimer(this);
    _tick->setInterval(15000);
    connect(_tick, &QTimer::timeout, this, &CorVaultController::_on_tick);
    if (start_timer)
        _tick->start();
}

CorVaultController::~CorVaultController()
{
    {
        std::lock_guard g(_closing_lock);
        _closing = true;
    }
    _closing_cv.notify_all();
    vault->remove_lock_listener(_lock_listener);
    vault->remove_unlock_listener(_unlock_listener);
    {
        std::lock_guard g(_lookup_guard->m);
        _lookup_guard->owner = nullptr;
    }
    // A video worker may wait for this (GUI) thread: answer it, then join.
    thumbs->close();
    _grabber->abandon_all();
    thumbs->join();
    // The router's check threads and the Vault's workers use this object and the
    // Vault: the lock stops every decryption, timers fire at once, and all end first.
    jobs.reset();
    vault->lock();
    vault->wait_for_cleanup(30.0);
    vault.reset();
}

std::shared_ptr<VaultMap> CorVaultController::map_now() const
{
    std::lock_guard g(_map_lock);
    return map;
}

// ---- workers, hand-over and tasks ----

void CorVaultController::_spawn(Fn fn, const std::string& name)
{
    vault->_background(name, [fn = std::move(fn)] { _guarded(fn); });
}

void CorVaultController::_guarded(const Fn& fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        log_error(std::string("vault worker failed: ") + e.what());
    } catch (...) {
        log_error("vault worker failed");
    }
}

void CorVaultController::_run_gui(const std::function<void()>& fn)
{
    try {
        if (fn)
            fn();
    } catch (const std::exception& e) {
        log_error(std::string("vault gui call failed: ") + e.what());
    } catch (...) {
        log_error("vault gui call failed");
    }
}

void CorVaultController::_after(double seconds, Fn fn)
{
    _spawn(
        [this, seconds, fn = std::move(fn)] {
            {
                std::unique_lock l(_closing_lock);
                _closing_cv.wait_for(l, std::chrono::duration<double>(seconds), [this] { return _closing; });
            }
            fn();
        },
        "CorVaultTimer");
}

void CorVaultController::_set_clipboard(const QString& text)
{
    if (QClipboard* c = QGuiApplication::clipboard())
        c->setText(text);
}

_Task CorVaultController::_new_task(const QString& title, const QString& what)
{
    _Task task{QUuid::createUuid().toString(QUuid::Id128), title, std::make_shared<std::atomic<bool>>(false)};
    {
        std::lock_guard g(_tasks_lock);
        _tasks[task.token] = task;
    }
    emit taskStarted(task.token, title, what);
    return task;
}

void CorVaultController::_end_task(const _Task& task, bool ok)
{
    {
        std::lock_guard g(_tasks_lock);
        _tasks.erase(task.token);
    }
    emit taskDone(task.token, ok);
}

void CorVaultController::cancel_task(const QString& token)
{
    std::lock_guard g(_tasks_lock);
    const auto it = _tasks.find(token);
    if (it != _tasks.end())
        *it->second.cancel = true;
}

void CorVaultController::_say(const QString& level, const QString& text, const QString& arg, const QString& title)
{
    emit notice(level, title, text, arg);
}

void CorVaultController::_say_error(const cv::CorVaultError& e)
{
    const bool folder = dynamic_cast<const cv::CorVaultFolderError*>(&e) != nullptr;
    emit notice(QStringLiteral("error"), folder ? QString() : q(e.title()), q(e.message()), QString());
}

void CorVaultController::_bump_thumb_rev()
{
    ++_thumb_rev;
    emit thumbRevChanged();
}

// ---- state ----

bool CorVaultController::unlocked() const
{
    return vault->is_unlocked() && !_unlock_cancelled.load();
}

int CorVaultController::minutesLeft() const
{
    if (!unlocked())
        return -1;
    const auto m = vault->minutes_left();
    return m ? static_cast<int>(*m) : -1;
}

int CorVaultController::keyVersion() const
{
    const auto k = vault->keys();
    return k ? static_cast<int>(k->key_version()) : 0;
}

bool CorVaultController::deviceUpload() const
{
    const auto k = vault->keys();
    return k && k->device_upload();
}

bool CorVaultController::vaultEnabled() const
{
    const auto k = vault->keys();
    if (!k || !k->enabled())
        return false;
    const Json& pub = k->master_key_public();
    return !pub.is_null() && !(pub.is_string() && pub.get_ref<const std::string&>().empty());
}

void CorVaultController::refresh_keys()
{
    _spawn(
        [this] {
            std::optional<cv::VaultKeys> keys;
            try {
                keys = vault->load_keys();
            } catch (const cv::CorVaultError& e) {
                emit keysLoaded(false, q(e.problem()), q(e.title()), q(e.message()));
                emit keysChanged();
                return;
            }
            emit keysChanged();
            std::optional<cv::CorVaultError> refused;
            if (!keys->enabled() || keys->master_key_wrapped().empty())
                refused.emplace(std::string(cv::Problem::NOT_SET_UP));
            else if (keys->file_cipher() != cv::FILE_CIPHER)
                refused.emplace(std::string(cv::Problem::UPDATE_APP), "server cipher " + keys->file_cipher());
            if (refused)
                emit keysLoaded(false, q(refused->problem()), q(refused->title()), q(refused->message()));
            else
                emit keysLoaded(true, {}, {}, {});
        },
        "CorVaultKeys");
}

void CorVaultController::unlock(const QString& typed)
{
    if (_unlocking.exchange(true))
        return;
    _unlock_cancelled = false;
    emit unlockStarted();
    emit stateChanged();
    // The key goes to the Vault's worker; our copy is wiped as soon as it is handed over.
    std::string key = typed.toStdString();
    vault->unlock_async(key, [this](const std::optional<cv::CorVaultError>& e) { _unlock_done(e); });
    std::fill(key.begin(), key.end(), '\0');
}

void CorVaultController::_unlock_done(const std::optional<cv::CorVaultError>& error)
{
    bool cancelled = false;
    {
        std::lock_guard g(_unlock_step);
        cancelled = _unlock_cancelled.load();
        if (!cancelled)
            _unlocking = false;
    }
    if (cancelled) {
        if (vault->is_unlocked())
            vault->lock();
        _unlocking = false;
        _unlock_cancelled = false;
        emit unlockFinished(false, QStringLiteral("cancelled"), {}, {}, {});
    } else if (!error) {
        emit unlockFinished(true, {}, {}, {}, {});
    } else {
        emit unlockFinished(false, q(error->problem()), q(error->title()), q(error->message()),
                            error->hint() ? q(*error->hint()) : QString());
    }
    emit stateChanged();
    emit keysChanged();
}

void CorVaultController::cancel_unlock()
{
    {
        std::lock_guard g(_unlock_step);
        if (!_unlocking.load())
            return;
        _unlock_cancelled = true;
    }
    emit stateChanged();
}

void CorVaultController::unlock_key_file(const QUrl& url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
    if (_unlocking.load())
        return;
    std::string line;
    QFile f(path);
    if (!path.isEmpty() && f.open(QIODevice::ReadOnly)) {
        // 5000 characters take at most four bytes each.
        QByteArray bytes = f.read(20000);
        QStringDecoder d(QStringConverter::Utf8);
        QString text = QString(d.decode(bytes)).left(5000);
        try {
            line = corvane_vault::parse_key_file(text.toStdString());
        } catch (const corvane_vault::FormatError&) {
            line.clear();
        }
        text.fill(QChar(0));
        bytes.fill('\0');
    }
    if (line.empty()) {
        emit unlockFinished(false, P_BAD_KEY_FILE, QStringLiteral("Wrong key"), T_BAD_KEY_FILE, {});
        return;
    }
    QString typed = QString::fromStdString(line);
    std::fill(line.begin(), line.end(), '\0');
    unlock(typed);
    typed.fill(QChar(0));
}

void CorVaultController::lock()
{
    vault->lock();
}

void CorVaultController::_on_vault_unlocked()
{
    if (_unlock_cancelled.load())
        return;
    _bump_thumb_rev();
    emit stateChanged();
}

void CorVaultController::_on_vault_locked()
{
    thumbs->clear_memory();
    _audio_close();
    _bump_thumb_rev();
    emit stateChanged();
    emit locked();
}

void CorVaultController::_on_tick()
{
    if (vault->is_unlocked())
        emit stateChanged();
}

void CorVaultController::sign_out()
{
    _audio_close();
    _close_all_streams();
    cancel_uploads();
    jobs->sign_out();
    vault->sign_out();
    thumbs->wipe_disk();
    {
        std::lock_guard g(_map_lock);
        map = std::make_shared<VaultMap>();
    }
    emit stateChanged();
    emit keysChanged();
}

void CorVaultController::shutdown()
{
    try {
        {
            std::lock_guard g(_closing_lock);
            _closing = true;
        }
        _closing_cv.notify_all();
        cancel_uploads();
        _audio_close();
        _close_all_streams();
        vault->lock();
        thumbs->clear_memory();
        thumbs->close();
        vault->wait_for_cleanup();
    } catch (const std::exception& e) {
        log_error(std::string("vault shutdown: ") + e.what());
    }
}

void CorVaultController::cancel_uploads()
{
    std::lock_guard g(_tasks_lock);
    for (const auto& flag : _upload_cancels)
        *flag = true;
    for (const auto& flag : _download_cancels)
        *flag = true;
}

QString CorVaultController::transfer_message(const QString& name, bool success, const QString& message)
{
    std::lock_guard g(_labels_lock);
    const bool server = _server_labels.erase(name) > 0;
    return server && success ? q(cv::M_DONE_SERVER) : message;
}

// ---- folder state, path checks and block reasons ----

void CorVaultController::set_folder_open(bool on)
{
    if (on)
        vault->hold(_folder_owner);
    else
        vault->release(_folder_owner);
}

bool CorVaultController::note_listing(const QString& path, int page, const Json& rows)
{
    const bool first = page <= 1;
    const std::string p = path.toStdString();
    const auto m = map_now();
    m->note_folders(p, rows, first);
    m->note_files(rows);
    bool answer = false;
    try {
        answer = in_vault(path);
    } catch (const cv::CorVaultError&) {
        answer = m->cached(p).value_or(false);
    }
    const std::string n = _norm(p);
    emit folderVaultState(n.empty() ? QStringLiteral("/") : q(n), answer);
    return answer;
}

bool CorVaultController::in_vault(const QString& path)
{
    const std::string p = path.toStdString();
    const auto m = map_now();
    if (const auto known = m->cached(p))
        return *known;
    const bool answer = vault->folders().path_in_vault(p);
    if (answer)
        m->mark_vault(p);
    else
        m->mark_plain_chain(p);
    return answer;
}

bool CorVaultController::is_vault_path(const QString& path) const
{
    return map_now()->cached(path.toStdString()).value_or(false);
}

bool CorVaultController::is_encrypted_code(const QString& code) const
{
    return !code.isEmpty() && map_now()->row_for_code(code.toStdString()).has_value();
}

bool CorVaultController::is_encrypted_path(const QString& path) const
{
    return map_now()->code_for_path(path.toStdString()).has_value();
}

QVariantMap CorVaultController::row_for_code(const QString& code) const
{
    const auto row = map_now()->row_for_code(code.toStdString());
    return row ? to_variant(*row) : QVariantMap();
}

QString CorVaultController::code_for_path(const QString& path) const
{
    const auto code = map_now()->code_for_path(path.toStdString());
    return code ? q(*code) : QString();
}

QString CorVaultController::parent_of(const QString& remote_path)
{
    const QString n = q(_norm(remote_path.toStdString()));
    const int slash = n.lastIndexOf('/');
    return slash < 0 ? QString() : n.left(slash);
}

bool CorVaultController::ask_first(const QString& folder, Fn retry, std::function<void(const QString&)> refuse)
{
    if (map_now()->cached(folder.toStdString()).has_value())
        return false;
    _spawn(
        [this, folder, retry = std::move(retry), refuse = std::move(refuse)] {
            bool known = false;
            try {
                in_vault(folder);
                known = true;
            } catch (const cv::CorVaultError&) {
            }
            // The map now knows, so the retry goes straight on; without an answer nothing runs.
            emit _gui([known, retry, refuse] {
                if (known)
                    retry();
                else
                    refuse(T_NOT_CHECKED);
            });
        },
        "CorVaultFolderCheck");
    return true;
}

QString CorVaultController::download_block_reason(const QString& remote_path, bool is_folder) const
{
    const auto m = map_now();
    if (is_folder)
        return m->cached(remote_path.toStdString()).value_or(true) ? T_VAULT_FOLDER : QString();
    if (m->code_for_path(remote_path.toStdString()))
        return T_USE_SAVE_COPY;
    // A file of a Vault folder that no listing showed as encrypted is still not saved plain.
    return m->cached(parent_of(remote_path).toStdString()).value_or(true) ? T_USE_SAVE_COPY : QString();
}

QString CorVaultController::edit_block_reason(const QString& remote_path, const QString& file_code) const
{
    const auto m = map_now();
    if (!file_code.isEmpty() && m->row_for_code(file_code.toStdString()))
        return T_NO_EDIT;
    if (remote_path.isEmpty())
        return {};
    if (m->code_for_path(remote_path.toStdString()))
        return T_NO_EDIT;
    return m->cached(parent_of(remote_path).toStdString()).value_or(true) ? T_NO_EDIT : QString();
}

QString CorVaultController::upload_block_reason(const QString& remote_path) const
{
    return map_now()->cached(remote_path.toStdString()).value_or(true) ? T_VAULT_FOLDER : QString();
}

void CorVaultController::attach_jobs(std::unique_ptr<cor_vault_jobs::JobsEngine> engine,
                                     std::unique_ptr<cor_vault_jobs::JobsRclone> rclone, QThread* rclone_thread)
{
    jobs->attach(std::move(engine), std::move(rclone), rclone_thread);
}

// ---- opening encrypted files ----

QString CorVaultController::open_file(const QString& row_json)
{
    const auto row = parse(row_json);
    if (!row || !row->is_object())
        return {};
    const _Task task = _new_task(q(_row_name(*row)));
    _spawn([this, task, r = *row] { _open_worker(task, r); }, "CorVaultOpen");
    return task.token;
}

void CorVaultController::_open_worker(const _Task& task, const Json& row)
{
    const std::string name = _row_name(row);
    const std::string kind = kind_of(name);
    const cv::Owner owner = _new_owner();
    vault->hold(owner);
    bool keep = false, ok = false;
    struct End {
        CorVaultController* c;
        const _Task& task;
        const void* owner;
        bool& keep;
        bool& ok;
        ~End()
        {
            if (!keep)
                c->vault->release(owner);
            c->_end_task(task, ok);
        }
    } end{this, task, owner, keep, ok};
    try {
        auto link = cv::link_for(*vault, row);
        const QString ext = q(extension_of(name));
        const bool streamable = (kind == "video" || kind == "audio") && services.can_stream_natively &&
                                services.can_stream_natively(ext, q(kind));
        if (streamable) {
            std::shared_ptr<cv::CorVaultStream> stream;
            try {
                stream = _open_stream(link, owner);
            } catch (const cv::CorVaultError& e) {
                if (e.problem() != cv::Problem::NO_RANGE)
                    throw;
            }
            if (stream) {
                emit _gui([this, stream, n = q(name), k = q(kind)] { _show_player(stream, n, k); });
                keep = true;
            } else {
                keep = _open_whole(task, link, row, "other", owner);
            }
        } else {
            const std::string whole =
                kind == "image" || kind == "text" ? kind : (kind == "video" || kind == "audio" ? "media" : "other");
            keep = _open_whole(task, link, row, whole, owner);
        }
        ok = true;
    } catch (const cv::CorVaultError& e) {
        if (e.problem() != cv::Problem::CANCELLED) {
            cv::log(cv::LogLevel::info, "cor_vault_qt", "vault: could not open a file (" + e.problem() + ")");
            _say_error(e);
        }
    }
}

std::shared_ptr<cv::CorVaultStream> CorVaultController::_open_stream(const std::shared_ptr<cv::CorVaultLink>& link,
                                                                     cv::Owner owner)
{
    auto released = [this, link, owner] {
        link->close();
        vault->release(owner);
    };
    const std::int64_t size = link->encrypted_size();
    return vault->open_stream([link](std::int64_t a, std::int64_t b) { return link->fetch(a, b); }, link->wrapped_key,
                              size, link->name, std::nullopt, released);
}

void CorVaultController::_show_player(std::shared_ptr<cv::CorVaultStream> stream, const QString& name,
                                      const QString& kind)
{
    QObject* window = nullptr;
    try {
        if (services.open_native_media_player)
            window = services.open_native_media_player(q(stream->url), name, kind);
    } catch (const std::exception& e) {
        log_error(std::string("player: ") + e.what());
        window = nullptr;
    }
    if (!window) {
        _close_stream_async(stream);
        return;
    }
    const quintptr pid = reinterpret_cast<quintptr>(window);
    _streams[pid] = stream;
    _stream_order.push_back(pid);
    connect(window, &QObject::destroyed, this, [this, pid] { _player_closed(pid); });
}

void CorVaultController::_player_closed(quintptr pid)
{
    const auto it = _streams.find(pid);
    std::erase(_stream_order, pid);
    if (it == _streams.end())
        return;
    auto stream = it->second;
    _streams.erase(it);
    _close_stream_async(stream);
}

std::function<void(double)> CorVaultController::_decrypt_progress(const _Task& task)
{
    auto last = std::make_shared<std::atomic<int>>(-1);
    return [this, token = task.token, last](double f) {
        const int pct = static_cast<int>(f * 100);
        if (last->exchange(pct) != pct)
            emit taskProgress(token, f);
    };
}

bool CorVaultController::_open_whole(const _Task& task, const std::shared_ptr<cv::CorVaultLink>& link, const Json& row,
                                     const std::string& kind, cv::Owner owner)
{
    const QString name = q(_row_name(row));
    const QString remote_path = q(_row_path(row));
    std::optional<fs::path> temp = vault->new_temp_file(name.toStdString());
    bool keep = false;
    struct Clean {
        CorVaultController* c;
        std::optional<fs::path>& temp;
        bool& keep;
        const std::shared_ptr<cv::CorVaultLink>& link;
        ~Clean()
        {
            if (temp && !keep)
                c->vault->delete_temp(*temp);
            link->close();
        }
    } clean{this, temp, keep, link};
    const CancelFlag cancel = task.cancel;
    link->decrypt_to(
        *temp, _decrypt_progress(task), [cancel] { return cancel->load(); }, OPEN_FILE_CAP);
    if (kind == "image") {
        {
            std::lock_guard g(_preview_lock);
            _preview_owners[q(temp->string())] = owner;
        }
        emit previewReady(task.token, QStringLiteral("image"), QUrl::fromLocalFile(q(temp->string())).toString(), name,
                          q(temp->string()), remote_path);
        keep = true;
        return true;
    }
    if (kind == "text") {
        std::string raw(TEXT_PREVIEW_LIMIT + 1, '\0');
        {
            std::ifstream in(*temp, std::ios::binary);
            if (!in)
                throw cv::CorVaultError(std::string(cv::Problem::FAILED), "decrypted text could not be read");
            in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
            raw.resize(static_cast<std::size_t>(in.gcount()));
        }
        const bool truncated = raw.size() > TEXT_PREVIEW_LIMIT;
        if (truncated)
            raw.resize(TEXT_PREVIEW_LIMIT);
        vault->delete_temp(*temp);
        temp.reset();
        if (services.text_preview_ready)
            services.text_preview_ready(remote_path, name, decode_text(raw), truncated);
        return false;
    }
    const fs::path t = *temp;
    temp.reset();
    if (kind == "media") {
        emit _gui(
            [this, t, name, media = q(kind_of(name.toStdString())), owner] { _play_local(t, name, media, owner); });
        return true;
    }
    emit _gui([this, t] { _open_external(t); });
    _hold_for_external(owner);
    return true;
}

void CorVaultController::_open_external(const fs::path& temp)
{
    opener(QUrl::fromLocalFile(q(temp.string())));
    _say(QStringLiteral("info"), T_OPENED_EXTERNAL);
}

void CorVaultController::_hold_for_external(cv::Owner owner)
{
    _after(EXTERNAL_HOLD_SECONDS, [this, owner] { vault->release(owner); });
}

void CorVaultController::_play_local(const fs::path& temp, const QString& name, const QString& kind, cv::Owner owner)
{
    qint64 pid = 0;
    try {
        if (services.launch_media_helper)
            pid = services.launch_media_helper(q(temp.string()), name, kind);
    } catch (const std::exception& e) {
        log_error(std::string("media helper: ") + e.what());
        pid = 0;
    }
    if (pid <= 0) {
        opener(QUrl::fromLocalFile(q(temp.string())));
        _hold_for_external(owner);
        return;
    }
    _spawn(
        [this, temp, owner, pid] {
            // The helper is not our child: it is gone once signal 0 finds no process.
            for (;;) {
                std::unique_lock l(_closing_lock);
                if (_closing_cv.wait_for(l, std::chrono::milliseconds(300), [this] { return _closing; }))
                    break;
                l.unlock();
                if (::kill(static_cast<pid_t>(pid), 0) != 0)
                    break;
            }
            vault->delete_temp(temp);
            vault->release(owner);
        },
        "CorVaultHelperWait");
}

void CorVaultController::close_preview(const QString& temp_path)
{
    cv::Owner owner = nullptr;
    {
        std::lock_guard g(_preview_lock);
        const auto it = _preview_owners.find(temp_path);
        if (it != _preview_owners.end()) {
            owner = it->second;
            _preview_owners.erase(it);
        }
    }
    _spawn(
        [this, temp_path, owner] {
            vault->delete_temp(fs::path(temp_path.toStdString()));
            if (owner)
                vault->release(owner);
        },
        "CorVaultClosePreview");
}

// ---- songs ----

bool CorVaultController::open_audio_url(const QString& remote_path, const QString& file_code, const QString& name)
{
    if (file_code.isEmpty())
        return false;
    const auto row = map_now()->row_for_code(file_code.toStdString());
    if (!row)
        return false;
    _spawn([this, r = *row, remote_path, name] { _audio_worker(r, remote_path, name); }, "CorVaultAudio");
    return true;
}

void CorVaultController::_audio_worker(const Json& row, const QString& remote_path, const QString& name)
{
    auto answer = [&](const QString& url, const QString& message) {
        if (services.audio_url_ready)
            services.audio_url_ready(remote_path, url, name, message);
    };
    const QString ext = q(extension_of(name.toStdString()));
    if (!vault->is_unlocked())
        return answer({}, T_LOCKED);
    if (!services.can_stream_natively || !services.can_stream_natively(ext, QStringLiteral("audio")))
        return answer({}, T_NEEDS_DOWNLOAD_PLAYER);
    std::shared_ptr<cv::CorVaultStream> stream;
    try {
        auto link = cv::link_for(*vault, row);
        vault->hold(_audio_owner);
        stream =
            vault->open_stream([link](std::int64_t a, std::int64_t b) { return link->fetch(a, b); }, link->wrapped_key,
                               link->encrypted_size(), link->name, std::nullopt, [link] { link->close(); });
    } catch (const cv::CorVaultError& e) {
        vault->release(_audio_owner);
        return answer({}, q(e.message()));
    }
    std::shared_ptr<cv::CorVaultStream> previous;
    {
        std::lock_guard g(_audio_lock);
        previous = std::exchange(_audio, stream);
    }
    if (previous)
        _after(3.0, [previous] { previous->close(); });
    answer(q(stream->url), {});
}

void CorVaultController::audio_stopped()
{
    _audio_close();
}

// ---- streams ----

void CorVaultController::_close_stream_async(std::shared_ptr<cv::CorVaultStream> stream)
{
    _spawn([stream] { stream->close(); }, "CorVaultStreamClose");
}

void CorVaultController::_close_all_streams()
{
    std::vector<std::shared_ptr<cv::CorVaultStream>> streams;
    for (quintptr pid : _stream_order)
        if (auto it = _streams.find(pid); it != _streams.end())
            streams.push_back(it->second);
    _streams.clear();
    _stream_order.clear();
    for (auto& s : streams) {
        try {
            s->close();
        } catch (...) {
        }
    }
}

void CorVaultController::_audio_close()
{
    std::shared_ptr<cv::CorVaultStream> song;
    {
        std::lock_guard g(_audio_lock);
        song = std::exchange(_audio, nullptr);
    }
    if (song)
        _close_stream_async(song);
    vault->release(_audio_owner);
}

// ---- save copy ----

void CorVaultController::save_copy(const QString& row_json, const QUrl& folder_url)
{
    const auto row = parse(row_json);
    if (!row || !row->is_object())
        return;
    _save_copies(Json::array({*row}), local_path(folder_url));
}

void CorVaultController::save_copies(const QString& rows_json, const QUrl& folder_url)
{
    const auto rows = parse(rows_json);
    if (!rows || !rows->is_array())
        return;
    Json objects = Json::array();
    for (const auto& r : *rows)
        if (r.is_object())
            objects.push_back(r);
    _save_copies(objects, local_path(folder_url));
}

void CorVaultController::_save_copies(const Json& rows, const QString& folder)
{
    if (rows.empty() || folder.isEmpty())
        return;
    const QString title = rows.size() == 1 ? q(_row_name(rows[0])) : QString::asprintf("%d files", int(rows.size()));
    const _Task task = _new_task(title);
    _spawn([this, task, rows, f = folder.toStdString()] { _save_worker(task, rows, f); }, "CorVaultSave");
}

void CorVaultController::_save_worker(const _Task& task, const Json& rows, const std::string& folder)
{
    const cv::Owner owner = _new_owner();
    vault->hold(owner);
    int saved = 0;
    bool ok = false;
    const QString where = q(folder);
    // Batches into one folder run one at a time, so two never pick the same free name.
    std::shared_ptr<std::mutex> gate;
    {
        std::lock_guard g(_save_gates_lock);
        std::error_code ec;
        const fs::path canonical = fs::weakly_canonical(fs::u8path(folder), ec);
        const std::string key = ec ? folder : canonical.string();
        auto& slot = _save_gates[key];
        if (!slot)
            slot = std::make_shared<std::mutex>();
        gate = slot;
    }
    std::unique_lock<std::mutex> turn(*gate, std::defer_lock);
    try {
        while (!turn.try_lock()) {
            if (task.cancel->load())
                throw cv::CorVaultError(std::string(cv::Problem::CANCELLED));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        fs::create_directories(fs::u8path(folder));
        const double n = static_cast<double>(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            auto link = cv::link_for(*vault, rows[i]);
            const fs::path target = _unique_path(fs::u8path(folder), _row_name(rows[i]));
            try {
                link->decrypt_to(
                    target, [this, &task, i, n](double f) { emit taskProgress(task.token, (double(i) + f) / n); },
                    [c = task.cancel] { return c->load(); });
            } catch (...) {
                link->close();
                throw;
            }
            link->close();
            ++saved;
        }
        ok = true;
        _say(QStringLiteral("info"), T_SAVED_TO, where);
        emit _gui([this, where] { opener(QUrl::fromLocalFile(where)); });
    } catch (const cv::CorVaultError& e) {
        if (e.problem() != cv::Problem::CANCELLED)
            _say_error(e);
        else if (saved > 0)
            _say(QStringLiteral("info"), T_SAVED_TO, where);
    } catch (const fs::filesystem_error&) {
        _say(QStringLiteral("error"), T_SAVE_FAILED);
    } catch (const std::system_error&) {
        _say(QStringLiteral("error"), T_SAVE_FAILED);
    } catch (...) {
        vault->release(owner);
        _end_task(task, false);
        throw;
    }
    vault->release(owner);
    _end_task(task, ok);
}

// ---- share links ----

void CorVaultController::copy_share_link(const QString& row_json)
{
    const auto row = parse(row_json);
    if (!row || !row->is_object())
        return;
    std::optional<_Task> task;
    if (cv::_flag(cv::field(*row, "IsDir")))
        task = _new_task(q(_row_name(*row)), QStringLiteral("keys"));
    _spawn([this, task, r = *row] { _link_worker(task, r); }, "CorVaultLink");
}

void CorVaultController::_link_worker(std::optional<_Task> task, const Json& row)
{
    bool ok = false;
    try {
        std::string link;
        bool truncated = false;
        if (task) {
            const cv::ShareLinkResult r = vault->share_link_for_folder(
                row, nullptr, [this, &task](double f) { emit taskProgress(task->token, f); },
                [c = task->cancel] { return c->load(); });
            link = r.link;
            truncated = r.truncated;
        } else {
            link = vault->share_link_for_file(row);
        }
        emit _gui([this, text = q(link)] { set_clipboard(text); });
        std::fill(link.begin(), link.end(), '\0');
        ok = true;
        _say(QStringLiteral("info"), T_LINK_COPIED);
        if (truncated)
            _say(QStringLiteral("info"), T_LINK_TRUNCATED, QString::number(cv::MAX_LINK_FILES));
    } catch (const cv::CorVaultError& e) {
        if (e.problem() != cv::Problem::CANCELLED)
            _say_error(e);
    } catch (...) {
        if (task)
            _end_task(*task, ok);
        throw;
    }
    if (task)
        _end_task(*task, ok);
}

void CorVaultController::open_local_folder(const QString& path)
{
    if (!path.isEmpty() && QFileInfo(path).isDir())
        opener(QUrl::fromLocalFile(path));
}

}  // namespace cor_vault_qt
