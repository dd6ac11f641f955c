#pragma once
// Opening encrypted files: streams into the app's player, whole decrypted
// copies for previews, the helper player and the desktop's own app, songs of
// the file page's player, saved decrypted copies and share links with keys.
// Every decryption runs on a worker and holds the Vault open while it runs.

#include "vault_ui/vault_context.h"

#include <QString>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace cor_vault {
class CorVaultLink;
class CorVaultStream;
}  // namespace cor_vault

namespace cor_vault_qt {

class VaultOpening {
public:
    explicit VaultOpening(VaultContext& cx) : _cx(cx) {}

    // The progress dialog's token of the open.
    QString open_file(const QString& row_json);
    QString open_code(const QString& file_code, const QString& name = {});
    void close_preview(const QString& temp_path);
    bool open_audio_url(const QString& remote_path, const QString& file_code, const QString& name);
    void audio_stopped() { close_audio(); }
    void save_copy(const QString& row_json, const QUrl& folder_url);
    void save_copies(const QString& rows_json, const QUrl& folder_url);
    void copy_share_link(const QString& row_json);
    void open_local_folder(const QString& path);

    void close_audio();
    // GUI thread: closes every player's stream.
    void close_all_streams();

private:
    QString _open_row(const Json& row);
    void _open_worker(const VaultTask& task, const Json& row);
    std::shared_ptr<cor_vault::CorVaultStream> _open_stream(const std::shared_ptr<cor_vault::CorVaultLink>& link,
                                                            cor_vault::Owner owner);
    void _show_player(std::shared_ptr<cor_vault::CorVaultStream> stream, const QString& name, const QString& kind);
    void _player_closed(quintptr pid);
    bool _open_whole(const VaultTask& task, const std::shared_ptr<cor_vault::CorVaultLink>& link, const Json& row,
                     const std::string& kind, cor_vault::Owner owner);
    std::function<void(double)> _decrypt_progress(const VaultTask& task);
    void _open_external(const std::filesystem::path& temp, const QString& task);
    void _hold_for_external(cor_vault::Owner owner);
    void _play_local(const std::filesystem::path& temp, const QString& name, const QString& kind,
                     cor_vault::Owner owner);
    void _audio_worker(const Json& row, const QString& remote_path, const QString& name);
    void _save_copies(const Json& rows, const QString& folder);
    void _save_worker(const VaultTask& task, const Json& rows, const std::string& folder);
    void _link_worker(std::optional<VaultTask> task, const Json& row);
    void _close_stream_async(std::shared_ptr<cor_vault::CorVaultStream> stream);

    VaultContext& _cx;
    std::map<quintptr, std::shared_ptr<cor_vault::CorVaultStream>> _streams;  // GUI thread only
    std::vector<quintptr> _stream_order;
    std::mutex _audio_lock;
    std::shared_ptr<cor_vault::CorVaultStream> _audio;
    const cor_vault::Owner _audio_owner = new_owner();
    std::mutex _preview_lock;
    std::map<QString, cor_vault::Owner> _preview_owners;
    std::mutex _save_gates_lock;
    std::map<std::string, std::shared_ptr<std::mutex>> _save_gates;  // one batch per folder at a time
};

}  // namespace cor_vault_qt
