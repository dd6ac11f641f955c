/*
 * Checks how RestoredLedger keeps paths with their times in a JSON file and turns them into rclone
 * exclude filters. The tests change that file behind the ledger's back and expect the next call to
 * see it, so the file and not memory holds the state. File times do two jobs: those of local files
 * decide which entries become filters, and an unchanged time on the ledger file shows that it was
 * not rewritten.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "rclone/restored_ledger.h"

namespace {

// Whole seconds, so the JSON form ends in `.0` and halves added to it stay exact.
const double T = 1714557600.0;

// A missing file gives a text of its own, so it cannot be taken for an empty one.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Splits the time into seconds and nanoseconds: T + 1.5 becomes 1714557601 s and 500000000 ns. The
// access time is set too.
void set_mtime(const std::string& path, double t)
{
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(t);
    ts[0].tv_nsec = ts[1].tv_nsec = static_cast<long>((t - static_cast<double>(static_cast<time_t>(t))) * 1e9);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
}

std::filesystem::file_time_type stamp(const std::string& path)
{
    return std::filesystem::last_write_time(path);
}

}  // namespace

TEST(RestoredLedger, NormAndEscape)
{
    using crv::restored::glob_escape;
    using crv::restored::norm;
    EXPECT_EQ(norm("/Docs/a.txt"), "Docs/a.txt");
    EXPECT_EQ(norm("Docs//Sub/"), "Docs/Sub");
    EXPECT_EQ(norm("/"), "");
    EXPECT_EQ(norm(""), "");
    // A backslash is part of the name, not a separator, so it stays; as a pattern it must be
    // doubled, as the last check shows.
    EXPECT_EQ(norm("a\\b"), "a\\b");
    EXPECT_EQ(glob_escape("Sub/b[1].txt"), "Sub/b\\[1\\].txt");
    EXPECT_EQ(glob_escape("x*y?.md"), "x\\*y\\?.md");
    EXPECT_EQ(glob_escape("{a}.txt"), "\\{a\\}.txt");
    EXPECT_EQ(glob_escape("a\\b"), "a\\\\b");
}

TEST(RestoredLedger, NoteForgetAndTheFileForm)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("sub/restored_versions.json").toStdString();
    RestoredLedger ledger(path);
    // Both paths normalise to nothing, and an empty path is neither noted nor makes a file.
    ledger.note("/", T);
    ledger.note("", T);
    EXPECT_FALSE(std::filesystem::exists(path));

    ledger.note("/Docs/a.txt", T);
    ledger.note("Fotos/é.jpg", T + 0.5);
    // The same path as the first once normalised: its time is replaced and its place in the order
    // kept.
    ledger.note("Docs/a.txt", T + 60);
    EXPECT_EQ(slurp(path), "{\"Docs/a.txt\": 1714557660.0, \"Fotos/\\u00e9.jpg\": 1714557600.5}");
    // Saving goes through this temporary file, which must not stay behind.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    ASSERT_EQ(ledger.entries().size(), 2u);
    EXPECT_EQ(ledger.entries()[0].first, "Docs/a.txt");

    // Forgetting is exact in case; a miss does not rewrite the file.
    set_mtime(path, T);
    const auto before = stamp(path);
    ledger.forget("docs/a.txt");
    EXPECT_EQ(stamp(path), before);
    ledger.forget("/Docs/a.txt/");
    EXPECT_EQ(ledger.entries().size(), 1u);

    // Damaged or foreign files read as empty; values that are not numbers drop out.
    spit(path, "[1, 2]");
    EXPECT_TRUE(ledger.entries().empty());
    spit(path, "{\"a\": \"x\", \"b\": 3, \"c\": 4.5}");
    ASSERT_EQ(ledger.entries().size(), 2u);
    EXPECT_EQ(ledger.entries()[0], (std::pair<std::string, double>{"b", 3.0}));
    spit(path, "{not json");
    EXPECT_TRUE(ledger.entries().empty());
    // Noting over a damaged file starts from an empty ledger and replaces the damaged text.
    ledger.note("n.txt", T);
    EXPECT_EQ(slurp(path), "{\"n.txt\": 1714557600.0}");
}

// An entry gives a filter when it lies under the job's folder and the local file is not clearly
// newer than the noted time: T + 1.5 and T + 2.0 still count as the older copy, T + 10 as a later
// edit, whose entry is forgotten.
TEST(RestoredLedger, FiltersForAJob)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("restored_versions.json").toStdString();
    const std::string local = dir.filePath("work").toStdString();
    spit(local + "/a.txt", "a");
    set_mtime(local + "/a.txt", T - 86400);
    spit(local + "/Sub/b[1].txt", "b");
    set_mtime(local + "/Sub/b[1].txt", T + 1.5);
    spit(local + "/e.txt", "e");
    set_mtime(local + "/e.txt", T + 10);
    spit(local + "/edge.txt", "x");
    set_mtime(local + "/edge.txt", T + 2.0);
    spit(local + "/Docs/a.txt", "top");
    set_mtime(local + "/Docs/a.txt", T - 5);

    RestoredLedger ledger(path);
    EXPECT_TRUE(ledger.filters_for(local, "/Docs/", T).empty());
    EXPECT_FALSE(std::filesystem::exists(path));

    ledger.note("Docs/a.txt", T);
    ledger.note("Docs/Sub/b[1].txt", T);
    // No local file answers to this one, so it gives no filter, yet the entry stays.
    ledger.note("docs/c.txt", T);
    ledger.note("Docs/e.txt", T);
    ledger.note("Docs/edge.txt", T);
    ledger.note("Docs/old.txt", T - 31 * 86400.0);
    ledger.note("Photos/p.jpg", T);
    // At T + 3600 this entry is exactly KEEP_SECONDS old and stays; the next is a hundredth of a
    // second older and goes.
    ledger.note("Photos/kept.jpg", T + 3600 - crv::restored::KEEP_SECONDS);
    ledger.note("Photos/aged.jpg", T + 3600 - crv::restored::KEEP_SECONDS - 0.01);
    // The job's folder itself: kept, but no filter comes of it.
    ledger.note("Docs", T);

    // Patterns are relative to the job's folder and start with a slash, which ties them to its
    // top; brackets are escaped to match literally.
    const std::vector<std::string> expect{"--exclude",         "/a.txt",    "--exclude",
                                          "/Sub/b\\[1\\].txt", "--exclude", "/edge.txt"};
    EXPECT_EQ(ledger.filters_for(local, "/Docs/", T + 3600), expect);
    std::vector<std::string> keys;
    for (const auto& e : ledger.entries())
        keys.push_back(e.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"Docs/a.txt", "Docs/Sub/b[1].txt", "docs/c.txt", "Docs/edge.txt",
                                              "Photos/p.jpg", "Photos/kept.jpg", "Docs"}));

    // Nothing forgotten: the file is not rewritten.
    set_mtime(path, T);
    const auto before = stamp(path);
    EXPECT_EQ(ledger.filters_for(local, "/Docs/", T + 3600), expect);
    EXPECT_EQ(stamp(path), before);

    // The root is matched without regard to case; the top folder makes every entry count.
    EXPECT_EQ(ledger.filters_for(local, "docs", T + 3600), expect);
    // Entries now map to paths below `local` itself, where only Docs/a.txt exists, five seconds
    // older than its note.
    EXPECT_EQ(ledger.filters_for(local, "/", T + 3600), (std::vector<std::string>{"--exclude", "/Docs/a.txt"}));
}

TEST(RestoredLedger, SaveFailureKeepsTheOldFile)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("restored_versions.json").toStdString();
    RestoredLedger ledger(path);
    ledger.note("a.txt", T);
    // A folder where the temporary file goes makes every save fail.
    std::filesystem::create_directories(path + ".tmp");
    // The failed save raises nothing, and the new entry is lost with it: entries() still gives
    // what the old file holds.
    ledger.note("b.txt", T);
    EXPECT_EQ(slurp(path), "{\"a.txt\": 1714557600.0}");
    EXPECT_EQ(ledger.entries().size(), 1u);
}
