#pragma once
// Turns one answer of the service's desktop API into its result map or an
// error that carries the sentence the person reads. Shared by the versions,
// folder sharing and link expiry controllers, so they all say the same thing.
#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace cor_folder_settings {

using Json = nlohmann::ordered_json;

inline constexpr const char* T_OFFLINE = "Check your connection and try again.";
inline constexpr const char* T_NOT_YET = "Your server can't do this yet.";
inline constexpr const char* T_NOT_SAVED = "Couldn't save the change. Try again.";

class SettingError : public std::runtime_error {
public:
    explicit SettingError(const std::string& text, std::optional<Json> status = std::nullopt)
        : std::runtime_error(text)
        , text(text)
        , status(std::move(status))
    {}
    std::string text;
    std::optional<Json> status;  // as received; none without a status
};

// The answer's `result` map (an empty map when it has none); raises SettingError.
Json api_result(const std::optional<Json>& answer);
// A server field read as a truth value.
bool flag(const Json& value);

// Text form of a JSON value as a server field: strings unchanged, numbers in
// decimal, booleans "True"/"False", null empty; lists and objects as JSON.
std::string value_text(const Json& value);
// Unicode white space trimmed from both ends.
std::string trimmed(const std::string& text);

}  // namespace cor_folder_settings
