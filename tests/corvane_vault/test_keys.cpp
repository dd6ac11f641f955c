/*
 * Covers the path of a Vault key from the service's answer to an opened file: decoding of hex and
 * base64url, reading of public keys, unlocking with a typed master key, and unwrapping of file
 * keys. Wraps made by the helpers go through VaultKeys::from_api and unlock, which gives an
 * UnlockedVault; file keys wrapped with a PublicKey must then open in it, and the openssl command
 * stands in for either side. Many checks compare the exact message, because callers tell a wrong
 * key from damaged or malformed data by it and by the type. Once locked, a vault refuses its
 * unwrapping and decrypting calls.
 */
#include "helpers.h"

#include "corvane_vault/detail/text.h"
#include "corvane_vault/errors.h"
#include "corvane_vault/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

using namespace corvane_vault;
using namespace vt;

namespace {

const std::string kV1Key = "Qm7xT2pLk9Vd4Rs8";          // 16 characters, as typed
const std::string kV2Key = "AbCdEfGhJkMnPqRsTuVwXyZ2";  // 24 characters
const Bytes kSalt = unhex("5a17c0ffee0ddba11c0ffee5eed5a175");

// Accepts any standard exception, so it proves the text and not the type; tests that care about
// the type use EXPECT_THROW or their own handlers. A call that succeeds yields "(no failure)",
// which matches none of the expected messages.
std::string message_of(auto&& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

// OAEP (SHA-256, MGF1-SHA-256) by the openssl command, with the key's PEM.
Bytes openssl_oaep(const TestKey& key, const Bytes& in, bool decrypt, const TempDir& dir)
{
    write_file(dir / "oaep-in", in);
    // Both hashes are named, since OAEP opens only if the two sides agree on the label hash and on
    // the mask hash. The input and output names are fixed, so the result must be read before the
    // next call in the same folder.
    run("openssl pkeyutl " + std::string(decrypt ? "-decrypt" : "-encrypt") + " -inkey " + key.pem.string() +
        " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256 -in " +
        (dir / "oaep-in").string() + " -out " + (dir / "oaep-out").string());
    return read_file(dir / "oaep-out");
}

// Builds the answer as the service would send it, with the public key as JSON text inside JSON. A
// null key_version leaves the version to be derived from the wrap. The public key is the 2048-bit
// one even if the wrap holds another, which does not matter to unlock.
VaultKeys keys_with(const std::string& wrapped, const std::string& salt_hex = hex(kSalt), Json key_version = nullptr)
{
    return VaultKeys::from_api(Json{{"enabled", true},
                                    {"key_version", key_version},
                                    {"master_key_public", account_2048().public_jwk.dump()},
                                    {"master_key_wrapped", wrapped},
                                    {"master_key_wrap_salt", salt_hex}});
}

// Builds the vault straight from the private JWK, so tests of unwrapping need no master key and no
// key derivation.
UnlockedVault vault_2048()
{
    return UnlockedVault(account_2048().private_jwk, 1);
}

}  // namespace

TEST(Codecs, HexAndBase64url)
{
    // Blanks are skipped around and between pairs of digits but not inside one, so "0a 1b" is two
    // bytes while "0 a" below is refused.
    EXPECT_EQ(detail::hex_bytes(" 0a1B "), unhex("0a1b"));
    EXPECT_EQ(detail::hex_bytes("0a 1b"), unhex("0a1b"));
    EXPECT_TRUE(detail::hex_bytes("").empty());
    // The last entry has a no-break space, which does not count as a blank here. Its literal is
    // split because a hex escape takes in all the hex digits after it, and would swallow "1b".
    for (const char* bad : {"0a1", "0 a", "0g",
                            "0a\xc2\xa0"
                            "1b"}) {
        try {
            detail::hex_bytes(bad);
            ADD_FAILURE() << bad;
        } catch (const FormatError& e) {
            EXPECT_STREQ(e.what(), "value is not hex");
        }
    }
    EXPECT_EQ(detail::b64u_bytes("AQAB"), unhex("010001"));
    // The fill is optional, and the line below shows that the URL alphabet and the ordinary one
    // decode alike.
    EXPECT_EQ(detail::b64u_bytes("AQ"), detail::b64u_bytes("AQ=="));
    EXPECT_EQ(detail::b64u_bytes("-_-_"), detail::b64u_bytes("+/+/"));
    EXPECT_EQ(detail::b64u_bytes("AQ\nA B"), unhex("010001"));  // other characters are skipped
    EXPECT_EQ(detail::b64u_bytes("AQ==AAAA"), unhex("01"));     // the first completing "=" run ends it
    // Four symbols make three bytes, so the fifth "A" leaves 6 bits, too few for a byte. A number
    // and non-ASCII text are refused as well, unlike the stray ASCII characters above.
    for (Json bad : {Json("AAAAA"), Json("A"), Json(5), Json("AQ\xc3\xa9")})
        EXPECT_THROW(detail::b64u_bytes(bad), std::invalid_argument) << bad.dump();
}

TEST(PublicKey, FormsOfOneKeyAreTheSameKey)
{
    const Json jwk = account_2048().public_jwk;
    PublicKey from_object(jwk), from_text(Json(jwk.dump()));
    EXPECT_TRUE(from_object.same_as(from_text));
    EXPECT_EQ(from_object.modulus_bytes(), 256);
    EXPECT_EQ(from_object.wrapped_hex_length(), 512);

    // "=" fill and a leading zero byte spell the same number.
    Bytes n = detail::b64u_bytes(jwk["n"]);
    // 257 bytes now spell the same number. Comparison, length and fingerprint must rest on the
    // number and not on its spelling, so modulus_bytes has to stay at 256.
    n.insert(n.begin(), 0);
    Json padded = jwk, zero = jwk;
    padded["n"] = jwk["n"].get<std::string>() + "==";  // 256 bytes -> 342 symbols, two over
    padded["e"] = "AQAB";
    zero["n"] = detail::b64u_encode(n.data(), n.size());
    for (const Json& other : {padded, zero}) {
        PublicKey k(other);
        EXPECT_TRUE(k.same_as(from_object));
        // Asked from both sides, once with a key and once with the plain JSON, so neither form may
        // depend on which object holds the odd spelling.
        EXPECT_TRUE(from_object.same_as(other));
        EXPECT_EQ(k.modulus_bytes(), 256);
        EXPECT_EQ(k.fingerprint(), from_object.fingerprint());
    }
    EXPECT_FALSE(from_object.same_as(other_2048().public_jwk));
    EXPECT_EQ(from_object.n_b64u(), jwk["n"].get<std::string>());

    PublicKey big(account_3072().public_jwk);
    EXPECT_EQ(big.modulus_bytes(), 384);
    EXPECT_EQ(big.wrapped_hex_length(), 768);
    EXPECT_EQ(big.wrap_file_key(pattern(16)).size(), 768u);
}

TEST(PublicKey, WrapsOpenWithOpenssl)
{
    TempDir dir;
    PublicKey key(account_2048().public_jwk);
    Bytes file_key = pattern(16, 42);
    std::string a = key.wrap_file_key(file_key), b = key.wrap_file_key(file_key);
    EXPECT_NE(a, b);  // a fresh seed every time
    for (const std::string& w : {a, b}) {
        ASSERT_EQ(w.size(), 512u);
        // The wrap is written in upper-case hex only; reading is more lenient and takes lower case
        // too, as the UnwrapsFileKeys test shows.
        EXPECT_TRUE(std::all_of(w.begin(), w.end(), [](char c) { return std::isdigit(c) || (c >= 'A' && c <= 'F'); }));
        EXPECT_EQ(openssl_oaep(account_2048(), unhex(w), true, dir), file_key);
    }
    for (std::size_t len : {15, 17})
        EXPECT_EQ(message_of([&] { key.wrap_file_key(Bytes(len)); }), "a file key is 16 bytes");
}

TEST(PublicKey, FingerprintOfModulusAndExponent)
{
    // Rebuilds the fingerprint outside the library: the modulus in lower-case hex without leading
    // zeros, a colon, the exponent in hex, then SHA-256 over that text. openssl prints "Modulus="
    // before the number and a line end after it, and both have to go first.
    std::string modulus = run("openssl rsa -in " + account_2048().pem.string() + " -noout -modulus");
    modulus = modulus.substr(modulus.find('=') + 1);
    modulus.erase(modulus.find_last_not_of("\n") + 1);
    std::transform(modulus.begin(), modulus.end(), modulus.begin(), [](unsigned char c) { return std::tolower(c); });
    modulus.erase(0, modulus.find_first_not_of('0'));
    // 10001 is 65537 in hex. printf is used because a line end from echo would change the digest.
    // The fingerprint is the first 16 hex digits, 8 of the 32 bytes.
    std::string digest = run("printf '%s' '" + modulus + ":10001' | openssl dgst -sha256 -r");
    EXPECT_EQ(PublicKey(account_2048().public_jwk).fingerprint(), digest.substr(0, 16));
}

TEST(PublicKey, RefusesWhatIsNoUsableKey)
{
    const Json jwk = account_2048().public_jwk;
    Json even = jwk, e_one = jwk, e_big = jwk, no_e = jwk, empty_n = jwk;
    Bytes n = detail::b64u_bytes(jwk["n"]);
    // A product of two odd primes is odd, so clearing the lowest bit gives a number that cannot be
    // an RSA modulus. "AQ" below decodes to 1, an exponent that would leave the message
    // unencrypted, and e_big has an exponent as large as the modulus.
    n.back() &= 0xfe;
    even["n"] = detail::b64u_encode(n.data(), n.size());
    e_one["e"] = "AQ";
    e_big["e"] = jwk["n"];
    no_e.erase("e");
    empty_n["n"] = "";
    struct Row {
        Json input;
        const char* message;
    };
    // A string is parsed as JSON first, an array is taken as it is; both forms of a non-object
    // must end in the same message. A missing field and an empty one are also treated alike.
    for (const Row& r : std::vector<Row>{{Json("{not json"), "master_key_public is not JSON"},
                                         {Json("[1, 2]"), "master_key_public needs n and e"},
                                         {Json::array(), "master_key_public needs n and e"},
                                         {Json(no_e.dump()), "master_key_public needs n and e"},
                                         {empty_n, "master_key_public needs n and e"},
                                         {e_one, "master_key_public is not a usable RSA key"},
                                         {even, "master_key_public is not a usable RSA key"},
                                         {e_big, "master_key_public is not a usable RSA key"}}) {
        try {
            PublicKey k(r.input);
            ADD_FAILURE() << r.input.dump();
        } catch (const FormatError& e) {
            EXPECT_STREQ(e.what(), r.message);
        }
    }
    // A number that does not decode is the decoder's own error, not a library error.
    Json five = jwk;
    five["n"] = "AAAAA";
    try {
        PublicKey k(five);
        ADD_FAILURE();
    } catch (const VaultError&) {
        ADD_FAILURE() << "a VaultError";
    } catch (const std::invalid_argument&) {
    }
    // A modulus too short for OAEP with SHA-256 to carry 16 bytes.
    Bytes small = pattern(64, 9);
    // The top bit makes it a full 512-bit number and the low bit makes it odd, so the constructor
    // accepts it and the failure comes from wrapping. OAEP with SHA-256 takes 2 * 32 + 2 = 66
    // bytes of overhead, more than the 64 this modulus has.
    small.front() |= 0x80;
    small.back() |= 0x01;
    PublicKey tiny(Json{{"n", detail::b64u_encode(small.data(), small.size())}, {"e", "AQAB"}});
    EXPECT_THROW(tiny.wrap_file_key(Bytes(16)), std::invalid_argument);
}

TEST(VaultKeys, FromApiNormalises)
{
    for (Json bad : {Json::array(), Json("text"), Json(nullptr)})
        EXPECT_EQ(message_of([&] { VaultKeys::from_api(bad); }), "vault_keys answer is not an object");

    // An empty object is a valid answer: each missing field gets a default and nothing throws, so
    // an account without keys can still be asked whether it is enabled.
    VaultKeys empty = VaultKeys::from_api(Json::object());
    EXPECT_FALSE(empty.enabled());
    EXPECT_EQ(empty.key_version(), 1);
    EXPECT_EQ(empty.master_key_public(), Json(""));
    EXPECT_EQ(empty.master_key_wrapped(), "");
    EXPECT_EQ(empty.master_key_wrap_salt(), "");
    EXPECT_EQ(empty.unlock_minutes(), 60);
    EXPECT_EQ(empty.file_cipher(), "AES-128-CBC");
    EXPECT_FALSE(empty.device_upload());

    auto version = [](Json v, const char* wrapped) {
        return VaultKeys::from_api(Json{{"key_version", v}, {"master_key_wrapped", wrapped}}).key_version();
    };
    // Null, 0 and empty text all mean "not given", and the prefix of the wrap then decides. The
    // match is exact: lower case or a leading blank gives version 1. A version that is given wins
    // over the prefix, and may come as text.
    EXPECT_EQ(version(nullptr, "V2:00"), 2);
    EXPECT_EQ(version(0, "V2:00"), 2);
    EXPECT_EQ(version("", "V2:00"), 2);
    EXPECT_EQ(version(nullptr, "v2:00"), 1);
    EXPECT_EQ(version(nullptr, " V2:00"), 1);
    EXPECT_EQ(version(1, "V2:00"), 1);
    EXPECT_EQ(version("2", "00"), 2);

    auto minutes = [](Json v) { return VaultKeys::from_api(Json{{"unlock_minutes", v}}).unlock_minutes(); };
    EXPECT_EQ(minutes(nullptr), 60);
    // Unlike key_version, a 0 here is a real value and must not turn into the default of 60. Text
    // is converted only if all of it is a number, and 7.9 is cut to 7 and not rounded.
    EXPECT_EQ(minutes(0), 0);
    EXPECT_EQ(minutes("15"), 15);
    EXPECT_EQ(minutes(" 15 "), 15);
    EXPECT_EQ(minutes(7.9), 7);
    EXPECT_THROW(minutes("abc"), std::invalid_argument);
    EXPECT_THROW(minutes("12abc"), std::invalid_argument);

    auto enabled = [](Json v) { return VaultKeys::from_api(Json{{"enabled", v}}).enabled(); };
    // Text counts as true when it is not empty, so even "0" enables the vault, while the number 0
    // does not.
    EXPECT_TRUE(enabled("0"));
    EXPECT_TRUE(enabled(1));
    EXPECT_FALSE(enabled(0));
    EXPECT_FALSE(enabled(false));
    EXPECT_FALSE(enabled(""));
}

TEST(VaultKeys, NotSetUpComesFirst)
{
    const Json pub = account_2048().public_jwk;
    // The salt is not hex and the wrap is no real key, so if unlock decoded either before testing
    // for a set-up account, another message would appear.
    VaultKeys disabled(false, 1, pub, "00", "not hex at all");
    EXPECT_THROW(disabled.public_key(), VaultNotSetUpError);
    EXPECT_THROW(disabled.new_encryptor(), VaultNotSetUpError);
    EXPECT_EQ(message_of([&] { disabled.unlock(kV1Key); }), "the account has no Vault keys yet");
    // The enabled flag alone is not enough: an empty public key, or an empty wrap on the line
    // below, also counts as not set up.
    EXPECT_THROW(VaultKeys(true, 1, "", "00", "00").public_key(), VaultNotSetUpError);
    EXPECT_THROW(VaultKeys(true, 1, pub, "", "00").unlock(kV1Key), VaultNotSetUpError);

    // Encrypting needs no unlock; the private key opens what the encryptor wrapped.
    FileEncryptor enc = VaultKeys(true, 1, pub, "", "").new_encryptor();
    // ASSERT and not EXPECT, because the next line dereferences the optional and the test must
    // stop if it is empty.
    ASSERT_TRUE(enc.wrapped_key_hex());
    EXPECT_EQ(vault_2048().unwrap_file_key(*enc.wrapped_key_hex()), enc.file_key());
}

TEST(Unlock, Version1WithAnOpensslMadeWrap)
{
    TempDir dir;
    const std::string wrapped = v1_wrap(account_2048().private_jwk, kV1Key, kSalt, dir);
    VaultKeys keys = keys_with(wrapped);
    // Whitespace at the ends is dropped, including the ideographic space U+3000, since keys are
    // often pasted with some around them.
    for (std::string typed : {kV1Key, "  " + kV1Key + "\n", "\t" + kV1Key + "\u3000"}) {
        UnlockedVault v = keys.unlock(typed);
        EXPECT_EQ(v.key_version(), 1);
        EXPECT_FALSE(v.locked());
    }
    // In version 1 a blank inside the key is part of it, so this must fail, whereas version 2
    // would remove it. The next variant turns the leading Q into q: case counts too. Neither
    // typing slip is reported differently from a wrong key.
    std::string inner = kV1Key;
    inner.insert(8, " ");
    std::string upper = kV1Key;
    upper[0] = 'q';
    for (const std::string& typed : {inner, upper, kV1Key + "x"})
        EXPECT_EQ(message_of([&] { keys.unlock(typed); }), "wrong master key") << typed;
    for (const std::string& typed : {std::string(), std::string(" \n\t ")})
        EXPECT_EQ(message_of([&] { keys.unlock(typed); }), "empty key");
    EXPECT_THROW(keys.unlock(""), WrongMasterKeyError);

    EXPECT_EQ(message_of([&] { keys_with(wrapped, "xyz").unlock(kV1Key); }), "master_key_wrap_salt is not hex");
    EXPECT_EQ(message_of([&] { keys_with(wrapped + "z").unlock(kV1Key); }), "master_key_wrapped is not hex");
    // Two hex digits are one byte, so the ciphertext is no longer a whole number of blocks. The
    // hex is still valid, which is why this is reported as a wrong key and not as bad hex.
    EXPECT_EQ(message_of([&] { keys_with(wrapped.substr(0, wrapped.size() - 2)).unlock(kV1Key); }), "wrong master key");
    // An empty salt is still a salt.
    VaultKeys no_salt = keys_with(v1_wrap(account_2048().private_jwk, kV1Key, {}, dir), "");
    EXPECT_FALSE(no_salt.unlock(kV1Key).locked());
}

TEST(Unlock, Version1PlaintextThatIsNoPrivateKey)
{
    TempDir dir;
    Bytes key = openssl_pbkdf2(kV1Key, kSalt, V1_ITERATIONS, 16);
    // Encrypts with the properly derived key, so decryption and padding succeed and the refusal
    // can only come from the look at the content. The key is derived once above because the
    // iterations make that slow.
    auto wrap_text = [&](const std::string& text) { return hex(openssl_cbc(bytes(text), key, false, dir)); };
    Json no_d = account_2048().private_jwk;
    no_d.erase("d");
    struct Row {
        std::string plain;
        const char* message;
    };
    // The third text is not valid UTF-8. The fourth is a JSON object, so the key was evidently
    // right, and the message differs: only the private exponent is missing.
    for (const Row& r : std::vector<Row>{{"not json", "wrong master key"},
                                         {"[1, 2]", "wrong master key"},
                                         {"\xff\xfe{}", "wrong master key"},
                                         {no_d.dump(), "the unlocked data is not a private key"}}) {
        try {
            keys_with(wrap_text(r.plain)).unlock(kV1Key);
            ADD_FAILURE() << r.plain;
        } catch (const WrongMasterKeyError& e) {
            EXPECT_STREQ(e.what(), r.message);
        }
    }
}

TEST(Unlock, Version2NormalisesTheTypedKey)
{
    const std::string wrapped = v2_wrap(account_3072().private_jwk, kV2Key, kSalt);
    VaultKeys keys = keys_with(wrapped, hex(kSalt), 1);  // the prefix decides, not key_version
    EXPECT_EQ(keys.key_version(), 1);
    // Hyphen, en dash, minus sign, blanks and a line end must all vanish and leave exactly kV2Key,
    // since the encryption key is derived from the cleaned text.
    const std::string grouped = "AbCd-EfGh JkMn\u2013PqRs\nTuVw\u2212XyZ2 ";
    for (const std::string& typed : {kV2Key, grouped}) {
        UnlockedVault v = keys.unlock(typed);
        EXPECT_EQ(v.key_version(), 2);
        // Wraps with the matching 3072-bit public key and opens with the unlocked one, which shows
        // that the right private key came out and not merely that the tag verified.
        EXPECT_EQ(v.unwrap_file_key(PublicKey(account_3072().public_jwk).wrap_file_key(pattern(16))), pattern(16));
    }
    std::string lower = kV2Key;
    lower[0] = 'a';
    EXPECT_EQ(message_of([&] { keys.unlock(lower); }), "wrong master key");
    // Nothing remains once the separators are removed, so this counts as an empty key and not as a
    // wrong one.
    EXPECT_EQ(message_of([&] { keys.unlock(" -\u2010\u2014 \n"); }), "empty key");
}

TEST(Unlock, Version2DamagedWraps)
{
    Bytes blob27 = pattern(27);
    // 27 bytes is one less than a wrap has before its first ciphertext byte, so it is refused as
    // damaged before the key is tried.
    EXPECT_EQ(message_of([&] { keys_with("V2:" + hex(blob27)).unlock(kV2Key); }), "damaged key data");
    EXPECT_EQ(message_of([&] { keys_with("V2:zz").unlock(kV2Key); }), "master_key_wrapped is not hex");
    // 28 bytes hold no ciphertext: the tag cannot verify.
    EXPECT_EQ(message_of([&] { keys_with("V2:" + hex(pattern(28))).unlock(kV2Key); }), "wrong master key");
}

TEST(KeyTexts, NormaliseAndParseKeyFiles)
{
    // Version 2 drops the hyphens and dashes U+2010 to U+2015, the minus sign and blanks such as
    // the no-break space, wherever they stand in the text.
    EXPECT_EQ(normalize_master_key(" ab-cd\u2010ef\u2011gh\u2012ij\u2013kl\u2014mn\u2015op\u2212qr\u00a0st\u3000 ", 2),
              "abcdefghijklmnopqrst");
    // Control separators, U+0085, U+2028 and U+205F count as blanks too. The literal is split
    // after \x85 because "a" is a hex digit and would be read as part of the escape.
    EXPECT_EQ(normalize_master_key("\x1c\x1f\xc2\x85"
                                   "a\u2028b\u205f",
                                   2),
              "a"
              "b");
    EXPECT_EQ(normalize_master_key(" ab-c d\n", 1), "ab-c d");
    EXPECT_EQ(normalize_master_key("AbC", 2), "AbC");

    // The first line that is not blank is the key, trimmed at both ends, and what follows is
    // ignored. Blanks inside the line stay, since they matter for version 1 keys.
    EXPECT_EQ(parse_key_file("\n  \r\n   my key  \nsecond line"), "my key");
    // U+2028, vertical tab and \x1e end a line just as \n does, and so does U+2029 after the key.
    EXPECT_EQ(parse_key_file("\u2028\x0b\x1e\tkey\u2029rest"), "key");
    EXPECT_EQ(parse_key_file("\n\n \n"), "");
    EXPECT_EQ(parse_key_file(""), "");
    std::string big(4095, 'k');
    // The limit counts code points and not bytes: the accented letter is one point in two bytes,
    // so 4097 bytes still pass. One more "k" makes 4097 points and is refused.
    big = "\u00e9" + big;  // 4096 code points in 4097 bytes
    EXPECT_EQ(parse_key_file(big), big);
    EXPECT_EQ(message_of([&] { parse_key_file(big + "k"); }), "that file is too big to be a master key file");
}

TEST(UnlockedVault, UnwrapsFileKeys)
{
    TempDir dir;
    UnlockedVault vault = vault_2048();
    PublicKey pub(account_2048().public_jwk);
    Bytes file_key = pattern(16, 77);
    std::string wrapped = pub.wrap_file_key(file_key);
    std::string lower = wrapped;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const std::string& w : {wrapped, lower, "  " + wrapped + "\n"})
        EXPECT_EQ(vault.unwrap_file_key(w), file_key);
    EXPECT_EQ(vault.unwrap_file_key(hex(openssl_oaep(account_2048(), file_key, false, dir))), file_key);

