/*
 * Drives a file-sync engine against a fake web service and checks what its Qt signals then carry:
 * folder pages, folder counts, trash, avatar and thumbnails. A test fills the fake drive or
 * scripts an answer, starts recording a signal, calls the engine, waits for the signal and
 * compares its arguments with the requests the service saw. Signals arrive later, so recording has
 * to start before the call, and a settle() after the wait shows that nothing more came. A scripted
 * answer goes to the next request for its endpoint. Because folder counts use folder/list as well,
 * several tests wait for such background requests before scripting the next answer.
 */
#include "base/http_client.h"
#include "files_fixture.h"
#include "support/vault_access.h"

#include <QCryptographicHash>

#include <atomic>

using namespace enginetest;
using crvtest::FakeService;
using crvtest::HttpResponse;
using crvtest::Json;

namespace {

class ListingTest : public FilesTest {};

// Lets a test dictate the exact fields of a successful result, past what the fake drive would
// build from its own files.
HttpResponse listing(Json result)
{
    return FakeService::api(200, "OK", std::move(result));
}

}  // namespace

TEST_F(ListingTest, FirstPageRowsAreFilteredDeduplicatedAndSorted)
{
    // Nine entries go in and six come out. The second apple is dropped because /Docs/Apple/ and
    // Docs/apple are one path once slashes and letter case are ignored; the names with a tab and
    // with no characters are dropped too. The folder and the file called cherry both stay although
    // their paths are equal.
    drive.add_folder("Docs", {{"name", "Banana"}});
    drive.add_folder("Docs", {{"name", "apple"}, {"path", "/Docs/Apple/"}});
    drive.add_folder("Docs", {{"name", "apple2"}, {"path", "Docs/apple"}});  // same folder again
    drive.add_folder("Docs", {{"name", "cherry"}});
    drive.add_file("Docs", {{"name", "cherry"}, {"size", 5}, {"file_code", "c1"}});
    drive.add_file("Docs", {{"name", "tab\tname"}});
    drive.add_file("Docs", {{"name", ""}});
    // A file_key marks an encrypted file, whose thumbnail address is blanked in the row. The text
    // NULL counts as no key, so Plain.jpg keeps its address.
    drive.add_file("Docs", {{"name", "Secret.jpg"}, {"file_key", "ab12"}, {"thumbnail", "https://x.invalid/t"}});
    drive.add_file("Docs", {{"name", "Plain.jpg"}, {"file_key", "NULL"}, {"thumbnail", "https://x.invalid/p"}});
    auto& pages = rec.record(engine.get(), &FTPEngine::qmlRemoteFilesPageReadyForPath);
    auto& plain = rec.record(engine.get(), &FTPEngine::qmlRemoteFilesPageReady);

    engine->list_remote_files_page("/Docs/", 1, 200);
    ASSERT_TRUE(wait_until([&] { return pages.size() == 1 && plain.size() == 1; }));
    // The signal's arguments are folder, rows as JSON, whether more pages follow, page, rows per
    // page and total. The folder comes back without its outer slashes.
    EXPECT_EQ(pages[0][0].toString(), "Docs");
    const Json rows = parse(pages[0][1]);
    // Letter case does not count in the order: by byte value Banana would come before apple.
    EXPECT_EQ(names(rows),
              (std::vector<std::string>{"apple", "Banana", "cherry", "cherry", "Plain.jpg", "Secret.jpg"}));
    // A path sent by the service is kept as it came, slashes included; without one the path is
    // built from the folder and the name.
    EXPECT_EQ(rows[0]["FullPath"], "/Docs/Apple/");
    EXPECT_EQ(rows[1]["FullPath"], "Docs/Banana");
    EXPECT_EQ(rows[3]["FullPath"], "Docs/cherry");
    EXPECT_EQ(rows[3]["IsDir"], false);
    EXPECT_EQ(rows[4]["thumbnail"], "https://x.invalid/p");
    EXPECT_EQ(rows[5]["thumbnail"], "");
    EXPECT_EQ(pages[0][2].toBool(), false);
    // The total is not lowered for the three rows left out, so it can exceed the number of rows
    // shown.
    EXPECT_EQ(pages[0][5].toInt(), 9);  // the service's total
    // The signal without a folder carries the same row text, so its arguments sit one place
    // further left.
    EXPECT_EQ(plain[0][0], pages[0][1]);

    const auto call = fake.requests_for("folder/list").at(0);
    EXPECT_EQ(call.param("folder_path"), "Docs");
    EXPECT_EQ(call.param("skip_error"), "1");
}

