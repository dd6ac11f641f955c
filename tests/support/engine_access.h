#pragma once
// The engine's private relay slots and helpers, for tests that play the rclone
// wrapper's or a timer's part.
#include "engine/ftp_engine.h"
#include "support/job_runner_access.h"

#include <utility>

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
