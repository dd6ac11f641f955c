/*
 * Static forwarders that let tests call into a live Vault controller and its thumbnail cache. They
 * hold no state: a controller call goes through its session, its context or its downloads part, so
 * that part must exist by then. What a test changes here is changed in the real object.
 */
#pragma once
// The Vault controller's parts, for tests that look inside them.
#include "vault_ui/cor_vault_controller.h"
#include "vault_ui/thumb_provider.h"
#include "vault_ui/vault_context.h"
#include "vault_ui/vault_downloads.h"
#include "vault_ui/thumbs.h"
#include "vault_ui/vault_session.h"

struct CorVaultControllerTestAccess {
    using C = cor_vault_qt::CorVaultController;

    static const std::shared_ptr<cor_vault_thumbs::VaultThumbs>& thumbs(C& c) { return c._session->thumbs(); }
    static cor_vault_thumbs::VideoFrameGrabber& grabber(C& c) { return c._session->grabber(); }
    // The reference is not const, so a test can replace or take the provider as well as look at
    // it.
    static std::unique_ptr<cor_vault_thumbs::ThumbProvider>& thumb_provider(C& c)
    {
        return c._session->thumb_provider();
    }
    static void tick(C& c) { c._session->tick(); }
    static QString thumbs_dir(C& c) { return c._session->thumbs_dir(); }
    static std::shared_ptr<cor_vault_qt::VaultMap> map(C& c) { return c._cx->map_now(); }
    static cor_vault_qt::VaultTask new_task(C& c, const QString& title, const QString& what = "decrypt")
    {
        return c._cx->new_task(title, what);
    }
    static void end_task(C& c, const cor_vault_qt::VaultTask& task, bool ok) { c._cx->end_task(task, ok); }
    // This is the mutex itself: while a test holds it, code that locks the same gate waits.
    static std::mutex& download_gate(C& c) { return c._downloads->gate(); }
    static void set_opener(C& c, std::function<void(const QUrl&)> opener) { c._cx->replace_opener(std::move(opener)); }
    static void set_clipboard(C& c, std::function<void(const QString&)> set)
    {
        c._cx->replace_clipboard(std::move(set));
    }
};

// The thumbnail cache's disk and memory steps.
struct VaultThumbsTestAccess {
    using T = cor_vault_thumbs::VaultThumbs;
    // The pack passes on whatever the private step accepts, so its default arguments still work.
    // The plain auto result is a copy even where the step returns a reference.
    template <class... A>
    static auto path(T& t, A&&... a)
    {
        return t._path(std::forward<A>(a)...);
    }
    template <class... A>
    static auto read_disk(T& t, A&&... a)
    {
        return t._read_disk(std::forward<A>(a)...);
    }
    template <class... A>
    static void write_disk(T& t, A&&... a)
    {
        t._write_disk(std::forward<A>(a)...);
    }
    template <class... A>
    static auto remember(T& t, A&&... a)
    {
        return t._remember(std::forward<A>(a)...);
    }
    template <class... A>
    static auto remembered(T& t, A&&... a)
    {
        return t._remembered(std::forward<A>(a)...);
    }
    template <class... A>
    static auto make_video(T& t, A&&... a)
    {
        return t._make_video(std::forward<A>(a)...);
    }
};
