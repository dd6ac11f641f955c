#include "base/atomic_file.h"
#include "base/json_text.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return in ? s.str() : "<missing>";
}

}  // namespace

TEST(CompactJson, StandardWriterForm)
{
    nlohmann::ordered_json v;
    v["b"] = 1.0;
    v["a"] = nlohmann::ordered_json::array({1, 0.1, true, nullptr, "x\"\n\u0001"});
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
        error.clear();
        EXPECT_FALSE(crv::write_file_atomically(c.path, "third", error, &number)) << c.name;
        EXPECT_EQ(number, c.error_number) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(folder + ".tmp"));  // nothing half written is left
    EXPECT_EQ(slurp(path), "second, longer");
}
