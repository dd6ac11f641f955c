/*
 * Tests the folder settings controller from its slots to its signals, with a scripted engine
 * behind it. In most tests the controller is told not to start threads, so a slot has called the
 * service and emitted its answer when it returns. A QSignalSpy then holds the answer and the
 * engine holds the parameters sent. The SettingsFrame tests leave threads on and check their
 * names, the thread on which answers arrive and what becomes of an exception.
 */
#include "sharing_fakes.h"

#include "controllers/setting_answers.h"
#include "support/folder_settings_access.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <pthread.h>

#include <condition_variable>
#include <functional>

using namespace versionstest;
using namespace sharingtest;
using cor_folder_settings::FolderSettingsController;
using Params = std::vector<std::pair<std::string, std::string>>;

namespace {

// The tests of the groups named below share this fixture. A new one is built per test, so calls
// and scripts do not carry over between tests, though they do between the cases of one table.
struct Sharing : ::testing::Test {
    void SetUp() override { app(); }
    std::unique_ptr<FolderSettingsController> make()
    {
        auto c = std::make_unique<FolderSettingsController>(services_of(eng));
        // Without threads the work runs inside the slot call, so the tests can read the spy right
        // after it and need no waiting.
        FolderSettingsTestAccess::set_spawn_threads(*c, false);
        return c;
    }
    // Turns the signal's five values into text: path, setting, outcome, message and value. A whole
    // answer can then be compared in one step.
    QStringList setting(const QList<QVariant>& args)
    {
        return {args[0].toString(), args[1].toString(), args[2].toBool() ? "ok" : "failed", args[3].toString(),
                args[4].toString()};
    }
    // services_of keeps a reference to this engine. The controllers are locals of the test bodies
    // and so end before it.
    PageEngine eng;
};

using FolderPeople = Sharing;
using FolderColour = Sharing;
using SettingsFrame = Sharing;

}  // namespace

TEST_F(Sharing, EachSwitchSendsItsOperationAndAnswersTheRequestedState)
{
    struct Case {
        std::function<void(FolderSettingsController&)> call;
        std::string op;
        Params params;
        QStringList answer;
    };
    // Slashes at both ends are removed from the path that is sent, while the answer repeats the
    // path as it was given: "/Photos/2024/" goes out as "Photos/2024", and "/" as empty text.
    // Sharing a file on sends only_me 0 and sharing it off sends 1. The file_code is added when
    // there is one. The value answered belongs to the switch that was named, so "sharedLink" with
    // false and true gives "0".
    const std::vector<Case> cases = {
        {[](auto& c) { c.set_folder_links("/", true, false, "sharedLink"); },
         "folder/setting",
         {{"folder_path", ""}, {"fld_public", "1"}, {"filedrop", "0"}},
         {"/", "sharedLink", "ok", "", "1"}},
        {[](auto& c) { c.set_folder_links("/Photos/2024/", true, true, "uploadLink"); },
         "folder/setting",
         {{"folder_path", "Photos/2024"}, {"fld_public", "1"}, {"filedrop", "1"}},
         {"/Photos/2024/", "uploadLink", "ok", "", "1"}},
        {[](auto& c) { c.set_folder_links("Docs", false, true, "sharedLink"); },
         "folder/setting",
         {{"folder_path", "Docs"}, {"fld_public", "0"}, {"filedrop", "1"}},
         {"Docs", "sharedLink", "ok", "", "0"}},
        {[](auto& c) { c.set_file_sharing("/a/b.txt", "", true); },
         "file/only_me",
         {{"file_path", "a/b.txt"}, {"only_me", "0"}},
         {"/a/b.txt", "sharedLink", "ok", "", "1"}},
        {[](auto& c) { c.set_file_sharing("/a/b.txt", "abcdefabcdef", false); },
         "file/only_me",
         {{"file_path", "a/b.txt"}, {"only_me", "1"}, {"file_code", "abcdefabcdef"}},
         {"/a/b.txt", "sharedLink", "ok", "", "0"}},
        {[](auto& c) { c.set_password("/Docs", true, "s3cret"); },
         "folder/set_password",
         {{"folder_path", "Docs"}, {"password", "s3cret"}},
         {"/Docs", "password", "ok", "", "1"}},
        {[](auto& c) { c.set_password("/a.txt", false, ""); },
         "file/set_password",
         {{"file_path", "a.txt"}, {"password", ""}},
         {"/a.txt", "password", "ok", "", "0"}},
    };
    for (const auto& k : cases) {
        eng.calls.clear();
        // Clearing the scripts matters because the last answer of a queue stays. One left over
        // from an earlier case would be given before the new one.
        eng.scripts.clear();
        eng.answer(k.op, ok());
        auto c = make();
        QSignalSpy spy(c.get(), &FolderSettingsController::itemSettingResult);
        k.call(*c);
        // The count is an ASSERT because the lines below index into the list.
        ASSERT_EQ(eng.calls.size(), 1u) << k.op;
        EXPECT_EQ(eng.calls[0].op, k.op);
        EXPECT_EQ(eng.calls[0].params, k.params) << k.op;
        ASSERT_EQ(spy.count(), 1) << k.op;
        EXPECT_EQ(setting(spy[0]), k.answer) << k.op;
    }
}

