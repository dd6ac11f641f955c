// The pieces of the batch module that need no server: reports, local names,
// the plan's reading of rows, skip patterns and the local walk.
#include "fixture.h"

#include "support/vault_core_access.h"
#include "vault/batch.h"

#include <unistd.h>

using namespace vtest;
using namespace cor_vault;
namespace fs = std::filesystem;

TEST(BatchReport, CountsReasonsAndRecord)
{
    BatchReport r;
    EXPECT_TRUE(ended_well(r));
    EXPECT_EQ(first_reason(r), "");
    // Nine failures against a list that keeps eight reasons: the counter goes on to 9 while the
    // ninth sentence is dropped.
    for (int i = 0; i < 9; ++i) {
        ++r.failed;
        add_reason(r.reasons, "f" + std::to_string(i) + ".txt", i == 0 ? T_DISK : "x");
    }
    r.not_started = 3;
    r.shared = 1;
    EXPECT_EQ(r.reasons.size(), 8u);
    // 9 failed plus 3 not started; the shared file is not counted as unsaved.
    EXPECT_EQ(not_saved(r), 12);
    EXPECT_EQ(first_reason(r), T_DISK);
    // The flags outrank the stored reasons, and locked outranks cancelled, which is still set when
    // the lock is checked below.
    r.cancelled = true;
    EXPECT_EQ(first_reason(r), "Cancelled");
    r.locked = true;
    EXPECT_EQ(first_reason(r), "Your Vault is locked");

    BatchReport one(2);
    one.saved = 1;
    ++one.failed;
    add_reason(one.reasons, "a.txt", T_DISK);
    // Compared as text, so the order of the keys is part of what is checked, along with notSaved
    // worked out from the counters.
    EXPECT_EQ(as_dict(one).dump(),
              "{\"total\":2,\"saved\":1,\"existing\":0,\"shared\":0,\"failed\":1,\"notStarted\":0,\"notSaved\":1,"
              "\"cancelled\":false,\"locked\":false,\"reasons\":[{\"name\":\"a.txt\",\"text\":\"Couldn't save the "
              "file. Check the folder and try again.\"}],\"folders\":0}");

    UploadReport u;
    EXPECT_TRUE(ended_well(u));
    EXPECT_EQ(u.mode, "device");
    // Here a stored reason wins over the cancel, the reverse of BatchReport; only the fatal error
    // set afterwards comes before it.
    add_reason(u.reasons, "b", T_NOT_READ);
    u.cancelled = true;
    EXPECT_FALSE(ended_well(u));
    EXPECT_EQ(first_reason(u), T_NOT_READ);
    u.fatal = CorVaultError("offline");
    EXPECT_EQ(first_reason(u), "Check your connection and try again.");
}

