#pragma once
// What every file-version operation shares: constants, sentences and the
// pure readers that turn the service's answers into the records the window reads.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace cor_versions {

using Json = nlohmann::ordered_json;

inline constexpr const char* T_SAVED_PLAIN = "Saved 1 file to %1";
inline constexpr const char* T_SAVED_DECRYPTED = "Saved a decrypted copy to %1";
inline constexpr const char* T_DISK = "Couldn't save the file. Check the folder and try again.";
inline constexpr const char* T_NO_LINK = "Couldn't get the download link. Try again.";

struct Channel {
    const char* key;
    const char* label;
};
inline constexpr std::array<Channel, 9> CHANNELS = {{
    {"web", "Website"},
    {"mobile", "Mobile app"},
    {"desktop", "Desktop app"},
    {"dav", "WebDAV and FTP"},
    {"api", "API"},
    {"ext", "Browser extension"},
    {"rclone", "rclone"},
    {"s3", "S3"},
    {"rsync", "rsync"},
}};

inline constexpr double RETRY_SECONDS = 60.0;
inline constexpr int PENDING_SECONDS = 900;
inline constexpr std::pair<int, int> KEEP_RANGE = {1, 100};
inline constexpr std::pair<int, int> DAYS_RANGE = {1, 365};

// A whole number read from a JSON number or a decimal text; else `def`.
std::int64_t to_int(const Json& value, std::int64_t def = 0);
// "Budget.xlsx", 3 -> "Budget (v3).xlsx".
std::string versioned_name(const std::string& name, const Json& number);
// One file's history from the result of "file/versions".
Json tidy_history(const Json& result);
// The account's version settings from the result of "account/versions".
Json tidy_account(const Json& result);

}  // namespace cor_versions
