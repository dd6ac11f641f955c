#pragma once
// Link end dates: the words shown to the person, the reading of the service's
// numeric fields, and the records the window receives. Plain functions, no state.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace cor_link_expiry {

using Json = nlohmann::ordered_json;

inline constexpr const char* T_TURN_ON = "Turn sharing on first.";
inline constexpr const char* T_NOT_AVAILABLE = "Link expiry is not available yet.";
inline constexpr const char* T_AT_LEAST_MINUTE = "Pick a time that is at least a minute from now.";
inline constexpr const char* T_TOO_FAR = "That is too far away. The end can be 10 years from now at most.";
inline constexpr const char* T_NOT_SAVED = "Could not save the end date. Try again.";
inline constexpr const char* T_LINK_COPIED = "Link copied";
inline constexpr std::int64_t MIN_SECONDS = 60;
inline constexpr std::int64_t MAX_SECONDS = 315360000;

// The sentence for a refused call; msg is the text said so far (any JSON value).
std::string refusal(const Json& status, const Json& msg);
// A whole number read from any answer value (fraction cut toward zero), or none.
std::optional<std::int64_t> number_or_none(const Json& value);
// The member `key` of an answer object; null when it is missing or `obj` is no object.
const Json& field(const Json& obj, const char* key);
// {kind, shared, left, epoch, fld_token} of one answer's result.
Json tidy_result(const std::string& kind, const Json& result);
// {link_expires_in, link_expiry_t0} of one listed entry; now_ms: this computer's
// clock in milliseconds (read when not given).
Json row_expiry(const Json& raw, std::optional<std::int64_t> now_ms = std::nullopt);

// The time left of a link as a translation key and the number for its %1.
struct RemainingWords {
    std::string key;
    std::optional<std::int64_t> number;
};
RemainingWords remaining_words(std::int64_t seconds);
// The same with %1 filled in (English).
std::string remaining_text(std::int64_t seconds);

}  // namespace cor_link_expiry
