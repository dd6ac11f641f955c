/*
 * Writes an OpenSSL RSA key as a public and a private JSON Web Key. rsa_jwks fetches each number
 * through bn_param, which passes its big-endian bytes to b64u for base64url text. A parameter the
 * key lacks raises an exception, so no half-filled pair comes back.
 */
#pragma once
// An RSA key as the JWKs the service keeps: (public, private). Plain code, no test framework,
// so the stand-in service and the tests make their keys the same way.
#include "corvane_vault/keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace crvtest {

inline std::string b64u(const corvane_vault::Bytes& b)
{
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // Old bits stay in v, but the mask with 63 hides them; bits counts the low ones still to be
    // written. The byte 0xFF gives "_" and leaves two bits.
    unsigned v = 0;
    int bits = 0;
    for (auto c : b) {
        v = (v << 8) | c;
        bits += 8;
        while (bits >= 6) {
            out += abc[(v >> (bits - 6)) & 63];
            bits -= 6;
        }
    }
    // The two or four bits left are filled with zeros on the right and no "=" is added, so 0xFF
    // ends as "_w".
    if (bits > 0)
        out += abc[(v << (6 - bits)) & 63];
    return out;
}

inline std::string bn_param(EVP_PKEY* key, const char* name)
{
    // Null makes OpenSSL allocate the number, so it must be freed here.
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1)
        throw std::runtime_error(std::string("no RSA parameter ") + name);
    corvane_vault::Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return b64u(out);
}

inline std::pair<corvane_vault::Json, corvane_vault::Json> rsa_jwks(EVP_PKEY* key)
{
    const std::string n = bn_param(key, OSSL_PKEY_PARAM_RSA_N), e = bn_param(key, OSSL_PKEY_PARAM_RSA_E);
    corvane_vault::Json pub = {{"kty", "RSA"}, {"n", n}, {"e", e}};
    corvane_vault::Json priv = {{"kty", "RSA"},
                                {"n", n},
                                {"e", e},
                                {"d", bn_param(key, OSSL_PKEY_PARAM_RSA_D)},
                                {"p", bn_param(key, OSSL_PKEY_PARAM_RSA_FACTOR1)},
                                {"q", bn_param(key, OSSL_PKEY_PARAM_RSA_FACTOR2)},
                                {"dp", bn_param(key, OSSL_PKEY_PARAM_RSA_EXPONENT1)},
                                {"dq", bn_param(key, OSSL_PKEY_PARAM_RSA_EXPONENT2)},
                                {"qi", bn_param(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1)}};
    return {pub, priv};
}

}  // namespace crvtest