// The first page listed ahead (as a sign-in does) answers the first listing asked for after it,
// and only that one: a later listing, another listing asked for first, or a change made in
// between goes to the service.
TEST_F(ListingTest, AListingAheadAnswersOnlyTheFirstListing)
{
    drive.add_file("", {{"name", "a.txt"}});
    // Counted once an answer is built: a file added after that is surely not in it.
    std::atomic<size_t> answered{0};
    // The drive's own handler is taken into the lambda before the new one replaces it, so answers
    // are still built from the drive and are merely counted on the way.
    fake.on("folder/list", [&answered, inner = fake.handler("folder/list")](FakeService& f, const auto& request) {
        HttpResponse answer = inner(f, request);
        ++answered;
        return answer;
    });
    auto& pages = rec.record(engine.get(), &FTPEngine::qmlRemoteFilesPageReadyForPath);
    // On a timeout this gives an empty list, which cannot match an expected one, since a.txt is in
    // them all.
    const auto list_root = [&] {
        const size_t before = pages.size();
        engine->list_remote_files_page("/", 1, 200);
        return wait_until([&] { return pages.size() == before + 1; }) ? names(parse(pages.back()[1]))
                                                                      : std::vector<std::string>{};
    };
    // What happens between the listing ahead and the first real one: nothing, a listing of page 2,
    // or a file action. The action merely reports success and renames nothing, which is enough to
    // make the answer held ahead unusable.
    const std::function<void()> between[] = {
        [] {},
        [&] {
            const size_t before = pages.size();
            engine->list_remote_files_page("/", 2, 200);
            ASSERT_TRUE(wait_until([&] { return pages.size() == before + 1; }));
        },
        [&] {
            engine->files().actions().run_api_action(crv::engine::FileJobKind::Rename, [] {
                return std::pair{true, QString()};
            });
        },
    };
    // The names on the drive so far. In round 0 the listing ahead holds a.txt and b0.txt is added
    // after it, so the first listing shows a.txt alone and the second shows both. In round 1 the
    // page 2 request comes first, so the first listing already shows a.txt, b0.txt and b1.txt.
    std::vector<std::string> shown{"a.txt"};
    for (size_t i = 0; i < std::size(between); ++i) {
        SCOPED_TRACE(i);
        const size_t asked = answered;
        engine->files().listing().list_ahead("/");
        // The file must be added after the answer was built. Added sooner, it could be in the
        // answer ahead, and the two cases would look the same.
        ASSERT_TRUE(wait_until([&] { return answered == asked + 1; }));
        const std::vector<std::string> ahead = shown;
        shown.push_back(std::vector<std::string>{"b0.txt", "b1.txt", "b2.txt"}.at(i));
        drive.add_file("", {{"name", shown.back()}});  // after the listing ahead
        between[i]();
        // Read after the step in between, so the page 2 request of round 1 is not taken for one
        // made by the listing under test. The drive holds no folders, hence no count requests blur
        // the number either.
        const size_t before = fake.count("folder/list");
        EXPECT_EQ(list_root(), i == 0 ? ahead : shown);
        EXPECT_EQ(fake.count("folder/list"), i == 0 ? before : before + 1)
            << (i == 0 ? "the answer given ahead" : "asked of the service");
        EXPECT_EQ(list_root(), shown) << "taken once";
    }
}

TEST_F(ListingTest, PageArgumentsAreBoundedAndTheRootIsNamedSlash)
{
    auto& pages = rec.record(engine.get(), &FTPEngine::qmlRemoteFilesPageReadyForPath);
    // A page below 1 becomes 1. For the rows per page 0 means the default of 200, a negative
    // number becomes 1, and 5000 is cut to 1000.
    const std::vector<std::tuple<int, int, std::string, std::string>> cases = {
        {0, 0, "1", "200"}, {-3, 5000, "1", "1000"}, {2, -1, "2", "1"}};
    for (const auto& [page, per, want_page, want_per] : cases) {
        // Empties the request log so that at(0) below is this round's request.
        fake.clear_requests();
        const size_t before = pages.size();
        engine->list_remote_files_page("", page, per);
        ASSERT_TRUE(wait_until([&] { return pages.size() == before + 1; }));
        const auto call = fake.requests_for("folder/list").at(0);
        EXPECT_EQ(call.param("page"), want_page);
        EXPECT_EQ(call.param("per_page"), want_per);
        // Presence is checked apart from the value: the root has to be sent as an empty
        // folder_path, not left out.
        EXPECT_TRUE(call.has_param("folder_path"));
        EXPECT_EQ(call.param("folder_path"), "");
        EXPECT_EQ(pages.back()[0].toString(), "/");
    }
}

TEST_F(ListingTest, TotalsAndMorePages)
{
    auto& pages = rec.record(engine.get(), &FTPEngine::qmlRemoteFilesPageReadyForPath);
    auto& fallback = rec.record(engine.get(), &FTPEngine::rclone_request_list_files);
    const Json two = Json::array({{{"name", "a"}}, {{"name", "b"}}});
    struct Case {
        Json result;
        int page;
        bool more;
        int total;
    };
    // Each case holds two rows and asks for two per page. A total may be a number or digits in a
    // string; a total of 0 or none gives way to the row count, 2. A has_more field outranks the
    // total: "no" on page 1 ends the listing although 9 entries are claimed. Its text is read
    // without regard to case or outer spaces, and the number 2 does not count as true.
    const std::vector<Case> cases = {
        {{{"files", two}, {"results_total", "57"}}, 1, true, 57},
        {{{"files", two}, {"results_total", 5}}, 2, false, 5},
        {{{"files", two}, {"results_total", 0}}, 1, false, 2},
        {{{"files", two}, {"results_total", 9}, {"has_more", " TRUE "}}, 3, true, 9},
        {{{"files", two}, {"results_total", 9}, {"has_more", "no"}}, 1, false, 9},
        {{{"files", two}, {"has_more", 2}}, 1, false, 2},
    };
    for (const auto& c : cases) {
        const size_t before = pages.size();
        fake.answer_next("folder/list", listing(c.result));
        engine->list_remote_files_page("T", c.page, 2);
        ASSERT_TRUE(wait_until([&] { return pages.size() == before + 1; })) << c.result.dump();
        EXPECT_EQ(pages.back()[2].toBool(), c.more) << c.result.dump();
        EXPECT_EQ(pages.back()[5].toInt(), c.total) << c.result.dump();
    }
    // Odd totals and flags are still usable answers, so none of them may send the folder to
    // rclone.
    EXPECT_TRUE(fallback.empty());
}

