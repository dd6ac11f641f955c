/*
 * Opens an account's RSA private key with the master key, and uses the RSA pair to wrap and open
 * 16-byte file keys. VaultKeys holds the values of the service's answer; its unlock derives an AES
 * key with PBKDF2, decrypts the private JWK and passes it to UnlockedVault, whose constructor has
 * private_from_jwk check the numbers. PublicKey does the wrapping and needs no master key.
 * UnlockedVault opens file keys for the decryption code until lock drops the private key, and its
 * mutex guards that change. Wipe guards overwrite derived keys and decrypted text at scope exit,
 * also when an exception leaves.
 */
#include "corvane_vault/keys.h"

#include "corvane_vault/detail/ossl.h"
#include "corvane_vault/detail/text.h"
#include "corvane_vault/errors.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <fmt/format.h>

#include <cstring>
#include <optional>
#include <stdexcept>

namespace corvane_vault {

namespace {

using detail::Bn;
using detail::BnCtx;
using detail::Pkey;
using detail::PkeyCtx;

constexpr const char* kNotSetUp = "the account has no Vault keys yet";
// Shared by the tag, padding and JSON failures in unlock, so the caller sees one message whichever
// step failed.
constexpr const char* kWrongKey = "wrong master key";
constexpr const char* kNotPrivate = "the unlocked data is not a private key";
constexpr const char* kLocked = "the Vault is locked";

// Overwrites a secret held in a string or byte buffer when it goes out of scope.
template <class T>
struct Wipe {
    // A reference, so the buffer must be declared before its guard: locals are destroyed in
    // reverse order, and the guard then runs while the buffer still exists.
    T& v;
    ~Wipe()
    {
        // Unlike a plain memset, this call is not optimised away when the buffer is about to be
        // freed.
        if (!v.empty())
            OPENSSL_cleanse(v.data(), v.size());
    }
};

// Overwrites every text inside a JSON value (the private JWK's numbers) before it is dropped.
void wipe_json(Json& v)
{
    if (v.is_string()) {
        auto& text = v.get_ref<std::string&>();
        if (!text.empty())
            OPENSSL_cleanse(text.data(), text.size());
    } else if (v.is_structured()) {
        // Recurses once per nesting level, which MAX_KEY_DEPTH keeps small for values from
        // parse_key_json.
        for (auto& item : v)
            wipe_json(item);
    }
}

// The JSON counterpart of Wipe. unlock and from_session declare it before the parsed value is
// moved in, so a throw from a later check still wipes the texts.
struct WipeJson {
    Json& v;
    ~WipeJson() { wipe_json(v); }
};

// No bytes give the number 0, which the range checks on n, e and d, or the p·q comparison, then
// refuse.
Bn bn_from_bytes(const std::vector<std::uint8_t>& bytes)
{
    Bn bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!bn)
        detail::throw_openssl("cannot make a big number");
    return bn;
}

// _b64u_int: a JWK member read as a big-endian unsigned integer.
Bn b64u_int(const Json& text)
{
    std::vector<std::uint8_t> bytes = detail::b64u_bytes(text);
    Bn bn = bn_from_bytes(bytes);
    // The bytes may be d, p or q. The number itself is cleared on release by BnFree.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return bn;
}

std::shared_ptr<bignum_st> shared_bn(Bn bn)
{
    // If the shared_ptr cannot allocate its bookkeeping, it calls the deleter itself, so nothing
    // leaks after release().
    return std::shared_ptr<bignum_st>(bn.release(), detail::BnFree{});
}
std::shared_ptr<evp_pkey_st> shared_pkey(Pkey key)
{
    return std::shared_ptr<evp_pkey_st>(key.release(), detail::PkeyFree{});
}

// A failed allocation or calculation counts as not coprime, so an error refuses the key instead of
// accepting it.
bool gcd_is_one(const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx)
{
    Bn g(BN_new());
    return g && BN_gcd(g.get(), a, b, ctx) == 1 && BN_is_one(g.get());
}

// 1 < e < n, e coprime with n, n odd: the checks every RSA key must pass.
bool public_numbers_ok(const BIGNUM* n, const BIGNUM* e, BN_CTX* ctx)
{
    return BN_cmp(e, BN_value_one()) > 0 && BN_cmp(e, n) < 0 && BN_is_odd(n) && gcd_is_one(e, n, ctx);
}

struct ParamsFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct BuilderFree {
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};

// Builds an RSA key from named numbers; nullptr when OpenSSL refuses them.
Pkey rsa_from_numbers(std::initializer_list<std::pair<const char*, const BIGNUM*>> numbers, int selection)
{
    std::unique_ptr<OSSL_PARAM_BLD, BuilderFree> bld(OSSL_PARAM_BLD_new());
    if (!bld)
        return nullptr;
    for (auto& [name, value] : numbers)
        if (OSSL_PARAM_BLD_push_BN(bld.get(), name, value) != 1)
            return nullptr;
    // The builder holds the pushed numbers by pointer until this call copies them, so the caller's
    // numbers must stay alive until then.
    std::unique_ptr<OSSL_PARAM, ParamsFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1) {
        detail::clear_openssl_errors();
        return nullptr;
    }
    return Pkey(key);
}

