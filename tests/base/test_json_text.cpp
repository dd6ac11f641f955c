/*
 * Checks how JSON text is written, how a file is replaced through a temporary sibling, and how
 * doubtful JSON is read. The file tests work in a fresh QTemporaryDir, let writes succeed first,
 * then make them fail and read the target back to see the old text kept. For reading,
 * mark_bad_text replaces undecodable parts of strings with a mark, and parse_bounded then gives a
 * value or a discarded one.
 */
#include "base/atomic_file.h"
#include "base/json_bounded.h"
#include "base/json_text.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>
#include <sys/stat.h>

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    // The input stream's state tells a file that could not be opened from an empty one: an empty
    // file fails only s, so it still reads as "".
    return in ? s.str() : "<missing>";
}

}  // namespace

TEST(CompactJson, StandardWriterForm)
{
    // ordered_json keeps insertion order, so "b" has to come out before "a".
    nlohmann::ordered_json v;
    v["b"] = 1.0;
    v["a"] = nlohmann::ordered_json::array({1, 0.1, true, nullptr, "x\"\n\u0001"});
    // Beyond 16 bits a character needs two escapes: U+1F600 less 0x10000 is 0xF600, which splits
    // into d83d and de00.
    v["ü"] = "😀";
    EXPECT_EQ(crv::compact_json(v),
              "{\"b\": 1.0, \"a\": [1, 0.1, true, null, \"x\\\"\\n\\u0001\"], \"\\u00fc\": \"\\ud83d\\ude00\"}");
    EXPECT_EQ(crv::float_text(1e22), "1e+22");
    EXPECT_EQ(crv::float_text(2.5), "2.5");
}

TEST(AtomicFile, ReplacesWholeOrKeepsTheOldFile)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("state.json").toStdString();
    std::string error;
    // A temporary file an earlier run left behind, readable by all.
    {
        // The first write must succeed with this leftover in the way, the second with a target
        // already there.
        std::ofstream(path + ".tmp") << "stale and longer";
    }
    ::chmod((path + ".tmp").c_str(), 0644);
    ASSERT_TRUE(crv::write_file_atomically(path, "first", error)) << error;
    ASSERT_TRUE(crv::write_file_atomically(path, "second, longer", error)) << error;
    EXPECT_EQ(slurp(path), "second, longer");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    struct Case {
        const char* name;
        std::string path;
        int error_number;
    };
    std::filesystem::create_directories(path + ".tmp");  // the temporary file cannot be made
    const std::string missing = dir.filePath("no/such/folder/x.json").toStdString();
    const std::string folder = dir.filePath("a folder").toStdString();
    std::filesystem::create_directories(folder + "/inside");  // rename cannot replace it
    for (const Case& c : {Case{"temporary in the way", path, EISDIR}, Case{"no folder", missing, ENOENT},
                          Case{"target is a folder", folder, EISDIR}}) {
        int number = 0;
        // Cleared for each case, or the previous failure's message would satisfy the check for a
        // non-empty one.
        error.clear();
        EXPECT_FALSE(crv::write_file_atomically(c.path, "third", error, &number)) << c.name;
        EXPECT_EQ(number, c.error_number) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    // Here the temporary file can be made and only the rename fails, so the writer has to remove
    // it itself.
    EXPECT_FALSE(std::filesystem::exists(folder + ".tmp"));  // nothing half written is left
    EXPECT_EQ(slurp(path), "second, longer");
}

// A text handed over in pieces is written as one; where the file cannot be made, the old one stays.
TEST(AtomicFile, WritesATextGivenInPieces)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("baseline.json").toStdString();
    std::string error;
    // The producer stops as soon as put returns false; the empty middle piece must not end the
    // text early.
    auto pieces = [](const std::function<bool(std::string_view)>& put) {
        for (const char* piece : {"{\"a\": ", "", "1}"})
            if (!put(piece))
                return;
    };
    ASSERT_TRUE(crv::write_file_atomically_in_pieces(path, pieces, error)) << error;
    EXPECT_EQ(slurp(path), "{\"a\": 1}");
    std::filesystem::create_directories(path + ".tmp");
    int number = 0;
    EXPECT_FALSE(crv::write_file_atomically_in_pieces(
        path, [](const auto& put) { put("lost"); }, error, &number));
    EXPECT_EQ(number, EISDIR);
    EXPECT_EQ(slurp(path), "{\"a\": 1}");
}

// Outside JSON: nesting up to the bound is read, one level more is refused before it is built;
// bytes that are not text inside strings are marked where they stand, and nothing else changes.
TEST(JsonBounded, DepthBoundAndMarkedText)
{
    const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    EXPECT_FALSE(crv::parse_bounded<nlohmann::json>(nested(crv::MAX_JSON_DEPTH)).is_discarded());
    EXPECT_TRUE(crv::parse_bounded<nlohmann::json>(nested(crv::MAX_JSON_DEPTH + 1)).is_discarded());
    EXPECT_TRUE(crv::parse_bounded<nlohmann::json>(nested(100000)).is_discarded());
    EXPECT_TRUE(crv::parse_bounded<nlohmann::ordered_json>(R"({"a": [1, 2)").is_discarded());
    EXPECT_TRUE(crv::parse_bounded<nlohmann::json>("").is_discarded());
    EXPECT_EQ(crv::parse_bounded<nlohmann::json>(R"({"a": [1, {"b": null}]} )"),
              nlohmann::json::parse(R"({"a": [1, {"b": null}]})"));

    const std::string mark(crv::BAD_TEXT_MARK);
    const std::pair<std::string, std::string> cases[] = {
        {R"(["plain", "\u00e9\ud83d\ude00", "\"\\"])", R"(["plain", "\u00e9\ud83d\ude00", "\"\\"])"},
        {"[\"caf\xc3\xa9 \xf0\x9f\x98\x80\"]", "[\"caf\xc3\xa9 \xf0\x9f\x98\x80\"]"},
        {"[\"a\xff"
         "b\"]",
         "[\"a" + mark + "b\"]"},
        {"[\"\xc0\xaf\"]", "[\"" + mark + mark + "\"]"},             // overlong "/"
        {"[\"\xed\xa0\x80\"]", "[\"" + mark + mark + mark + "\"]"},  // an encoded surrogate
        {"[\"\xe2\x82\"]", "[\"" + mark + mark + "\"]"},             // cut short by the quote
        {R"(["x\ud800y"])", "[\"x" + mark + "y\"]"},
        {R"(["\udc00\ud800"])", "[\"" + mark + mark + "\"]"},
        {R"(["\ud800\u0041"])", "[\"" + mark + "\\u0041\"]"},
        {"[1, \xff]", "[1, \xff]"},  // outside strings: left for the parser to refuse
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(crv::mark_bad_text(in), want) << in;
    // Marking comes before parsing because the parser refuses invalid UTF-8; the mark must survive
    // the parse for has_bad_text to find it.
    const auto read = crv::parse_bounded<nlohmann::json>(crv::mark_bad_text("{\"n\": \"a\xff\"}"));
    ASSERT_TRUE(read.is_object());
    EXPECT_TRUE(crv::has_bad_text(read["n"].get<std::string>()));
}