TEST_F(ListingTest, UnusableFirstPageFallsBackToRcloneAndLaterPagesAnswerEmpty)
{
    LogCapture log;
    auto& pages = rec.record(engine.get(), &FTPEngine::qmlRemoteFilesPageReadyForPath);
    auto& whole = rec.record(engine.get(), &FTPEngine::qmlRemoteFilesReady);
    auto& fallback = rec.record(engine.get(), &FTPEngine::rclone_request_list_files);

    fake.answer_next("folder/list", FakeService::html_500());
    engine->list_remote_files_page("/Docs/", 1, 200);
    ASSERT_TRUE(wait_until([&] { return fallback.size() == 1; }));
    // The request to rclone carries the path as the caller wrote it, while the engine remembers
    // the cleaned form to label the answer with.
    EXPECT_EQ(fallback[0][0].toString(), "/Docs/");
    EXPECT_EQ(engine->files().listing().pending_rclone_list_path_value(), "Docs");

    // Plays the part of rclone answering without naming a folder, so the answer is labelled with
    // the folder remembered above.
    FTPEngineTestAccess::remote_files_listed(*engine, R"([{"Name":"a"},{"Name":"b"},{"Name":"c"}])");
    ASSERT_TRUE(wait_until([&] { return pages.size() == 1 && whole.size() == 1; }));
    // An rclone answer is the whole folder: page 1, nothing more to come, and three rows serve as
    // both page size and total.
    EXPECT_EQ(pages[0], (Args{"Docs", R"([{"Name":"a"},{"Name":"b"},{"Name":"c"}])", false, 1, 3, 3}));

    // Text without rows is passed on unchanged, even when it is empty or no array. The total is
    // then 0, but the page size stays at 1 at least.
    for (const QString& odd : {QString(""), QString("[]"), QString("{}")}) {
        FTPEngineTestAccess::remote_files_listed(*engine, odd);
        ASSERT_TRUE(wait_until([&] { return pages.size() >= 2; }));
        EXPECT_EQ(pages.back(), (Args{"Docs", odd, false, 1, 1, 0}));
        // The empty filler keeps the size at one, so the wait for two entries works in the next
        // round as it did in the first.
        pages.clear();
        pages.push_back({});
    }

    // A result whose folders are null, and a total that is no integer, fail the page.
    fake.answer_next("folder/list", listing({{"folders", nullptr}}));
    engine->list_remote_files_page("/", 1);
    ASSERT_TRUE(wait_until([&] { return fallback.size() == 2; }));
    // The remembered folder follows the latest fallback, and for the root it is a slash, not an
    // empty string.
    EXPECT_EQ(fallback[1][0].toString(), "/");
    EXPECT_EQ(engine->files().listing().pending_rclone_list_path_value(), "/");

    pages.clear();
    fake.answer_next("folder/list", listing({{"files", Json::array()}, {"results_total", "12.5"}}));
    // A later page that fails is answered with an empty page for the same folder and page number,
    // so its caller is not left waiting. It is not handed to rclone, whose answer is the whole
    // folder.
    engine->list_remote_files_page("Docs", 2);
    ASSERT_TRUE(wait_until([&] { return pages.size() == 1; }));
    EXPECT_EQ(pages[0], (Args{"Docs", "[]", false, 2, 200, 0}));
    EXPECT_EQ(fallback.size(), 2u);
    EXPECT_NE(LogCapture::joined().find("Could not normalize API file list: "), std::string::npos);

    // An answer keeps the folder it was asked for, whatever fell back last; one
    // that a newer listing of its folder replaced is dropped.
    EXPECT_EQ(fallback[0][1].toInt(), 1);
    // This is the second first-page listing of Docs, so its fallback carries number 2. The page 2
    // request in between did not raise the number.
    engine->list_remote_files_page("Docs", 1);  // a newer listing of Docs
    ASSERT_TRUE(wait_until([&] { return fallback.size() == 3; }));
    EXPECT_EQ(fallback[2], (Args{"Docs", 2}));
    pages.clear();
    // Docs stands at 2, so the answer numbered 1 is dropped. The root has a count of its own,
    // where 1 is still current. Number 0 is accepted whatever the folder's count, which lets the
    // last answer through.
    FTPEngineTestAccess::remote_files_listed(*engine, "[]", "/Docs/", 1);
    FTPEngineTestAccess::remote_files_listed(*engine, R"([{"Name":"r"}])", "/", 1);
    FTPEngineTestAccess::remote_files_listed(*engine, R"([{"Name":"u"}])", "Docs", 0);
    ASSERT_TRUE(wait_until([&] { return pages.size() == 2; }));
    // Two answers are expected from three calls; the pause gives the dropped one time to turn up
    // if it were let through.
    settle(100);
    EXPECT_EQ(pages[0], (Args{"/", R"([{"Name":"r"}])", false, 1, 1, 1}));
    EXPECT_EQ(pages[1], (Args{"Docs", R"([{"Name":"u"}])", false, 1, 1, 1}));
    EXPECT_EQ(pages.size(), 2u);
}

