#pragma once
// Files restored from an older version, so that backup and mirror runs leave
// them out while the local copy is older than the restore.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace crv::restored {

inline constexpr double KEEP_SECONDS = 2592000.0;  // 30 days
inline constexpr double SLACK_SECONDS = 2.0;

// Remote path with "/" separators, no empty parts and no outer slashes.
std::string norm(const std::string& path);
// Backslash before \ * ? [ ] { } so an rclone filter matches the path literally.
std::string glob_escape(const std::string& rel);

// Path to restore time (seconds since the epoch), in file order.
using Entries = std::vector<std::pair<std::string, double>>;

}  // namespace crv::restored

class RestoredLedger {
public:
    explicit RestoredLedger(std::string path) : _path(std::move(path)) {}

    void note(const std::string& remote_path, std::optional<double> when = std::nullopt);
    void forget(const std::string& remote_path);
    crv::restored::Entries entries();
    // "--exclude", pattern pairs for the restored files of a job that its local
    // copy must not overwrite; prunes aged and locally changed entries.
    std::vector<std::string> filters_for(const std::string& local_folder, const std::string& remote_folder,
                                         std::optional<double> now = std::nullopt);

    const std::string& path() const { return _path; }

private:
    const std::string _path;
    crv::restored::Entries _load() const;
    void _save(const crv::restored::Entries& data) const;
    std::mutex _lock;
};