TEST_F(Sharing, RefusalsCarryTheSentenceAndTheRequestedState)
{
    struct Case {
        std::optional<Json> answer;
        std::function<void(FolderSettingsController&)> call;
        QStringList signal;
    };
    // The server's own sentence is used with its blanks trimmed. An empty sentence or an answer
    // that is no object gives the general one, and a missing answer points to the connection. An
    // "Invalid Operation" reply means that the server doesn't know the request. Links and file
    // sharing repeat the requested state on failure, but a password failure leaves the value
    // empty.
    const std::vector<Case> cases = {
        {refused(500, "  Folder is locked  "),
         [](auto& c) { c.set_folder_links("/Docs", false, false, "sharedLink"); },
         {"/Docs", "sharedLink", "failed", "Folder is locked", "0"}},
        {refused(400, ""),
         [](auto& c) { c.set_folder_links("/Docs", false, true, "uploadLink"); },
         {"/Docs", "uploadLink", "failed", "Couldn't save the change. Try again.", "1"}},
        {std::nullopt,
         [](auto& c) { c.set_file_sharing("/f.txt", "", true); },
         {"/f.txt", "sharedLink", "failed", "Check your connection and try again.", "1"}},
        {refused(400, "Invalid Operation: folder/set_password"),
         [](auto& c) { c.set_password("/Docs", true, "pw"); },
         {"/Docs", "password", "failed", "Your server can't do this yet.", ""}},
        {Json::array({1, 2}),
         [](auto& c) { c.set_password("/f.txt", false, ""); },
         {"/f.txt", "password", "failed", "Couldn't save the change. Try again.", ""}},
    };
    for (const auto& k : cases) {
        eng.scripts.clear();
        // The answer is scripted for all four operations, so a case need not say which one its
        // call uses.
        for (const char* op : {"folder/setting", "file/only_me", "folder/set_password", "file/set_password"})
            eng.answer(op, k.answer);
        auto c = make();
        QSignalSpy spy(c.get(), &FolderSettingsController::itemSettingResult);
        k.call(*c);
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(setting(spy[0]), k.signal);
    }
}

TEST_F(FolderColour, SendsIdOrPathAndAnswersTheStoredColour)
{
    struct Case {
        QString id, path, colour;
        Params params;
        Json result;
        QString value;
    };
    // An id of "0" or an empty one counts as none, and the path is sent without its outer slashes.
    // Leading # signs are removed before sending, so "##12" goes out as "12", while the case of
    // the letters is kept. The value answered is the server's fld_color as it stands, with or
    // without #. When that is false, 0 or missing, the value is empty.
    const std::vector<Case> cases = {
        {"123", "/Photos", "#E5484D", {{"fld_id", "123"}, {"color", "E5484D"}}, {{"fld_color", "#E5484D"}}, "#E5484D"},
        {"0",
         "/Photos/",
         "#30a46c",
         {{"folder_path", "Photos"}, {"color", "30a46c"}},
         {{"fld_color", "30a46c"}},
         "30a46c"},
        {"", "/Photos", "", {{"folder_path", "Photos"}, {"color", ""}}, Json::object(), ""},
        {"7", "/P", "##12", {{"fld_id", "7"}, {"color", "12"}}, {{"fld_color", false}}, ""},
        {"7", "/P", "#3E63DD", {{"fld_id", "7"}, {"color", "3E63DD"}}, {{"fld_color", 0}}, ""},
    };
    for (const auto& k : cases) {
        eng.calls.clear();
        eng.scripts.clear();
        eng.answer("folder/color", ok(k.result));
        auto c = make();
        QSignalSpy spy(c.get(), &FolderSettingsController::itemSettingResult);
        c->set_color(k.id, k.path, k.colour);
        ASSERT_EQ(eng.calls.size(), 1u);
        EXPECT_EQ(eng.calls[0].params, k.params);
        ASSERT_EQ(spy.count(), 1);
        // The answer names the folder by its path even when the request went out by id.
        EXPECT_EQ(setting(spy[0]), (QStringList{k.path, "color", "ok", "", k.value}));
    }
    eng.scripts.clear();
    eng.answer("folder/color", refused(404, "Folder not found"));
    auto c = make();
    QSignalSpy spy(c.get(), &FolderSettingsController::itemSettingResult);
    c->set_color("9", "/Gone", "#E5484D");
    ASSERT_EQ(spy.count(), 1);
    // A refused colour answers an empty value and not the requested one, unlike the link switches.
    EXPECT_EQ(setting(spy[0]), (QStringList{"/Gone", "color", "failed", "Folder not found", ""}));
}

