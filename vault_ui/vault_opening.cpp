/*
 * Turns requests from the window into background work on encrypted files: opening, playing,
 * previewing, saving and link making. A request is resolved to a row, usually gets a task whose
 * token ties progress and notices together, and is handed to a worker that obtains a link for the
 * row. An open either streams through that link or decrypts to a temporary file, which then goes
 * to a preview, a helper player or the desktop's app. The Vault is held under an owner meanwhile,
 * and the main rule is that whoever uses the result last must release that owner. Windows and
 * player streams are handled on the GUI thread, so workers pass those steps on through gui().
 */
#include "vault_ui/vault_opening.h"

#include "vault/link.h"
#include "vault_ui/cor_vault_controller.h"
#include "vault_ui/file_kinds.h"
#include "vault_ui/qt_text.h"
#include "vault_ui/vault_host.h"
#include "vault_ui/vault_texts.h"

#include <QFileInfo>
#include <QUrl>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

namespace cor_vault_qt {

namespace cv = cor_vault;
namespace fs = std::filesystem;

namespace {

std::optional<Json> parse(const QString& text)
{
    // The last argument turns off exceptions: malformed text comes back as a discarded value,
    // which becomes none here.
    Json j = Json::parse(text.toStdString(), nullptr, false);
    if (j.is_discarded())
        return std::nullopt;
    return j;
}

// The row the window handed over, read once; none when it is no row.
std::optional<crv::ServiceRow> row_of_text(const QString& text)
{
    const auto j = parse(text);
    if (!j || !j->is_object())
        return std::nullopt;
    return crv::row_of_window(*j);
}

// The Vault's calls read a row in the window's form.
Json item_of(const crv::ServiceRow& row)
{
    return crv::window_row(row);
}

QString local_path(const QUrl& url)
{
    // An address that is not a local file becomes empty text, which _save_copies treats as nothing
    // to do.
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

}  // namespace

// ---- opening encrypted files ----

QString VaultOpening::open_file(const QString& row_json)
{
    const auto row = row_of_text(row_json);
    return row ? _open_row(*row) : QString();
}

// The window names the file by its code; the row is the one the listings recorded. A code they
// showed without this account's key opens as a row without one, which ends on the "shared" notice.
QString VaultOpening::open_code(const QString& file_code, const QString& name)
{
    // An empty code starts no task, and the empty token tells the caller so.
    if (file_code.isEmpty())
        return {};
    const auto row = _cx.map_now()->row_for_code(file_code.toStdString());
    if (row)
        return _open_row(*row);
    crv::ServiceRow keyless;
    keyless.file_code = file_code.toStdString();
    keyless.name = name.toStdString();
    return _open_row(keyless);
}

QString VaultOpening::_open_row(const crv::ServiceRow& row)
{
    // The task is made before the worker starts, so the token can be returned at once. The row is
    // copied into the worker because the caller's row may be a local that ends with the call.
    const VaultTask task = _cx.new_task(q(row.name));
    _cx.spawn([this, task, r = row] { _open_worker(task, r); }, "CorVaultOpen");
    return task.token;
}

void VaultOpening::_open_worker(const VaultTask& task, const crv::ServiceRow& row)
{
    // Each open has its own owner, so releasing one does not end the hold of another that is still
    // in use.
    const cv::Owner owner = new_owner();
    _cx.vault().hold(owner);
    // keep says that something which outlives this worker has taken over the hold; ok is the
    // result reported with the end of the task.
    bool keep = false, ok = false;
    // Runs on every way out of the worker. It refers to keep and ok instead of copying them, so it
    // sees the values they have at the end, not those at its creation.
    struct End {
        VaultContext& cx;
        const VaultTask& task;
        const void* owner;
        bool& keep;
        bool& ok;
        ~End()
        {
            if (!keep)
                cx.vault().release(owner);
            cx.end_task(task, ok);
        }
    } end{_cx, task, owner, keep, ok};
    // Every way an open can fail ends with a notice: the person asked and waits for an answer.
    try {
        _open_with(task, row, owner, keep);
        ok = true;
    } catch (const cv::CorVaultError& e) {
        keep = false;
        // A cancelled open ends without a notice, since the person stopped it; the task still ends
        // as not ok.
        if (e.problem() != cv::Problem::CANCELLED) {
            cv::log(cv::LogLevel::info, "cor_vault_qt", "vault: could not open a file (" + e.problem() + ")");
            _cx.say_error(e, task.token);
        }
    } catch (const std::exception& e) {
        keep = false;
        log_error(std::string("vault: could not open a file: ") + e.what());
        _cx.say(QStringLiteral("error"), T_OPEN_FAILED, {}, {}, task.token);
    } catch (...) {
        keep = false;
        log_error("vault: could not open a file");
        _cx.say(QStringLiteral("error"), T_OPEN_FAILED, {}, {}, task.token);
    }
}

// Picks the road for the file. Video and audio that the host can stream get a player on a stream;
// those it cannot stream are decrypted whole as "media" for the helper. Images and text keep their
// kind for a preview, and the rest becomes "other" for the desktop's app. keep is set to whether
// the hold has to outlast this call.
void VaultOpening::_open_with(const VaultTask& task, const crv::ServiceRow& row, cv::Owner owner, bool& keep)
{
    const std::string& name = row.name;
    const std::string kind = kind_of(name);
    auto link = cv::link_for(_cx.vault(), item_of(row));
    const QString ext = q(extension_of(name));
    const bool streamable = (kind == "video" || kind == "audio") && _cx.host().can_stream_natively(ext, q(kind));
    if (streamable) {
        std::shared_ptr<cv::CorVaultStream> stream;
        try {
            stream = _open_stream(link, owner);
        } catch (const cv::CorVaultError& e) {
            // NO_RANGE is the one failure with another road: stream stays null and the file is
            // decrypted whole below. Other errors go up to _open_worker, which shows them.
            if (e.problem() != cv::Problem::NO_RANGE)
                throw;
        }
        if (stream) {
            _cx.gui([this, stream, n = q(name), k = q(kind)] { _show_player(stream, n, k); });
            // The stream's own callback from _open_stream now gives the hold back, so the worker
            // must not.
            keep = true;
        } else {
            // The fallback passes "other" and not "media", so the file goes to the desktop's app
            // even though its kind is video or audio.
            keep = _open_whole(task, link, row, "other", owner);
        }
        return;
    }
    const std::string whole =
        kind == "image" || kind == "text" ? kind : (kind == "video" || kind == "audio" ? "media" : "other");
    keep = _open_whole(task, link, row, whole, owner);
}

std::shared_ptr<cv::CorVaultStream> VaultOpening::_open_stream(const std::shared_ptr<cv::CorVaultLink>& link,
                                                               cv::Owner owner)
{
    // Link and hold must last as long as the stream reads, so closing both is left to this
    // callback. Its captured pointer also keeps the link object alive until then.
    auto released = [this, link, owner] {
        link->close();
        _cx.vault().release(owner);
    };
    const std::int64_t size = link->encrypted_size();
    return _cx.vault().open_stream([link](std::int64_t a, std::int64_t b) { return link->fetch(a, b); },
                                   link->wrapped_key(), size, link->name(), std::nullopt, released);
}

void VaultOpening::_show_player(std::shared_ptr<cv::CorVaultStream> stream, const QString& name, const QString& kind)
{
    QObject* window = nullptr;
    try {
        window = _cx.host().open_player(q(stream->url()), name, kind);
    } catch (const std::exception& e) {
        log_error(std::string("player: ") + e.what());
        window = nullptr;
    }
    // Without a window no destroyed signal would ever come to close the stream, so it is closed
    // here. A player that throws and one that returns null end the same way.
    if (!window) {
        _close_stream_async(stream);
        return;
    }
    // The window's address serves only as a number for the lookup. _player_closed gets it while
    // the window is being destroyed and must not use it as a pointer.
    const quintptr pid = reinterpret_cast<quintptr>(window);
    _streams[pid] = stream;
    _stream_order.push_back(pid);
    // The controller is the context object, so the connection goes away with it and the callback
    // is not run after its end.
    QObject::connect(window, &QObject::destroyed, &_cx.ctl(), [this, pid] { _player_closed(pid); });
}

void VaultOpening::_player_closed(quintptr pid)
{
    const auto it = _streams.find(pid);
    std::erase(_stream_order, pid);
    // No entry is left when close_all_streams has already taken the streams; a window destroyed
    // after that has nothing to close.
    if (it == _streams.end())
        return;
    auto stream = it->second;
    _streams.erase(it);
    _close_stream_async(stream);
}

std::function<void(double)> VaultOpening::_decrypt_progress(const VaultTask& task)
{
    // Copies of the returned function share this counter. It starts at -1 so that the first
    // report, 0 percent, is sent too. Reports of 0.424 and 0.429 both give 42, and only the first
    // of them is emitted.
    auto last = std::make_shared<std::atomic<int>>(-1);
    return [this, token = task.token, last](double f) {
        const int pct = static_cast<int>(f * 100);
        if (last->exchange(pct) != pct)
            emit _cx.ctl().taskProgress(token, f);
    };
}

// Decrypts the whole file to a temporary one and hands it on by kind. The result tells the caller
// whether the hold must live on: true for an image, a media file or an external open, where a
// later step releases it, and false for text, which is in memory by then.
bool VaultOpening::_open_whole(const VaultTask& task, const std::shared_ptr<cv::CorVaultLink>& link,
                               const crv::ServiceRow& row, const std::string& kind, cv::Owner owner)
{
    const QString name = q(row.name);
    const QString remote_path = q(_row_path(row));
    // While this is set and keep is false, the file belongs to this method. Resetting it means
    // that the file was deleted or that a later step has it.
    std::optional<fs::path> temp = _cx.vault().new_temp_file(name.toStdString());
    bool keep = false;
    // Covers a failed or cancelled decryption as well: the temporary file is removed unless it was
    // handed on, and the link is closed in every case, as the decrypted copy no longer needs it.
    struct Clean {
        VaultContext& cx;
        std::optional<fs::path>& temp;
        bool& keep;
        const std::shared_ptr<cv::CorVaultLink>& link;
        ~Clean()
        {
            if (temp && !keep)
                cx.vault().delete_temp(*temp);
            link->close();
        }
    } clean{_cx, temp, keep, link};
    const CancelFlag cancel = task.cancel;
    // The cancel flag is captured by value and polled through the third argument. Opens pass
    // OPEN_FILE_CAP as a limit, which saving a copy does not.
    link->decrypt_to(
        *temp, _decrypt_progress(task), [cancel] { return cancel->load(); }, OPEN_FILE_CAP);
    if (kind == "image") {
        {
            // The owner is stored before the signal goes out, so a close_preview that follows at
            // once finds it. The key is the same path text that the signal carries.
            std::lock_guard g(_preview_lock);
            _preview_owners[q(temp->string())] = owner;
        }
        emit _cx.ctl().previewReady(task.token, QStringLiteral("image"),
                                    QUrl::fromLocalFile(q(temp->string())).toString(), name, q(temp->string()),
                                    remote_path);
        keep = true;
        return true;
    }
    if (kind == "text") {
        // One byte more than the limit is asked for, to tell a file that just fits from a longer
        // one. A file of exactly the limit is shown whole; one byte more fills the buffer and
        // marks the text as truncated.
        std::string raw(TEXT_PREVIEW_LIMIT + 1, '\0');
        {
            std::ifstream in(*temp, std::ios::binary);
            if (!in)
                throw cv::CorVaultError(std::string(cv::Problem::FAILED), "decrypted text could not be read");
            // A file shorter than the buffer ends the read early, so the buffer is cut to the
            // count really read.
            in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
            raw.resize(static_cast<std::size_t>(in.gcount()));
        }
        const bool truncated = raw.size() > TEXT_PREVIEW_LIMIT;
        if (truncated)
            raw.resize(TEXT_PREVIEW_LIMIT);
        // The text is in memory now, so the decrypted file goes before the preview is shown. The
        // reset keeps Clean from deleting it a second time.
        _cx.vault().delete_temp(*temp);
        temp.reset();
        _cx.host().text_preview_ready(remote_path, name, decode_text(raw), truncated);
        return false;
    }
    const fs::path t = *temp;
    // The GUI step runs later with its own copy of the path. Without this reset Clean would delete
    // the file before it is opened.
    temp.reset();
    if (kind == "media") {
        // kind is only "media" here, so the helper's "video" or "audio" is worked out from the
        // name again. _play_local takes over the hold.
        _cx.gui([this, t, name, media = q(kind_of(name.toStdString())), owner] { _play_local(t, name, media, owner); });
        return true;
    }
    _cx.gui([this, t, token = task.token] { _open_external(t, token); });
    _hold_for_external(owner);
    return true;
}

void VaultOpening::_open_external(const fs::path& temp, const QString& task)
{
    _cx.open_url(QUrl::fromLocalFile(q(temp.string())));
    _cx.say(QStringLiteral("info"), T_OPENED_EXTERNAL, {}, {}, task);
}

void VaultOpening::_hold_for_external(cv::Owner owner)
{
    // Nothing here learns when the desktop's app is done with the file, so a timer ends the hold
    // instead of an event.
    _cx.after(EXTERNAL_HOLD_SECONDS, [this, owner] { _cx.vault().release(owner); });
}

void VaultOpening::_play_local(const fs::path& temp, const QString& name, const QString& kind, cv::Owner owner)
{
    qint64 pid = 0;
    try {
        pid = _cx.host().launch_media_helper(q(temp.string()), name, kind);
    } catch (const std::exception& e) {
        log_error(std::string("media helper: ") + e.what());
        pid = 0;
    }
    // A helper that threw or gave no usable process id falls back to the desktop's app, with the
    // timed hold that goes with it.
    if (pid <= 0) {
        _cx.open_url(QUrl::fromLocalFile(q(temp.string())));
        _hold_for_external(owner);
        return;
    }
    _cx.spawn(
        [this, temp, owner, pid] {
            // The helper is not our child: it is gone once signal 0 finds no process.
            bool closing = false;
            // Each round waits up to 300 ms for the app to close and then looks for the helper.
            // closing stays false when the helper ended by itself, so no signal is sent to its old
            // id below.
            while (!(closing = _cx.closing_within(std::chrono::milliseconds(300))))
                if (::kill(static_cast<pid_t>(pid), 0) != 0)
                    break;
            // At quit a helper still playing ends with the app: the file it plays goes now.
            if (closing && ::kill(static_cast<pid_t>(pid), 0) == 0)
                ::kill(static_cast<pid_t>(pid), SIGTERM);
            // The hold is given back only after the decrypted file has been dealt with.
            _cx.vault().delete_temp(temp);
            _cx.vault().release(owner);
        },
        "CorVaultHelperWait");
}

void VaultOpening::close_preview(const QString& temp_path)
{
    cv::Owner owner = nullptr;
    {
        // Finding and erasing the owner under one lock means that two closes of the same preview
        // cannot both release it. The second finds no owner and only asks for the file to be
        // deleted.
        std::lock_guard g(_preview_lock);
        const auto it = _preview_owners.find(temp_path);
        if (it != _preview_owners.end()) {
            owner = it->second;
            _preview_owners.erase(it);
        }
    }
    _cx.spawn(
        [this, temp_path, owner] {
            _cx.vault().delete_temp(fs::path(temp_path.toStdString()));
            if (owner)
                _cx.vault().release(owner);
        },
        "CorVaultClosePreview");
}

// ---- songs ----

bool VaultOpening::open_audio_url(const QString& remote_path, const QString& file_code, const QString& name)
{
    if (file_code.isEmpty())
        return false;
    const auto row = _cx.map_now()->row_for_code(file_code.toStdString());
    // An unrecorded code gets no keyless row as in open_code. False means that no worker was
    // started and no answer will come from here.
    if (!row)
        return false;
    _cx.spawn([this, r = *row, remote_path, name] { _audio_worker(r, remote_path, name); }, "CorVaultAudio");
    return true;
}

void VaultOpening::_audio_worker(const crv::ServiceRow& row, const QString& remote_path, const QString& name)
{
    auto answer = [&](const QString& url, const QString& message) {
        _cx.host().audio_url_ready(remote_path, url, name, message);
    };
    const QString ext = q(extension_of(name.toStdString()));
    // Both checks come before a link is made or the Vault held, so these refusals have nothing to
    // undo.
    if (!_cx.vault().is_unlocked())
        return answer({}, T_LOCKED);
    if (!_cx.host().can_stream_natively(ext, QStringLiteral("audio")))
        return answer({}, T_NEEDS_DOWNLOAD_PLAYER);
    std::shared_ptr<cv::CorVaultStream> stream;
    try {
        auto link = cv::link_for(_cx.vault(), item_of(row));
        // Songs share one fixed owner, so close_audio can release the hold without knowing which
        // song is playing. For the same reason the stream's callback closes only the link.
        _cx.vault().hold(_audio_owner);
        stream = _cx.vault().open_stream([link](std::int64_t a, std::int64_t b) { return link->fetch(a, b); },
                                         link->wrapped_key(), link->encrypted_size(), link->name(), std::nullopt,
                                         [link] { link->close(); });
    } catch (const cv::CorVaultError& e) {
        _cx.vault().release(_audio_owner);
        return answer({}, q(e.message()));
    }
    std::shared_ptr<cv::CorVaultStream> previous;
    {
        // Two song requests may run at once. The swap under the lock gives each worker a different
        // previous stream, so none is lost or closed twice here.
        std::lock_guard g(_audio_lock);
        previous = std::exchange(_audio, stream);
    }
    // The old song's stream stays open for 3 more seconds while the new address is already being
    // handed out.
    if (previous)
        _cx.after(3.0, [previous] { previous->close(); });
    answer(q(stream->url()), {});
}

// ---- streams ----

void VaultOpening::_close_stream_async(std::shared_ptr<cv::CorVaultStream> stream)
{
    _cx.spawn([stream] { stream->close(); }, "CorVaultStreamClose");
}

void VaultOpening::close_all_streams()
{
    // The streams are collected in the order they were opened and both members are emptied before
    // the first close, so a player that goes away meanwhile finds no entry. They are closed right
    // here, not on a worker, and one that throws does not stop the rest.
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

void VaultOpening::close_audio()
{
    std::shared_ptr<cv::CorVaultStream> song;
    {
        std::lock_guard g(_audio_lock);
        song = std::exchange(_audio, nullptr);
    }
    if (song)
        _close_stream_async(song);
    // Runs even when no song was set, as the hold is not tied to a particular stream.
    _cx.vault().release(_audio_owner);
}

// ---- save copy ----

void VaultOpening::save_copy(const QString& row_json, const QUrl& folder_url)
{
    if (const auto row = row_of_text(row_json))
        _save_copies({*row}, local_path(folder_url));
}

void VaultOpening::save_copies(const QString& rows_json, const QUrl& folder_url)
{
    const auto rows = parse(rows_json);
    if (!rows || !rows->is_array())
        return;
    _save_copies(crv::rows_of_window(*rows), local_path(folder_url));
}

void VaultOpening::_save_copies(const crv::ServiceRows& rows, const QString& folder)
{
    // Ends before a task is made, so an empty selection or a folder that is not local shows no
    // progress.
    if (rows.empty() || folder.isEmpty())
        return;
    const QString title = rows.size() == 1 ? q(rows[0].name) : QString::asprintf("%d files", int(rows.size()));
    const VaultTask task = _cx.new_task(title);
    _cx.spawn([this, task, rows, f = folder.toStdString()] { _save_worker(task, rows, f); }, "CorVaultSave");
}

void VaultOpening::_save_worker(const VaultTask& task, const crv::ServiceRows& rows, const std::string& folder)
{
    const cv::Owner owner = new_owner();
    _cx.vault().hold(owner);
    int saved = 0;
    bool ok = false;
    const QString where = q(folder);
    // Batches into one folder run one at a time, so two never pick the same free name.
    std::shared_ptr<std::mutex> gate;
    {
        // The folder is brought to one form, so that two spellings such as /a/b and /a/./b share a
        // gate. weakly_canonical also accepts a folder that does not exist yet; if it fails, the
        // text as given is the key.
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
        // Polls instead of blocking on the mutex, so that a batch waiting behind another can still
        // be cancelled, within about 20 ms.
        while (!turn.try_lock()) {
            if (task.cancel->load())
                throw cv::CorVaultError(std::string(cv::Problem::CANCELLED));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        fs::create_directories(fs::u8path(folder));
        const double n = static_cast<double>(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            auto link = cv::link_for(_cx.vault(), item_of(rows[i]));
            // The name is picked only after the earlier files of the batch are written, so a
            // second row with the same name meets the first one's file.
            const fs::path target = _unique_path(fs::u8path(folder), rows[i].name);
            try {
                link->decrypt_to(
                    target,
                    [this, &task, i, n](double f) { emit _cx.ctl().taskProgress(task.token, (double(i) + f) / n); },
                    [c = task.cancel] { return c->load(); });
            } catch (...) {
                // The link is closed here before the error goes on, because the handlers outside
                // this loop no longer see it.
                link->close();
                throw;
            }
            link->close();
            ++saved;
        }
        ok = true;
        _cx.say(QStringLiteral("info"), T_SAVED_TO, where, {}, task.token);
        _cx.gui([this, where] { _cx.open_url(QUrl::fromLocalFile(where)); });
    } catch (const cv::CorVaultError& e) {
        if (e.problem() != cv::Problem::CANCELLED)
            _cx.say_error(e, task.token);
        else if (saved > 0)
            _cx.say(QStringLiteral("info"), T_SAVED_TO, where, {}, task.token);
    } catch (const fs::filesystem_error&) {
        _cx.say(QStringLiteral("error"), T_SAVE_FAILED, {}, {}, task.token);
    } catch (const std::system_error&) {
        _cx.say(QStringLiteral("error"), T_SAVE_FAILED, {}, {}, task.token);
    } catch (...) {
        _cx.vault().release(owner);
        _cx.end_task(task, false);
        throw;
    }
    _cx.vault().release(owner);
    _cx.end_task(task, ok);
}

// ---- share links ----

void VaultOpening::copy_share_link(const QString& row_json)
{
    const auto row = row_of_text(row_json);
    if (!row)
        return;
    std::optional<VaultTask> task;
    // Only a folder gets a task, with progress and a way to cancel. _link_worker takes the
    // presence of a task as the sign that the row is a folder.
    if (row->is_dir)
        task = _cx.new_task(q(row->name), QStringLiteral("keys"));
    _cx.spawn([this, task, r = *row] { _link_worker(task, r); }, "CorVaultLink");
}

void VaultOpening::_link_worker(std::optional<VaultTask> task, const crv::ServiceRow& row)
{
    bool ok = false;
    try {
        std::string link;
        bool truncated = false;
        if (task) {
            const cv::ShareLinkResult r = _cx.vault().share_link_for_folder(
                item_of(row), nullptr, [this, &task](double f) { emit _cx.ctl().taskProgress(task->token, f); },
                [c = task->cancel] { return c->load(); });
            link = r.link;
            truncated = r.truncated;
        } else {
            link = _cx.vault().share_link_for_file(item_of(row));
        }
        // The clipboard step gets its own text before the fill below overwrites this copy; in the
        // other order it would receive zeros.
        _cx.gui([this, text = q(link)] { _cx.set_clipboard(text); });
        std::fill(link.begin(), link.end(), '\0');
        ok = true;
        _cx.say(QStringLiteral("info"), T_LINK_COPIED);
        if (truncated)
            _cx.say(QStringLiteral("info"), T_LINK_TRUNCATED, QString::number(cv::MAX_LINK_FILES));
    } catch (const cv::CorVaultError& e) {
        if (e.problem() != cv::Problem::CANCELLED)
            _cx.say_error(e);
    } catch (...) {
        // An error that is passed on skips the end of the method, so the task is ended here first
        // or its progress would stay open.
        if (task)
            _cx.end_task(*task, ok);
        throw;
    }
    if (task)
        _cx.end_task(*task, ok);
}

void VaultOpening::open_local_folder(const QString& path)
{
    // Text that names a plain file or a folder that is gone is ignored without a notice.
    if (!path.isEmpty() && QFileInfo(path).isDir())
        _cx.open_url(QUrl::fromLocalFile(path));
}

}  // namespace cor_vault_qt
