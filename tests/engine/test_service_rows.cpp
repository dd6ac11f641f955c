// Rows of the service's listings are checked where they enter the engine: a row whose
// members have the wrong type or range, or whose name is no plain name, is left out
// with one warning, and the rest of its page is shown.
#include "base/json_bounded.h"
#include "engine/service_rows.h"
#include "files_fixture.h"
#include "support/vault_access.h"

using namespace enginetest;
using crv::engine::service_row_fault;
using crv::engine::ServiceRowKind;
using crvtest::FakeService;
using crvtest::Json;

namespace {

// Adds nothing to FilesTest. It gives the tests that list through a whole engine and the fake
// service a suite of their own; FaultsOfEachKind needs neither and calls the check directly as a
// plain TEST.
class ServiceRowsTest : public FilesTest {};

// Rows of every kind of fault, each named so its warning can be found.
Json hostile_files()
{
    // Each entry here must fail the check for a file, since the listing test takes this array's
    // size as the number of warnings to expect. The number in wrap.bin is 2^64 - 1, which would
    // turn into -1 in a signed 64-bit integer. The last two entries are no objects at all, and the
    // two before them in the list whose name is 42 or an array have no name a warning could quote.
    return Json::array({
        {{"name", "minus.bin"}, {"size", -5}},
        {{"name", "huge.bin"}, {"size", 1e300}},
        {{"name", "wrap.bin"}, {"size", 18446744073709551615ULL}},
        {{"name", "half.bin"}, {"size", 2.5}},
        {{"name", "word.bin"}, {"size", "12 bytes"}},
        {{"name", "when.bin"}, {"uploaded", {{"y", 2024}}}},
        {{"name", "date.bin"}, {"uploaded", "not a date"}},
        {{"name", "null.bin"}, {"size", nullptr}},
        {{"name", "five.bin"}, {"file_code", 5}},
        {{"name", "up.bin"}, {"file_code", "../x"}},
        {{"name", "yes.bin"}, {"public", "yes"}},
        {{"name", "code.bin"}, {"file_code", Json::array({"a"})}},
        {{"name", 42}},
        {{"name", Json::array({"a", "b"})}},
        {{"name", ".."}},
        {{"name", "../../x"}},
        {{"name", "a/b"}},
        "not a row",
        nullptr,
    });
}

}  // namespace

