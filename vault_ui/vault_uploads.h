#pragma once
// Uploads from the file page into Vault folders: the routing decision, one
// batch per route on its worker, and the device upload that encrypts item by
// item. Files the server encrypts go the plain rclone way, under a label that
// Transfers then words as the server's.

#include "vault_ui/vault_context.h"

#include <QStringList>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace cor_vault_qt {

class VaultUploads {
public:
    explicit VaultUploads(VaultContext& cx) : _cx(cx) {}

    // Uploads into remote_path: false leaves them to the plain rclone upload.
    bool route_upload(const QStringList& paths, const QString& remote_path);
    void cancel_all();
    // A Transfers title whose files the server encrypts.
    void add_server_label(const QString& title);
    QString transfer_message(const QString& name, bool success, const QString& message);

private:
    struct _UploadList {
        std::map<std::string, std::set<std::string>> names_cache;
        std::set<std::string> made_dirs;
    };

    class ItemRun;
    void _upload_batch(const QStringList& paths, const QString& remote_path, const CancelFlag& cancel);
    void _done_each(const QStringList& paths);
    void _upload_device(const QStringList& paths, const QString& remote_path, const cor_vault::VaultKeys& keys,
                        const CancelFlag& cancel);
    void _upload_one_top(const std::filesystem::path& src, const QString& remote_path, const cor_vault::VaultKeys& keys,
                         _UploadList& list, const CancelFlag& cancel);
    void _upload_files(const std::vector<std::pair<std::filesystem::path, std::string>>& files,
                       const std::string& remote, const cor_vault::VaultKeys& keys, _UploadList& list,
                       const CancelFlag& cancel, ItemRun& run);
    static std::vector<std::pair<std::filesystem::path, std::string>> _collect(const std::filesystem::path& src);
    const std::set<std::string>& _remote_names(const std::string& folder,
                                               std::map<std::string, std::set<std::string>>& cache);
    void _make_remote_dir(const std::string& path, std::set<std::string>& made);
    void _note_path(const QString& title, const QString& folder);

    VaultContext& _cx;
    std::mutex _labels_lock;
    std::set<QString> _server_labels;
    std::mutex _cancels_lock;
    std::set<CancelFlag> _cancels;  // one per running batch
};

}  // namespace cor_vault_qt