TEST(LocalNames, SafeShortAndUniqueAfterFolding)
{
    struct Case {
        std::string in, out;
    };
    const std::string euro = "\xE2\x82\xAC";  // three bytes in UTF-8
    std::string euros, kept;
    for (int i = 0; i < 100; ++i)
        euros += euro;
    // Of 240 bytes, ".txt" takes 4 and leaves 236. That holds 78 whole three-byte characters (234
    // bytes); a 79th would be cut in the middle, so it is dropped.
    for (int i = 0; i < 78; ++i)
        kept += euro;
    // Separators and control characters become "_", and so do names that are blank or just one or
    // two dots once trimmed. Longer names are cut to 240 bytes with the extension kept, itself cut
    // to 20 bytes with its dot: 220 + 20 in the 's' case. A leading dot starts no extension, so
    // the 'p' name is cut as a whole.
    const std::vector<Case> cases = {
        {"", "_"},
        {"   ", "_"},
        {".", "_"},
        {"..", "_"},
        {" .. ", "_"},
        {"...", "..."},
        {"a/b", "a_b"},
        {"a\\..\\b", "a_.._b"},
        {"a\tb\n", "a_b_"},
        {"c:d", "c:d"},
        {" lead", " lead"},
        {"end. ", "end. "},
        {std::string(300, 'x') + ".txt", std::string(236, 'x') + ".txt"},
        {std::string(230, 's') + "." + std::string(29, 'e'), std::string(220, 's') + "." + std::string(19, 'e')},
        {euros + ".txt", kept + ".txt"},
        {"." + std::string(300, 'p'), "." + std::string(239, 'p')},
        {std::string(240, 'y'), std::string(240, 'y')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(local_name(c.in), c.out) << c.in;

    // Names are compared folded but returned in the case they came in. The third one gets (3)
    // because "a (2).txt" already holds the second place, and the folder "sub" has a set of its
    // own.
    _Names n;
    EXPECT_EQ(n.take({}, "A.txt"), "A.txt");
    EXPECT_EQ(n.take({}, "a.txt"), "a (2).txt");
    EXPECT_EQ(n.take({}, "A.TXT"), "A (3).TXT");
    EXPECT_EQ(n.take({"sub"}, "a.txt"), "a.txt");
    EXPECT_EQ(n.take({}, "Stra\xC3\x9F"
                         "e.txt"),
              "Stra\xC3\x9F"
              "e.txt");
    // The sharp s of the name before folds to "ss", so the two clash.
    EXPECT_EQ(n.take({}, "STRASSE.txt"), "STRASSE (2).txt");
    EXPECT_EQ(n.take({}, "caf\xC3\xA9"), "caf\xC3\xA9");        // é as one code point
    EXPECT_EQ(n.take({}, "cafe\xCC\x81"), "cafe\xCC\x81 (2)");  // e + combining accent
    EXPECT_EQ(n.take({}, "\xCE\xA3"), "\xCE\xA3");              // capital, small and final sigma fold alike
    EXPECT_EQ(n.take({}, "\xCF\x82"), "\xCF\x82 (2)");
    const std::string long_name = std::string(236, 'z') + ".txt";
    EXPECT_EQ(n.take({}, long_name), long_name);
    // The " (2)" is added on top of the 240-byte limit: 240 + 4 = 244.
    EXPECT_EQ(n.take({}, long_name).size(), 244u);
}

TEST(DownloadPlan, RowsAndSizes)
{
    _Names names;
    struct Case {
        Json row;
        std::int64_t size;
    };
    // An empty "size" still wins over "Size", while a null one gives way to it. Text is trimmed
    // before it is read; negative and floating-point numbers count as 0.
    const std::vector<Case> cases = {
        {Json{{"size", ""}, {"Size", 7}}, 0},
        {Json{{"size", " 42 "}}, 42},
        {Json{{"size", -5}}, 0},
        {Json::object(), 0},
        {Json{{"size", 1234.0}}, 0},
        {Json{{"size", nullptr}, {"Size", "9"}}, 9},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_entry_for({}, names, c.row, "f", "").size, c.size) << c.row.dump();
    // The row is rebuilt with a fixed set of keys: filecode is taken as file_code, a key reading
    // NULL becomes empty, junk is dropped, and the full path is the remote folder plus the name.
    const Entry e =
        _entry_for({"d"}, names, Json{{"filecode", "c1"}, {"file_key", " NULL "}, {"junk", 1}}, "x.bin", "A/B");
    EXPECT_EQ(e.row.dump(), "{\"file_code\":\"c1\",\"file_key\":\"\",\"name\":\"x.bin\",\"Name\":\"x.bin\","
                            "\"FullPath\":\"A/B/x.bin\",\"size\":null,\"direct_link\":\"\"}");

    // Chosen rows only: nothing listed, entries in row order, top names shared.
    FakeApi api;
    vt::TempDir tmp;
    CorVaultOptions o;
    o.temp_root = tmp.path().string();
    CorVault vault(api.fn(), o);
    // The row that is no object is skipped, and "docs" clashes with "Docs" once case is folded.
    // With no folder among the rows there is nothing to list, hence no service call.
    auto plan = plan_download(vault, {Json{{"Name", "Docs"}, {"IsDir", false}}, Json("not a row"),
                                      Json{{"Name", "docs"}, {"FullPath", "x/docs"}}});
    EXPECT_TRUE(plan.dirs.empty());
    ASSERT_EQ(plan.entries.size(), 2u);
    EXPECT_EQ(plan.entries[1].name, "docs (2)");
    EXPECT_EQ(api.calls.size(), 0u);

    // A listing that stays offline: waited for, then raised; a cancel cuts the wait short.
    api.set("folder/list", Json{{"status", 503}});
    const auto t0 = std::chrono::steady_clock::now();
    // Three waits allow three retries after the first try, so the listing is asked for 4 times
    // before the error is raised.
    EXPECT_EQ(problem_of([&] { plan_download(vault, {}, nullptr, {0.01, 0.01, 0.01}, nullptr, "V"); }), "busy");
    EXPECT_EQ(api.count("folder/list"), 4u);
    std::atomic<bool> cancel{false};
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel = true;
    });
    EXPECT_EQ(problem_of([&] {
                  // The single wait is 10 s, so the 2 s bound below holds only if the cancel, set
                  // after about 100 ms, is noticed during the wait.
                  plan_download(
                      vault, {}, [&] { return cancel.load(); }, {10.0}, nullptr, "V");
              }),
              "cancelled");
    // The thread writes to the local cancel, and destroying a thread that was not joined would end
    // the program.
    later.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST(LocalWalk, SkipsLinksSystemFilesAndPatterns)
{
    struct Case {
        std::string rel, name;
        std::vector<std::string> patterns;
        bool skipped;
    };
    const std::vector<Case> cases = {
        {".DS_Store", ".DS_Store", {}, true},
        {"a/Thumbs.db", "Thumbs.db", {}, true},
        {".ds_store", ".ds_store", {}, false},
        {"a.tmp", "a.tmp", {"*.TMP"}, false},
        {"x/build", "build", {"/build"}, true},
        {"x/build", "build", {"build/"}, true},
        {"x/build", "build", {"**/build"}, true},
        {"docs/a.md", "a.md", {"docs/*.md"}, true},
        {"docs/old/b.md", "b.md", {"docs/*.md"}, true},
        {"x/docs/a.md", "a.md", {"docs/*.md"}, false},
        {"docs/old/c.txt", "c.txt", {"docs/old"}, true},
        {"docs/c.txt", "c.txt", {"docs/old"}, false},
        {"a", "a", {"**/", "  ", "/"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(excluded(c.rel, c.name, c.patterns), c.skipped)
            << c.rel << " " << (c.patterns.empty() ? "" : c.patterns[0]);

    vt::TempDir d;
    const fs::path top = d / "top";
    fs::create_directories(top / "empty");
    fs::create_directories(top / "docs" / "old");
    fs::create_directories(top / "cache");
    vt::write_file(top / "Zeta.txt", vt::bytes("z"));
    vt::write_file(top / "alpha.txt", vt::bytes("aa"));
    vt::write_file(top / ".DS_Store", vt::bytes("x"));
    vt::write_file(top / "docs" / "old" / "b.md", vt::bytes("bbb"));
    vt::write_file(top / "cache" / "big.bin", vt::bytes("c"));
    // Neither link may show up in the result: following them would list alpha.txt and the docs
    // tree twice.
    fs::create_symlink(top / "alpha.txt", top / "link.txt");
    fs::create_directory_symlink(top / "docs", top / "docs_link");
    const LocalTree t = walk_local(top, {"cache"});
    std::vector<std::string> files;
    for (const auto& f : t.files)
        files.push_back(fs::path(f.path).lexically_relative(top).string() + ":" + std::to_string(f.size));
    // Files of a folder come before those of its subfolders, and capitals sort before small
    // letters, so Zeta precedes alpha.
    EXPECT_EQ(files, (std::vector<std::string>{"Zeta.txt:1", "alpha.txt:2", "docs/old/b.md:3"}));
    // The empty folder is listed too, though no file would lead to it; the excluded cache and the
    // linked docs_link are not.
    EXPECT_EQ(t.dirs, (std::vector<RelDir>{{"docs"}, {"docs", "old"}, {"empty"}}));
    EXPECT_TRUE(t.files[0].rel.empty());
    EXPECT_TRUE(walk_local(d / "missing").files.empty());
    const fs::path via = d / "via";
    fs::create_directory_symlink(top, via);
    EXPECT_EQ(walk_local(via, {"cache"}).files.size(), 3u);  // a top folder that is a link is walked
}

TEST(DownloadBatch, ThrottledProgressAndWorkerCount)
{
    FakeApi api;
    vt::TempDir tmp;
    CorVaultOptions o;
    o.temp_root = tmp.path().string();
    CorVault vault(api.fn(), o);
    std::vector<std::pair<int, double>> calls;
    // An empty file weighs 1 byte in the progress, so these two add up to 101.
    const std::vector<Entry> two = {Entry{{}, "a", Json::object(), 100}, Entry{{}, "b", Json::object(), 0}};
    DownloadBatch b(vault, tmp / "out", {{"d"}}, two, 2.7, nullptr,
                    [&](int done, int, double f, const std::string&) { calls.emplace_back(done, f); });
    // 2.7 is cut down to 2 workers, and the folder count is already known before run.
    EXPECT_EQ(b.workers(), 2);
    EXPECT_EQ(b.report().folders, 1);
    double t = 100.0;
    // The test's own clock drives the throttle, so no real time has to pass. Of the steps below,
    // those at 100.0, 101.0 and 101.3 and the forced one at 101.31 get through.
    b.set_clock([&] { return t; });
    DownloadBatchTestAccess::_emit(b);  // the first always goes through
    t = 100.1;
    DownloadBatchTestAccess::_emit(b);  // within 0.2 s
    t = 100.5;
    DownloadBatchTestAccess::_emit(b);  // same percent within 1 s
    t = 101.0;
    DownloadBatchTestAccess::_emit(b);  // same percent, 1 s on
    t = 101.3;
    DownloadBatchTestAccess::_file_progress(b, 0, two[0])(0.5);  // 50 of 101 bytes: a new percent
    t = 101.31;
    DownloadBatchTestAccess::_file_done(b, 1, two[1]);  // suppressed (0.01 s), but counted
    DownloadBatchTestAccess::_emit(b, true);            // forced
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_DOUBLE_EQ(calls[2].second, 50.0 / 101.0);
    EXPECT_EQ(calls[3].first, 1);
    // Half of the first file (50) plus 1 for the finished empty one.
    EXPECT_DOUBLE_EQ(calls[3].second, 51.0 / 101.0);
    // A worker count of 0 is raised to 1.
    EXPECT_EQ(DownloadBatch(vault, tmp / "o", {}, two, 0).workers(), 1);

    // No entries: folders made, one call of 0 of 0, nothing started.
    calls.clear();
    DownloadBatch none(vault, tmp / "none", {{"x", "y"}}, {}, 2, nullptr,
                       [&](int done, int, double f, const std::string&) { calls.emplace_back(done, f); });
    const BatchReport& r = none.run();
    EXPECT_TRUE(fs::is_directory(tmp / "none" / "x" / "y"));
    // With no entries the fraction is reported as 0 rather than divided by a total of zero.
    EXPECT_EQ(calls, (std::vector<std::pair<int, double>>{{0, 0.0}}));
    EXPECT_EQ(r.not_started, 0);
}