TEST_F(FolderPeople, AnswersTheWholeListAndItsLimit)
{
    struct Case {
        Json result;
        QString users;
        int limit;
    };
    // The limit falls back to 3 when max is missing, 0, false, empty or not a whole number in
    // text, such as "4.5". A bare 4.9 is cut to 4, and the text "7" is read as 7. Null users give
    // an empty list, a number among the names becomes text, and letters outside ASCII are escaped
    // in the JSON.
    const std::vector<Case> cases = {
        {Json::object(), "[]", 3},
        {{{"users", nullptr}, {"max", 0}}, "[]", 3},
        {{{"users", Json::array({"ann", "björn"})}, {"max", 5}}, "[\"ann\", \"bj\\u00f6rn\"]", 5},
        {{{"users", Json::array({"ann", 42})}, {"max", "7"}}, "[\"ann\", \"42\"]", 7},
        {{{"users", Json::array()}, {"max", 4.9}}, "[]", 4},
        {{{"max", "many"}}, "[]", 3},
        {{{"max", "4.5"}}, "[]", 3},
        {{{"max", false}}, "[]", 3},
        {{{"max", ""}}, "[]", 3},
    };
    for (const auto& k : cases) {
        eng.scripts.clear();
        eng.answer("folder/people", ok(k.result));
        auto c = make();
        QSignalSpy spy(c.get(), &FolderSettingsController::peopleResult);
        c->people_list("55");
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy[0][0].toString(), "55");
        EXPECT_TRUE(spy[0][1].toBool());
        EXPECT_EQ(spy[0][2].toString(), k.users) << k.result.dump();
        EXPECT_EQ(spy[0][3].toInt(), k.limit) << k.result.dump();
        EXPECT_EQ(spy[0][4].toString(), "");
    }
}

TEST_F(FolderPeople, ChangesSendTrimmedNamesAndFailuresAnswerEmpty)
{
    eng.answer("folder/people_add", refused(400, "No such user"));
    // One answer serves both removals below, because the last one in a queue stays.
    // "folder/people" gets no script, so the direct call further down finds no answer.
    eng.answer("folder/people_remove", ok({{"users", Json::array()}}));
    auto c = make();
    QSignalSpy spy(c.get(), &FolderSettingsController::peopleResult);
    c->people_add("8", "  ann \t");
    c->people_remove("8", " bob ");
    c->people_remove_all("8");
    // Calls the shared helper directly with a fld_id of its own among the parameters, which the
    // slots above give no way to do.
    FolderSettingsTestAccess::people_call(*c, "8", "folder/people", {{"fld_id", "999"}, {"x", "1"}});

    const auto adds = eng.calls_for("folder/people_add");
    ASSERT_EQ(adds.size(), 1u);
    // The comparison includes the order: the parameters given come first and the folder's id is
    // added at the end.
    EXPECT_EQ(adds[0].params, (Params{{"username", "ann"}, {"fld_id", "8"}}));
    const auto removes = eng.calls_for("folder/people_remove");
    ASSERT_EQ(removes.size(), 2u);
    EXPECT_EQ(removes[0].params, (Params{{"username", "bob"}, {"fld_id", "8"}}));
    EXPECT_EQ(removes[1].params, (Params{{"all", "1"}, {"fld_id", "8"}}));
    // The given id always wins over one in the parameters.
    EXPECT_EQ(eng.calls_for("folder/people")[0].params, (Params{{"x", "1"}, {"fld_id", "8"}}));

    ASSERT_EQ(spy.count(), 4);
    // A failure answers an empty list with a limit of 0. The success after it gets the default of
    // 3 because its result has no max.
    EXPECT_EQ(spy[0], (QList<QVariant>{"8", false, "[]", 0, "No such user"}));
    EXPECT_EQ(spy[1], (QList<QVariant>{"8", true, "[]", 3, ""}));
    EXPECT_EQ(spy[3], (QList<QVariant>{"8", false, "[]", 0, "Check your connection and try again."}));
}