// _oaep: a fresh OAEP context (SHA-256, MGF1-SHA-256, empty label) for one call.
PkeyCtx oaep(EVP_PKEY* key, bool encrypt)
{
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx)
        return nullptr;
    int ok = encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get());
    // The padding mode goes first because the OAEP digests are valid only in that mode. Both
    // digests are named because OpenSSL would otherwise use SHA-1, and the two sides of a wrap
    // must agree.
    if (ok != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1)
        return nullptr;
    return ctx;
}

std::string bn_hex_lower(const BIGNUM* bn)
{
    // Whole bytes can bring a leading zero digit: 65537 is 010001 as bytes and 10001 once
    // stripped. Zero has no bytes at all, so it gets its "0" from the last line.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, bytes.data());
    std::string hex = detail::hex_lower(bytes);
    std::size_t nz = hex.find_first_not_of('0');
    return nz == std::string::npos ? "0" : hex.substr(nz);
}

// _private_from_jwk: the five numbers with every consistency check, then the
// CRT values computed from them.
std::shared_ptr<evp_pkey_st> private_from_jwk(const Json& jwk)
{
    try {
        if (!jwk.is_object())
            throw WrongMasterKeyError(kNotPrivate);
        Bn num[5];
        const char* names[5] = {"n", "e", "d", "p", "q"};
        for (int i = 0; i < 5; ++i) {
            auto it = jwk.find(names[i]);
            if (it == jwk.end() || !it->is_string())
                throw WrongMasterKeyError(kNotPrivate);
            num[i] = b64u_int(*it);
        }
        const BIGNUM *n = num[0].get(), *e = num[1].get(), *d = num[2].get(), *p = num[3].get(), *q = num[4].get();
        BnCtx ctx(BN_CTX_new());
        Bn pq(BN_new()), p1(BN_new()), q1(BN_new()), g(BN_new()), lcm(BN_new()), ed(BN_new()), rem(BN_new());
        Bn dp(BN_new()), dq(BN_new()), qinv(BN_new());
        if (!ctx || !pq || !p1 || !q1 || !g || !lcm || !ed || !rem || !dp || !dq || !qinv)
            detail::throw_openssl("out of memory");
        // The chain stops at the first failure, so the slow prime tests run only once the ranges
        // hold and p·q equals n. An OpenSSL error also makes ok false and refuses the key.
        bool ok = public_numbers_ok(n, e, ctx.get()) && BN_cmp(d, BN_value_one()) > 0 && BN_cmp(d, n) < 0 &&
                  gcd_is_one(d, n, ctx.get()) && BN_mul(pq.get(), p, q, ctx.get()) == 1 && BN_cmp(pq.get(), n) == 0 &&
                  BN_check_prime(p, ctx.get(), nullptr) == 1 && BN_check_prime(q, ctx.get(), nullptr) == 1;
        // Small example: p = 61, q = 53, e = 17, d = 413. The gcd of 60 and 52 is 4, so lcm = 3120
        // / 4 = 780, and 17·413 = 7021 = 9·780 + 1 leaves ed at 1.
        if (ok) {
            // e·d ≡ 1 (mod lcm(p−1, q−1))
            ok = BN_sub(p1.get(), p, BN_value_one()) == 1 && BN_sub(q1.get(), q, BN_value_one()) == 1 &&
                 BN_gcd(g.get(), p1.get(), q1.get(), ctx.get()) == 1 &&
                 BN_mul(lcm.get(), p1.get(), q1.get(), ctx.get()) == 1 &&
                 BN_div(lcm.get(), nullptr, lcm.get(), g.get(), ctx.get()) == 1 &&
                 BN_mod_mul(ed.get(), e, d, lcm.get(), ctx.get()) == 1 && BN_is_one(ed.get());
        }
        // With the same numbers dp = 413 mod 60 = 53, dq = 413 mod 52 = 49 and qinv = 38, since
        // 53·38 = 2014 leaves 1 modulo 61. Such members in the JWK are ignored. Equal primes have
        // no inverse and are refused here.
        if (ok) {
            ok = BN_mod(dp.get(), d, p1.get(), ctx.get()) == 1 && BN_mod(dq.get(), d, q1.get(), ctx.get()) == 1 &&
                 BN_mod_inverse(qinv.get(), q, p, ctx.get()) != nullptr;
        }
        detail::clear_openssl_errors();
        if (!ok)
            throw WrongMasterKeyError(kNotPrivate);
        Pkey key = rsa_from_numbers({{OSSL_PKEY_PARAM_RSA_N, n},
                                     {OSSL_PKEY_PARAM_RSA_E, e},
                                     {OSSL_PKEY_PARAM_RSA_D, d},
                                     {OSSL_PKEY_PARAM_RSA_FACTOR1, p},
                                     {OSSL_PKEY_PARAM_RSA_FACTOR2, q},
                                     {OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()},
                                     {OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()},
                                     {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get()}},
                                    EVP_PKEY_KEYPAIR);
        if (!key)
            throw WrongMasterKeyError(kNotPrivate);
        return shared_pkey(std::move(key));
    } catch (const WrongMasterKeyError&) {
        throw;
    } catch (const std::invalid_argument&) {
        // b64u_int throws std::invalid_argument for text it cannot decode; the caller gets the
        // same error as for any other bad number.
        throw WrongMasterKeyError(kNotPrivate);
    }
}

