/*
 * Answers two questions about an upload by comparing values: how a file should be sent, and
 * whether the service's listing row matches what was sent. The answers are fixed words, and the
 * tests run in a set order, so the first obstacle found is the one reported.
 */
#include "corvane_vault/policy.h"

#include "corvane_vault/detail/text.h"

#include <algorithm>
#include <cctype>

namespace corvane_vault {

namespace {

bool flag_set(const Json& flag)
{
    if (flag.is_string()) {
        // Text is trimmed first, so " 0 " is unset while "00" or "false" is set.
        std::string t = detail::trim(flag.get_ref<const std::string&>());
        return !t.empty() && t != "0";
    }
    return detail::truthy(flag);
}

std::string upper_trimmed(std::string_view s)
{
    std::string t = detail::trim(s);
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return t;
}

}  // namespace

bool folder_in_vault(const std::vector<Json>& flags_from_root_to_folder)
{
    return std::any_of(flags_from_root_to_folder.begin(), flags_from_root_to_folder.end(), flag_set);
}

std::string_view decide_upload(const VaultKeys* keys, bool in_vault)
{
    if (!in_vault)
        return PLAIN;
    // The null test must come first, since the later ones read through keys.
    if (!keys || !keys->enabled() || !detail::truthy(keys->master_key_public()))
        return VAULT_NOT_SET_UP;
    if (keys->file_cipher() != FILE_CIPHER)
        return UPDATE_APP;
    return keys->device_upload() ? ENCRYPT_ON_DEVICE : SERVER_ENCRYPTS;
}

std::string_view self_check(const Json* file_info, std::string_view sent_wrapped_key_hex,
                            std::optional<std::int64_t> expected_encrypted_size)
{
    static const Json kEmpty = Json::object();
    const Json& row = file_info && file_info->is_object() ? *file_info : kEmpty;
    Json key = row.value("file_key", Json());
    std::string stored = detail::truthy(key) ? upper_trimmed(detail::to_text(key)) : "";
    if (stored.empty())
        return KEY_MISSING;
    if (stored != upper_trimmed(sent_wrapped_key_hex))
        return KEY_DIFFERENT;
    if (expected_encrypted_size) {
        // A size that is absent or not a JSON integer, such as the text "96", is not compared, and
        // the matching key alone gives OK.
        Json size = row.value("size", Json());
        if (size.is_number_integer()) {
            // An expected size below 0 would turn into a huge number in the unsigned cast, so its
            // sign is tested first.
            bool same = size.is_number_unsigned()
                            ? *expected_encrypted_size >= 0 &&
                                  size.get<std::uint64_t>() == static_cast<std::uint64_t>(*expected_encrypted_size)
                            : size.get<std::int64_t>() == *expected_encrypted_size;
            if (!same)
                return SIZE_DIFFERENT;
        }
    }
    return OK;
}

}  // namespace corvane_vault