TEST_F(SettingsFrame, WorkersAreNamedAndAnswerOnTheGuiThreadThroughQueuedSignals)
{
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    QStringList names;
    auto s = services_of(eng);
    // The scripted call is replaced by one that notes its thread's name and then waits. No worker
    // can finish before release is set, which makes the checks in between independent of timing.
    s->api = [&](const QString& op, const cor_folder_settings::ApiParams& p) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::unique_lock lock(m);
        names << QString::fromLatin1(name);
        cv.wait(lock, [&] { return release; });
        // Unlocked before the engine is asked, so the other workers need not wait for this call to
        // end. The engine has a lock of its own.
        lock.unlock();
        return eng.api_get(op, p);
    };
    eng.answer("folder/setting", ok());
    eng.answer("folder/color", ok());
    eng.answer("folder/people", ok());
    FolderSettingsController c(std::move(s));
    QStringList seen_on;
    QObject receiver;
    // The receiver lives on the test's thread. With it as context, a signal from a worker is
    // queued for that thread, and the prefix records where the function really ran.
    QObject::connect(&c, &FolderSettingsController::itemSettingResult, &receiver,
                     [&](const QString& path, const QString&, bool, const QString&, const QString&) {
                         seen_on << (QThread::currentThread() == qApp->thread() ? "gui:" : "worker:") + path;
                     });
    QObject::connect(&c, &FolderSettingsController::peopleResult, &receiver,
                     [&](const QString& id, bool, const QString&, int, const QString&) {
                         seen_on << (QThread::currentThread() == qApp->thread() ? "gui:" : "worker:") + id;
                     });
    c.set_folder_links("/A", true, false, "sharedLink");
    c.set_color("4", "/B", "");
    c.people_list("5");
    // Every slot returned before the service answered.
    EXPECT_TRUE(seen_on.isEmpty());
    EXPECT_FALSE(c.wait_idle(0.05));
    // A wait of zero seconds is a plain question about the present state and must also say no
    // while the workers are held.
    EXPECT_FALSE(c.wait_idle(0.0));
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(c.wait_idle(5.0));
    // The workers reach the lock in no fixed order, so the names are sorted before comparing.
    // wait_idle has succeeded by now, so the list is read without the lock.
    names.sort();
    // The system keeps 15 characters of a thread name.
    EXPECT_EQ(names, (QStringList{"CorFolderColor", "CorFolderLinks", "CorFolderPeople"}));
    // The queued answers are delivered here. An idle controller has sent its signals, but they
    // wait in the event queue of this thread.
    QCoreApplication::processEvents();
    seen_on.sort();
    EXPECT_EQ(seen_on, (QStringList{"gui:/A", "gui:/B", "gui:5"}));
}

TEST_F(SettingsFrame, AnUnexpectedFailureIsLoggedWithoutAnswerOrReachesADirectCaller)
{
    auto s = services_of(eng);
    // The return type is written out because the body only throws. It would otherwise be deduced
    // as void, which doesn't fit the function's type.
    s->api = [](const QString&, const cor_folder_settings::ApiParams&) -> std::optional<Json> {
        throw std::runtime_error("boom");
    };
    FolderSettingsController c(std::move(s));
    QSignalSpy spy(&c, &FolderSettingsController::itemSettingResult);
    c.set_password("/A", true, "pw");
    ASSERT_TRUE(c.wait_idle(5.0));
    // Events are processed before counting, so an answer that was queued by mistake would be seen.
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(c.wait_idle());

    // The same controller goes on without threads. The slot now runs on the caller, so the
    // exception comes straight out of it, again without a signal.
    FolderSettingsTestAccess::set_spawn_threads(c, false);
    EXPECT_THROW(c.set_password("/A", true, "pw"), std::runtime_error);
    EXPECT_EQ(spy.count(), 0);
}
