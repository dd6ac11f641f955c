/*
 * Feeds literal rows, links, paths and names to the parsing helpers and compares what they return,
 * without a vault, a network or a disk. The tests share no state and can run in any order. Many
 * cases sit on borders, where text, numbers, null and absent fields must be told apart.
 */
#include "vault/rows.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

using namespace cor_vault;

TEST(Rows, FlagRule)
{
    for (Json v : {Json(0), Json("0"), Json(" No "), Json("NULL"), Json(false), Json(nullptr), Json(""), Json("none")})
        EXPECT_FALSE(_flag(v)) << v.dump();
    EXPECT_FALSE(_flag(nullptr));
    // Text outside the list of unset words counts as set, so "off" does. The float 0.0 is set too,
    // although the integer 0 is not.
    for (Json v : {Json(1), Json("1"), Json(true), Json("yes"), Json("off"), Json(2), Json(0.0)})
        EXPECT_TRUE(_flag(v)) << v.dump();
}

TEST(Rows, WrappedKeyOf)
{
    EXPECT_EQ(wrapped_key_of(Json{{"file_key", " abc12 "}}), "abc12");
    EXPECT_EQ(wrapped_key_of(Json{{"file_key", "AbC"}}), "AbC");
    for (Json v : {Json("None"), Json(" null "), Json(0), Json(nullptr), Json(false), Json(""), Json::array()})
        EXPECT_EQ(wrapped_key_of(Json{{"file_key", v}}), "") << v.dump();
    // The text "0" is kept as a key, while the number 0 above gives an empty one; _flag reads both
    // as unset.
    EXPECT_EQ(wrapped_key_of(Json{{"file_key", "0"}}), "0");
    EXPECT_EQ(wrapped_key_of(Json::array({Json{{"file_key", "ab"}}})), "");
}

TEST(Rows, VaultItemsAndPrivacy)
{
    EXPECT_TRUE(is_vault_item(Json{{"fld_encrypted", 1}}));
    EXPECT_TRUE(is_vault_item(Json{{"fld_encrypted", "1"}}));
    // This field must be the integer 1 or the exact text "1"; a float, a bool or a leading space
    // does not qualify. For fld_vault below, "yes" is enough.
    for (Json v : {Json("true"), Json(1.0), Json(" 1"), Json(true)})
        EXPECT_FALSE(is_vault_item(Json{{"fld_encrypted", v}})) << v.dump();
    EXPECT_TRUE(is_vault_item(Json{{"fld_vault", "yes"}}));
    EXPECT_TRUE(is_vault_item(Json{{"encrypted", 1}}));
    EXPECT_TRUE(is_vault_item(Json{{"file_key", "ABCD"}}));
    EXPECT_FALSE(is_vault_item(Json{{"name", "a"}}));
    EXPECT_FALSE(is_vault_item(Json("row")));

    EXPECT_FALSE(is_private_file(Json{{"only_me", nullptr}, {"public", 1}}));
    EXPECT_TRUE(is_private_file(Json{{"public", 1}}));
    EXPECT_FALSE(is_private_file(Json::object()));
    EXPECT_TRUE(is_private_file(Json::array()));

    // public has the opposite sense here: 1 makes a file private but a folder not private. A
    // fld_public that is present wins even when null, as only_me does for files, and a row of the
    // wrong type counts as private in both functions.
    EXPECT_TRUE(is_private_folder(Json{{"fld_public", nullptr}, {"public", 1}}));
    EXPECT_FALSE(is_private_folder(Json{{"public", 1}}));
    EXPECT_TRUE(is_private_folder(Json::object()));
    EXPECT_TRUE(is_private_folder(Json(3)));
}

TEST(Rows, ContentTypes)
{
    // The type comes from what follows the last dot of the last path part, in either case. Leading
    // dots start no extension, so ".mp4" and "..mp3" get the fallback.
    const std::pair<const char*, const char*> cases[] = {
        {"Movie.MP4", "video/mp4"},
        {".mp4", "application/octet-stream"},
        {"a.mkv.part", "application/octet-stream"},
        {"dir.mp4/file", "application/octet-stream"},
        {"song.opus", "audio/ogg"},
        {"..mp3", "application/octet-stream"},
        {"x/y.Flac", "audio/flac"},
        {"noext", "application/octet-stream"},
    };
    for (auto [name, type] : cases)
        EXPECT_EQ(mime_for(name), type) << name;
    EXPECT_EQ(mime_for(std::nullopt), "application/octet-stream");
}

