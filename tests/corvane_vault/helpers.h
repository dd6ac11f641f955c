#pragma once
// Shared fixtures of the Vault library tests. Known answers come from Debian's
// openssl command or from OpenSSL's own API, never from the code under test.

#include "corvane_vault/cipher.h"
#include "corvane_vault/keys.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vt {

using corvane_vault::Bytes;
using corvane_vault::Json;

Bytes bytes(std::string_view s);
std::string str(const Bytes& b);
// Deterministic filler bytes (not random, so failures repeat).
Bytes pattern(std::size_t n, unsigned seed = 1);
std::string hex(const Bytes& b);
Bytes unhex(std::string_view hex);

// A fresh private folder for one test, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return _path; }
    std::filesystem::path operator/(std::string_view name) const { return _path / name; }

private:
    std::filesystem::path _path;
};

void write_file(const std::filesystem::path& p, const Bytes& data);
Bytes read_file(const std::filesystem::path& p);

// Runs a shell command; returns its standard output; fails the test on a non-zero exit.
std::string run(const std::string& command);
// openssl enc -aes-128-cbc with FILE_IV (and PKCS#7 padding) over a file.
Bytes openssl_cbc(const Bytes& input, const Bytes& key, bool decrypt, const TempDir& dir);
// PBKDF2-HMAC-SHA256 through "openssl kdf".
Bytes openssl_pbkdf2(const std::string& password, const Bytes& salt, int iterations, int key_len);

// A test RSA key from tests/corvane_vault/data, as JWKs made with OpenSSL's API.
struct TestKey {
    std::filesystem::path pem;
    Json public_jwk;   // {"kty","n","e"}
    Json private_jwk;  // {"kty","n","e","d","p","q","dp","dq","qi"}
};
const TestKey& account_2048();
const TestKey& other_2048();
const TestKey& account_3072();

// Wraps a private JWK as the service stores it, for a master key and salt.
std::string v1_wrap(const Json& private_jwk, const std::string& master_key, const Bytes& salt, const TempDir& dir);
std::string v2_wrap(const Json& private_jwk, const std::string& master_key, const Bytes& salt);
// Raw AES-256-GCM wrap of a plaintext with a given 32-byte key (hex after "V2:").
std::string v2_wrap_raw(const Bytes& plain, const Bytes& key32);

}  // namespace vt