// What the service sends is bounded: a page holds at most the rows asked for, a name no
// file system holds is left out with a warning, and an answer past the byte bound is
// no answer (the first page falls back to rclone).
TEST_F(ListingTest, AnswersAreBoundedInRowsNameLengthAndBytes)
{
    LogCapture log;
    auto& pages = rec.record(engine.get(), &FTPEngine::qmlRemoteFilesPageReadyForPath);
    auto& fallback = rec.record(engine.get(), &FTPEngine::rclone_request_list_files);
    // Marked plain beforehand so that the Vault map has no question of its own that could use up
    // an answer scripted here.
    CorVaultControllerTestAccess::map(*engine->vault_ui())->mark_plain_chain("T");

    const auto named = [](std::initializer_list<std::string> list) {
        Json a = Json::array();
        for (const auto& n : list)
            a.push_back({{"name", n}});
        return a;
    };
    struct Case {
        Json result;
        std::vector<std::string> want;
        bool more;
    };
    // The limit is in bytes of UTF-8, not characters: the second name has 255 characters too, but
    // its last one takes two bytes, which makes 256.
    const std::string fits(255, 'n'), too_long = std::string(254, 'n') + "\xc3\xa9";  // 256 bytes
    // With two rows per page, e, d, c, b, a is cut to e and d and then sorted to d, e. Folders are
    // taken before files, so F and z stay and y goes. In both cases rows were left over, so more
    // pages are announced.
    const std::vector<Case> cases = {
        // Service order decides which rows stay; they are sorted after the cut.
        {{{"files", named({"e", "d", "c", "b", "a"})}, {"results_total", 5}}, {"d", "e"}, true},
        {{{"folders", named({"F"})}, {"files", named({"z", "y"})}, {"results_total", 3}}, {"F", "z"}, true},
        {{{"files", named({too_long, fits})}}, {fits}, false},
    };
    for (const auto& c : cases) {
        const size_t before = pages.size();
        fake.answer_next("folder/list", listing(c.result));
        engine->list_remote_files_page("T", 1, 2);
        ASSERT_TRUE(wait_until([&] { return pages.size() == before + 1; }));
        EXPECT_EQ(names(parse(pages.back()[1])), c.want);
        EXPECT_EQ(pages.back()[2].toBool(), c.more);
        // The page size reported is the one asked for, even where the long name left a single row.
        EXPECT_EQ(pages.back()[4].toInt(), 2);
        // A page with folders asks for their counts as well: that question must not take the
        // answer scripted for the next case.
        if (c.result.contains("folders")) {
            // A count request is known by its per_page of 1. Once it has been seen, the next
            // answer_next can reach the listing it is meant for.
            ASSERT_TRUE(wait_until([&] {
                for (const auto& r : fake.requests_for("folder/list"))
                    if (r.param("per_page") == "1")
                        return true;
                return false;
            }));
        }
    }
    EXPECT_NE(log.joined().find("Left out 1 listed name(s) longer than 255 bytes in T"), std::string::npos);

    // Just past the byte bound: never parsed, and the folder is asked of rclone.
    std::string huge = R"({"status": 200, "msg": "OK", "result": {"files": [)";
    // Grows row by row until the limit is passed, and the closing text keeps it well-formed JSON.
    // Its size is therefore the one reason to refuse it.
    while (huge.size() <= crv::http::MAX_ANSWER_BYTES)
        huge += R"({"name": "row", "pad": ")" + std::string(200, 'p') + "\"},";
    huge += R"({"name": "last"}]}})";
    fake.answer_next("folder/list", HttpResponse::json(huge));
    engine->list_remote_files_page("T", 1, 200);
    ASSERT_TRUE(wait_until([&] { return fallback.size() == 1; }));
    EXPECT_EQ(fallback[0][0].toString(), "T");
    EXPECT_NE(log.joined().find("Corvane API request failed for folder/list: the answer is larger than 8 MiB"),
              std::string::npos)
        << log.joined();
    EXPECT_FALSE(engine->account().offline()) << "a too large answer is no lost connection";
}

