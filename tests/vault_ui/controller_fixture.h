/*
 * Puts a real CorVault and its controller on top of a fake service and keeps what they report for
 * tests to read. Calls go from a test through the controller to the vault and on to the service;
 * results come back as controller signals or through RecordingHost, whose hooks Ctl fills, and end
 * as rows of strings. Rows may arrive from worker threads, so they are added under the mutex m. A
 * test starts an action, waits with until, which also runs the event loop, and then looks at the
 * records.
 */
#pragma once
// A Vault controller over the fake service, with the Vault's files encrypted
// by the project's own library, and a record of what it told the window.
#include "support/one_app.h"
#include "vault/fixture.h"
#include "vault/service_api.h"

#include "support/vault_access.h"
#include "vault_ui/cor_vault_controller.h"

#include <QGuiApplication>

#include <algorithm>

#include <curl/curl.h>

namespace uitest {

using namespace vtest;
using cor_vault_qt::CorVaultController;

inline QGuiApplication& gui_app()
{
    return *one_app<QGuiApplication>("vault_ui_tests");
}

// Runs the event loop until pred holds or the bound passes.
inline bool until(const std::function<bool()>& pred, double seconds = 10.0)
{
    gui_app();
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        // Signals queued for this thread are delivered only while events are processed, so
        // sleeping alone would not let them through. The 10 limits one round to about that many
        // milliseconds.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // pred is asked once more after the bound, in case it became true during the last sleep. It
    // runs with no lock held, so it can take m itself through count or copy.
    return pred();
}

inline std::string text(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

// One GET of a loopback URL, optionally with a byte range: (status, body).
inline std::pair<long, std::string> http_get(const std::string& url, const std::string& range = {})
{
    CURL* c = curl_easy_init();
    std::string body;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    if (!range.empty())
        curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    // curl_easy_setopt takes variable arguments, so the unary plus is needed to turn the lambda
    // into a plain function pointer. Returning less than s * n would make libcurl abort the
    // transfer.
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
            static_cast<std::string*>(out)->append(p, s * n);
            return s * n;
        });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
    // Proxy settings from the environment could otherwise send a loopback request elsewhere.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    // Stays 0 when the transfer fails or runs past its 10 seconds, which tells that case from an
    // HTTP answer.
    long status = 0;
    if (curl_easy_perform(c) == CURLE_OK)
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    return {status, body};
}

// The engine's side as the tests play it: each hook may be empty.
struct RecordingHost final : cor_vault_qt::VaultHost {
    // Ctl leaves api_get, launch_media_helper, upload_progress and state_dir unset; a test that
    // needs one sets it through host->fn. Calling an empty std::function throws, so the overrides
    // check first and fall back to nullopt, false, nullptr, 0 or doing nothing.
    struct Hooks {
        cor_vault::ApiGet api_get;
        std::function<bool(const QString& ext, const QString& kind)> can_stream_natively;
        std::function<QObject*(const QString& url, const QString& name, const QString& kind)> open_native_media_player;
        std::function<qint64(const QString& path, const QString& title, const QString& kind)> launch_media_helper;
        std::function<void(const QString&, const QString&, const QString&, bool)> text_preview_ready;
        std::function<void(const QString&, const QString&, const QString&, const QString&)> audio_url_ready;
        QString state_dir;
        std::function<void(const QString& title)> transfer_uploading;
        std::function<void(const QString& title)> transfer_started;
        std::function<void(const QString& title, double progress, int done, int total, const QString& message)>
            transfer_progress;
        std::function<void(const QString& title, bool success, const QString& message)> transfer_finished;
        std::function<void(double progress)> upload_progress;
        std::function<void()> uploading_done;
        std::function<void(const QStringList& paths, const QString& remote_path)> rclone_upload;
        std::function<void(const QString& title, const QString& folder)> note_path;
    } fn;

