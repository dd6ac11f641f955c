#pragma once
// Account keys of the Vault: the public key that wraps per-file keys, the key
// answer of the service, the master-key unlock in both key versions, and the
// unlocked private key that opens file keys.
//
// The master key, the private key and plain file keys live in memory only; no
// message of this module ever carries them.

#include "corvane_vault/cipher.h"
#include "corvane_vault/ranges.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

struct bignum_st;
struct evp_pkey_st;

namespace corvane_vault {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view V2_PREFIX = "V2:";
// Associated data of the version-2 AES-256-GCM wrap of the private key.
inline constexpr std::string_view V2_AAD = "CorvaneVault:2";
static_assert(V2_AAD.size() == 14);
inline constexpr int V1_ITERATIONS = 100000;
inline constexpr int V2_ITERATIONS = 600000;
inline constexpr std::string_view FILE_CIPHER = "AES-128-CBC";

// The account's RSA public key, from a JWK (members n and e, base64url). It is
// immutable and may be shared between threads.
class PublicKey {
public:
    // jwk: a JSON text holding the JWK object, or the parsed object itself.
    explicit PublicKey(const Json& jwk);

    const std::string& n_b64u() const { return _n_b64u; }
    const std::string& e_b64u() const { return _e_b64u; }
    int modulus_bytes() const;
    int wrapped_hex_length() const { return 2 * modulus_bytes(); }

    // RSA-OAEP (SHA-256, MGF1-SHA-256, empty label) of a 16-byte file key, as
    // upper-case hex of exactly wrapped_hex_length() characters.
    std::string wrap_file_key(ByteView file_key) const;
    // Same modulus and exponent, compared as numbers.
    bool same_as(const PublicKey& other) const;
    bool same_as(const Json& other) const { return same_as(PublicKey(other)); }
    // First 16 hex digits of SHA-256 over "<n hex>:<e hex>".
    std::string fingerprint() const;

private:
    std::string _n_b64u;
    std::string _e_b64u;
    std::shared_ptr<bignum_st> _n;
    std::shared_ptr<bignum_st> _e;
    std::shared_ptr<evp_pkey_st> _key;
};

// The private key after an unlock. It must never be logged or written out;
// export_session is only for a platform's secure credential storage.
class UnlockedVault {
public:
    // private_jwk: an object with members n, e, d, p, q (base64url) forming a
    // consistent RSA private key, else WrongMasterKeyError.
    UnlockedVault(const Json& private_jwk, int key_version);
    ~UnlockedVault();
    UnlockedVault(UnlockedVault&& other) noexcept;
    UnlockedVault(const UnlockedVault&) = delete;
    UnlockedVault& operator=(const UnlockedVault&) = delete;
    UnlockedVault& operator=(UnlockedVault&&) = delete;

    int key_version() const { return _key_version; }
    bool locked() const;

    // The plain 16-byte key of a wrapped file key (hex, either case).
    Bytes unwrap_file_key(std::string_view wrapped_hex) const;
    FileDecryptor decryptor(std::string_view wrapped_file_key_hex) const;
    void decrypt_file(const std::filesystem::path& src_path, const std::filesystem::path& dst_path,
                      std::string_view wrapped_file_key_hex) const;
    std::shared_ptr<RangeReader> range_reader(std::string_view wrapped_file_key_hex, std::int64_t encrypted_size,
                                              Fetch fetch) const;

    // Forgets the private key for good.
    void lock();
    // Compact JSON text of the private JWK ("{}" once locked).
    std::string export_session() const;
    static UnlockedVault from_session(std::string_view text, int key_version = 1);

private:
    int _key_version;
    mutable std::mutex _m;  // guards the two fields below against a lock() on another thread
    Json _jwk;
    std::shared_ptr<evp_pkey_st> _private;
};

// The service's key answer, normalised but not validated. A value.
class VaultKeys {
public:
    VaultKeys(const Json& enabled, const Json& key_version, const Json& master_key_public,
              const Json& master_key_wrapped, const Json& master_key_wrap_salt, const Json& unlock_minutes = Json(60),
              const Json& file_cipher = Json(std::string(FILE_CIPHER)), const Json& device_upload = Json(false));
    // From the result object of the key answer; FormatError when it is not an object.
    static VaultKeys from_api(const Json& result);

    bool enabled() const { return _enabled; }
    std::int64_t key_version() const { return _key_version; }
    // The JWK as JSON text or object, or the empty text.
    const Json& master_key_public() const { return _master_key_public; }
    const std::string& master_key_wrapped() const { return _master_key_wrapped; }
    const std::string& master_key_wrap_salt() const { return _master_key_wrap_salt; }
    std::int64_t unlock_minutes() const { return _unlock_minutes; }
    const std::string& file_cipher() const { return _file_cipher; }
    bool device_upload() const { return _device_upload; }

    // VaultNotSetUpError when the Vault is not enabled or has no public key.
    PublicKey public_key() const;
    // A fresh encryptor (new random file key, wrapped with the public key).
    FileEncryptor new_encryptor() const;
    // Opens the private key with the master key; runs a slow key derivation,
    // so never call it on a GUI thread.
    UnlockedVault unlock(std::string_view master_key) const;

private:
    bool _enabled;
    std::int64_t _key_version;
    Json _master_key_public;
    std::string _master_key_wrapped;
    std::string _master_key_wrap_salt;
    std::int64_t _unlock_minutes;
    std::string _file_cipher;
    bool _device_upload;
};

// Version 2: white space and dashes removed everywhere; otherwise white space
// trimmed at both ends.
std::string normalize_master_key(std::string_view typed, std::int64_t key_version);
// The first non-blank line of a key file, trimmed; FormatError beyond 4096 characters.
std::string parse_key_file(std::string_view text);

}  // namespace corvane_vault