TEST_F(ListingTest, NewerFirstPageMakesOlderAnswersStaleAndDuplicatesAreDropped)
{
    auto& pages = rec.record(engine.get(), &FTPEngine::qmlRemoteFilesPageReadyForPath);
    drive.add_file("A", {{"name", "fresh"}});
    drive.add_folder("", {{"name", "B"}});
    // Known plain, so the Vault map asks the service nothing more.
    CorVaultControllerTestAccess::map(*engine->vault_ui())->mark_plain_chain("A");
    CorVaultControllerTestAccess::map(*engine->vault_ui())->mark_plain_chain("B");

    // The first request gets an answer delayed by 600 ms. The second gets the drive's at once, so
    // the older answer arrives after the newer one.
    fake.answer_next("folder/list", FakeService::slow(600, listing({{"files", Json::array({{{"name", "old"}}})}})));
    engine->list_remote_files_page("A", 1);
    // The second listing has to wait until the first request reached the service, or it might be
    // the one to take the slow answer.
    ASSERT_TRUE(wait_until([&] { return fake.count("folder/list") == 1; }));
    engine->list_remote_files_page("A", 1);
    ASSERT_TRUE(wait_until([&] { return pages.size() == 1; }));
    // Longer than the 600 ms delay, so the old answer has come in and been dropped before the
    // count is checked.
    settle(900);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(names(parse(pages[0][1])), std::vector<std::string>{"fresh"});

    // The same later page twice while the first runs: one call. Another folder does not make it stale.
    pages.clear();
    fake.clear_requests();
    // The delay keeps page 3 of A running while the repeat and the listing of B are sent. Three
    // calls make two requests and two pages: the repeat is dropped, and B leaves A's answer valid.
    fake.answer_next("folder/list", FakeService::slow(500, listing({{"files", Json::array()}})));
    engine->list_remote_files_page("A", 3);
    ASSERT_TRUE(wait_until([&] { return fake.count("folder/list") == 1; }));
    engine->list_remote_files_page("A", 3);
    engine->list_remote_files_page("B", 1);
    ASSERT_TRUE(wait_until([&] { return pages.size() == 2; }));
    settle(200);
    EXPECT_EQ(fake.count("folder/list"), 2u);
    EXPECT_EQ(pages.size(), 2u);

    // Once it ended, the same request is admitted again.
    engine->list_remote_files_page("A", 3);
    ASSERT_TRUE(wait_until([&] { return pages.size() == 3; }));
}

TEST_F(ListingTest, FolderCountsComeFromCacheFirstThenOnlyWhenChanged)
{
    drive.add_folder("", {{"name", "A"}});
    drive.add_folder("", {{"name", "B"}});
    for (int i = 0; i < 4; ++i)
        drive.add_file("A", {{"name", std::string(1, char('0' + i))}});
    drive.add_file("B", {{"name", "only"}});
    // With nothing cached, one signal comes per folder, in the order A, B.
    auto& counts = rec.record(engine.get(), &FTPEngine::qmlFolderCountsReady);

    engine->list_remote_files_page("/", 1);
    ASSERT_TRUE(wait_until([&] { return counts.size() == 2; }));
    const auto n = [](long long files, long long folders) { return Json{{"files", files}, {"folders", folders}}; };
    EXPECT_EQ(parse(counts[0][0]), (Json{{"A", n(4, 0)}}));
    EXPECT_EQ(parse(counts[1][0]), (Json{{"B", n(1, 0)}}));
    const auto call = fake.requests_for("folder/list").back();
    // A count is read from the totals of a one-row listing, so the service need not send all the
    // rows.
    EXPECT_EQ(call.param("per_page"), "1");
    EXPECT_EQ(call.param("folder_path"), "B");

    // Makes the cached count of B out of date while that of A stays right.
    drive.add_file("B", {{"name", "second"}});
    counts.clear();
    engine->list_remote_files_page("/", 1);
    ASSERT_TRUE(wait_until([&] { return counts.size() == 2; }));
    settle(200);
    // The second visit first shows both cached counts in a single signal, B still with 1. Then a
    // signal for B alone corrects it to 2, and A, which did not change, gets none.
    EXPECT_EQ(parse(counts[0][0]), (Json{{"A", n(4, 0)}, {"B", n(1, 0)}}));
    EXPECT_EQ(parse(counts[1][0]), (Json{{"B", n(2, 0)}}));
    EXPECT_EQ(counts.size(), 2u);
}

// A folder that holds only folders is not empty; one that holds nothing is; sub-folders are
// counted beside the files.
TEST_F(ListingTest, AFolderOfFoldersIsNotCountedEmpty)
{
    drive.add_folder("", {{"name", "Bare"}});
    drive.add_folder("", {{"name", "Years"}});
    drive.add_folder("Years", {{"name", "2024"}});
    drive.add_folder("", {{"name", "Mixed"}});
    drive.add_folder("Mixed", {{"name", "Old"}});
    for (const char* name : {"a", "b", "c"})
        drive.add_file("Mixed", {{"name", name}});
    auto& counts = rec.record(engine.get(), &FTPEngine::qmlFolderCountsReady);

    engine->list_remote_files_page("/", 1);
    ASSERT_TRUE(wait_until([&] { return counts.size() == 3; }));
    // Merging the signals into one object makes the comparison independent of the order in which
    // the folders were counted.
    Json all = Json::object();
    for (const auto& c : counts)
        all.update(parse(c[0]));
    EXPECT_EQ(all, (Json{{"Bare", {{"files", 0}, {"folders", 0}}},
                         {"Mixed", {{"files", 3}, {"folders", 1}}},
                         {"Years", {{"files", 0}, {"folders", 1}}}}));
}