TEST(Rows, Fingerprint)
{
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(nullptr, 0, d);
    char hex[65];
    for (int i = 0; i < 32; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    // The fingerprint is the first 32 of the 64 hex digits, which is 16 of the digest's 32 bytes.
    EXPECT_EQ(fingerprint_of(std::nullopt), std::string(hex, 32));
    EXPECT_EQ(fingerprint_of(""), fingerprint_of(std::nullopt));
    EXPECT_NE(fingerprint_of("a"), fingerprint_of("b"));
}

namespace {
// One record is a 12-character code and 16 key bytes, 28 bytes in all. The code's length is not
// checked here.
std::string record(const std::string& code, unsigned char fill)
{
    return code + std::string(16, static_cast<char>(fill));
}
}  // namespace

TEST(Rows, ParseVk)
{
    const std::string two = record("AAAAAAAAAAAA", 0xab) + record("BBBBBBBBBBBB", 0x01);
    auto m = parse_vk("https://x/f/tok#vk=" + b64url_nopad(two) + "&x=1");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m["AAAAAAAAAAAA"], "ABABABABABABABABABABABABABABABAB");
    EXPECT_EQ(m["BBBBBBBBBBBB"], "01010101010101010101010101010101");
    // 55 bytes hold one whole record and 27 bytes over; the incomplete rest is dropped without an
    // error.
    EXPECT_EQ(parse_vk(b64url_nopad(two.substr(0, 55))).size(), 1u);
    EXPECT_EQ(parse_vk(b64url_nopad(two.substr(0, 55)) + "\n").size(), 1u);
    EXPECT_TRUE(parse_vk(b64url_nopad(two.substr(0, 27))).empty());
    EXPECT_TRUE(parse_vk("not base64 at all!").empty());
    EXPECT_TRUE(parse_vk("x?vk=" + b64url_nopad(two)).empty());
    EXPECT_TRUE(parse_vk("path/vk=abc!").empty());
    EXPECT_TRUE(parse_vk("VK=" + b64url_nopad(two) + "!").empty());
    // Five characters cannot be base64: after a group of four, the one left carries 6 bits, less
    // than a byte. That throws, whereas characters outside the alphabet give an empty map.
    EXPECT_THROW(parse_vk("#vk=abcde"), std::invalid_argument);
    EXPECT_TRUE(parse_vk("#vk=" + b64url_nopad(two) + "=").size() == 2);
    EXPECT_TRUE(parse_vk("=").empty());
    // Eleven letters and the lone byte C3 keep the record at 28 bytes, so the code's content is
    // what gets refused.
    EXPECT_THROW(parse_vk(b64url_nopad(record("AAAAAAAAAAA\xC3", 1))), std::invalid_argument);
    // Encoded lengths: one record 38 characters, three 112.
    EXPECT_EQ(b64url_nopad(record("AAAAAAAAAAAA", 1)).size(), 38u);
    EXPECT_EQ(b64url_nopad(two + record("CCCCCCCCCCCC", 2)).size(), 112u);
}

TEST(Rows, NormPathSameNameIntsSafeNames)
{
    EXPECT_EQ(_norm_path("a\\b\\c"), _norm_path("a/b/c"));
    EXPECT_EQ(_norm_path(" //a// "), "a");
    EXPECT_EQ(_norm_path("///"), "");
    EXPECT_EQ(_norm_path(std::nullopt), "");
    // Outer spaces are trimmed before the slashes and not again afterwards, so the space behind
    // the slash survives.
    EXPECT_EQ(_norm_path("/ a/"), " a");

    EXPECT_TRUE(_same_name("Photos", "PHOTOS"));
    EXPECT_TRUE(_same_name("caf\xC3\xA9", "CAFE\xCC\x81"));
    // The literal is split because e is a hex digit and would be read as part of the escape before
    // it.
    EXPECT_TRUE(_same_name("Stra\xC3\x9F"
                           "e",
                           "STRASSE"));
    EXPECT_TRUE(_same_name(std::nullopt, ""));
    EXPECT_FALSE(_same_name("a", "b"));

    EXPECT_EQ(_truthy_int(Json(" 42 ")), 42);
    EXPECT_EQ(_truthy_int(Json("-3")), -3);
    EXPECT_EQ(_truthy_int(Json(7)), 7);
    for (Json v : {Json(1.5), Json("1.0"), Json(true), Json(nullptr), Json("12abc"), Json("")})
        EXPECT_FALSE(_truthy_int(v)) << v.dump();

    EXPECT_EQ(_safe_name("a/b:c?.mp4"), "a_b_c_.mp4");
    for (const char* n : {"", "   ", "...", " . "})
        EXPECT_EQ(_safe_name(n), "file") << n;
    EXPECT_EQ(_safe_name(std::nullopt), "file");
    // The last tab turns into an underscore instead of being trimmed, so replacing comes before
    // trimming.
    EXPECT_EQ(_safe_name("a:b\tc\t"), "a_b_c_");
    std::string longname;
    for (int i = 0; i < 300; ++i)
        longname += "\xC3\xA9";  // 300 characters, 600 bytes
    EXPECT_EQ(_safe_name(longname), longname.substr(0, 240));
    // Four-byte characters: 120 of them would be 480 bytes; the cut keeps whole characters and the extension.
    std::string wide;
    for (int i = 0; i < 150; ++i)
        wide += "\xF0\x9F\x98\x80";
    const std::string cut = _safe_name(wide + ".mp4");
    EXPECT_LE(cut.size(), 240u);
    // The extension takes 4 of the 240 bytes; the other 236 hold exactly 59 four-byte characters.
    EXPECT_EQ(cut, wide.substr(0, 236) + ".mp4");
}