    const char* foreign = "this file key cannot be opened with your key (it may belong to someone else)";
    std::string other = PublicKey(other_2048().public_jwk).wrap_file_key(file_key);
    // Short by its last byte: one in some two hundred wraps starts with a zero byte, and without
    // that byte it is the same number, which opens.
    const std::string shorter = wrapped.substr(0, wrapped.size() - 2);
    // A key wrapped for another account and wraps one byte too short or too long get the same
    // message, since from outside they all just fail to open.
    for (const std::string& w : {other, shorter, wrapped + "00"}) {
        try {
            vault.unwrap_file_key(w);
            ADD_FAILURE();
        } catch (const DamagedFileError& e) {
            EXPECT_STREQ(e.what(), foreign);
        }
    }
    // The first has 511 digits, an odd number, and the second starts with a letter outside hex.
    // Both are refused as text, before RSA is tried.
    for (const std::string& w : {wrapped.substr(1), "G" + wrapped.substr(1)})
        EXPECT_EQ(message_of([&] { vault.unwrap_file_key(w); }), "file_key is not hex");
    // RSA opens this wrap correctly, but 32 bytes is no AES-128 key. It is therefore a FormatError
    // about an unsupported size and not a damaged file.
    std::string wide = hex(openssl_oaep(account_2048(), pattern(32), false, dir));
    EXPECT_EQ(message_of([&] { vault.unwrap_file_key(wide); }),
              "unsupported file key size 32 (this SDK opens AES-128 files)");
    EXPECT_THROW(vault.unwrap_file_key(wide), FormatError);