    std::optional<Json> api_get(const std::string& op, cor_vault::Params p) override
    {
        return fn.api_get ? fn.api_get(op, std::move(p)) : std::nullopt;
    }
    QString state_dir() const override { return fn.state_dir; }
    bool can_stream_natively(const QString& ext, const QString& kind) const override
    {
        return fn.can_stream_natively && fn.can_stream_natively(ext, kind);
    }
    QObject* open_player(const QString& url, const QString& name, const QString& kind) override
    {
        return fn.open_native_media_player ? fn.open_native_media_player(url, name, kind) : nullptr;
    }
    qint64 launch_media_helper(const QString& path, const QString& title, const QString& kind) override
    {
        return fn.launch_media_helper ? fn.launch_media_helper(path, title, kind) : 0;
    }
    void text_preview_ready(const QString& p, const QString& n, const QString& t, bool cut) override
    {
        if (fn.text_preview_ready)
            fn.text_preview_ready(p, n, t, cut);
    }
    void audio_url_ready(const QString& p, const QString& u, const QString& n, const QString& m) override
    {
        if (fn.audio_url_ready)
            fn.audio_url_ready(p, u, n, m);
    }
    void transfer_uploading(const QString& t) override
    {
        if (fn.transfer_uploading)
            fn.transfer_uploading(t);
    }
    void transfer_started(const QString& t) override
    {
        if (fn.transfer_started)
            fn.transfer_started(t);
    }
    void transfer_progress(const QString& t, double p, int done, int total, const QString& m) override
    {
        if (fn.transfer_progress)
            fn.transfer_progress(t, p, done, total, m);
    }
    void transfer_finished(const QString& t, bool ok, const QString& m) override
    {
        if (fn.transfer_finished)
            fn.transfer_finished(t, ok, m);
    }
    void upload_progress(double p) override
    {
        if (fn.upload_progress)
            fn.upload_progress(p);
    }
    void uploading_done() override
    {
        if (fn.uploading_done)
            fn.uploading_done();
    }
    void rclone_upload(const QStringList& paths, const QString& remote) override
    {
        if (fn.rclone_upload)
            fn.rclone_upload(paths, remote);
    }
    void note_path(const QString& t, const QString& f) override
    {
        if (fn.note_path)
            fn.note_path(t, f);
    }
};

using Access = CorVaultControllerTestAccess;

// Member order matters: service comes first because store and the vault's calls refer to it. host
// points at an object that c owns, so it is valid only as long as c is.
struct Ctl {
    crvtest::FakeService service;
    crvtest::FakeVault store;
    vt::TempDir root;
    RecordingHost* host = nullptr;  // owned by c
    std::unique_ptr<CorVaultController> c;
    // Not recursive: record, count, copy and answered lock it themselves, so they must not be
    // called with m held.
    std::mutex m;
    QStringList events;                   // signal names in order
    std::vector<QStringList> notices;     // level, title, text, arg
    QStringList notice_tasks;             // the task token each notice named, in the same order
    std::vector<QStringList> tasks_done;  // token, "true" or "false"
    std::vector<QStringList> texts;       // path, name, text, truncated
    std::vector<QStringList> songs;       // path, url, name, message
    std::vector<QStringList> unlocks;     // ok, problem, title, message, hint
    std::vector<QStringList> previews;    // token, kind, url, name, tempPath, remotePath
    QStringList players, opened, clipboard;
    // What went through the engine: transfer signals, rclone uploads, tray notes, done signals.
    std::vector<QStringList> transfers;  // kind, title, then the signal's values
    std::vector<QStringList> rclone;     // paths joined by "|", remote folder
    std::vector<QStringList> tray;       // title, folder
    std::vector<QStringList> answers;    // signal name, then its values (controller signals)
    int uploads_done = 0;
    // The player hook hands out raw pointers to these objects, so they are kept here until after c
    // is gone.
    std::vector<std::unique_ptr<QObject>> windows;