Bytes pbkdf2(const std::string& secret, const Bytes& salt, int iterations, int key_len)
{
    Bytes out(static_cast<std::size_t>(key_len));
    // data() of an empty vector may be null, so an empty salt passes this byte's address with
    // length 0.
    static const std::uint8_t empty = 0;
    if (PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()), salt.empty() ? &empty : salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), key_len, out.data()) != 1)
        detail::throw_openssl("PBKDF2 failed");
    return out;
}

// AES-256-GCM open of a version-2 wrap; false when the tag does not verify.
bool gcm_open(const Bytes& key, const Bytes& blob, Bytes& plain)
{
    // The blob is a 12-byte nonce, the ciphertext and a 16-byte tag, so 100 bytes hold 72 of
    // ciphertext. It must have at least 28 bytes or ct_len wraps around; unlock checks this before
    // the call.
    const std::uint8_t* nonce = blob.data();
    const std::uint8_t* ct = blob.data() + 12;
    std::size_t ct_len = blob.size() - 28;
    const std::uint8_t* tag = blob.data() + blob.size() - 16;
    detail::CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        detail::throw_openssl("cannot make a cipher context");
    int outl = 0;
    plain.assign(ct_len + 16, 0);
    // The cipher is chosen first without a key, so that the nonce length is set before key and
    // nonce go in. The update with a null output feeds V2_AAD, which is authenticated but not
    // encrypted: other bytes there make the tag fail.
    bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &outl, reinterpret_cast<const std::uint8_t*>(V2_AAD.data()),
                                static_cast<int>(V2_AAD.size())) == 1;
    std::size_t got = 0;
    if (ok && ct_len > 0) {
        ok = EVP_DecryptUpdate(ctx.get(), plain.data(), &outl, ct, static_cast<int>(ct_len)) == 1;
        got = static_cast<std::size_t>(outl);
    }
    // The tag must be set before the final call, which compares it. Until that succeeds, the bytes
    // in plain are unverified.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(tag)) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), plain.data() + got, &outl) == 1;
    detail::clear_openssl_errors();
    // A failure leaves plain empty, so the caller cannot take unverified bytes for a result.
    plain.resize(ok ? got : 0);
    return ok;
}

