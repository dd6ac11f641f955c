#pragma once
// How a file that goes into a folder is uploaded, and whether the service kept
// the wrapped key of an encrypted upload. Pure comparisons: no requests, no state.

#include "corvane_vault/keys.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane_vault {

// Words of decide_upload.
inline constexpr std::string_view PLAIN = "plain";
inline constexpr std::string_view VAULT_NOT_SET_UP = "vault_not_set_up";
inline constexpr std::string_view UPDATE_APP = "update_app";
inline constexpr std::string_view ENCRYPT_ON_DEVICE = "encrypt_on_device";
inline constexpr std::string_view SERVER_ENCRYPTS = "server_encrypts";

// Words of self_check.
inline constexpr std::string_view OK = "ok";
inline constexpr std::string_view KEY_MISSING = "key_missing";
inline constexpr std::string_view KEY_DIFFERENT = "key_different";
inline constexpr std::string_view SIZE_DIFFERENT = "size_different";

// True when any folder on the path (top folder first) carries the Vault flag.
// A text flag is set unless it is empty or "0" after trimming; other values by truth value.
bool folder_in_vault(const std::vector<Json>& flags_from_root_to_folder);

// keys may be null when in_vault is false (it is not looked at then).
std::string_view decide_upload(const VaultKeys* keys, bool in_vault);
inline std::string_view decide_upload(const VaultKeys& keys, bool in_vault)
{
    return decide_upload(&keys, in_vault);
}

// file_info: the uploaded file's listing row (null counts as an empty row).
std::string_view self_check(const Json* file_info, std::string_view sent_wrapped_key_hex,
                            std::optional<std::int64_t> expected_encrypted_size = std::nullopt);
inline std::string_view self_check(const Json& file_info, std::string_view sent_wrapped_key_hex,
                                   std::optional<std::int64_t> expected_encrypted_size = std::nullopt)
{
    return self_check(&file_info, sent_wrapped_key_hex, expected_encrypted_size);
}

}  // namespace corvane_vault
