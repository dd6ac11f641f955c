#pragma once
// Asks the service whether a newer release exists. Never throws.
#include <optional>
#include <string>
#include <vector>

namespace crv {

struct UpdateResult {
    bool update_available = false;
    std::string latest_version;  // the server's text on success, else the current version
    std::string error_message;   // empty exactly when the check succeeded
};

// One GET of <site root>/cgi-bin/check_update.cgi?macos, 10 s time-outs.
UpdateResult check_for_updates(const std::string& current_version);
// What the check makes of the body of a 200 answer. Never throws.
UpdateResult read_update_answer(const std::string& body, const std::string& current_version);

// A release version ([v][N!]N(.N)*[pre][post][dev][+local]) in comparable form.
struct ReleaseVersion {
    std::string epoch;                 // decimal digits without leading zeros
    std::vector<std::string> release;  // likewise, trailing zeros removed
    int pre_kind = 0;                  // 0 none, 1 a, 2 b, 3 rc
    std::string pre_num;
    bool has_post = false;
    std::string post_num;
    bool has_dev = false;
    std::string dev_num;
    std::vector<std::string> local;  // lower-cased segments
};

std::optional<ReleaseVersion> parse_release_version(const std::string& text);
// <0, 0 or >0 as a is older than, equal to or newer than b.
int compare_versions(const ReleaseVersion& a, const ReleaseVersion& b);

}  // namespace crv