// AES-128-CBC with FILE_IV and a PKCS#7 check by hand; false when it fails.
bool cbc_open(const Bytes& key, const Bytes& data, Bytes& plain)
{
    // PKCS#7 adds at least one byte and fills the last block, so valid data has at least 16 bytes
    // and a multiple of 16.
    if (data.empty() || data.size() % 16 != 0)
        return false;
    plain.assign(data.size(), 0);
    detail::cbc_decrypt_raw(key, FILE_IV, data, plain.data());
    // The last byte tells how many bytes to drop, and that many bytes at the end must hold the
    // same value: 13 bytes of text are followed by 03 03 03.
    unsigned pad = plain.back();
    bool ok = pad >= 1 && pad <= 16;
    for (unsigned i = 0; ok && i < pad; ++i)
        ok = plain[plain.size() - 1 - i] == pad;
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        plain.clear();
        return false;
    }
    // Cleaned before the resize, because the guard in unlock sees only the size that remains.
    OPENSSL_cleanse(plain.data() + plain.size() - pad, pad);
    plain.resize(plain.size() - pad);
    return true;
}

}  // namespace

namespace {

// Key texts are flat objects. Nothing below this depth is built and a text that goes deeper
// is refused: a copy of a deeply nested value recurses once per level.
constexpr int MAX_KEY_DEPTH = 8;

template <class It>
std::optional<Json> parse_key_json(It first, It last)
{
    // Returning false from the callback merely leaves the nested value out and parsing goes on, so
    // the flag is needed to refuse the whole text.
    bool too_deep = false;
    Json value = Json::parse(
        first, last,
        [&too_deep](int depth, Json::parse_event_t event, Json&) {
            // The outermost object starts at depth 0, so eight levels pass and the ninth is
            // refused.
            if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
                depth >= MAX_KEY_DEPTH) {
                too_deep = true;
                return false;
            }
            return true;
        },
        false);
    // The last argument of the parse turns exceptions off, so a syntax error arrives here as a
    // discarded value.
    if (too_deep || value.is_discarded())
        return std::nullopt;
    return value;
}

}  // namespace

// ---------------------------------------------------------------- PublicKey