TEST_F(ListingTest, TrashIsOneCompleteListing)
{
    drive.add_trash({{"name", "old"}, {"type", "folder"}, {"path", "/x/old"}, {"fld_id", 4}});
    // Unlike in a folder listing, a name with a tab is kept here, so such an item can still be
    // seen in the trash.
    drive.add_trash({{"name", "bad\tname"}, {"size", 3}, {"deleted", "2024-01-01"}, {"file_code", "k"}});
    auto& pages = rec.record(engine.get(), &FTPEngine::qmlRemoteFilesPageReadyForPath);
    auto& plain = rec.record(engine.get(), &FTPEngine::qmlRemoteFilesPageReady);
    auto& whole = rec.record(engine.get(), &FTPEngine::qmlRemoteFilesReady);

    engine->list_trash();
    ASSERT_TRUE(wait_until([&] { return pages.size() == 1; }));
    const Json rows = parse(pages[0][1]);
    EXPECT_EQ(names(rows), (std::vector<std::string>{"old", "bad\tname"}));
    EXPECT_EQ(rows[0]["IsDir"], true);
    EXPECT_EQ(rows[1]["IsDir"], false);
    EXPECT_EQ(rows[1]["ModTime"], "2024-01-01");
    // The trash travels on the same signals as folders, under a reserved name in place of a path.
    EXPECT_EQ(pages[0][0].toString(), "__trash__");
    // The page size equals the row count, 2, and no further page is announced. Both signals are
    // read without a wait of their own, so they must be out by the time the one with the folder
    // name is seen.
    EXPECT_EQ(plain[0], (Args{pages[0][1], false, 1, 2, 2}));
    EXPECT_EQ(whole[0][0], pages[0][1]);
    EXPECT_EQ(fake.requests_for("trash/list").at(0).param("last"), "43200");

    fake.answer_next("trash/list", FakeService::api(500, "nope"));
    engine->list_trash();
    ASSERT_TRUE(wait_until([&] { return pages.size() == 2; }));
    // A failed call still sends a page, an empty one with size 1 and total 0, so that the view
    // does not wait for ever.
    EXPECT_EQ(pages[1], (Args{"__trash__", "[]", false, 1, 1, 0}));
}

TEST_F(ListingTest, AccountAnswerCarriesTheSavedAvatar)
{
    auto& info = rec.record(engine.get(), &FTPEngine::qmlAccountInfoReady);
    // The capitals in image/PNG are deliberate: the file extension comes from the content type
    // whatever its case.
    fake.on("/avatar", [](FakeService&, const crvtest::RecordedRequest&) {
        return HttpResponse::text("PNGDATA", 200, "image/PNG");
    });
    fake.add_user("alice", "s3cret-Pa55", {{"avatar_url", fake.site_root() + "/avatar"}});
    engine->refresh_account_info();
    ASSERT_TRUE(wait_until([&] { return info.size() == 1; }));
    const Json a = parse(info[0][0]);
    const QString saved = QDir(dir.path()).filePath("cache/account_avatar.png");
    // The engine adds the address of the saved copy to the service's own answer, next to the
    // fields it already holds.
    EXPECT_EQ(a["result"]["avatar_local_url"], QUrl::fromLocalFile(saved).toString().toStdString());
    QFile f(saved);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "PNGDATA");
    EXPECT_EQ(fake.requests_for("/avatar").at(0).header("User-Agent"), "CorvaneSyncDesktop/Avatar");

    // No content type: .jpg. A missing picture: no local address.
    fake.on("/avatar", [](FakeService&, const crvtest::RecordedRequest&) {
        HttpResponse r = HttpResponse::text("JPG");
        // The helper sets a content type itself, so it has to be removed again.
        r.headers.clear();
        return r;
    });
    engine->refresh_account_info();
    ASSERT_TRUE(wait_until([&] { return info.size() == 2; }));
    EXPECT_TRUE(QFileInfo::exists(QDir(dir.path()).filePath("cache/account_avatar.jpg")));

    fake.on("/avatar", [](FakeService&, const crvtest::RecordedRequest&) { return HttpResponse::text("no", 404); });
    engine->refresh_account_info();
    ASSERT_TRUE(wait_until([&] { return info.size() == 3; }));
    // The key is left out altogether, and the pictures saved by the earlier calls are not offered
    // in its place.
    EXPECT_FALSE(parse(info[2][0])["result"].contains("avatar_local_url"));

    fake.answer_next("account/info", FakeService::html_500());
    engine->refresh_account_info();
    ASSERT_TRUE(wait_until([&] { return info.size() == 4; }));
    // A failed account call still raises the signal, with an empty object.
    EXPECT_EQ(info[3][0].toString(), "{}");
}

