#pragma once
// Vault folders and encrypted files come down as decrypted copies, one batch
// at a time, each on a worker that holds the Vault open while it runs.

#include "vault_ui/vault_context.h"

#include <QUrl>

#include <mutex>
#include <set>
#include <vector>

namespace cor_vault_qt {

class VaultDownloads {
public:
    explicit VaultDownloads(VaultContext& cx) : _cx(cx) {}

    void download_items(const QString& rows_json, const QUrl& folder_url);
    bool start_download(const std::vector<Json>& rows, const QString& folder);
    // A folder download: false when the caller is to download it the plain way at once.
    bool download_route(const QString& remote_path, const QString& name, const QString& dest, VaultContext::Fn plain);
    void cancel_all();
    // Held by the running batch; the next waits for it.
    std::mutex& gate() { return _gate; }

private:
    void _ended(cor_vault::Owner owner, const CancelFlag& cancel);
    void _worker(const QString& title, const std::vector<Json>& rows, const QString& folder, cor_vault::Owner owner,
                 const CancelFlag& cancel);
    void _note_path(const QString& title, const QString& folder);

    VaultContext& _cx;
    std::mutex _gate;  // one decrypted-download batch at a time
    std::mutex _cancels_lock;
    std::set<CancelFlag> _cancels;
};

}  // namespace cor_vault_qt