PublicKey::PublicKey(const Json& jwk)
{
    Json parsed;
    const Json* value = &jwk;
    // The key may be an object or a text holding one. value points at whichever applies, so parsed
    // has to live as long as value is used.
    if (jwk.is_string()) {
        const std::string& text = jwk.get_ref<const std::string&>();
        auto read = parse_key_json(text.begin(), text.end());
        if (!read)
            throw FormatError("master_key_public is not JSON");
        parsed = std::move(*read);
        value = &parsed;
    }
    if (!value->is_object() || !detail::truthy(value->value("n", Json())) || !detail::truthy(value->value("e", Json())))
        throw FormatError("master_key_public needs n and e");
    // Reading a missing member of a const object with [] is undefined, so the check above must
    // come first.
    const Json& n = (*value)["n"];
    const Json& e = (*value)["e"];
    _n_b64u = detail::to_text(n);
    _e_b64u = detail::to_text(e);
    Bn bn_n = b64u_int(n);
    Bn bn_e = b64u_int(e);
    BnCtx ctx(BN_CTX_new());
    Pkey key;
    if (ctx && public_numbers_ok(bn_n.get(), bn_e.get(), ctx.get()))
        key = rsa_from_numbers({{OSSL_PKEY_PARAM_RSA_N, bn_n.get()}, {OSSL_PKEY_PARAM_RSA_E, bn_e.get()}},
                               EVP_PKEY_PUBLIC_KEY);
    detail::clear_openssl_errors();
    if (!key)
        throw FormatError("master_key_public is not a usable RSA key");
    _n = shared_bn(std::move(bn_n));
    _e = shared_bn(std::move(bn_e));
    _key = shared_pkey(std::move(key));
}

// Rounded up to whole bytes: a 2048-bit modulus gives 256, which is also the byte length of a file
// key wrapped with it.
int PublicKey::modulus_bytes() const
{
    return BN_num_bytes(_n.get());
}

std::string PublicKey::wrap_file_key(ByteView file_key) const
{
    if (file_key.size() != 16)
        throw std::invalid_argument("a file key is 16 bytes");
    PkeyCtx ctx = oaep(_key.get(), true);
    std::size_t len = 0;
    // The null output only asks for the size. OAEP with SHA-256 uses 66 bytes of the modulus, so a
    // 16-byte file key needs a modulus of at least 82 bytes; a smaller key ends in
    // std::invalid_argument.
    if (!ctx || EVP_PKEY_encrypt(ctx.get(), nullptr, &len, file_key.data(), file_key.size()) != 1) {
        detail::clear_openssl_errors();
        throw std::invalid_argument("RSA-OAEP cannot wrap a file key with this public key");
    }
    Bytes out(len);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &len, file_key.data(), file_key.size()) != 1) {
        detail::clear_openssl_errors();
        throw std::invalid_argument("RSA-OAEP cannot wrap a file key with this public key");
    }
    out.resize(len);
    // OAEP is randomised, so wrapping one file key twice gives different texts and wraps cannot be
    // compared. A 2048-bit key gives 512 digits.
    return detail::hex_upper(out);
}

bool PublicKey::same_as(const PublicKey& other) const
{
    // Compares the numbers and not their base64url texts, so two encodings that differ in leading
    // zero bytes are the same key.
    return BN_cmp(_n.get(), other._n.get()) == 0 && BN_cmp(_e.get(), other._e.get()) == 0;
}

std::string PublicKey::fingerprint() const
{
    // The hashed text is n, a colon and e in lower-case hex without leading zeros, so it ends in
    // ":10001" for e = 65537. The result is the first 8 bytes of the hash as 16 digits; a change
    // to this text changes every fingerprint.
    std::string text = bn_hex_lower(_n.get()) + ":" + bn_hex_lower(_e.get());
    std::uint8_t md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr) != 1)
        detail::throw_openssl("SHA-256 failed");
    return detail::hex_lower({md, len}).substr(0, 16);
}

// ---------------------------------------------------------------- UnlockedVault

UnlockedVault::UnlockedVault(const Json& private_jwk, int key_version)
    : _key_version(key_version)
    , _jwk(private_jwk)
    , _private(private_from_jwk(private_jwk))
{}

// Takes no lock, so no other thread may still be using the object. The RSA key is freed with its
// last shared reference.
UnlockedVault::~UnlockedVault()
{
    wipe_json(_jwk);
}