TEST_F(ListingTest, ThumbnailsAreFetchedOncePerAddressAndNeverForVaultFiles)
{
    const std::string root = fake.site_root();
    fake.on("/t/pic", [](FakeService&, const crvtest::RecordedRequest&) {
        return HttpResponse::text("JPEG", 200, "image/jpeg");
    });
    fake.on("/t/page", [](FakeService&, const crvtest::RecordedRequest&) {
        return HttpResponse::text("<html>", 200, "text/html");
    });
    fake.on("/t/vault", [](FakeService&, const crvtest::RecordedRequest&) {
        return HttpResponse::text("JPEG", 200, "image/jpeg");
    });
    // The first two files share one address, the third leads to a web page instead of a picture,
    // and the fourth has a file_key and so counts as encrypted. Just one picture may be fetched
    // from these four rows.
    drive.add_file("P", {{"name", "a.jpg"}, {"thumbnail", root + "/t/pic"}});
    drive.add_file("P", {{"name", "b.jpg"}, {"thumbnail", root + "/t/pic"}});
    drive.add_file("P", {{"name", "c.jpg"}, {"thumbnail", root + "/t/page"}});
    drive.add_file("P", {{"name", "d.jpg"}, {"thumbnail", root + "/t/vault"}, {"file_key", "ab12"}});
    auto& cached = rec.record(engine.get(), &FTPEngine::qmlThumbnailCached);
    auto& pages = rec.record(engine.get(), &FTPEngine::qmlRemoteFilesPageReadyForPath);

    engine->list_remote_files_page("P", 1);
    // Waits for the request of the web page too, so that refusing it has been put to the test
    // before the signals are counted.
    ASSERT_TRUE(wait_until([&] { return cached.size() == 1 && fake.count("/t/page") == 1; }));
    settle(300);
    ASSERT_EQ(cached.size(), 1u);
    // The signal names the first row with that address; b.jpg gets none of its own.
    EXPECT_EQ(cached[0][0].toString(), "P/a.jpg");
    const QString url = QString::fromStdString(root + "/t/pic");
    // The cache name is the SHA-256 of the address in hex, which is why rows with the same address
    // share one file.
    const QString name = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex() + ".jpg";
    const QString file = QDir(dir.path()).filePath("cache/thumbnails/" + name);
    EXPECT_EQ(cached[0][1].toString(), QUrl::fromLocalFile(file).toString());
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(fake.count("/t/pic"), 1u);
    EXPECT_EQ(fake.count("/t/vault"), 0u);
    EXPECT_EQ(fake.requests_for("/t/pic").at(0).header("User-Agent"), "CorvaneSyncDesktop/Thumbnail");
    EXPECT_TRUE(engine->files().pictures().local_thumbnail_url(QString()).isEmpty());

    // Next time the rows carry the cached picture and nothing is fetched.
    engine->list_remote_files_page("P", 1);
    ASSERT_TRUE(wait_until([&] { return pages.size() == 2; }));
    settle(300);
    const Json rows = parse(pages[1][1]);
    EXPECT_EQ(rows[0]["thumbnail_local"], QUrl::fromLocalFile(file).toString().toStdString());
    EXPECT_EQ(cached.size(), 1u);
    EXPECT_EQ(fake.count("/t/pic"), 1u);

    // Rows marked as Vault items in other ways are skipped too.
    crv::ServiceRow wrapped, in_vault;
    wrapped.path = "v1";
    wrapped.thumbnail = in_vault.thumbnail = root + "/t/vault";
    wrapped.wrapped_key = "k";
    in_vault.path = "v2";
    in_vault.in_vault = true;
    // One row is marked by a wrapped key and the other by the in_vault flag alone. Neither has a
    // file_key, so each of the two marks must be enough to stop the fetch.
    engine->files().pictures().cache_thumbnails_for_rows({wrapped, in_vault});
    settle(300);
    EXPECT_EQ(fake.count("/t/vault"), 0u);

    // An older generation fetches nothing.
    crv::ServiceRow other;
    other.path = "x";
    other.thumbnail = root + "/t/other";
    // One below the current generation stands for a listing that a newer one has replaced.
    engine->files().pictures().cache_thumbnails_for_rows({other}, engine->files().listing().list_generation() - 1);
    settle(300);
    EXPECT_EQ(fake.count("/t/other"), 0u);
}

