/*
 * Lets tests call the engine's slots, read its state and swap some of its parts without signals or
 * real helpers. Each static function takes the object under test and passes straight through to
 * one of its members, so no state is kept here. The forwarding templates hand over arguments of
 * whatever types the slot takes, and a changed slot signature shows up only where a test calls it.
 */
#pragma once
// The engine's private relay slots and helpers, for tests that play the rclone
// wrapper's or a timer's part.
#include "engine/ftp_engine.h"
#include "support/job_runner_access.h"

#include <utility>

// The calls are direct: the slot runs on the test's own thread and has returned before the next
// line of the test, with no queued connection between.
struct FTPEngineTestAccess {
    template <class... A>
    static void _on_job_skipped(FTPEngine& e, A&&... a)
    {
        e._on_job_skipped(std::forward<A>(a)...);
    }
    template <class... A>
    static void sync_job_started(FTPEngine& e, A&&... a)
    {
        e.sync_job_started(std::forward<A>(a)...);
    }
    template <class... A>
    static void sync_job_finished(FTPEngine& e, A&&... a)
    {
        e.sync_job_finished(std::forward<A>(a)...);
    }
    template <class... A>
    static void config_creation_status(FTPEngine& e, A&&... a)
    {
        e.config_creation_status(std::forward<A>(a)...);
    }
    // One turn of the scheduler, without waiting for its timer.
    static void scheduler_tick(FTPEngine& e) { e.scheduler_tick(); }
    template <class... A>
    static void transfer_started(FTPEngine& e, A&&... a)
    {
        e.transfer_started(std::forward<A>(a)...);
    }
    template <class... A>
    static void transfer_progress(FTPEngine& e, A&&... a)
    {
        e.transfer_progress(std::forward<A>(a)...);
    }
    template <class... A>
    static void transfer_finished(FTPEngine& e, A&&... a)
    {
        e.transfer_finished(std::forward<A>(a)...);
    }
    template <class... A>
    static void mountStarted(FTPEngine& e, A&&... a)
    {
        e.mountStarted(std::forward<A>(a)...);
    }
    template <class... A>
    static void mountStopped(FTPEngine& e, A&&... a)
    {
        e.mountStopped(std::forward<A>(a)...);
    }
    template <class... A>
    static void remote_files_listed(FTPEngine& e, A&&... a)
    {
        e.remote_files_listed(std::forward<A>(a)...);
    }
    static void _open_url(FTPEngine& e, const QString& url) { e._open_url(url); }
    static QThread* rclone_thread(FTPEngine& e) { return e._rclone_thread; }
    static void set_thread_stop_wait(FTPEngine& e, int ms) { e._thread_stop_wait_ms = ms; }
    // A reference into the engine: it shows later changes and must not outlive the engine.
    static const QString& rclone_extra_args(FTPEngine& e) { return e._rclone_extra_args; }
    // Dereferences _db, so the engine must hold a store by then.
    static crv::engine::SettingsStore& db(FTPEngine& e) { return *e._db; }
    static const QString& version(FTPEngine& e) { return e._version; }
    static bool mounted(FTPEngine& e) { return e._mounted; }
    // Replaces the hook that gets the URL; whatever the lambda captures must live as long as the
    // engine may call it.
    static void set_corcrypto_load_key(FTPEngine& e, std::function<void(const QUrl&)> hook)
    {
        e._corcrypto_load_key = std::move(hook);
    }
    static bool folder_count_cached(FTPEngine& e, const QString& path)
    {
        return e.files().counts().has_folder_count(path);
    }
    template <class... A>
    static void crypt_configured(FTPEngine& e, A&&... a)
    {
        e.crypt_configured(std::forward<A>(a)...);
    }
};

// The account's, the previews' and edit in place's test seams.
struct EngineServicesTestAccess {
    // Sets the flag alone; nothing else of the account is told.
    static void set_offline(crv::engine::Account& a, bool offline) { a._offline = offline; }
    static void set_debounce_ms(crv::engine::EditService& s, int ms) { s._debounce_ms = ms; }
    static void set_media_helper_program(crv::engine::PreviewService& s, const QString& program)
    {
        s._media_helper_program = program;
    }
    static void set_external_player_picker(crv::engine::PreviewService& s, std::function<QString()> pick)
    {
        s._pick_external_player = std::move(pick);
    }
};
