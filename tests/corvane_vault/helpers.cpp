/*
 * Supplies test keys, byte and file helpers, and wrapped private keys for the vault tests. The
 * wraps are built with the openssl command and direct EVP calls, so vault code can be checked
 * against output it didn't produce. Both formats derive a key from the master key with PBKDF2,
 * then encrypt the JWK's JSON text and return it as hex.
 */
#include "helpers.h"

#include "corvane_vault/detail/ossl.h"
#include "support/rsa_jwk.h"

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <tuple>

namespace vt {

namespace {

// The file is closed before the key is checked, so a parse failure doesn't leak the handle. The
// EVP key is freed once both JWKs are made from it.
TestKey load_key(const char* file)
{
    TestKey k;
    k.pem = std::filesystem::path(CRV_SOURCE_DIR) / "tests/corvane_vault/data" / file;
    FILE* f = std::fopen(k.pem.c_str(), "r");
    if (!f)
        throw std::runtime_error("missing test key " + k.pem.string());
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!key)
        throw std::runtime_error("unreadable test key");
    std::tie(k.public_jwk, k.private_jwk) = crvtest::rsa_jwks(key);
    EVP_PKEY_free(key);
    return k;
}

}  // namespace

Bytes bytes(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}
std::string str(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

// The same seed gives the same bytes. Unsigned arithmetic wraps at 32 bits, and the top byte is
// taken because the low bits of such a generator repeat quickly. With seed 0, x goes from 1 to
// 1015568748 and the first byte is 0x3c.
Bytes pattern(std::size_t n, unsigned seed)
{
    Bytes out(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

std::string hex(const Bytes& b)
{
    return corvane_vault::detail::hex_lower(b);
}

// Callers must pass hex digits, as nothing is checked here. Setting bit 0x20 lowers the case, so
// "4A" and "4a" both give 0x4a. An odd last digit is dropped.
Bytes unhex(std::string_view h)
{
    Bytes out;
    auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(nib(h[i]) << 4 | nib(h[i + 1])));
    return out;
}

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/crv-vault-test-XXXXXX";
    // mkdtemp replaces the X's in place, so the string holds the real path only after this call.
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    _path = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(_path, ec);
}

void write_file(const std::filesystem::path& p, const Bytes& data)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f)
        throw std::runtime_error("cannot write " + p.string());
}

Bytes read_file(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + p.string());
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::string run(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(command.c_str(), "r"), ::pclose);
    if (!p)
        throw std::runtime_error("popen failed");
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p.get())) > 0)
        out.append(buf, n);
    // Closed by hand because the exit status is needed; release() keeps the deleter from closing
    // the pipe a second time.
    int rc = ::pclose(p.release());
    if (rc != 0)
        throw std::runtime_error("command failed: " + command);
    return out;
}

// The key must be 16 bytes. openssl pads by default, so 16 bytes of input become 32. The file
// names are fixed, so another call with the same dir overwrites them.
Bytes openssl_cbc(const Bytes& input, const Bytes& key, bool decrypt, const TempDir& dir)
{
    write_file(dir / "openssl-in", input);
    run("openssl enc -aes-128-cbc " + std::string(decrypt ? "-d " : "") + "-K " + hex(key) + " -iv " +
        hex(Bytes(corvane_vault::FILE_IV.begin(), corvane_vault::FILE_IV.end())) + " -in " +
        (dir / "openssl-in").string() + " -out " + (dir / "openssl-out").string());
    return read_file(dir / "openssl-out");
}

Bytes openssl_pbkdf2(const std::string& password, const Bytes& salt, int iterations, int key_len)
{
    std::string out =
        run("openssl kdf -keylen " + std::to_string(key_len) + " -kdfopt digest:SHA256 -kdfopt pass:" + password +
            " -kdfopt hexsalt:" + hex(salt) + " -kdfopt iter:" + std::to_string(iterations) + " PBKDF2");
    // openssl prints the key as hex pairs with colons between them, so other characters are
    // filtered out first.
    std::string digits;
    for (char c : out)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    return unhex(digits);
}

// Loaded on first use and kept until the program ends, so the reference stays valid. If loading
// throws, the next call tries again.
const TestKey& account_2048()
{
    static TestKey k = load_key("account-2048.pem");
    return k;
}
const TestKey& other_2048()
{
    static TestKey k = load_key("other-2048.pem");
    return k;
}
const TestKey& account_3072()
{
    static TestKey k = load_key("account-3072.pem");
    return k;
}

std::string v1_wrap(const Json& private_jwk, const std::string& master_key, const Bytes& salt, const TempDir& dir)
{
    Bytes key = openssl_pbkdf2(master_key, salt, corvane_vault::V1_ITERATIONS, 16);
    return hex(openssl_cbc(bytes(private_jwk.dump()), key, false, dir));
}

// key32 must hold 32 bytes. The nonce is fixed, so equal input gives equal output. The result is
// "V2:" and the hex of nonce, ciphertext and tag: 4 plain bytes make 12 + 4 + 16 = 32 bytes, or 64
// digits.
std::string v2_wrap_raw(const Bytes& plain, const Bytes& key32)
{
    Bytes nonce = pattern(12, 99);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes ct(plain.size() + 16);
    int outl = 0, tmp = 0;
    const auto* aad = reinterpret_cast<const unsigned char*>(corvane_vault::V2_AAD.data());
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key32.data(), nonce.data()) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &tmp, aad, static_cast<int>(corvane_vault::V2_AAD.size())) == 1 &&
              EVP_EncryptUpdate(ctx, ct.data(), &outl, plain.data(), static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, ct.data() + outl, &tmp) == 1;
    Bytes tag(16);
    // The tag exists only after the final step. Errors are collected in ok so that the context is
    // freed on every path before the throw.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("GCM wrap failed");
    ct.resize(static_cast<std::size_t>(outl));
    Bytes blob = nonce;
    blob.insert(blob.end(), ct.begin(), ct.end());
    blob.insert(blob.end(), tag.begin(), tag.end());
    return "V2:" + hex(blob);
}

std::string v2_wrap(const Json& private_jwk, const std::string& master_key, const Bytes& salt)
{
    return v2_wrap_raw(bytes(private_jwk.dump()), openssl_pbkdf2(master_key, salt, corvane_vault::V2_ITERATIONS, 32));
}

}  // namespace vt
