/*
 * Wraps OpenSSL for AES-128-CBC, hex text and random bytes so that a failure surfaces as a C++
 * exception. The cipher contexts come from cbc, which checks key and iv sizes first;
 * cbc_decrypt_raw then runs one over its input in a single call. Failed OpenSSL calls go through
 * throw_openssl, which reads the thread's error queue and leaves it empty, so an old error is not
 * blamed on a later call.
 */
#include "corvane_vault/detail/ossl.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace corvane_vault::detail {

namespace {

// Fetched once: an implicit fetch on every context would cost a lookup per range read.
const EVP_CIPHER* aes128cbc()
{
    // Concurrent first calls still fetch once; if the fetch throws, the next call tries again.
    static EVP_CIPHER* cipher = [] {
        EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
        if (!c)
            throw_openssl("AES-128-CBC is not available");
        return c;
    }();
    return cipher;
}

std::string hex(std::span<const std::uint8_t> bytes, const char* digits)
{
    std::string out;
    out.resize(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return out;
}

}  // namespace

void clear_openssl_errors()
{
    ERR_clear_error();
}

void throw_openssl(const char* what)
{
    std::string msg = what;
    // This takes the oldest queued error, usually the root cause; 0 means an empty queue, and the
    // message is then what alone.
    unsigned long code = ERR_get_error();
    if (code != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        msg += ": ";
        msg += buf;
    }
    ERR_clear_error();
    throw std::runtime_error(msg);
}

CipherCtx cbc(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv, bool encrypt)
{
    if (key.size() != 16)
        throw std::invalid_argument("a file key is 16 bytes");
    if (iv.size() != 16)
        throw std::invalid_argument("an initialisation vector is 16 bytes");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        throw_openssl("cannot make a cipher context");
    if (EVP_CipherInit_ex2(ctx.get(), aes128cbc(), key.data(), iv.data(), encrypt ? 1 : 0, nullptr) != 1)
        throw_openssl("cannot set up AES-128-CBC");
    // OpenSSL pads by default. Decryption would then hold back the last block for a final call,
    // and the size check in cbc_decrypt_raw would fail.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    return ctx;
}

void cbc_decrypt_raw(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                     std::span<const std::uint8_t> in, std::uint8_t* out)
{
    if (in.empty())
        return;
    CipherCtx ctx = cbc(key, iv, false);
    int outl = 0;
    // A partial last block stays buffered in the context: 20 bytes in give 16 out, and the size
    // comparison throws.
    if (EVP_CipherUpdate(ctx.get(), out, &outl, in.data(), static_cast<int>(in.size())) != 1 ||
        static_cast<std::size_t>(outl) != in.size())
        throw_openssl("AES-128-CBC decryption failed");
}

std::string hex_lower(std::span<const std::uint8_t> bytes)
{
    return hex(bytes, "0123456789abcdef");
}
std::string hex_upper(std::span<const std::uint8_t> bytes)
{
    return hex(bytes, "0123456789ABCDEF");
}

void random_bytes(std::uint8_t* out, std::size_t len)
{
    if (len == 0)
        return;
    if (RAND_priv_bytes(out, static_cast<int>(len)) != 1)
        throw_openssl("the secure random source failed");
}

}  // namespace corvane_vault::detail
