// The service's key answers: the Vault's key record with its public key (a JWK), a private
// key brought back from the credential store, a key file, the master key as typed, and the
// wrapped file keys of the listing rows.
#include "fuzz/fuzz_input.h"
#include "base/json_bounded.h"
#include "corvane_vault/errors.h"
#include "corvane_vault/keys.h"
#include "vault/rows.h"

#include <array>

using namespace corvane_vault;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    crvfuzz::Input in(data, size);
    const std::uint8_t what = in.take_byte();
    const std::string_view text = in.rest();
    // Key answers reach the Vault through the service client's bounded reading.
    const Json json = crv::parse_bounded<Json>(text);
    try {
        switch (what % 4) {
        case 0: {
            const VaultKeys keys = VaultKeys::from_api(json);
            const PublicKey key = keys.public_key();
            const std::array<std::uint8_t, 16> file_key{};
            if (key.wrap_file_key(file_key).size() != static_cast<std::size_t>(key.wrapped_hex_length()))
                crvfuzz::broken("a wrapped key of another length than the modulus gives");
            (void)key.fingerprint();
            break;
        }
        case 1: {
            const UnlockedVault vault = UnlockedVault::from_session(text);
            (void)vault.unwrap_file_key(std::string(64, '0'));
            break;
        }
        case 2:
            (void)parse_key_file(text);
            (void)normalize_master_key(text, 1);
            (void)normalize_master_key(text, 2);
            break;
        default:
            if (json.is_discarded())
                break;
            (void)cor_vault::wrapped_key_of(json);
            (void)cor_vault::is_vault_item(json);
            (void)cor_vault::is_private_file(json);
            (void)cor_vault::parse_vk(std::string_view(text));
            break;
        }
    } catch (const VaultError&) {
    } catch (const std::exception&) {
        // nlohmann's type errors and the like are refusals too; only crashes and hangs count.
    }
    return 0;
}
