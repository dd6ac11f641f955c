#pragma once
// Small RAII holders and helpers over OpenSSL, shared by the library's sources.

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace corvane_vault::detail {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct BnFree {
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct BnCtxFree {
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

// A fresh AES-128-CBC context for one direction with OpenSSL's own padding off;
// it is only ever given whole blocks (or relies on EVP buffering partial ones).
// Throws std::invalid_argument for a key or iv of the wrong length.
CipherCtx cbc(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv, bool encrypt);

// Raw CBC over whole blocks (no padding): out must hold in.size() bytes.
void cbc_decrypt_raw(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                     std::span<const std::uint8_t> in, std::uint8_t* out);

std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_upper(std::span<const std::uint8_t> bytes);

// Cryptographically secure random bytes; throws std::runtime_error when the
// source fails (never happens on a working system).
void random_bytes(std::uint8_t* out, std::size_t len);

// Throws std::runtime_error with OpenSSL's queued error text (the queue is cleared).
[[noreturn]] void throw_openssl(const char* what);
void clear_openssl_errors();

}  // namespace corvane_vault::detail
