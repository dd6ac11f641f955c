#pragma once
// Uploads into a Vault folder, encrypted on this computer: the plan, the
// private encrypted copy under a new file key, the multipart upload to the
// file server, and the read-back of the first upload of a session that
// proves the server kept the key. The copy is always deleted at the end.

#include "vault/cor_vault.h"
#include "vault/http_session.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

struct CorVaultUploaderTestAccess;

namespace cor_vault {

struct UploadPlan {
    std::string decision;
    std::optional<VaultKeys> keys;
};

std::optional<std::string> upload_mode(const UploadPlan& plan);       // "device", "server" or nothing
std::optional<CorVaultError> upload_problem(const UploadPlan& plan);  // the error to show, or nothing

struct EncryptedFile {
    std::string path;
    std::string folder;
    std::string wrapped_key_hex;
    std::int64_t plain_size = 0;
    std::int64_t encrypted_size = 0;
    std::string md5_hex;  // taken by the upload as it reads the copy; empty before
    Json public_key_json;
    std::string source_path;
    std::optional<std::pair<std::int64_t, std::int64_t>> source_stat;  // size, mtime in ns
    std::optional<Bytes> file_key;
};

// The source's size or mtime is no longer what the copy was made of (or it is gone).
bool source_changed(const EncryptedFile& file);
std::string to_string(const EncryptedFile& file);

struct UploadResult {
    std::string mode;
    bool uploaded = false;
    std::string name;
    std::int64_t plain_size = 0;
    std::int64_t encrypted_size = 0;
    std::optional<std::string> file_code;
    std::optional<std::string> self_check;
    std::string object_path;
    std::optional<std::set<std::string>> before_codes;
};

std::string to_string(const UploadResult& result);

using OnPhase = std::function<void(const std::string&)>;

class CorVaultUploader {
public:
    static constexpr std::int64_t PART_SIZE = 33554432;
    static constexpr std::int64_t MAX_PARTS = 10000;

    CorVaultUploader(CorVault* vault, std::string temp_root = {}, std::optional<double> retry_delay = std::nullopt,
                     std::optional<std::int64_t> part_size = std::nullopt, double poll_interval = 2.0,
                     bool clean_on_start = true);

    CorVault* vault() const { return _vault; }

    bool stopped() const { return _stopped; }
    bool needs_self_check() const { return !_checked; }
    void debug_reset()
    {
        _stopped = false;
        _checked = false;
    }

    UploadPlan plan_upload(std::optional<VaultKeys> keys, bool in_vault);
    void clean_leftovers() const noexcept;
    static void discard(EncryptedFile* enc) noexcept;
    EncryptedFile encrypt_file_to_temp(const std::filesystem::path& src, const VaultKeys& keys,
                                       const Progress& progress = nullptr, const Cancelled& cancelled = nullptr);

    UploadResult upload_encrypted_multipart(EncryptedFile& enc, const std::string& folder_path,
                                            const std::string& remote_name, const Progress& progress = nullptr,
                                            const Cancelled& cancelled = nullptr, bool look_up = false,
                                            bool check_source = true, bool _retry_key = true);

    struct UploadOptions {
        std::optional<VaultKeys> keys;
        Progress progress;
        OnPhase on_phase;
        Cancelled cancelled;
        bool force_check = false;
        std::optional<double> check_wait_seconds;
    };
    UploadResult upload_file(const std::filesystem::path& src, const std::string& folder_path,
                             const std::string& remote_name, bool in_vault, const UploadOptions& options);
    std::optional<Json> find_uploaded(const UploadResult& result, const std::string& folder_path, double wait_seconds,
                                      const Cancelled& cancelled = nullptr) const;
    std::string self_check(const Json& row, const EncryptedFile& enc);
    void server_cannot_take_encrypted_uploads(const std::string& file_code);

    // Free space of the folder's volume; tests replace it.
    using FreeSpace = std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;
    void set_free_space(FreeSpace free_space) { _free_space = std::move(free_space); }

private:
    friend struct ::CorVaultUploaderTestAccess;

    std::filesystem::path _root() const;
    std::optional<std::set<std::string>> _codes_in_folder(const std::string& folder_path) const;
    // What the server's multipart start names; checked before any of it goes into a header.
    struct MultipartStart {
        std::string upload_id, server, sess_id, object_path;
    };
    MultipartStart _init_multipart(const std::string& folder_path, const std::string& remote_name) const;
    // What went up of the encrypted copy: its bytes and their MD5.
    struct SentCopy {
        std::int64_t bytes = 0;
        std::string md5_hex;
    };
    // The encrypted copy in parts.
    SentCopy _send_parts(HttpSession& session, const MultipartStart& m, const HeaderList& base,
                         const EncryptedFile& enc, const Progress& progress, const Cancelled& cancelled) const;
    HttpSession::Reply _complete(HttpSession& session, const std::string& server, const HeaderList& post,
                                 const Cancelled& cancelled) const;
    void _put_part(HttpSession& session, const std::string& server, const HeaderList& base_headers,
                   std::int64_t part_no, const std::string& upload_id, const std::string& piece,
                   const Cancelled& cancelled) const;
    bool _rewrap_if_keys_changed(EncryptedFile& enc) const;
    std::string _require_https(const std::string& url) const;
    static std::string _server_text(const std::string& body);

    CorVault* const _vault;
    FreeSpace _free_space;
    std::filesystem::path _temp_root;
    mutable std::mutex _root_m;
    mutable std::filesystem::path _root_chosen;  // under _root_m
    std::optional<double> _retry_delay_given;
    std::int64_t _part_size;
    double _poll_interval;
    std::atomic<bool> _stopped{false};
    std::atomic<bool> _checked{false};
    double retry_delay() const { return _retry_delay_given ? *_retry_delay_given : _vault->retry_delay(); }
};

}  // namespace cor_vault