    // The decrypting helpers unwrap first.
    write_file(dir / "plain", pattern(1000));
    EncryptResult r = encrypt_file(dir / "plain", dir / "enc", &pub);
    vault.decrypt_file(dir / "enc", dir / "out", *r.wrapped_key_hex);
    EXPECT_EQ(read_file(dir / "out"), pattern(1000));
    Bytes enc = read_file(dir / "enc");
    // The fetch callback gets an inclusive range, hence the + 1 to form the end iterator. It
    // captures enc by reference, so enc must live as long as the reader. read is inclusive too:
    // 500 to 509 are ten bytes.
    auto reader =
        vault.range_reader(*r.wrapped_key_hex, static_cast<std::int64_t>(enc.size()),
                           [&](std::int64_t a, std::int64_t b) { return Bytes(enc.begin() + a, enc.begin() + b + 1); });
    const Bytes whole = pattern(1000);
    EXPECT_EQ(reader->read(500, 509), Bytes(whole.begin() + 500, whole.begin() + 510));
    FileDecryptor dec = vault.decryptor(*r.wrapped_key_hex);
    Bytes plain = dec.update(enc);
    Bytes last = dec.finish();
    plain.insert(plain.end(), last.begin(), last.end());
    EXPECT_EQ(plain, whole);
}

