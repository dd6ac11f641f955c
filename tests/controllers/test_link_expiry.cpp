/*
 * Checks the rules for limited-time sharing, first as plain functions and then through
 * LinkExpiryController. In the controller tests a JSON request goes in, the fake page engine
 * records the call it leads to and plays back a scripted reply, and one expiryResult signal
 * carries the outcome out. The fixture holds the engine and a string list used as the clipboard,
 * so a test can check what was sent, answered and copied. Replies have to be scripted before the
 * request, because with threads off the answer arrives before request() returns; one test turns
 * threads on.
 */
#include "sharing_fakes.h"
#include "support/controllers_access.h"

#include "controllers/link_expiry.h"
#include "controllers/link_expiry_controller.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

using namespace versionstest;
using namespace sharingtest;
using namespace cor_link_expiry;
using Params = std::vector<std::pair<std::string, std::string>>;

namespace {

// Goes through remaining_text, which gives the finished sentence, while remaining_words gives the
// template and its number apart.
std::string words(std::int64_t s)
{
    return remaining_text(s);
}

// Controllers from make() work with eng and write to clipboard through a captured this, so they
// must not outlive the fixture. The tests keep them in local variables, which are gone before the
// fixture is destroyed.
struct Expiry : ::testing::Test {
    void SetUp() override { app(); }
    std::unique_ptr<LinkExpiryController> make()
    {
        auto c = std::make_unique<LinkExpiryController>(services_of(eng));
        // With threads off the answer is emitted inside request(), which lets ask() count signals
        // right after the call.
        LinkExpiryTestAccess::set_spawn_threads(*c, false);
        LinkExpiryTestAccess::set_site_root(*c, "https://site.test");
        LinkExpiryTestAccess::set_clipboard(*c, [this](const QString& t) { clipboard << t; });
        return c;
    }
    // Sends one request and answers its one signal as {path, purpose, ok, message, json}.
    QList<QVariant> ask(LinkExpiryController& c, const Json& request)
    {
        // The spy has to be connected before the request, as the signal comes while request() is
        // still running.
        QSignalSpy spy(&c, &LinkExpiryController::expiryResult);
        c.request(QString::fromStdString(request.dump()));
        EXPECT_EQ(spy.count(), 1) << request.dump();
        // Without a signal an empty list goes back, so a caller's check for five values fails
        // instead of spy[0] reading past the end.
        return spy.isEmpty() ? QList<QVariant>{} : spy[0];
    }
    PageEngine eng;
    QStringList clipboard;
};

using ExpiryController = Expiry;

}  // namespace