TEST_F(ListingTest, NewerCountRunStopsTheOlderOneBeforeItsNextCall)
{
    drive.add_folder("", {{"name", "D"}});
    auto& counts = rec.record(engine.get(), &FTPEngine::qmlFolderCountsReady);
    // The delay keeps the count of A running while the newer run starts. The total is sent as
    // text, and it still has to be read as the number 7.
    fake.answer_next("folder/list", FakeService::slow(500, listing({{"files_total", "7"}})));
    engine->files().counts().fetch_folder_counts({"A", "B", "C"});
    ASSERT_TRUE(wait_until([&] { return fake.count("folder/list") == 1; }));
    engine->files().counts().fetch_folder_counts({"D"});
    engine->files().counts().fetch_folder_counts({});  // no folders: the newer run goes on
    ASSERT_TRUE(wait_until([&] { return counts.size() == 1; }));
    // Longer than the 500 ms delay, so the older run had time to go on to B if it were not
    // stopped.
    settle(800);
    std::vector<std::string> asked;
    for (const auto& r : fake.requests_for("folder/list"))
        asked.push_back(r.param("folder_path"));
    // The request for A had already gone out and cannot be taken back. B and C are never asked
    // for, and the signal that follows holds D alone.
    EXPECT_EQ(asked, (std::vector<std::string>{"A", "D"}));
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(parse(counts[0][0]), (Json{{"D", {{"files", 0}, {"folders", 0}}}}));

    // The older call still filled the cache, so the next run shows A at once.
    ASSERT_TRUE(wait_until([&] { return FTPEngineTestAccess::folder_count_cached(*engine, "A"); }));
    engine->files().counts().fetch_folder_counts({"A"});
    ASSERT_TRUE(wait_until([&] { return counts.size() == 2; }));
    // The answer had no folder total, which counts as 0.
    EXPECT_EQ(parse(counts[1][0]), (Json{{"A", {{"files", 7}, {"folders", 0}}}}));
}

// With the service's listing down, the folder arrives through the rclone
// stand-in and Debian's rclone, labelled with the folder that was asked for.
TEST_F(EngineTest, UnreachableListingArrivesThroughRealRclone)
{
    QTemporaryDir storage;
    use_shim_storage(storage, {"Docs/Inner"}, "Docs/notes.txt");

    FTPEngine& e = make_engine();
    SignalLog rec;
    auto& auth = rec.record(&e, &FTPEngine::qmlUserAuthState);
    auto& pages = rec.record(&e, &FTPEngine::qmlRemoteFilesPageReadyForPath);
    e.try_connect("alice", "s3cret-Pa55");
    // The sign-in has to succeed before the listing is made to fail. The longer limit leaves room
    // for a real rclone process to run.
    ASSERT_TRUE(wait_until([&] { return !auth.empty(); }, 15000));
    ASSERT_TRUE(auth[0][2].toBool());

    // From here on each listing call fails, not just the next, so a background request cannot use
    // up the failure.
    fake.answer_always("folder/list", FakeService::html_500());
    e.list_remote_files_page("/Docs/", 1, 200);
    ASSERT_TRUE(wait_until([&] { return !pages.empty(); }, 15000));
    EXPECT_EQ(pages[0][0].toString(), "Docs");
    const Json rows = Json::parse(pages[0][1].toString().toStdString());
    ASSERT_EQ(rows.size(), 2u) << rows.dump();
    EXPECT_EQ(rows[0]["Name"], "Inner");
    EXPECT_EQ(rows[0]["FullPath"], "Docs/Inner");
    EXPECT_EQ(rows[1]["Name"], "notes.txt");
    EXPECT_EQ(pages[0][5].toInt(), 2);
    // The variable belongs to the whole process and would otherwise reach the tests that run after
    // this one.
    qunsetenv("CRV_SHIM_ROOT");
}

// After uploads the folder is listed again through the service, so its rows keep the flags only the
// service knows (the Vault shield); rclone lists it only when the service cannot answer.
TEST_F(ListingTest, AfterAnUploadTheServiceListsTheFolder)
{
    drive.add_folder("Docs", {{"name", "Safe"}, {"fld_vault", 1}});
    drive.add_file("Docs", {{"name", "new.txt"}, {"size", 3}, {"file_code", "n1"}});
    auto& pages = rec.record(engine.get(), &FTPEngine::qmlRemoteFilesPageReadyForPath);
    auto& fallback = rec.record(engine.get(), &FTPEngine::rclone_request_list_files);

    // Raises the uploader's own signal by hand, so the refresh after an upload is tested without
    // uploading anything.
    emit engine->rclone()->parts().uploads.uploaded("/Docs");
    ASSERT_TRUE(wait_until([&] { return pages.size() == 1; }));
    EXPECT_EQ(pages[0][0].toString(), "Docs");
    const Json rows = parse(pages[0][1]);
    // Folders come before files: by name alone, new.txt would stand ahead of Safe.
    ASSERT_EQ(names(rows), (std::vector<std::string>{"Safe", "new.txt"}));
    // The flag may come through as a number or as text, and both forms are accepted.
    const std::string shield = rows[0].value("fld_vault", Json()).dump();
    EXPECT_TRUE(shield == "1" || shield == "\"1\"") << rows[0].dump();
    EXPECT_EQ(fake.requests_for("folder/list").at(0).param("folder_path"), "Docs");
    EXPECT_TRUE(fallback.empty());
    // The folder's count follows; then the service fails once.
    ASSERT_TRUE(wait_until([&] { return fake.count("folder/list") >= 2; }));
    settle(300);

    fake.answer_next("folder/list", FakeService::html_500());
    emit engine->rclone()->parts().uploads.uploaded("/Docs");
    ASSERT_TRUE(wait_until([&] { return fallback.size() == 1; }));
    EXPECT_EQ(fallback[0][0].toString(), "/Docs");
}