    // minute_seconds: how long one minute of the unlock lasts (the expiry tests shorten it). api: the
    // Vault's service call, when not the tests' own (bench/vault_thumbs passes the app's client).
    using ApiFor = std::function<cor_vault::ApiGet(crvtest::FakeService&)>;
    explicit Ctl(Json keys = v1_result(), double minute_seconds = 60.0, const ApiFor& api = nullptr)
        : store(service, std::move(keys))
    {
        gui_app();
        store.add_folder("V", true);
        store.add_folder("P");
        cor_vault::CorVaultOptions o;
        o.temp_root = (root / "tmp").string();
        o.retry_delay = 0.01;
        o.minute_seconds = minute_seconds;
        // Ten polls per minute of the unlock, and at least one every 30 seconds: 60 gives a poll
        // every 6 seconds, and a shortened minute of 0.5 gives one every 0.05.
        o.expiry_poll_seconds = std::min(30.0, minute_seconds / 10);
        auto vault = std::make_unique<cor_vault::CorVault>(api ? api(service) : service_api(service), o);
        auto recording = std::make_unique<RecordingHost>();
        // Taken before the move into the controller, after which recording is empty; the object
        // keeps its address and c owns it.
        host = recording.get();
        auto& s = recording->fn;
        // A kind other than video is looked up in the audio list, and extensions must be lower
        // case without a dot: mov with video is true, while mp4 with audio or MP4 with video is
        // false.
        s.can_stream_natively = [](const QString& ext, const QString& kind) {
            static const QStringList video = {"mp4", "mov", "m4v"}, audio = {"mp3", "m4a", "flac", "wav"};
            return kind == "video" ? video.contains(ext) : audio.contains(ext);
        };
        s.text_preview_ready = [this](const QString& p, const QString& n, const QString& t, bool cut) {
            std::lock_guard g(m);
            texts.push_back({p, n, t, cut ? "true" : "false"});
        };
        s.audio_url_ready = [this](const QString& p, const QString& u, const QString& n, const QString& msg) {
            std::lock_guard g(m);
            songs.push_back({p, u, n, msg});
        };
        s.transfer_uploading = [this](const QString& t) { record(transfers, {"uploading", t}); };
        s.transfer_started = [this](const QString& t) { record(transfers, {"started", t}); };
        s.transfer_progress = [this](const QString& t, double p, int done, int total, const QString& msg) {
            record(transfers, {"progress", t, QString::number(p), QString::number(done), QString::number(total), msg});
        };
        s.transfer_finished = [this](const QString& t, bool ok, const QString& msg) {
            record(transfers, {"finished", t, ok ? "true" : "false", msg});
        };
        s.uploading_done = [this] {
            std::lock_guard g(m);
            ++uploads_done;
        };
        s.rclone_upload = [this](const QStringList& paths, const QString& remote) {
            record(rclone, {paths.join('|'), remote});
        };
        s.note_path = [this](const QString& t, const QString& f) { record(tray, {t, f}); };
        s.open_native_media_player = [this](const QString& url, const QString&, const QString& kind) {
            players << kind + " " + url;
            windows.push_back(std::make_unique<QObject>());
            return windows.back().get();
        };
        c = std::make_unique<CorVaultController>(std::move(recording), std::move(vault), nullptr, false,
                                                 QString::fromStdString((root / "thumbs").string()));
        c->vault_core().allow_loopback_http = true;
        // Replacing both actions keeps a test from opening a program or changing the real
        // clipboard. toLocalFile gives an empty string for an address that is not a file, so such
        // a call still adds an entry.
        Access::set_opener(*c, [this](const QUrl& u) { opened << u.toLocalFile(); });
        Access::set_clipboard(*c, [this](const QString& t) { clipboard << t; });
        // Keeps the pointer and not a copy of the text, so name must be a string literal or live
        // as long as the connection.
        auto note = [this](const char* name) {
            return [this, name] {
                std::lock_guard g(m);
                events << name;
            };
        };
        using C = CorVaultController;
        // These connections name no receiver, so each lambda runs at once in the thread that emits
        // the signal, without waiting for the event loop. That is why they lock m.
        QObject::connect(c.get(), &C::stateChanged, note("stateChanged"));
        QObject::connect(c.get(), &C::locked, note("locked"));
        QObject::connect(c.get(), &C::keysChanged, note("keysChanged"));
        QObject::connect(
            c.get(), &C::notice,
            [this](const QString& l, const QString& t, const QString& x, const QString& a, const QString& task) {
                std::lock_guard g(m);
                // Both lists grow under one lock, so notices[i] and notice_tasks[i] belong to the
                // same notice even when two threads report at once.
                notices.push_back({l, t, x, a});
                notice_tasks << task;
            });
        QObject::connect(c.get(), &C::taskDone, [this](const QString& token, bool ok) {
            record(tasks_done, {token, ok ? "true" : "false"});
        });
        QObject::connect(c.get(), &C::unlockFinished,
                         [this](bool ok, const QString& p, const QString& t, const QString& x, const QString& h) {
                             std::lock_guard g(m);
                             unlocks.push_back({ok ? "true" : "false", p, t, x, h});
                         });
        // Rows in answers start with the signal name, since answered picks them by their first
        // element; the signal's values follow from index 1.
        QObject::connect(c.get(), &C::uploadsFinished, [this](const QString& p) {
            record(answers, {"uploadsFinished", p});
        });
        QObject::connect(c.get(), &C::downloadFinished, [this](const QString& j) {
            record(answers, {"downloadFinished", j});
        });
        QObject::connect(c.get(), &C::folderVaultChanged, [this](const QString& p) {
            record(answers, {"folderVaultChanged", p});
        });
        QObject::connect(c.get(), &C::pathChecked, [this](const QString& p, bool in, bool device, bool ok) {
            record(answers,
                   {"pathChecked", p, in ? "true" : "false", device ? "true" : "false", ok ? "true" : "false"});
        });
        QObject::connect(c.get(), &C::previewReady,
                         [this](const QString& a, const QString& b, const QString& u, const QString& n,
                                const QString& tp, const QString& rp) {
                             std::lock_guard g(m);
                             previews.push_back({a, b, u, n, tp, rp});
                         });
    }
    // c must go before the other members: by declaration order m and the records would be
    // destroyed first, while the controller could still reach hooks and signals that use them.
    ~Ctl() { c.reset(); }

