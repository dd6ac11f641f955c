#pragma once
// Vault folders on the fake service: paged listings with folder and file
// rows as the service sends them (wrapped file keys, the Vault flag), direct
// links to a ranged file path, folder creation, the key answer and the
// multipart upload of encrypted files. The stored bytes are what the tests
// made with the Vault library; the fake never encrypts anything itself.
#include "support/fake_service/fake_service.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace crvtest {

class FakeVault {
public:
    // Registers its operations on `service`; `keys` is the result of vault/keys.
    FakeVault(FakeService& service, Json keys);

    // Paths in the service's form ("A/B"); parents are made as needed.
    void add_folder(const std::string& path, bool vault_flag = false);
    // Stored bytes, and the wrapped file key ("" for a plain file). Replaces a file of that name.
    void add_file(const std::string& path, std::string bytes, std::string file_key = "");
    std::optional<std::string> bytes(const std::string& path) const;
    // New bytes for a file already held, under its code and key; false when none is held.
    bool replace_bytes(const std::string& path, std::string bytes);
    std::string file_key(const std::string& path) const;
    // The file code of the file at `path` ("" when there is none).
    std::string code(const std::string& path) const;
    // Every file path and every folder path, sorted.
    std::vector<std::string> files() const;
    std::vector<std::string> folders() const;
    int uploads() const;  // completed multipart uploads
    // A file held at `from` is held at `to` from now on, under its code and key.
    bool move_file(const std::string& from, const std::string& to);

    // Multipart uploads keep their parts in a file of `folder` while they run; `done` is told of
    // each completed one (its path, code and key; its bytes are in the file `part`, which `done`
    // may move away). Unset: parts are kept in memory and nobody is told.
    using Uploaded = std::function<void(const std::string& path, const std::string& code, const std::string& key,
                                        const std::filesystem::path& part)>;
    void keep_uploads_in(const std::filesystem::path& folder, Uploaded done);

    // Rows per listing page (the request's per_page is honoured when smaller).
    std::atomic<int> page_size{1000};

private:
    struct State;
    std::shared_ptr<State> _state;
};

}  // namespace crvtest
