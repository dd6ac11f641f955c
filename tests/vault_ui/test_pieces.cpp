// The controller's plain pieces: path keys and the Vault map, file kinds,
// text decoding and free names for decrypted copies.
#include "corvane_vault/helpers.h"

#include "vault_ui/file_kinds.h"
#include "vault_ui/vault_map.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace cor_vault_qt;
namespace fs = std::filesystem;

namespace {

// Rows in the window's form, as the map is given them.
crv::ServiceRows rows_of(const Json& rows)
{
    // Flag and key values pass through row_of_window untouched by the tests, so odd ones such as "
    // No " or "none" are judged by the code under test.
    crv::ServiceRows out;
    for (const Json& row : rows)
        out.push_back(crv::row_of_window(row));
    return out;
}

}  // namespace

TEST(VaultMap, PathKeysFoldCaseCompositionAndSeparators)
{
    // Full case folding turns "ß" into "ss", which plain lowercasing would not do. The outer
    // slashes go as well, so both spellings share the key "photos/strasse".
    EXPECT_EQ(_key("/Photos/Straße/"), _key("photos/STRASSE"));
    EXPECT_EQ(_key("photos/STRASSE"), "photos/strasse");
    // The same letter as one code point (U+00E9) and as "e" plus a combining accent (U+0301): keys
    // must be brought to one composition, or one folder could be recorded twice.
    EXPECT_EQ(_key("caf\xc3\xa9"), _key("cafe\xcc\x81"));
    EXPECT_EQ(_key("Docs\\Old//Notes/"), _key("Docs/Old/Notes"));
    // _norm strips the outer slashes only. Spaces belong to the name and stay, and so does the
    // case, which only _key folds.
    EXPECT_EQ(_norm("/ Docs /"), " Docs ");
    EXPECT_EQ(_norm(std::nullopt), "");
}

