#pragma once
// The demo account of `fake_service --seed-demo DIR`: DIR stands for the
// account's storage (the rclone stand-in serves it too). The seeder adds a
// fixed set of folders and files to DIR, then serves every folder and file
// found there: listings, direct links, thumbnails of pictures, a shared
// folder whose link ends, a file with older versions and a Vault folder
// encrypted under a fresh account key. What rclone writes into DIR later
// shows in the listings, and renames and deletions through the API reach DIR,
// as on the service, where both roads lead to the same files. Deleted items wait
// in DIR.trash until they are restored or removed for good.
#include "support/fake_service/fake_drive.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_vault.h"
#include "support/fake_service/fake_versions.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace crvtest {

class FakeDemo {
public:
    // Names inside the storage folder that the seeder gives a role.
    static constexpr const char* kVaultFolder = "Vault";
    static constexpr const char* kSharedFolder = "Shared with team";
    static constexpr const char* kVersionedFile = "Documents/Plan.txt";

    FakeDemo(FakeService& service, const std::filesystem::path& storage);

    // The master key that unlocks the Vault (new for every seeding).
    const std::string& vault_key() const { return _vault_key; }
    // The answer of vault/keys, and the stored bytes with their wrapped keys.
    const Json& keys() const { return _keys; }
    const FakeVault& vault() const { return *_vault; }
    int files() const { return _files; }
    int folders() const { return _folders; }
    // What the seeded files hold by kind, as account/info tells it: `total_size_<kind>` in GB
    // and `total_<kind>`, the count, for photo, video, document, app, music and other.
    const std::map<std::string, Json>& usage_by_kind() const { return _usage; }

private:
    void write_fixed_files();
    void serve_tree(const std::filesystem::path& dir, const std::string& rel);
    // The listing entry of a folder, with the next folder id.
    Json folder_entry(const std::string& name);
    // The listing entry of one stored file, with its direct link, thumbnail and versions.
    Json serve_file(const std::filesystem::path& file, const std::string& rel);
    // Listings, renames and deletions follow the storage folder from here on.
    void follow_storage();
    // Files and folders that came into folder `rel` after the seeding (uploads through rclone),
    // and those that went from it.
    void take_new_entries(const std::string& rel);
    // The storage path a file call names, by its code, else by its path.
    std::string path_of(const RecordedRequest& r) const;
    // A Vault upload that completed: its bytes go to their place on the disk and into the listing.
    void vault_upload_done(const std::string& path, const std::string& code, const std::string& key,
                           const std::filesystem::path& part);

    FakeService& _service;
    std::filesystem::path _storage;
    std::string _vault_key;
    Json _keys;
    std::unique_ptr<FakeVault> _vault;
    std::unique_ptr<FakeDrive> _drive;
    std::unique_ptr<FakeVersions> _versions;
    int _files = 0;
    int _folders = 0;
    std::map<std::string, Json> _usage;
    std::mutex _storage_mutex;
    std::map<std::string, std::string> _path_of_code;  // file code -> path in the storage folder
    // Size and time of each plain file as last served, to tell what rclone changed since.
    std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> _served;
    // A plain file that changed on disk since it was served: its new bytes, size and time.
    void refresh_file(const std::filesystem::path& file, const std::string& rel);
};

}  // namespace crvtest
