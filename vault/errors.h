#pragma once
// The Vault engine's one error type. A short problem code tells callers how to
// react; the title and message are what the person sees (also language-file
// keys); detail is for the log only and never carries a key or a password.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace cor_vault {

namespace Problem {
inline constexpr std::string_view LOCKED = "locked";
inline constexpr std::string_view WRONG_KEY = "wrong_key";
inline constexpr std::string_view NOT_SET_UP = "not_set_up";
inline constexpr std::string_view UPDATE_APP = "update_app";
inline constexpr std::string_view SHARED = "shared";
inline constexpr std::string_view PRIVATE_FILE = "private_file";
inline constexpr std::string_view PRIVATE_FOLDER = "private_folder";
inline constexpr std::string_view TOO_LARGE = "too_large";
inline constexpr std::string_view DAMAGED = "damaged";
inline constexpr std::string_view BUSY = "busy";
inline constexpr std::string_view OFFLINE = "offline";
inline constexpr std::string_view EXPIRED = "expired";
inline constexpr std::string_view NO_RANGE = "no_range";
inline constexpr std::string_view CANCELLED = "cancelled";
inline constexpr std::string_view SOURCE_CHANGED = "source_changed";
inline constexpr std::string_view SERVER_CANNOT = "server_cannot_take";
inline constexpr std::string_view INSECURE = "insecure";
inline constexpr std::string_view FOLDER = "folder";
inline constexpr std::string_view FAILED = "failed";
}  // namespace Problem

// (title, message) of a code; an unknown code gets the pair of "failed".
std::pair<std::string, std::string> problem_text(std::string_view problem);

class CorVaultError : public std::runtime_error {
public:
    explicit CorVaultError(std::string problem, std::optional<std::string> detail = std::nullopt,
                           std::optional<std::string> text = std::nullopt,
                           std::optional<std::string> hint = std::nullopt);

    const std::string& problem() const { return _problem; }
    const std::optional<std::string>& detail() const { return _detail; }
    const std::optional<std::string>& hint() const { return _hint; }
    const std::string& title() const { return _title; }
    // The text override when given and not empty, else the code's message.
    const std::string& message() const { return _message; }
    bool can_retry() const;
    // "CorVaultError(<code>[: <detail>])"
    std::string debug() const;

private:
    std::string _problem;
    std::optional<std::string> _detail;
    std::optional<std::string> _hint;
    std::string _title;
    std::string _message;
};

// Making a folder a Vault failed; the code is always "folder".
class CorVaultFolderError : public CorVaultError {
public:
    explicit CorVaultFolderError(std::string text, std::optional<std::string> reason = std::nullopt,
                                 std::optional<std::string> detail = std::nullopt);
    const std::optional<std::string>& reason() const { return _reason; }
    const std::string& text() const { return message(); }

private:
    std::optional<std::string> _reason;
};

// A broken connection of an HTTP client used by the Vault (reset, time-out,
// malformed answer). Together with operating-system I/O errors
// (std::system_error) these are the failures retried or reported as "offline".
class TransientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace cor_vault