    // An encrypted file of the account; returns the plain bytes.
    Bytes put(const std::string& path, const Bytes& plain, unsigned seed = 1)
    {
        // The file key depends on seed: 1 gives vt::pattern(16, 101), which is 16 bytes. The store
        // gets the encrypted bytes and the key wrapped for the account, and the plain bytes go
        // back to the test for comparing.
        const Bytes key = vt::pattern(16, seed + 100);
        store.add_file(path, text(encrypt(plain, key)), wrap_for_account(key));
        return plain;
    }
    // The listing row of a file, as the file page holds it.
    Json row(const std::string& folder, const std::string& name)
    {
        // Asks the vault directly, in the calling thread, without going through the controller.
        // The first exact match of the name wins; with none, the test is marked failed but goes on
        // with an empty object.
        const Json listing = c->vault_core().list_folder(folder);
        for (const auto& f : listing["files"])
            if (f.value("name", "") == name)
                return f;
        ADD_FAILURE() << "no row for " << name;
        return Json::object();
    }
    QString row_text(const Json& r) { return QString::fromStdString(r.dump()); }
    bool unlock_now()
    {
        // unlock can return while the work is still going on, so the loop runs until unlocking is
        // over as well. After a refused unlock the condition stays false, so this takes the full
        // 30 seconds and returns false.
        c->unlock(QString::fromStdString(kV1Key));
        return until([&] { return c->unlocked() && !c->unlocking(); }, 30);
    }
    std::size_t count(const std::vector<QStringList>& v)
    {
        std::lock_guard g(m);
        return v.size();
    }
    void record(std::vector<QStringList>& v, QStringList entry)
    {
        std::lock_guard g(m);
        v.push_back(std::move(entry));
    }
    // A copy of a record, for reading while workers may still add to it.
    std::vector<QStringList> copy(const std::vector<QStringList>& v)
    {
        std::lock_guard g(m);
        return v;
    }
    // The controller signals of one name, in order.
    std::vector<QStringList> answered(const QString& name)
    {
        std::vector<QStringList> out;
        // copy releases m before the loop starts, so the filtering works on a snapshot; signals
        // that arrive meanwhile show up in the next call.
        for (const auto& a : copy(answers))
            if (a[0] == name)
                out.push_back(a);
        return out;
    }
};

}  // namespace uitest