UnlockedVault::UnlockedVault(UnlockedVault&& other) noexcept : _key_version(other._key_version)
{
    // Only the source needs its mutex, as no other thread can know the new object yet. Without its
    // key the source then counts as locked.
    std::lock_guard lk(other._m);
    _jwk = std::move(other._jwk);
    _private = std::move(other._private);
    // Leaves the source as lock() would, so that export_session on it gives "{}".
    other._jwk = Json::object();
}

bool UnlockedVault::locked() const
{
    std::lock_guard lk(_m);
    return !_private;
}

Bytes UnlockedVault::unwrap_file_key(std::string_view wrapped_hex) const
{
    // This reference keeps the key alive until the call ends, so the slow RSA work can run outside
    // the mutex.
    std::shared_ptr<evp_pkey_st> key;
    {
        std::lock_guard lk(_m);
        key = _private;  // read once: a lock() meanwhile does not disturb this unwrap
    }
    if (!key)
        throw WrongMasterKeyError(kLocked);
    Bytes wrapped = detail::hex_bytes(wrapped_hex, "file_key");
    const char* foreign = "this file key cannot be opened with your key (it may belong to someone else)";
    PkeyCtx ctx = oaep(key.get(), false);
    std::size_t len = 0;
    if (!ctx || EVP_PKEY_decrypt(ctx.get(), nullptr, &len, wrapped.data(), wrapped.size()) != 1) {
        detail::clear_openssl_errors();
        throw DamagedFileError(foreign);
    }
    // The first call returned an upper bound, the second sets len to the true length: 256 and then
    // 16 for a 2048-bit key. plain keeps its full size, so the guard cleans all of it.
    Bytes plain(len);
    Wipe<Bytes> wipe{plain};
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &len, wrapped.data(), wrapped.size()) != 1) {
        detail::clear_openssl_errors();
        throw DamagedFileError(foreign);
    }
    if (len != 16)
        throw FormatError(fmt::format("unsupported file key size {} (this SDK opens AES-128 files)", len));
    // This copy is outside the guard, so its receiver has to wipe it, as the three methods below
    // do.
    return Bytes(plain.begin(), plain.begin() + 16);
}

FileDecryptor UnlockedVault::decryptor(std::string_view wrapped_file_key_hex) const
{
    Bytes key = unwrap_file_key(wrapped_file_key_hex);
    Wipe<Bytes> wipe{key};
    return FileDecryptor(key);
}

void UnlockedVault::decrypt_file(const std::filesystem::path& src_path, const std::filesystem::path& dst_path,
                                 std::string_view wrapped_file_key_hex) const
{
    // Opened before either path is used, so a locked Vault or a foreign file key throws with no
    // output file created.
    Bytes key = unwrap_file_key(wrapped_file_key_hex);
    Wipe<Bytes> wipe{key};
    // Qualified because the plain name would find this member function instead.
    corvane_vault::decrypt_file(src_path, dst_path, key);
}

std::shared_ptr<RangeReader> UnlockedVault::range_reader(std::string_view wrapped_file_key_hex,
                                                         std::int64_t encrypted_size, Fetch fetch) const
{
    Bytes key = unwrap_file_key(wrapped_file_key_hex);
    Wipe<Bytes> wipe{key};
    return std::make_shared<RangeReader>(key, encrypted_size, std::move(fetch));
}

void UnlockedVault::lock()
{
    std::lock_guard lk(_m);
    // The texts are wiped while the JSON still owns them; assigning first would free them with
    // their content. A second lock() finds an empty object and a null key and changes nothing.
    wipe_json(_jwk);
    _jwk = Json::object();
    _private.reset();
}

std::string UnlockedVault::export_session() const
{
    std::lock_guard lk(_m);
    // Written on one line with non-ASCII characters escaped. The text holds the private key in
    // clear. After lock() it is "{}", which from_session refuses because the numbers are absent.
    return _jwk.dump(-1, ' ', true);
}