TEST(ExpiryRules, RefusalsBecomeTheSentenceOfTheirStatus)
{
    struct Case {
        Json status;
        Json msg;
        std::string sentence;
    };
    // A 409 gives the same sentence whatever its message says, also when the status comes as 409.0
    // or "409". The minute and too-far wordings are replaced for status 400, so "too far" under
    // 401 passes through unchanged. Other messages are trimmed and shown, and an empty or null one
    // falls back to T_NOT_SAVED.
    const std::vector<Case> cases = {
        {409, "anything at all", T_TURN_ON},
        {500, "Link expiry is NOT AVAILABLE here", T_NOT_AVAILABLE},
        {500, "Database down", "Database down"},
        {500, "", cor_link_expiry::T_NOT_SAVED},
        {500, nullptr, cor_link_expiry::T_NOT_SAVED},
        {400, "Must be at least a minute away", T_AT_LEAST_MINUTE},
        {400, "Date too far", T_TOO_FAR},
        {400, "Bad date", "Bad date"},
        {403, "  Not your file  ", "Not your file"},
        {404, "Not found", "Not found"},
        {409.0, "x", T_TURN_ON},
        {"409", "x", T_TURN_ON},
        {401, "too far", "too far"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(refusal(k.status, k.msg), k.sentence) << k.status.dump() << " " << k.msg.dump();
}

TEST(ExpiryRules, NumbersAreReadOrNone)
{
    // Fractions are cut toward zero, so "3599.9" gives 3599 and "-2.5" gives -2. Booleans, hex,
    // infinities and words such as "None" count as no number, while 0 is a real value and must not
    // be mistaken for a missing one.
    const std::vector<std::pair<Json, std::optional<std::int64_t>>> cases = {
        {3600, 3600}, {"3599.9", 3599}, {"-2.5", -2}, {3599.9, 3599},      {" 12 ", 12}, {"1e3", 1000}, {nullptr, {}},
        {"NULL", {}}, {"None", {}},     {"", {}},     {"   ", {}},         {"soon", {}}, {true, {}},    {"true", {}},
        {"inf", {}},  {"nan", {}},      {"0x10", {}}, {Json::array(), {}}, {0, 0},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(number_or_none(value), expected) << value.dump();
}

TEST(ExpiryRules, ResultRecordsAndRowFields)
{
    // A result that is not an object still yields the full record with defaults. Comparing the
    // dumped text also pins the key order and the difference between null and 0.
    EXPECT_EQ(tidy_result("folder", "not a map").dump(),
              R"({"kind":"folder","shared":false,"left":null,"epoch":null,"fld_token":""})");
    EXPECT_EQ(
        tidy_result(
            "file",
            {{"shared", "1"}, {"link_expires_in", "90.5"}, {"link_expires_at", 1700000000}, {"fld_token", "  tok  "}})
            .dump(),
        R"({"kind":"file","shared":true,"left":90,"epoch":1700000000,"fld_token":"tok"})");
    // The text "NULL" and the value false both mean no token; kept as they are, they could end up
    // inside a link.
    EXPECT_EQ(tidy_result("folder", {{"shared", 0}, {"fld_token", "NULL"}})["fld_token"], "");
    EXPECT_EQ(tidy_result("folder", {{"fld_token", false}})["fld_token"], "");

    EXPECT_EQ(row_expiry(nullptr, 5000).dump(), R"({"link_expires_in":null,"link_expiry_t0":0})");
    EXPECT_EQ(row_expiry("", 5000).dump(), R"({"link_expires_in":null,"link_expiry_t0":0})");
    // Zero seconds left is a reading, so it keeps its start time of 5000. Null and "" mean no end
    // at all and set the start to 0.
    EXPECT_EQ(row_expiry(0, 5000).dump(), R"({"link_expires_in":0,"link_expiry_t0":5000})");
    // Without a second argument the current time is used. The lower bound only fits a clock in
    // milliseconds, as one in seconds would be about a thousand times smaller.
    const Json now = row_expiry(60);
    EXPECT_GT(now["link_expiry_t0"].get<std::int64_t>(), 1600000000000);
}

TEST(ExpiryRules, TimeLeftWords)
{
    // Minutes round up, so 61 seconds read as 2 min, and 3541 would make 60 min and therefore turn
    // into 1 hour. Days do not round up: 86401 seconds is still 1 day.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "less than a minute left"}, {59, "less than a minute left"}, {60, "1 min left"},      {61, "2 min left"},
        {3540, "59 min left"},          {3541, "1 hour left"},           {7199, "2 hours left"},  {86399, "1 day left"},
        {86400, "1 day left"},          {86401, "1 day left"},           {172800, "2 days left"},
    };
    for (const auto& [s, w] : cases)
        EXPECT_EQ(words(s), w) << s;
    // The key keeps its placeholder so that it can be translated before the number is filled in.
    EXPECT_EQ(remaining_words(7199).key, "%1 hours left");
    // The singular is a sentence of its own with no placeholder, hence no number.
    EXPECT_EQ(remaining_words(3541).number, std::nullopt);
}

TEST_F(ExpiryController, BuildsOneParameterSetPerRequest)
{
    struct Case {
        Json request;
        std::string op;
        Params params;
    };
    // A file id is sent as file_code when it has exactly 12 characters after trimming and no
    // hyphen; with 11, 13 or a hyphen the path goes out instead. Characters count, not bytes:
    // "äbcdefghijk_" has 12 but takes 13 bytes in UTF-8. For folders the ids "0" and "" mean the
    // path is used. Share is sent along with minutes, but not with never or an unknown mode, and a
    // missing value for minutes becomes 0.
    const std::vector<Case> cases = {
        {{{"kind", "folder"}, {"path", "/"}, {"id", "0"}}, "folder/link_expiry", {{"folder_path", ""}}},
        {{{"kind", "folder"}, {"path", "/A/B/"}, {"id", ""}, {"mode", "never"}},
         "folder/link_expiry",
         {{"folder_path", "A/B"}, {"never", "1"}}},
        {{{"kind", "folder"}, {"path", "/A"}, {"id", 77}, {"mode", "minutes"}, {"value", 90.9}, {"share", true}},
         "folder/link_expiry",
         {{"fld_id", "77"}, {"minutes", "90"}, {"share", "1"}}},
        {{{"path", "/a.txt"}, {"id", " abcdefghijkl "}, {"mode", "never"}, {"share", true}},
         "file/link_expiry",
         {{"file_code", "abcdefghijkl"}, {"never", "1"}}},
        {{{"kind", "file"}, {"path", "/a.txt"}, {"id", "abcdefghijk"}, {"mode", "at"}, {"value", "1700000000"}},
         "file/link_expiry",
         {{"file_path", "a.txt"}, {"at", "1700000000"}}},
        {{{"kind", "file"}, {"path", "/a.txt"}, {"id", "abcdefghijklm"}, {"mode", "soon"}, {"share", 1}},
         "file/link_expiry",
         {{"file_path", "a.txt"}}},
        {{{"kind", "file"}, {"path", "/a.txt"}, {"id", "abcdef-ghijk"}}, "file/link_expiry", {{"file_path", "a.txt"}}},
        {{{"kind", "file"}, {"path", "/ä.txt"}, {"id", "äbcdefghijk_"}, {"mode", "minutes"}},
         "file/link_expiry",
         {{"file_code", "äbcdefghijk_"}, {"minutes", "0"}}},
    };
    for (const auto& k : cases) {
        eng.calls.clear();
        // Old scripts are dropped so that just the expected operation has a reply in this round.
        eng.scripts.clear();
        eng.answer(k.op, ok());
        auto c = make();
        const auto answer = ask(*c, k.request);
        ASSERT_EQ(eng.calls.size(), 1u) << k.request.dump();
        EXPECT_EQ(eng.calls[0].op, k.op);
        EXPECT_EQ(eng.calls[0].params, k.params) << k.request.dump();
        ASSERT_EQ(answer.size(), 5);
        // These requests name no purpose, and the answer then says "set".
        EXPECT_EQ(answer[1].toString(), "set");
        EXPECT_TRUE(answer[2].toBool());
        EXPECT_EQ(answer[3].toString(), "");
        const Json record = Json::parse(answer[4].toString().toStdString());
        // Even the requests with share set end without a link here, since this reply does not
        // report the item as shared.
        EXPECT_EQ(record["link"], "");
        EXPECT_EQ(record["copied"], false);
    }
    // The list is not cleared inside the loop, so this covers all the cases at once.
    EXPECT_TRUE(clipboard.isEmpty());
}

TEST_F(ExpiryController, UnreadableRequestsAreDroppedWithoutACall)
{
    auto c = make();
    QSignalSpy spy(c.get(), &LinkExpiryController::expiryResult);
    // Text that is not a JSON object is dropped, and so is a value that can't be read for its
    // mode. The mode at is stricter than minutes: "12.5" is refused here, while 90.9 minutes is
    // cut to 90 in the test above.
    for (const char* text : {"not json", "[1, 2]", "\"text\"", R"({"mode": "minutes", "value": "soon"})",
                             R"({"mode": "at", "value": "12.5"})", R"({"mode": "at", "value": true})"})
        c->request(text);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(eng.calls.empty());
}

TEST_F(ExpiryController, SharingForALimitedTimeCopiesTheNewLink)
{
    struct Case {
        Json request;
        Json result;
        std::string link;
    };
    const Json folder = {{"kind", "folder"}, {"path", "/A"},  {"id", "5"},         {"mode", "minutes"},
                         {"value", 60},      {"share", true}, {"purpose", "share"}};
    const Json file = {{"kind", "file"}, {"path", "/a.txt"}, {"id", "abcdefghijkl"}, {"mode", "minutes"},
                       {"value", 60},    {"share", true},    {"purpose", "share"}};
    // Takes the request by value, so each case changes its own copy and the base request stays as
    // it is.
    auto with = [](Json j, const char* k, Json v) {
        j[k] = std::move(v);
        return j;
    };
    // For a folder the token in the reply wins over the link in the request, which is used,
    // trimmed, when no token comes back. For a file the given link wins, then a usable id, then
    // the file_code of the reply; with none of these the link stays empty. Nothing is copied
    // either when the reply says not shared, the request is marked vault, or share was not asked
    // for.
    const std::vector<Case> cases = {
        {with(folder, "link", "https://old.test/f/old"),
         {{"shared", 1}, {"fld_token", "tok9"}},
         "https://site.test/f/tok9"},
        {with(folder, "link", " https://hint.test/f/h "), {{"shared", 1}}, "https://hint.test/f/h"},
        {file, {{"shared", true}}, "https://site.test/abcdefghijkl"},
        {with(file, "id", "short"),
         {{"shared", true}, {"file_code", "zyxwvutsrqpo"}},
         "https://site.test/zyxwvutsrqpo"},
        {with(file, "id", "short"), {{"shared", true}}, ""},
        {with(file, "link", "https://site.test/given"), {{"shared", true}}, "https://site.test/given"},
        {file, {{"shared", false}}, ""},
        {with(file, "vault", true), {{"shared", true}}, ""},
        {with(with(file, "share", false), "purpose", "odd"), {{"shared", true}}, ""},
    };
    for (const auto& k : cases) {
        eng.scripts.clear();
        eng.answer("folder/link_expiry", ok(k.result));
        eng.answer("file/link_expiry", ok(k.result));
        clipboard.clear();
        auto c = make();
        const auto answer = ask(*c, k.request);
        ASSERT_EQ(answer.size(), 5);
        // The purpose comes back as it was sent, even an unknown one such as "odd".
        EXPECT_EQ(answer[1].toString().toStdString(), k.request.value("purpose", "set"));
        EXPECT_TRUE(answer[2].toBool());
        const Json record = Json::parse(answer[4].toString().toStdString());
        EXPECT_EQ(record["link"], k.link) << k.request.dump();
        // The copied flag has to agree with the link: an empty link is neither reported as copied
        // nor put on the clipboard.
        EXPECT_EQ(record["copied"], !k.link.empty());
        EXPECT_EQ(clipboard, k.link.empty() ? QStringList{} : QStringList{QString::fromStdString(k.link)});
        // Comparing the keys as a sequence checks their order as well as their presence.
        EXPECT_EQ(std::vector<std::string>({"kind", "shared", "left", "epoch", "fld_token", "link", "copied"}), [&] {
            std::vector<std::string> keys;
            for (const auto& [key, v] : record.items())
                keys.push_back(key);
            return keys;
        }());
    }
    // A clipboard that fails leaves the answer a success with nothing copied.
    eng.scripts.clear();
    eng.answer("file/link_expiry", ok({{"shared", true}}));
    auto c = make();
    // The exception must be caught by the controller: the change is already saved by then, so only
    // the copied flag may turn false.
    LinkExpiryTestAccess::set_clipboard(*c, [](const QString&) { throw std::runtime_error("no clipboard"); });
    const auto answer = ask(*c, file);
    EXPECT_TRUE(answer[2].toBool());
    EXPECT_EQ(Json::parse(answer[4].toString().toStdString())["copied"], false);
}

TEST_F(ExpiryController, RefusalsAnswerTheSentenceAndAnEmptyRecord)
{
    // An empty optional means that no reply came and gives the connection sentence, while a reply
    // that is not an object counts as a change that was not saved.
    const std::vector<std::pair<std::optional<Json>, QString>> cases = {
        {refused(409, "sharing is off"), "Turn sharing on first."},
        {refused(400, "too far in the future"), "That is too far away. The end can be 10 years from now at most."},
        {refused(500, "Invalid operation"), "Your server can't do this yet."},
        {refused(403, ""), "Couldn't save the change. Try again."},
        {std::nullopt, "Check your connection and try again."},
        {Json("nonsense"), "Couldn't save the change. Try again."},
    };
    for (const auto& [answer, message] : cases) {
        eng.scripts.clear();
        eng.answer("file/link_expiry", answer);
        auto c = make();
        const auto got = ask(*c, {{"path", "/a.txt"}, {"mode", "never"}, {"purpose", "share"}});
        ASSERT_EQ(got.size(), 5);
        // The whole signal is compared: the path returns with its leading slash, the purpose is
        // kept on failure, and the record is an empty object rather than one with defaults.
        EXPECT_EQ(got, (QList<QVariant>{"/a.txt", "share", false, message, "{}"}));
    }
}

TEST_F(ExpiryController, WorkerAnswersOnTheGuiThread)
{
    eng.answer("file/link_expiry", ok({{"shared", true}, {"link_expires_in", 3600}}));
    auto c = make();
    LinkExpiryTestAccess::set_spawn_threads(*c, true);
    QStringList seen;
    // With c as the context object, an automatic connection runs this lambda in the thread c lives
    // in.
    QObject::connect(c.get(), &LinkExpiryController::expiryResult, c.get(),
                     [&](const QString& path, const QString&, bool, const QString&, const QString& json) {
                         seen << (QThread::currentThread() == qApp->thread() ? "gui " : "worker ") + path;
                         seen << json;
                     });
    // The hook is a plain function with no connection in between, so it runs on whichever thread
    // calls it and shows where the copy is made.
    LinkExpiryTestAccess::set_clipboard(*c, [&](const QString& t) {
        seen << (QThread::currentThread() == qApp->thread() ? "clipboard on gui " : "clipboard on worker ") + t;
    });
    c->request(QString::fromStdString(
        Json{{"path", "/a.txt"}, {"id", "abcdefghijkl"}, {"mode", "minutes"}, {"value", 60}, {"share", true}}.dump()));
    // Nothing may be delivered inside request() now, as the results wait for the event loop of
    // this thread.
    EXPECT_TRUE(seen.isEmpty());
    // The order matters: first the worker has to finish and post its result, then processEvents()
    // delivers it.
    ASSERT_TRUE(c->wait_idle(5.0));
    QCoreApplication::processEvents();
    // The copy comes before the signal because the record already has to say whether it worked.
    // The text is compared exactly, including the spaces after colons and commas.
    EXPECT_EQ(seen, (QStringList{"clipboard on gui https://site.test/abcdefghijkl", "gui /a.txt",
                                 R"({"kind": "file", "shared": true, "left": 3600, "epoch": null, "fld_token": "", )"
                                 R"("link": "https://site.test/abcdefghijkl", "copied": true})"}));
}

TEST_F(ExpiryController, CopyLinkCopiesWithoutAskingTheService)
{
    auto c = make();
    QSignalSpy page(&eng, &PageEngine::qmlFileActionFinished);
    QSignalSpy answers(c.get(), &LinkExpiryController::expiryResult);
    // A link of blanks alone is ignored without any message.
    c->copy_link("   \t");
    EXPECT_TRUE(clipboard.isEmpty());
    EXPECT_EQ(page.count(), 0);
    c->copy_link(" https://site.test/f/tok ");
    EXPECT_EQ(clipboard, QStringList{"https://site.test/f/tok"});
    ASSERT_EQ(page.count(), 1);
    // The outcome is reported through the page's own action signal, and expiryResult stays silent
    // because no expiry was changed.
    EXPECT_EQ(page[0], (QList<QVariant>{"Copy Share Link", true, "Link copied"}));
    EXPECT_TRUE(eng.calls.empty());
    EXPECT_EQ(answers.count(), 0);

    // Without a clipboard (no GUI application here) nothing claims the link was copied.
    LinkExpiryTestAccess::set_clipboard(*c, &LinkExpiryController::system_clipboard);
    c->copy_link("https://site.test/f/tok");
    // Still the one report from the copy before, so the failed copy added no success message.
    EXPECT_EQ(page.count(), 1);
}