TEST(UnlockedVault, LockForgetsTheKeyForGood)
{
    TempDir dir;
    UnlockedVault vault = vault_2048();
    std::string wrapped = PublicKey(account_2048().public_jwk).wrap_file_key(pattern(16));
    vault.lock();
    EXPECT_TRUE(vault.locked());
    EXPECT_EQ(vault.export_session(), "{}");
    vault.lock();
    EXPECT_TRUE(vault.locked());
    // The content does not matter: the lock must be noticed before the file is decrypted, and so
    // no output may exist afterwards.
    write_file(dir / "enc", Bytes(16));
    for (auto call : std::vector<std::function<void()>>{
             [&] { vault.unwrap_file_key(wrapped); }, [&] { vault.decryptor(wrapped); },
             [&] { vault.decrypt_file(dir / "enc", dir / "out", wrapped); },
             [&] { vault.range_reader(wrapped, 16, [](std::int64_t, std::int64_t) { return Bytes(16); }); }}) {
        try {
            call();
            ADD_FAILURE();
        } catch (const WrongMasterKeyError& e) {
            EXPECT_STREQ(e.what(), "the Vault is locked");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    // The version is no secret and can still be read after the lock, while the exported session
    // above has shrunk to an empty object.
    EXPECT_EQ(vault.key_version(), 1);
}

TEST(UnlockedVault, SessionExportKeepsTheJwk)
{
    Json jwk = account_2048().private_jwk;
    jwk["note"] = "caf\u00e9";
    jwk["alg"] = "RSA-OAEP-256";
    UnlockedVault vault(jwk, 2);
    // Changes the caller's object after the vault was built. The old note in the export below
    // shows that the vault keeps a copy of its own.
    jwk["note"] = "changed by its owner";
    std::string text = vault.export_session();
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_NE(text.find(R"("note":"caf\u00e9","alg":"RSA-OAEP-256"})"), std::string::npos);
    EXPECT_EQ(text.substr(0, 15), R"({"kty":"RSA","n)");

    std::string wrapped = PublicKey(account_2048().public_jwk).wrap_file_key(pattern(16, 5));
    UnlockedVault back = UnlockedVault::from_session(text, 2);
    EXPECT_EQ(back.key_version(), 2);
    EXPECT_EQ(back.unwrap_file_key(wrapped), pattern(16, 5));
    EXPECT_EQ(back.export_session(), text);
    EXPECT_EQ(UnlockedVault::from_session(text).key_version(), 1);
    // A broken session text is the caller's mistake and no failed unlock, so it is an
    // invalid_argument here.
    EXPECT_THROW(UnlockedVault::from_session("not json"), std::invalid_argument);
    EXPECT_THROW(UnlockedVault::from_session("[1]"), std::invalid_argument);
}

TEST(UnlockedVault, RefusesInconsistentPrivateKeys)
{
    const Json good = account_2048().private_jwk;
    Json flipped = good, no_d = good, swapped = good, not_text = good;
    Bytes q = detail::b64u_bytes(good["q"]);
    // The lowest bit stays set, so q is still odd and looks plausible, but it no longer divides n.
    // Only a check of the numbers against each other can find this, and it must happen when the
    // vault is built, not at the first unwrap.
    q.back() ^= 0x02;
    flipped["q"] = detail::b64u_encode(q.data(), q.size());
    no_d.erase("d");
    // The public exponent in place of the private one: well-formed and present, yet it does not
    // undo e.
    swapped["d"] = good["e"];
    not_text["p"] = 7;
    for (const Json& jwk : {flipped, no_d, swapped, not_text, Json::object()}) {
        try {
            UnlockedVault v(jwk, 1);
            ADD_FAILURE() << jwk.dump().substr(0, 40);
        } catch (const WrongMasterKeyError& e) {
            EXPECT_STREQ(e.what(), "the unlocked data is not a private key");
        }
    }
}