// Needs no master key and no derivation, as the text already holds the private JWK. The
// constructor repeats the number checks, so altered numbers end in WrongMasterKeyError, while text
// that is not a JSON object is std::invalid_argument.
UnlockedVault UnlockedVault::from_session(std::string_view text, int key_version)
{
    Json value;
    WipeJson wipe_value{value};
    auto read = parse_key_json(text.begin(), text.end());
    if (!read)
        throw std::invalid_argument("session text is not JSON");
    value = std::move(*read);
    if (!value.is_object())
        throw std::invalid_argument("session text is not a JSON object");
    return UnlockedVault(value, key_version);
}

// ---------------------------------------------------------------- VaultKeys

VaultKeys::VaultKeys(const Json& enabled, const Json& key_version, const Json& master_key_public,
                     const Json& master_key_wrapped, const Json& master_key_wrap_salt, const Json& unlock_minutes,
                     const Json& file_cipher, const Json& device_upload)
    : _enabled(detail::truthy(enabled))
    , _key_version(detail::truthy(key_version) ? detail::to_int(key_version) : 1)
    , _master_key_public(detail::truthy(master_key_public) ? master_key_public : Json(""))
    , _master_key_wrapped(detail::truthy(master_key_wrapped) ? detail::to_text(master_key_wrapped) : "")
    , _master_key_wrap_salt(detail::truthy(master_key_wrap_salt) ? detail::to_text(master_key_wrap_salt) : "")
    , _unlock_minutes(unlock_minutes.is_null() ? 60 : detail::to_int(unlock_minutes))
    , _file_cipher(detail::truthy(file_cipher) ? detail::to_text(file_cipher) : std::string(FILE_CIPHER))
    , _device_upload(detail::truthy(device_upload))
{}

VaultKeys VaultKeys::from_api(const Json& result)
{
    if (!result.is_object())
        throw FormatError("vault_keys answer is not an object");
    // An absent member reads as null, which the constructor replaces with its default, such as 60
    // for unlock_minutes.
    auto member = [&](const char* name) { return result.value(name, Json()); };
    Json wrapped = member("master_key_wrapped");
    std::string wrapped_text = detail::truthy(wrapped) ? detail::to_text(wrapped) : "";
    Json version = member("key_version");
    // Null, 0 and "" count as no version; the prefix of the wrapped key then decides.
    if (!detail::truthy(version))
        version = wrapped_text.starts_with(V2_PREFIX) ? 2 : 1;
    return VaultKeys(member("enabled"), version, member("master_key_public"), wrapped_text,
                     member("master_key_wrap_salt"), member("unlock_minutes"), member("file_cipher"),
                     member("device_upload"));
}

PublicKey VaultKeys::public_key() const
{
    if (!_enabled || !detail::truthy(_master_key_public))
        throw VaultNotSetUpError(kNotSetUp);
    // Parsed anew on each call, so a malformed public key shows up here and not when the VaultKeys
    // object is made.
    return PublicKey(_master_key_public);
}

FileEncryptor VaultKeys::new_encryptor() const
{
    PublicKey key = public_key();
    return FileEncryptor(&key);
}

