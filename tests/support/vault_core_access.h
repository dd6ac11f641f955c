#pragma once
// The Vault library's private steps, for tests that check them one by one.
#include "vault/batch.h"
#include "vault/cor_vault.h"
#include "vault/link.h"
#include "vault/uploader.h"

#include <memory>
#include <mutex>
#include <utility>

struct CorVaultTestAccess {
    static void _track(cor_vault::CorVault& v, std::shared_ptr<cor_vault::OpenThing> o) { v._track(std::move(o)); }
    // The expiry timer armed now, none when none is: each expiry check that finds a hold arms
    // another. Kept alive by the caller, so a later one never has its address.
    static std::shared_ptr<const void> expiry_timer(const cor_vault::CorVault& v)
    {
        std::lock_guard g(v._lock);
        return v._timer;
    }
};

struct CorVaultLinkTestAccess {
    using L = cor_vault::CorVaultLink;

    static cor_vault::Gate& _gate() { return L::_gate(); }
    static std::string _check_url(const L& l, const std::string& url) { return l._check_url(url); }
    template <class... A>
    static auto _send(L& l, A&&... a)
    {
        return l._send(std::forward<A>(a)...);
    }
    static double _after_status(L& l, long status, int attempt, cor_vault::_Renewal& renewal)
    {
        return l._after_status(status, attempt, renewal);
    }
    static std::string _read_body(cor_vault::HttpAnswer& resp, std::size_t limit) { return L::_read_body(resp, limit); }
};

struct CorVaultUploaderTestAccess {
    static std::filesystem::path _root(const cor_vault::CorVaultUploader& u) { return u._root(); }
};

struct DownloadBatchTestAccess {
    using B = cor_vault::DownloadBatch;

    static void _emit(B& b, bool force = false) { b._emit(force); }
    static cor_vault::Progress _file_progress(B& b, std::size_t idx, const cor_vault::Entry& entry)
    {
        return b._file_progress(idx, entry);
    }
    static void _file_done(B& b, std::size_t idx, const cor_vault::Entry& entry) { b._file_done(idx, entry); }
};