TEST(ServiceRows, FaultsOfEachKind)
{
    // The fault is the bare reason. The row's name and its folder are added by the listing, as in:
    // Left out a file "minus.bin" in T: followed by this text.
    struct Case {
        ServiceRowKind kind;
        Json entry;
        std::string fault;  // empty: the row passes
    };
    // The limit is 2^53 - 1, up to which a double holds each whole number exactly. The table tests
    // both sides of it: 9007199254740991 passes and 9007199254740992 is a fault, as are -5, 1e300
    // and the text -1.
    const std::string size_fault = "its size is not a whole number from 0 to 9007199254740991";
    const std::string time_fault = "its uploaded time is not a date";
    // The kind decides how the same member is judged. A size of -5 is a fault in a file row but
    // passes in a folder row, a null name is a fault for a file but not for a trash item, and the
    // path ../x matters for folders and trash but not for files. Null is not treated alike either:
    // a file may have a null uploaded time, but not a null size or file_code. A flag may be true,
    // 0 or the text 1, while 2 and the word yes are refused.
    const std::vector<Case> cases = {
        {ServiceRowKind::File, {{"name", "a"}, {"size", 0}}, ""},
        {ServiceRowKind::File, {{"name", "a"}, {"size", 9007199254740991LL}}, ""},
        {ServiceRowKind::File, {{"name", "a"}, {"size", " 1234 "}}, ""},  // the service writes some sizes as text
        {ServiceRowKind::File, {{"name", "a"}, {"size", 3.0}}, ""},
        {ServiceRowKind::File, {{"name", "a"}, {"uploaded", nullptr}}, ""},
        {ServiceRowKind::File, {{"name", "a"}, {"uploaded", ""}}, ""},
        {ServiceRowKind::File, {{"name", "a"}, {"uploaded", "2024-05-01 10:00:00"}}, ""},
        {ServiceRowKind::File, {{"name", "a"}, {"uploaded", "2024-05-01T10:00:00.25+02:00"}}, ""},
        {ServiceRowKind::File, {{"name", "a"}, {"uploaded", "2024-05-01"}}, ""},
        {ServiceRowKind::File, {{"name", "a\\b"}, {"file_code", "Ab-9_x"}, {"public", true}}, ""},
        {ServiceRowKind::File, {{"name", "a"}, {"file_code", ""}, {"public", "1"}, {"only_me", 0}}, ""},
        {ServiceRowKind::File, {{"size", 1}}, ""},  // no name: the listing's own rule leaves it out
        {ServiceRowKind::File, {{"name", "a"}, {"size", 9007199254740992LL}}, size_fault},
        {ServiceRowKind::File, {{"name", "a"}, {"size", -5}}, size_fault},
        {ServiceRowKind::File, {{"name", "a"}, {"size", 1e300}}, size_fault},
        {ServiceRowKind::File, {{"name", "a"}, {"size", 18446744073709551615ULL}}, size_fault},
        {ServiceRowKind::File, {{"name", "a"}, {"size", "-1"}}, size_fault},
        {ServiceRowKind::File, {{"name", "a"}, {"size", "12abc"}}, size_fault},
        {ServiceRowKind::File, {{"name", "a"}, {"size", true}}, size_fault},
        {ServiceRowKind::File, {{"name", "a"}, {"size", nullptr}}, size_fault},
        {ServiceRowKind::File, {{"name", "a"}, {"uploaded", 5}}, time_fault},
        {ServiceRowKind::File, {{"name", "a"}, {"uploaded", "not a date"}}, time_fault},
        {ServiceRowKind::File, {{"name", "a"}, {"uploaded", "2024-13-01"}}, time_fault},
        {ServiceRowKind::File, {{"name", "a"}, {"uploaded", "2024-05-01 25:00"}}, time_fault},
        {ServiceRowKind::File, {{"name", "a"}, {"uploaded", Json::object()}}, time_fault},
        {ServiceRowKind::File, {{"name", "a"}, {"uploaded", false}}, time_fault},
        {ServiceRowKind::File, {{"name", "a"}, {"file_code", 5}}, "its file_code is not a file code"},
        {ServiceRowKind::File, {{"name", "a"}, {"file_code", nullptr}}, "its file_code is not a file code"},
        {ServiceRowKind::File, {{"name", "a"}, {"file_code", "../x"}}, "its file_code is not a file code"},
        {ServiceRowKind::File, {{"name", "a"}, {"public", "yes"}}, "its public is not 0 or 1"},
        {ServiceRowKind::File, {{"name", "a"}, {"only_me", 2}}, "its only_me is not 0 or 1"},
        {ServiceRowKind::File, {{"name", 1}}, "its name is not text"},
        {ServiceRowKind::File, {{"name", nullptr}}, "its name is not text"},
        {ServiceRowKind::File, {{"name", "."}}, "its name is not a plain name"},
        {ServiceRowKind::File, {{"name", "x/"}}, "its name is not a plain name"},
        {ServiceRowKind::File, {{"name", "a" + std::string(crv::BAD_TEXT_MARK) + "b"}}, "its name is not valid text"},
        {ServiceRowKind::File,
         {{"name", "a"}, {"hash", std::string(crv::BAD_TEXT_MARK)}},
         "its hash is not valid text"},
        {ServiceRowKind::File, {{"name", "a"}, {"file_key", {{"k", 1}}}}, "its file_key is not a single value"},
        {ServiceRowKind::File, Json::array(), "it is not an object"},
        // A file's own path is never used; a folder's is its FullPath.
        {ServiceRowKind::File, {{"name", "a"}, {"path", "../x"}}, ""},
        {ServiceRowKind::Folder, {{"name", "a"}, {"path", "/Docs/a/"}}, ""},
        {ServiceRowKind::Folder, {{"name", "a"}, {"path", ""}}, ""},
        {ServiceRowKind::Folder, {{"name", "a"}, {"size", -5}}, ""},  // a folder row's size is always 0
        {ServiceRowKind::Folder, {{"name", "a"}, {"fld_id", "17"}, {"fld_public", nullptr}, {"fld_vault", "1"}}, ""},
        {ServiceRowKind::Folder, {{"name", "a"}, {"path", "Docs/../x"}}, "its path holds a \".\" or \"..\" component"},
        {ServiceRowKind::Folder, {{"name", "a"}, {"path", "./a"}}, "its path holds a \".\" or \"..\" component"},
        {ServiceRowKind::Folder, {{"name", "a"}, {"path", 5}}, "its path is not text"},
        {ServiceRowKind::Folder, {{"name", "a"}, {"fld_id", Json::array()}}, "its fld_id is not a single value"},
        {ServiceRowKind::Folder, {{"name", "a"}, {"fld_id", "x"}}, "its fld_id is not a folder id"},
        {ServiceRowKind::Folder, {{"name", "a"}, {"fld_id", -1}}, "its fld_id is not a folder id"},
        {ServiceRowKind::Folder, {{"name", "a"}, {"fld_vault", "yes"}}, "its fld_vault is not 0 or 1"},
        // Trash names keep their control characters, as the trash always showed them.
        {ServiceRowKind::Trash, {{"name", "tab\tname"}, {"deleted", "2024-01-01"}}, ""},
        {ServiceRowKind::Trash, {{"name", nullptr}}, ""},
        {ServiceRowKind::Trash, {{"name", ".."}}, "its name is not a plain name"},
        {ServiceRowKind::Trash, {{"name", "a"}, {"path", "../../etc"}}, "its path holds a \".\" or \"..\" component"},
        {ServiceRowKind::Trash, {{"name", "a"}, {"size", -1}}, size_fault},
        {ServiceRowKind::Trash, {{"name", "a"}, {"deleted", Json::array()}}, "its deleted time is not a date"},
        {ServiceRowKind::Trash, {{"name", "a"}, {"is_folder", "yes"}}, "its is_folder is not 0 or 1"},
        {ServiceRowKind::Trash, {{"name", "a"}, {"type", 3}}, "its type is not text"},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the dumped row
    // tells which one it was.
    for (const auto& c : cases)
        EXPECT_EQ(service_row_fault(c.entry, c.kind), c.fault) << c.entry.dump();
}

TEST_F(ServiceRowsTest, HostileRowsAreLeftOutAndThePageStays)
{
    // Has to stand before the listing starts, because the warnings are written while the answer is
    // handled and are read back through LogCapture's static calls afterwards.
    LogCapture log;
    CorVaultControllerTestAccess::map(*engine->vault_ui)->mark_plain_chain("T");
    auto& pages = rec.record(engine.get(), &FTPEngine::qmlRemoteFilesPageReadyForPath);
    // Watches the request that hands the listing to rclone. It must stay empty here: bad rows cost
    // themselves, not the service's whole answer.
    auto& fallback = rec.record(engine.get(), &FTPEngine::rclone_request_list_files);

    Json files = hostile_files();
    // The good file comes last, so a check that gave up at the first bad row would lose it. Its
    // size is sent as the text 12 to show that the row carries the number 12.
    files.push_back({{"name", "good.txt"}, {"size", "12"}, {"uploaded", "2024-05-01 10:00:00"}});
    // One good folder and three faulty ones: Up climbs out through its path, Id has a folder id
    // that is no number, and 17 is not an object.
    const Json folders = Json::array(
        {{{"name", "Sub"}}, {{"name", "Up"}, {"path", "T/../../x"}}, {{"name", "Id"}, {"fld_id", "x"}}, 17});
    // Queued before the request is made, since the fake service gives it to the next folder/list
    // call.
    fake.answer_next("folder/list", FakeService::api(200, "OK", {{"folders", folders}, {"files", files}}));
    engine->list_remote_files_page("T", 1, 200);
    // ASSERT, because the lines below index pages[0] and must not run without a page.
    ASSERT_TRUE(wait_until([&] { return pages.size() == 1; }));
    const Json rows = parse(pages[0][1]);
    // The folder comes before the file, and the 22 faulty rows leave no gaps or placeholders. Sub
    // was sent without a path, so its FullPath is made from the listed folder and its name.
    EXPECT_EQ(names(rows), (std::vector<std::string>{"Sub", "good.txt"}));
    EXPECT_EQ(rows[0]["FullPath"], "T/Sub");
    EXPECT_EQ(rows[1]["FullPath"], "T/good.txt");
    EXPECT_EQ(rows[1]["Size"], 12) << "a size sent as text is a number in the row";
    EXPECT_TRUE(fallback.empty());

    std::vector<std::string> left_out;
    for (const auto& line : LogCapture::all())
        if (line.rfind("Left out ", 0) == 0)
            left_out.push_back(line);
    // hostile_files() holds 19 entries and three folders are faulty, so 22 lines are expected. The
    // exact count also catches a row that is warned about twice, which the text search below would
    // not notice.
    EXPECT_EQ(left_out.size(), hostile_files().size() + 3) << LogCapture::joined();
    const std::string joined = LogCapture::joined();
    // A sample of the reasons with their full wording. Where the name is not text or the row is no
    // object, the warning leaves the name out instead of printing what was sent.
    for (const char* want : {
             "Left out a file \"minus.bin\" in T: its size is not a whole number from 0 to 9007199254740991",
             "Left out a file \"when.bin\" in T: its uploaded time is not a date",
             "Left out a file \"up.bin\" in T: its file_code is not a file code",
             "Left out a file \"yes.bin\" in T: its public is not 0 or 1",
             "Left out a file in T: its name is not text",
             "Left out a file \"../../x\" in T: its name is not a plain name",
             "Left out a file \"a/b\" in T: its name is not a plain name",
             "Left out a file in T: it is not an object",
             "Left out a folder \"Up\" in T: its path holds a \".\" or \"..\" component",
             "Left out a folder in T: it is not an object",
         })
        EXPECT_NE(joined.find(want), std::string::npos) << want << "\n" << joined;
}

TEST_F(ServiceRowsTest, HostileTrashItemsAreLeftOutAndTheTrashStays)
{
    LogCapture log;
    auto& pages = rec.record(engine.get(), &FTPEngine::qmlRemoteFilesPageReadyForPath);
    // Three of the four items are faulty, each for another reason: a path with .. components, a
    // size over the limit, and a string where an object belongs. The good one stands first and
    // must still be shown.
    const Json items = Json::array({{{"name", "kept"}, {"path", "Docs/kept"}, {"size", 3}},
                                    {{"name", "back"}, {"path", "../../etc/passwd"}},
                                    {{"name", "big"}, {"size", 1e300}},
                                    "junk"});
    fake.answer_next("trash/list", FakeService::api(200, "OK", {{"items", items}}));
    engine->list_trash();
    ASSERT_TRUE(wait_until([&] { return pages.size() == 1; }));
    EXPECT_EQ(names(parse(pages[0][1])), (std::vector<std::string>{"kept"}));
    EXPECT_EQ(pages[0][5].toInt(), 1);
    const std::string joined = LogCapture::joined();
    EXPECT_NE(joined.find("Left out an item \"back\" in the trash: its path holds"), std::string::npos) << joined;
    EXPECT_NE(joined.find("Left out an item \"big\" in the trash: its size"), std::string::npos) << joined;
    EXPECT_NE(joined.find("Left out an item in the trash: it is not an object"), std::string::npos) << joined;
    // Leaving items out must not be logged as a failed load of the trash, which is another matter
    // from a faulty item.
    EXPECT_EQ(joined.find("Could not load trash list"), std::string::npos) << joined;
}

// Answers as bytes: one holding names that are not UTF-8 loses only those rows; one nested
// deeper than any answer we read is refused whole, before anything copies it, and the
// listing asks rclone instead.
TEST_F(ServiceRowsTest, BadTextLosesItsRowAndADeepAnswerIsRefused)
{
    LogCapture log;
    CorVaultControllerTestAccess::map(*engine->vault_ui)->mark_plain_chain("T");
    auto& pages = rec.record(engine.get(), &FTPEngine::qmlRemoteFilesPageReadyForPath);
    auto& fallback = rec.record(engine.get(), &FTPEngine::rclone_request_list_files);
    // The body is pasted together as text instead of being built as Json, so that broken bytes, a
    // lone surrogate and thousands of brackets reach the engine's own parser just as written here.
    const auto answer = [](const std::string& files) {
        return crvtest::HttpResponse::text(R"({"status": 200, "msg": "OK", "result": {"folders": [], "files": [)" +
                                               files + "]}}",
                                           200, "application/json");
    };

    // Raw bytes 0xFF and an overlong "/" (0xC0 0xAF); a lone surrogate escape beside a good pair.
    fake.answer_next("folder/list", answer(R"({"name": "ok.txt"}, {"name": "bad)"
                                           "\xff"
                                           R"(.txt"}, {"name": "lone\ud800.txt"}, {"name": "pair\ud83d\ude00.txt"}, )"
                                           R"({"name": "late.txt", "hash": ")"
                                           "\xc0\xaf"
                                           R"("})"));
    engine->list_remote_files_page("T", 1, 200);
    ASSERT_TRUE(wait_until([&] { return pages.size() == 1; }));
    EXPECT_EQ(names(parse(pages[0][1])), (std::vector<std::string>{"ok.txt", "pair\xf0\x9f\x98\x80.txt"}));
    const std::string joined = LogCapture::joined();
    EXPECT_NE(joined.find("in T: its name is not valid text"), std::string::npos) << joined;
    EXPECT_NE(joined.find("Left out a file \"late.txt\" in T: its hash is not valid text"), std::string::npos)
        << joined;

    // 20,000 levels in 40 kB: far under the size cap, far over any stack a copy of it needs.
    const int depth = 20000;
    // The brackets are balanced, 20,000 opening and 20,000 closing, so the text is well-formed
    // JSON and its depth is the one thing left to refuse.
    fake.answer_next("folder/list",
                     answer(R"({"name": "deep.txt", "x": )" + std::string(depth, '[') + std::string(depth, ']') + "}"));
    engine->list_remote_files_page("T", 1, 200);
    // The request to rclone is the sign that the refusal has been handled; no second page would
    // come to wait for.
    ASSERT_TRUE(wait_until([&] { return !fallback.empty(); }));
    // The one page is still that of the first listing in this test.
    EXPECT_EQ(pages.size(), 1u) << "the deep answer made no page";
    // The log gives a refused answer the same wording as one that is no JSON object; nothing in it
    // speaks of depth.
    EXPECT_NE(LogCapture::joined().find("folder/list: the answer is not a JSON object"), std::string::npos)
        << LogCapture::joined();
}