UnlockedVault VaultKeys::unlock(std::string_view master_key) const
{
    if (!_enabled || _master_key_wrapped.empty())
        throw VaultNotSetUpError(kNotSetUp);
    // A missing salt is empty text and gives no bytes, which pbkdf2 accepts. A salt that is not
    // hex throws FormatError before the slow derivation.
    Bytes salt = detail::hex_bytes(_master_key_wrap_salt, "master_key_wrap_salt");
    // Taken from the wrapped text and not from _key_version, since the version selects how that
    // text is decoded and how the typed key is normalised.
    int version = _master_key_wrapped.starts_with(V2_PREFIX) ? 2 : 1;
    std::string secret = normalize_master_key(master_key, version);
    Wipe<std::string> wipe_secret{secret};
    // Text of nothing but spaces, or in version 2 of spaces and dashes, ends up empty and is
    // refused before any derivation.
    if (secret.empty())
        throw WrongMasterKeyError("empty key");

    // The guards are set while both buffers are still empty, so each throw below wipes whatever
    // has been filled by then.
    Bytes wrap_key, plain;
    Wipe<Bytes> wipe_key{wrap_key}, wipe_plain{plain};
    if (version == 2) {
        Bytes blob =
            detail::hex_bytes(std::string_view(_master_key_wrapped).substr(V2_PREFIX.size()), "master_key_wrapped");
        // The nonce and tag alone take 12 + 16 = 28 bytes, and gcm_open subtracts them without a
        // check of its own.
        if (blob.size() < 28)
            throw WrongMasterKeyError("damaged key data");
        wrap_key = pbkdf2(secret, salt, V2_ITERATIONS, 32);
        if (!gcm_open(wrap_key, blob, plain))
            throw WrongMasterKeyError(kWrongKey);
    } else {
        // The key is derived before the wrap is decoded, as the service's clients do.
        wrap_key = pbkdf2(secret, salt, V1_ITERATIONS, 16);
        Bytes data = detail::hex_bytes(_master_key_wrapped, "master_key_wrapped");
        if (!cbc_open(wrap_key, data, plain))
            throw WrongMasterKeyError(kWrongKey);
    }

    Json jwk;
    WipeJson wipe_jwk{jwk};
    // In version 1 this is part of the key check: a wrong master key gives random bytes, which end
    // in a valid pad of 01 about once in 256 times, and parsing then refuses them.
    auto read = parse_key_json(plain.begin(), plain.end());
    if (!read)
        throw WrongMasterKeyError(kWrongKey);
    jwk = std::move(*read);
    if (!jwk.is_object())
        throw WrongMasterKeyError(kWrongKey);
    return UnlockedVault(jwk, version);
}

// ---------------------------------------------------------------- key texts

std::string normalize_master_key(std::string_view typed, std::int64_t key_version)
{
    // Other versions keep inner spaces and dashes as part of the key; removing them would derive a
    // different wrap key.
    if (key_version != 2)
        return detail::trim(typed);
    std::string out;
    out.reserve(typed.size());
    for (std::size_t i = 0; i < typed.size();) {
        detail::CodePoint cp = detail::decode_utf8(typed, i);
        // Version 2 ignores how the key was grouped: "ab12-cd34 ef" becomes "ab12cd34ef", with
        // letter case unchanged. Malformed bytes are neither space nor dash and stay in.
        if (!detail::is_space(cp.cp) && !detail::is_dash(cp.cp))
            out.append(typed.substr(i, cp.len));
        i += cp.len;
    }
    return out;
}

std::string parse_key_file(std::string_view text)
{
    // Counted in code points and not bytes; exactly 4096 still pass.
    if (detail::count_code_points(text) > 4096)
        throw FormatError("that file is too big to be a master key file");
    std::size_t line_start = 0;
    for (std::size_t i = 0; i <= text.size();) {
        // One line break is made up just past the end, so a last line without one is still
        // examined.
        detail::CodePoint cp = i < text.size() ? detail::decode_utf8(text, i) : detail::CodePoint{U'\n', 1};
        if (detail::is_line_break(cp.cp)) {
            std::string line = detail::trim(text.substr(line_start, i - line_start));
            if (!line.empty())
                return line;
            // The empty piece between the CR and LF of a Windows line end is skipped like a blank
            // line. The first line with text is returned and later lines are ignored.
            line_start = i + cp.len;
        }
        i += cp.len;
    }
    // Text with only blank lines gives an empty key instead of an error; unlock refuses such a
    // key.
    return "";
}

}  // namespace corvane_vault