TEST(VaultMap, FlagsOfListedFoldersAndRecordedAnswers)
{
    VaultMap m;
    // The root is known to be plain before anything is listed, while other unlisted paths may
    // answer nullopt, meaning "not known".
    EXPECT_EQ(m.cached(""), false);
    EXPECT_EQ(m.cached("/"), false);
    m.note_folders("", rows_of(Json::parse(R"([{"IsDir": true, "FullPath": "Vault", "fld_vault": 1},
                                       {"IsDir": true, "FullPath": "Docs", "fld_vault": " No "}])")));
    EXPECT_EQ(m.cached("Vault/Sub/Deeper"), true) << "a flagged parent answers for what was never listed";
    EXPECT_EQ(m.cached("Docs"), false);
    // Only a Vault answers for what lies below it. A plain parent says nothing about its children,
    // since one of them may be a Vault.
    EXPECT_EQ(m.cached("Docs/Old"), std::nullopt);
    m.mark_plain_chain("Docs/Old");
    EXPECT_EQ(m.cached("Docs/Old"), false);
    m.mark_plain_chain("Vault/x");
    EXPECT_EQ(m.cached("Vault"), true) << "a plain chain never overrides a Vault";

    // A first page forgets the direct children of the folder; a later page only adds.
    m.note_folders("Docs",
                   rows_of(Json::parse(R"([{"IsDir": true, "FullPath": "Docs/X"}, {"IsDir": true, "name": "Y"}])")));
    // A grandchild is marked so that the first page below can be seen to drop Docs/X and Docs/Y
    // but nothing deeper, and not Docs itself.
    m.mark_vault("Docs/X/Z");
    EXPECT_EQ(m.cached("Docs/Y"), false) << "a row without a path is recorded under parent/name";
    m.note_folders("Docs", {}, false);
    EXPECT_EQ(m.cached("Docs/X"), false);
    m.note_folders("Docs", {}, true);
    EXPECT_EQ(m.cached("Docs/X"), std::nullopt);
    EXPECT_EQ(m.cached("Docs/X/Z"), true);
    EXPECT_EQ(m.cached("Docs"), false);

    // The flags are raw JSON text spliced into the row, so 0 and "0" are tested as number and
    // string. Strings are trimmed and compared without case; a value outside the "off" forms, such
    // as 7 or "yes", means a Vault.
    const struct {
        const char* flag;
        bool vault;
    } flags[] = {{"0", false},    {"\"0\"", false}, {"\"\"", false}, {"\" NULL \"", false}, {"false", false},
                 {"null", false}, {"1", true},      {"\"1\"", true}, {"7", true},           {"\"yes\"", true}};
    for (const auto& f : flags) {
        VaultMap fm;
        fm.note_folders("", rows_of(Json::parse(std::string(R"([{"IsDir": true, "FullPath": "F", "fld_vault": )") +
                                                f.flag + "}]")));
        EXPECT_EQ(fm.cached("F"), f.vault) << f.flag;
    }
}

TEST(VaultMap, EncryptedFilesNeedCodeAndKeyAndAreCopied)
{
    VaultMap m;
    // Only c1 is complete. Each other row fails one condition: the key reads "none", the code is
    // empty, or the row is a folder.
    m.note_files(rows_of(Json::parse(R"([{"IsDir": false, "file_code": "c1", "file_key": "ab", "FullPath": "V/A.txt"},
                                 {"IsDir": false, "file_code": "c2", "file_key": "none", "FullPath": "V/b.txt"},
                                 {"IsDir": false, "file_code": "", "file_key": "ab", "FullPath": "V/c.txt"},
                                 {"IsDir": true, "file_code": "c4", "file_key": "ab", "FullPath": "V/d"}])")));
    EXPECT_EQ(m.code_for_path("v/a.TXT"), "c1");
    EXPECT_FALSE(m.code_for_path("V/b.txt"));
    EXPECT_FALSE(m.code_for_path("V/c.txt"));
    EXPECT_FALSE(m.row_for_code("c4"));
    EXPECT_FALSE(m.row_for_code(std::nullopt));
    auto row = m.row_for_code("c1");
    ASSERT_TRUE(row);
    // The row handed out is a copy, so changing it must leave the map's own wrapped key at "ab".
    row->wrapped_key = "changed";
    EXPECT_EQ(m.row_for_code("c1")->wrapped_key, "ab");
    // A later listing without the key does not forget it.
    m.note_files(rows_of(Json::parse(R"([{"IsDir": false, "file_code": "c1", "FullPath": "V/A.txt"}])")));
    EXPECT_EQ(m.code_for_path("V/A.txt"), "c1");
}

TEST(FileKinds, KindsByExtension)
{
    // Only the last extension counts, and something other than dots must stand before it: "x..mp4"
    // has the stem "x." and is a video, while "..mp4" has only a dot and is not.
    const std::pair<const char*, const char*> cases[] = {
        {"Clip.MP4", "video"},  {"show.ts", "video"}, {"notes.txt", "text"},  {"photo.HEIC", "image"},
        {"song.opus", "audio"}, {"x..mp4", "video"},  {"a/b/c.mp2", "video"}, {"a.tar.gz", "other"},
        {".mp4", "other"},      {"..mp4", "other"},   {"name.", "other"},     {"", "other"}};
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(kind_of(std::string(name)), kind) << name;
    EXPECT_EQ(kind_of(std::nullopt), "other");
}

TEST(FileKinds, TextDecodingChain)
{
    // A byte order mark decides first, then valid UTF-8, then UTF-16 for an even length, then
    // single bytes. So E9 74 E9, three bytes, is read byte by byte as "été"-like text, while E9 74
    // becomes the one character U+74E9. Byte 80 gives the euro sign as in Windows-1252, and 81,
    // which has no character there, keeps its own value.
    const std::pair<std::string, QString> cases[] = {
        {"\xEF\xBB\xBF"
         "ab",
         "ab"},
        {std::string("\xFF\xFE"
                     "a\0",
                     4),
         "a"},
        {"\xE9t\xE9", QString::fromUtf8("\xC3\xA9t\xC3\xA9")},
        {"\xE9t", QString(QChar(0x74E9))},
        {"\x81", QString(QChar(0x81))},
        {"\x80", QString(QChar(0x20AC))},
        {"plain \xC3\xA9", QString::fromUtf8("plain \xC3\xA9")},
    };
    for (const auto& [raw, want] : cases)
        EXPECT_EQ(decode_text(raw), want) << vt::hex(corvane_vault::Bytes(raw.begin(), raw.end()));
}

TEST(FileKinds, FreeNamesNeverReplaceAndKeepTheExtension)
{
    vt::TempDir dir;
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // next name is asked for.
    auto touch = [&](const std::string& n) { std::ofstream(dir.path() / n) << "x"; };
    EXPECT_EQ(_unique_path(dir.path(), "a.txt").filename(), "a.txt");
    touch("a.txt");
    touch("a (2).txt.part");
    EXPECT_EQ(_unique_path(dir.path(), "a.txt").filename(), "a (3).txt") << "a decryption in progress is kept clear of";
    EXPECT_EQ(_unique_path(dir.path(), "r:e?p.txt").filename(), "r_e_p.txt");
    EXPECT_EQ(_unique_path(dir.path(), "").filename(), "file");
    touch("file");
    // Spaces and dots at the ends are dropped, which leaves nothing, so the fallback "file"
    // applies. That name was taken just above, hence the number.
    EXPECT_EQ(_unique_path(dir.path(), " . ").filename(), "file (2)");
    const std::string longer(130, 'n');
    // A name is held to 120 characters: ".jpeg" takes 5, which leaves 115 of the 130 for the stem.
    const std::string cut = _unique_path(dir.path(), longer + ".jpeg").filename().string();
    EXPECT_EQ(cut, std::string(115, 'n') + ".jpeg") << "the stem is cut, not the extension";
}
