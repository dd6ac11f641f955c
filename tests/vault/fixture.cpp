/*
 * Builds the key material and encrypted bytes that the Vault tests serve as account answers. The
 * wrapped private keys are made once and reused by the v1 and v2 answers, while a file key is
 * wrapped afresh on each call, with the account's public key or with another one.
 */
#include "fixture.h"

#include "corvane_vault/cipher.h"
#include "corvane_vault/keys.h"

#include <cstdlib>

namespace vtest {

// Share links are built on the site root; tests use a name of their own.
static const bool site_set = [] { return ::setenv("CRV_SITE_ROOT", "https://site.test/", 1) == 0; }();

std::string wrap_raw_for_account(const Bytes& raw)
{
    vt::TempDir dir;
    vt::write_file(dir / "in", raw);
    // Without -pubin, -inkey reads a private key file, and openssl encrypts with the public half
    // it holds.
    vt::run("openssl pkeyutl -encrypt -inkey " + vt::account_2048().pem.string() +
            " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256 -in " +
            (dir / "in").string() + " -out " + (dir / "out").string());
    return vt::hex(vt::read_file(dir / "out"));
}

const std::string& v1_wrapped()
{
    // The static runs this once, on first use, even when threads race to it; the returned
    // reference stays valid for later calls.
    static const std::string w = [] {
        vt::TempDir dir;
        return vt::v1_wrap(vt::account_2048().private_jwk, kV1Key, kSalt, dir);
    }();
    return w;
}

const std::string& v2_wrapped()
{
    static const std::string w = vt::v2_wrap(vt::account_3072().private_jwk, kV2Key, kSalt);
    return w;
}

// Takes Json rather than a number, so a test can also serve null or a string.
Json v1_result(Json unlock_minutes)
{
    return Json{{"enabled", true},
                {"key_version", 1},
                {"master_key_public", vt::account_2048().public_jwk.dump()},
                {"master_key_wrapped", v1_wrapped()},
                {"master_key_wrap_salt", vt::hex(kSalt)},
                {"unlock_minutes", std::move(unlock_minutes)}};
}

Json v2_result()
{
    return Json{{"enabled", true},
                {"key_version", 2},
                {"master_key_public", vt::account_3072().public_jwk.dump()},
                {"master_key_wrapped", v2_wrapped()},
                {"master_key_wrap_salt", vt::hex(kSalt)}};
}

std::string wrap_for_account(const Bytes& key)
{
    return corvane_vault::PublicKey(vt::account_2048().public_jwk).wrap_file_key(key);
}

std::string wrap_for_other(const Bytes& key)
{
    return corvane_vault::PublicKey(vt::other_2048().public_jwk).wrap_file_key(key);
}

Bytes encrypt(const Bytes& plain, const Bytes& key)
{
    corvane_vault::FileEncryptor enc(nullptr, key);
    Bytes out = enc.update(plain);
    // finish yields the closing bytes, which must follow everything from update or the file is
    // incomplete.
    Bytes last = enc.finish();
    out.insert(out.end(), last.begin(), last.end());
    return out;
}

}  // namespace vtest
