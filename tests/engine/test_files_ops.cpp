/*
 * Drives the engine's remote file operations against a scripted service and checks three things:
 * the parameters each request carries, the answer the window gets back, and whether rclone is
 * asked at all. A test calls an engine slot, waits until enough action answers have been
 * collected, then compares the answers by index and the recorded requests by operation name.
 * Scripted replies are queued per operation before the call that should use them. Much of the work
 * runs on workers, so tests either wait between calls or compare without relying on order. The
 * last tests cover Vault folders, where plain transfers have to be refused or sent another way.
 */
#include "files_fixture.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>

using namespace enginetest;
using crvtest::FakeService;
using crvtest::Json;
using crvtest::Params;

namespace {

// Adds a filtered list of action answers to the shared fixture. Tests index into that list, so an
// answer of no interest to them must not get in, or later indexes would shift.
class OpsTest : public FilesTest {
protected:
    // The parameters of the one call of `op`, without the session id.
    Params sent(const std::string& op, size_t index = 0)
    {
        // Copies the parameters, so trimming them leaves the recorded request as it was. `at`
        // throws when the operation was called fewer than index + 1 times, which fails the test
        // rather than comparing rubbish.
        Params p = fake.requests_for(op).at(index).params;
        // The session id is taken out so that the expected lists hold just what the operation
        // itself adds.
        p.erase(std::remove_if(p.begin(), p.end(), [](const auto& kv) { return kv.first == "sess_id"; }), p.end());
        return p;
    }
    std::vector<Args>& actions() { return *_actions; }
    void SetUp() override
    {
        // The base set-up has to come first, since the connection below uses its engine and
        // recorder.
        FilesTest::SetUp();
        // The wrapper's answers to the settings sent at start are not ours.
        QObject::connect(
            engine.get(), &FTPEngine::qmlFileActionFinished, &rec,
            [this](const QString& a, bool ok, const QString& m) {
                // Answers with these four names are dropped, so a test waiting for one of them
                // through `wait_actions` would time out. The connection is queued: answers are
                // appended when the recorder's thread handles events, not in the middle of an
                // engine call.
                static const QStringList settings = {"Mount options", "Custom command", "Exclude patterns", "Crypt"};
                if (!settings.contains(a))
                    _list.push_back(Args{a, ok, m});
            },
            Qt::QueuedConnection);
        _actions = &_list;
    }
    bool wait_actions(size_t n)
    {
        // Waits for at least n answers, not exactly n. A test that must rule out an extra answer
        // has to settle afterwards and compare the size itself.
        return wait_until([&] { return actions().size() >= n; });
    }

private:
    // Null until SetUp has run; `actions()` dereferences it without a check.
    std::vector<Args>* _actions = nullptr;
    std::vector<Args> _list;
};

}  // namespace

TEST_F(OpsTest, CreateRenameAndDeleteSendTheirParametersAndFixedTexts)
{
    // The last delete below needs this starting state: a.txt goes by its code, and b.txt is first
    // renamed to c.txt and then goes by path, which leaves Docs empty.
    drive.add_folder("", {{"name", "Docs"}});
    drive.add_file("Docs", {{"name", "a.txt"}, {"file_code", "code1"}});
    drive.add_file("Docs", {{"name", "b.txt"}});

    // Slashes at both ends are stripped before sending, so "/Docs/New/" reaches the service as
    // "Docs/New".
    engine->create_remote_folder("/Docs/New/");
    ASSERT_TRUE(wait_actions(1));
    EXPECT_EQ(actions()[0], (Args{"Create folder", true, "Folder created"}));
    EXPECT_EQ(sent("folder/create"), (Params{{"folder_path", "Docs/New"}}));

    // A folder id of 0 means no id and is left out of the request, whereas the 17 used further
    // down is sent as fld_id "17". A file rename behaves differently: its file_code is sent even
    // when empty.
    engine->rename_remote_item("Docs/New", "Newer", true, QString(), 0);
    engine->rename_remote_item("/Docs/b.txt", "c.txt", false);
    // Both renames are under way together. Their answers are equal, so it does not matter which of
    // them lands at index 1.
    ASSERT_TRUE(wait_actions(3));
    EXPECT_EQ(actions()[1], (Args{"Rename", true, "Renamed"}));
    EXPECT_EQ(actions()[2], (Args{"Rename", true, "Renamed"}));
    EXPECT_EQ(sent("folder/rename"), (Params{{"folder_path", "Docs/New"}, {"name", "Newer"}}));
    EXPECT_EQ(sent("file/rename"), (Params{{"file_code", ""}, {"file_path", "Docs/b.txt"}, {"name", "c.txt"}}));
    // A success text from the service does not reach the window; the answer keeps the fixed word
    // "Renamed".
    fake.answer_next("folder/rename", FakeService::api(200, "ignored text"));
    engine->rename_remote_item("Docs/Newer", "X", true, QString(), 17);
    ASSERT_TRUE(wait_actions(4));
    EXPECT_EQ(actions()[3], (Args{"Rename", true, "Renamed"}));
    EXPECT_EQ(sent("folder/rename", 1), (Params{{"folder_path", "Docs/Newer"}, {"name", "X"}, {"fld_id", "17"}}));

    // Deletes run on workers, each its own job.
    engine->delete_remote_item("Docs/a.txt", false, "code1");
    // Without a code the file is named by path and goes through file/remove; the call above has a
    // code and goes through file/delete with remove "0".
    engine->delete_remote_item("Docs/c.txt", false);
    // The two jobs may finish in either order, which is harmless here because both are expected to
    // give the same answer.
    ASSERT_TRUE(wait_actions(6));
    EXPECT_EQ(sent("file/delete"), (Params{{"file_code", "code1"}, {"remove", "0"}}));
    EXPECT_EQ(sent("file/remove"), (Params{{"file_path", "Docs/c.txt"}}));
    EXPECT_EQ(actions()[4], (Args{"Delete", true, "Deleted"}));
    EXPECT_EQ(actions()[5], (Args{"Delete", true, "Deleted"}));
    EXPECT_EQ(drive.folder("Docs")["files"].size(), 0u);

    // One scripted reply and the answer the window should get from it; `folder` picks both the
    // argument and the operation that is scripted.
    struct Case {
        bool folder;
        crvtest::HttpResponse answer;
        Args want;
    };
    // Status 202 counts as done for a folder but as a failure for a file, which then shows the
    // service's own "queued". An empty message is passed on empty, as in the 404 row. The fixed
    // text steps in when the reply has no message at all or is not JSON.
    const std::vector<Case> cases = {
        {true, FakeService::api(202, "queued"), {"Delete", true, "Deleted"}},
        {false, FakeService::api(202, "queued"), {"Delete", false, "queued"}},
        {false, FakeService::api(404, ""), {"Delete", false, ""}},
        {false, crvtest::HttpResponse::json(R"({"status": 500})"), {"Delete", false, "Could not delete file"}},
        {true, FakeService::html_500(), {"Delete", false, "Could not delete folder"}},
    };
    for (const auto& c : cases) {
        // The count is taken before the call, so the wait below is for this case's answer and
        // `back()` cannot be the previous one.
        const size_t before = actions().size();
        // No code is passed to the delete, so a file case has to script file/remove, not
        // file/delete.
        fake.answer_next(c.folder ? "folder/delete" : "file/remove", c.answer);
        engine->delete_remote_item("X", c.folder);
        ASSERT_TRUE(wait_actions(before + 1));
        EXPECT_EQ(actions().back(), c.want);
    }

    fake.answer_next("folder/create", FakeService::html_500());
    engine->create_remote_folder("Y");
    // The size is read after the call has been made. That works because the answer is delivered
    // through the event loop, which first turns inside the wait.
    ASSERT_TRUE(wait_actions(actions().size() + 1));
    EXPECT_EQ(actions().back(), (Args{"Create folder", false, "Could not create folder"}));
}

TEST_F(OpsTest, PasteUsesTheServiceForFilesAndRcloneForFoldersAndRefusedCopies)
{
    // Recorded from the start, so the emptiness checks further down cover all the earlier pastes
    // as well.
    auto& paste = rec.record(engine.get(), &FTPEngine::rclone_request_paste_path);

    // An empty mode is treated as a copy, and an empty destination stays empty in the service
    // request.
    engine->paste_remote_path("Docs/a.txt", "", "a.txt", "", false, "c1");
    ASSERT_TRUE(wait_actions(1));
    EXPECT_EQ(actions()[0], (Args{"Copy", true, "Copy completed"}));
    EXPECT_EQ(sent("file/clone"),
              (Params{{"file_code", "c1"}, {"file_path", "Docs/a.txt"}, {"destination_folder_path", ""}}));

    // The mode is matched without regard to case. The answer's name is normalised to "Move", but
    // its text repeats the caller's spelling, hence "MOVE completed".
    engine->paste_remote_path("Docs/a.txt", "/Other/", "a.txt", "MOVE", false);
    ASSERT_TRUE(wait_actions(2));
    EXPECT_EQ(actions()[1], (Args{"Move", true, "MOVE completed"}));
    EXPECT_EQ(sent("file/set_folder"),
              (Params{{"file_code", ""}, {"file_path", "Docs/a.txt"}, {"destination_folder_path", "Other"}}));

    // A readable refusal (status 404 here) is passed on in the service's own words.
    fake.answer_next("file/set_folder", FakeService::api(403 + 1, "Not allowed"));
    engine->paste_remote_path("a", "b", "a", "Move", false);
    ASSERT_TRUE(wait_actions(3));
    EXPECT_EQ(actions()[2], (Args{"Move", false, "Not allowed"}));
    // When no usable answer comes, a move fails with a fixed text. It is not handed to rclone,
    // unlike the copy further down.
    fake.answer_next("file/set_folder", FakeService::html_500());
    engine->paste_remote_path("a", "b", "a", "Move", false);
    ASSERT_TRUE(wait_actions(4));
    EXPECT_EQ(actions()[3], (Args{"Move", false, "Could not move file"}));
    // Gives a late rclone request time to arrive; without the pause the emptiness check could pass
    // too early.
    settle(100);
    EXPECT_TRUE(paste.empty());

    // A refused copy says so; only a service that gave no answer hands the copy to rclone.
    fake.answer_next("file/clone", FakeService::api(500, "Service refuses"));
    engine->paste_remote_path("Docs/a.txt", "Dest", "a.txt", "Copy", false);
    ASSERT_TRUE(wait_actions(5));
    EXPECT_EQ(actions()[4], (Args{"Copy", false, "Service refuses"}));
    settle(100);
    EXPECT_TRUE(paste.empty());
    fake.answer_next("file/clone", FakeService::html_500());
    engine->paste_remote_path("Docs/a.txt", "Dest", "a.txt", "Copy", false);
    ASSERT_TRUE(wait_actions(6));
    // The success reported here is only that rclone was started; the copy itself has not finished.
    EXPECT_EQ(actions()[5], (Args{"Copy", true, "Copy started with rclone"}));
    ASSERT_TRUE(wait_until([&] { return paste.size() == 1; }));
    EXPECT_EQ(paste[0], (Args{"Docs/a.txt", "Dest", "a.txt", "Copy", false}));

    // A folder goes straight to rclone: the service sees no further request and no action answer
    // is added. The empty destination becomes "/" on this road, while the file clone above sent it
    // as an empty string.
    const size_t calls = fake.requests().size();
    engine->paste_remote_path("Docs/Sub", "", "Sub", "Move", true);
    ASSERT_TRUE(wait_until([&] { return paste.size() == 2; }));
    EXPECT_EQ(paste[1], (Args{"Docs/Sub", "/", "Sub", "Move", true}));
    settle(100);
    EXPECT_EQ(fake.requests().size(), calls);
    EXPECT_EQ(actions().size(), 6u);
}

// A slow service never holds the window, and a call it holds delays no other request: the
// slot returns at once and the quicker answers come first.
TEST_F(OpsTest, ACallTheServiceHoldsDelaysNoOtherRequest)
{
    // The hold of 800 ms is twice the limit checked for the three calls together, so a slot that
    // waited for the service would clearly fail.
    fake.answer_next("file/remove", FakeService::slow(800, FakeService::api(200, "OK")));
    QElapsedTimer t;
    t.start();
    // A positive return value is the id of a started job; the bulk restore further down returns 0
    // when there is nothing to do.
    EXPECT_GT(engine->delete_remote_item("slow.txt", false), 0);
    EXPECT_GT(engine->restore_remote_path("back.txt", false), 0);
    EXPECT_GT(engine->set_public_state("Docs", true, true), 0);
    EXPECT_LT(t.elapsed(), 400);
    // Counts answers whatever their outcome, since what matters here is when they arrive and not
    // whether they succeeded.
    ASSERT_TRUE(wait_actions(3));
    QStringList order;
    for (const Args& a : actions())
        order << a.at(0).toString();
    // The held delete was started first and must still answer last. The other two may swap places,
    // so they are only looked up by name.
    EXPECT_EQ(order.last(), "Delete") << order.join(",").toStdString();
    EXPECT_TRUE(order.contains("Restore") && order.contains("Sharing"));
}

namespace {

// Builds rows in the shape the bulk slots take. The folder flag applies to the whole list, so a
// mixed selection is made by joining two lists.
QVariantList rows_named(const std::vector<std::pair<QString, QString>>& paths_and_codes, bool folders = false)
{
    QVariantList out;
    for (const auto& [path, code] : paths_and_codes)
        out << QVariantMap{{"FullPath", path}, {"IsDir", folders}, {"file_code", code}};
    return out;
}

}  // namespace

// A bulk delete is one job: the window's folder view hears its one typed answer and its
// progress, the rest of the window the one action answer made from it; an answer without a
// job reaches the view once as well.
TEST_F(OpsTest, ABulkDeleteAnswersOnceAndTheFolderViewHearsItOnce)
{
    auto* listing = qobject_cast<crv::engine::FolderSource*>(engine->listing());
    // Stops the test here if the listing is of another type, since the recorders below would
    // otherwise be given a null object.
    ASSERT_NE(listing, nullptr);
    auto& jobs = rec.record(listing, &crv::engine::FolderSource::jobAnswered);
    auto& progress = rec.record(listing, &crv::engine::FolderSource::jobProgressed);
    auto& others = rec.record(listing, &crv::engine::FolderSource::actionAnswered);
    drive.add_folder("", {{"name", "Big"}});
    QVariantList rows;
    for (int i = 0; i < 120; ++i) {
        const std::string name = "f" + std::to_string(i);
        // The codes k0 to k119 are repeated in the rows, so each row is deleted through
        // file/delete, and the count of that operation must come to 120.
        drive.add_file("Big", {{"name", name}, {"file_code", "k" + std::to_string(i)}});
        rows << QVariantMap{{"FullPath", QString::fromStdString("Big/" + name)},
                            {"IsDir", false},
                            {"file_code", QString::fromStdString("k" + std::to_string(i))}};
    }
    const int id = engine->delete_remote_items(rows);
    EXPECT_GT(id, 0);
    ASSERT_TRUE(wait_actions(1));
    // Leaves time for a second answer to show up before the exact count is checked.
    settle(200);
    EXPECT_EQ(actions().size(), 1u);
    EXPECT_EQ(actions()[0], (Args{"Delete", true, "Deleted"}));
    ASSERT_EQ(jobs.size(), 1u);
    // The signal carries the result as a typed value, so the job id can be matched with the one
    // the slot returned. The 120 rows share one parent, which is why the touched folders come down
    // to the single entry "Big".
    const auto r = jobs[0][0].value<crv::engine::FileJobResult>();
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(r.done.size(), 120);
    EXPECT_EQ(r.folders, QStringList{"Big"});
    ASSERT_FALSE(progress.empty());
    // Only the last progress report is pinned, at 120 finished; how many reports come before it is
    // left open.
    EXPECT_EQ(progress.back()[0].value<crv::engine::FileJobProgress>().finished, 120);
    // Counts the answers without a job that reached the folder view under one action name.
    const auto heard = [&](const QString& action) {
        return std::count_if(others.begin(), others.end(), [&](const Args& a) { return a.at(0) == action; });
    };
    EXPECT_EQ(heard("Delete"), 0) << "a job's answer is not heard again as another";
    EXPECT_EQ(fake.count("file/delete"), 120u);
    EXPECT_EQ(drive.folder("Big")["files"].size(), 0u);

    // Copying text starts no job, so its answer must reach the view through the other signal, and
    // the count of job answers stays at 1.
    engine->copy_text("x");
    ASSERT_TRUE(wait_until([&] { return heard("Copy Link") == 1; }));
    settle(100);
    EXPECT_EQ(heard("Copy Link"), 1);
    EXPECT_EQ(jobs.size(), 1u);
}

// Many rows are one request: the service is asked row by row in the order given, and the one
// answer says how many were done.
TEST_F(OpsTest, RestoreNamesItemsByPathAndAnswersOnceForAllRows)
{
    // Scripted replies to one operation are used up in the order they were queued: "a" gets 200,
    // "b" gets 404 and "c" gets 200. With the folder's 200 that makes 3 of 4 done, and the failed
    // row's text "Gone" ends the summary.
    fake.answer_next("file/restore", FakeService::api(200, "x"));
    fake.answer_next("file/restore", FakeService::api(404, "Gone"));
    fake.answer_next("file/restore", FakeService::api(200, "y"));
    fake.answer_next("folder/restore", FakeService::api(200, "z"));
    QVariantList rows = rows_named({{"/a", ""}, {"b", ""}, {"c/", ""}});
    // This row has no file_code entry at all, which a folder row may leave out.
    rows << QVariantMap{{"FullPath", "/Dir/"}, {"IsDir", true}};
    EXPECT_GT(engine->restore_remote_items(rows), 0);
    ASSERT_TRUE(wait_actions(1));
    settle(100);
    ASSERT_EQ(actions().size(), 1u);
    EXPECT_EQ(actions()[0], (Args{"Restore", false, "Restored 3 of 4: Gone"}));
    // Checking by index proves that the rows were sent in the order given, each with its outer
    // slashes stripped.
    EXPECT_EQ(sent("file/restore", 0), (Params{{"file_path", "a"}}));
    EXPECT_EQ(sent("file/restore", 1), (Params{{"file_path", "b"}}));
    EXPECT_EQ(sent("file/restore", 2), (Params{{"file_path", "c"}}));
    EXPECT_EQ(sent("folder/restore"), (Params{{"folder_path", "Dir"}}));

    fake.answer_next("file/restore", FakeService::api(200, "w"));
    // A single item gives the plain text "Restored" with no count.
    engine->restore_remote_path("d", false);
    ASSERT_TRUE(wait_actions(2));
    EXPECT_EQ(actions()[1], (Args{"Restore", true, "Restored"}));
    EXPECT_EQ(engine->restore_remote_items({}), 0) << "no rows, no job";
}

// Trash rows go for good by code (files) or by path (folders); a slow service never holds the window.
TEST_F(OpsTest, RemovingForGoodTakesTrashRowsAsOneRequest)
{
    drive.add_trash({{"name", "old"}, {"type", "folder"}, {"path", "/x/old"}});
    drive.add_trash({{"name", "a.txt"}, {"path", "a.txt"}, {"file_code", "k1"}});
    drive.add_trash({{"name", "b.txt"}, {"path", "x/b.txt"}});
    // Held for 600 ms, twice the limit checked below, so a slot that waited for the service would
    // be noticed. The 202 still counts as done for a folder.
    fake.answer_next("folder/delete", FakeService::slow(600, FakeService::api(202, "queued")));
    QElapsedTimer t;
    t.start();
    QVariantList rows = rows_named({{"/x/old/", ""}}, true);
    // The row for "k1" is in the list twice on purpose. Repeated rows are not merged: the first
    // removes the file and the second fails, which gives 3 of 4 with "File not found".
    rows += rows_named({{"a.txt", "k1"}, {"x/b.txt", ""}, {"a.txt", "k1"}});
    engine->remove_remote_items_for_good(rows);
    EXPECT_LT(t.elapsed(), 300);
    ASSERT_TRUE(wait_actions(1));
    EXPECT_EQ(actions()[0], (Args{"Delete for good", false, "Deleted 3 of 4: File not found"}))
        << "the second time it is gone";
    // Removing a folder for good sends remove "1". A file goes through file/remove, named by its
    // code when there is one and by its path otherwise.
    EXPECT_EQ(sent("folder/delete"), (Params{{"folder_path", "x/old"}, {"remove", "1"}}));
    EXPECT_EQ(sent("file/remove", 0), (Params{{"file_code", "k1"}}));
    EXPECT_EQ(sent("file/remove", 1), (Params{{"file_path", "x/b.txt"}}));

    fake.answer_next("file/remove", FakeService::html_500());
    // The form for a single item shows the fixed text alone, without the "Deleted n of m" prefix.
    engine->remove_remote_item_for_good("c.txt", false);
    ASSERT_TRUE(wait_actions(2));
    EXPECT_EQ(actions()[1], (Args{"Delete for good", false, "Could not delete file"}));
}

TEST_F(OpsTest, SharingLinksAndPasswords)
{
    // Expected links are built from the fake's own root: a file link is the root plus its code,
    // and a folder link is the root plus "/f/" and its token.
    const QString root = QString::fromStdString(fake.site_root());
    engine->share_and_copy_link("/Docs/a.txt", false, "", "abcdefghijkl", "");
    ASSERT_TRUE(wait_actions(1));
    EXPECT_EQ(actions()[0], (Args{"Copy Share Link", true, "Link copied"}));
    EXPECT_EQ(engine->clipboard_text(), root + "/abcdefghijkl");
    EXPECT_EQ(sent("file/only_me"),
              (Params{{"file_path", "Docs/a.txt"}, {"only_me", "0"}, {"file_code", "abcdefghijkl"}}));

    engine->share_and_copy_link("Docs", true, "", "", "tok9");
    ASSERT_TRUE(wait_actions(2));
    // With neither a link nor a token there is nothing to copy. The service did switch sharing on,
    // but the action is reported as failed and the clipboard keeps the link from the call before.
    engine->share_and_copy_link("Docs", true, "", "", "");
    ASSERT_TRUE(wait_actions(3));
    EXPECT_EQ(engine->clipboard_text(), root + "/f/tok9");
    EXPECT_EQ(actions()[2], (Args{"Copy Share Link", false, "Sharing enabled, but no share link was available"}));
    EXPECT_EQ(sent("folder/setting"), (Params{{"folder_path", "Docs"}, {"fld_public", "1"}}));

    fake.answer_next("folder/setting", FakeService::api(500, "No way"));
    // A ready link is passed in, yet it must not be copied once the service has refused to share
    // the folder.
    engine->share_and_copy_link("Docs", true, "https://given", "", "");
    ASSERT_TRUE(wait_actions(4));
    EXPECT_EQ(actions()[3], (Args{"Copy Share Link", false, "No way"}));
    EXPECT_EQ(engine->clipboard_text(), root + "/f/tok9");  // untouched after a refusal

    engine->set_public_state("a.txt", false, false);
    ASSERT_TRUE(wait_actions(5));
    engine->set_public_state("Docs", true, true);
    ASSERT_TRUE(wait_actions(6));  // they run on workers: the scripted answer is for the next one only
    fake.answer_next("file/only_me", crvtest::HttpResponse::json(R"({"status": 400})"));
    engine->set_public_state("b.txt", false, true);
    ASSERT_TRUE(wait_actions(7));
    // The flag is the reverse of the argument: only_me "1" stops sharing and "0" allows it. Index
    // 0 belongs to the share at the top of the test, and no file_code is sent because the caller
    // had none.
    EXPECT_EQ(sent("file/only_me", 1), (Params{{"file_path", "a.txt"}, {"only_me", "1"}}));
    EXPECT_EQ(actions()[4], (Args{"Sharing", true, "Sharing stopped"}));
    EXPECT_EQ(actions()[5], (Args{"Sharing", true, "Sharing enabled"}));
    EXPECT_EQ(actions()[6], (Args{"Sharing", false, "Could not update file sharing"}));

    // This adds an action answer of its own, the eighth, which is why the next wait is for nine
    // and the password answer sits at index 8.
    engine->copy_text("https://x.invalid/log");
    EXPECT_EQ(engine->clipboard_text(), "https://x.invalid/log");

    engine->set_link_password("/Docs/", true, "pw");
    ASSERT_TRUE(wait_actions(9));
    fake.answer_next("file/set_password", crvtest::HttpResponse::json(R"({"status": 500})"));
    engine->set_link_password("a.txt", false, "");
    ASSERT_TRUE(wait_actions(10));
    EXPECT_EQ(sent("folder/set_password"), (Params{{"folder_path", "Docs"}, {"password", "pw"}}));
    EXPECT_EQ(actions()[8], (Args{"Password", true, "Link password updated"}));
    EXPECT_EQ(actions()[9], (Args{"Password", false, "Could not update link password"}));

    engine->set_folder_upload_link("/Photos/2024", true);
    ASSERT_TRUE(wait_actions(11));
    EXPECT_EQ(actions()[10], (Args{"Upload link", true, "Upload link enabled"}));
    // Index 4 is the fifth folder/setting call: three came from sharing Docs by link, including
    // the refused one, and one from `set_public_state`.
    EXPECT_EQ(sent("folder/setting", 4), (Params{{"folder_path", "Photos/2024"}, {"filedrop", "1"}}));
    // Changing the upload link makes the engine list the parent folder again, so a change to
    // "Photos/2024" asks for "Photos".
    ASSERT_TRUE(wait_until([&] { return fake.count("folder/list") >= 1; }));
    EXPECT_EQ(fake.requests_for("folder/list").at(0).param("folder_path"), "Photos");
}

// Sharing and link passwords wait for the service on a worker: the window's thread keeps
// turning while a slow service answers, and the link reaches the clipboard only afterwards.
TEST_F(OpsTest, SlowSharingCallsLeaveTheWindowResponsive)
{
    const QString root = QString::fromStdString(fake.site_root());
    // Puts a known text on the clipboard so that a link copied too early can be told apart. Its
    // own answer is waited for first, so that it is not counted as the first case's.
    engine->copy_text("before");
    ASSERT_TRUE(wait_actions(1));
    // Names the operation to slow down, the call that uses it and the answer expected once the
    // service has replied.
    struct Case {
        const char* op;
        std::function<void()> start;
        Args answer;
    };
    const std::vector<Case> cases = {
        {"file/only_me", [&] { engine->share_and_copy_link("a.txt", false, "", "abcdefghijkl", ""); },
         Args{"Copy Share Link", true, "Link copied"}},
        {"folder/set_password", [&] { engine->set_link_password("Docs", true, "pw"); },
         Args{"Password", true, "Link password updated"}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].op);
        fake.answer_next(cases[i].op, FakeService::slow(700));  // under the call time-out
        int ticks = 0;
        // Ticks only while the thread's event loop turns. In 700 ms about 35 beats of 20 ms fit,
        // so asking for 10 leaves room for a busy machine yet still fails if the thread was
        // blocked.
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, [&] { ++ticks; });
        beat.start(20);
        const size_t before = actions().size();
        QElapsedTimer t;
        t.start();
        cases[i].start();
        EXPECT_LT(t.elapsed(), 300) << "the call returns at once";
        // Read before events are handled again. In the first case the link must not be there yet;
        // in the second the clipboard still holds the first case's link, because setting a
        // password does not touch it.
        EXPECT_EQ(engine->clipboard_text(), i == 0 ? QString("before") : root + "/abcdefghijkl");
        ASSERT_TRUE(wait_actions(before + 1));
        EXPECT_GE(ticks, 10) << "the GUI thread ran while the service answered";
        EXPECT_EQ(actions().back(), cases[i].answer);
    }
    EXPECT_EQ(engine->clipboard_text(), root + "/abcdefghijkl");
}

// Plain downloads and uploads tell the tray their remote folder before a route is chosen,
// also when the Vault controller still has to find out what the folder is.
TEST_F(OpsTest, TransfersTellTheTrayTheirRemoteFolder)
{
    auto& downloads = rec.record(engine.get(), &FTPEngine::rclone_request_download);
    auto& tray = *engine->tray_status();
    engine->download_remote_path("Top", "", true);
    // No events are handled between the call and this check, so the folder must have been noted
    // inside the call itself. The parent of the top-level item "Top" is shown as "/".
    EXPECT_EQ(tray.transfer_finished("Download Top", true).path, "/") << "noted before the Vault check answered";
    engine->download_remote_path("/Docs/Sub/a.txt", "", false);
    // Waits for this file by name, because the download of "Top" may reach rclone first and a
    // plain count could be met by the wrong one.
    ASSERT_TRUE(wait_until([&] {
        return std::any_of(downloads.begin(), downloads.end(), [](const Args& d) { return d[2] == "a.txt"; });
    }));
    EXPECT_EQ(tray.transfer_finished("Download a.txt", true).path, "Docs/Sub");

    QFile f(dir.filePath("u.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The empty second entry is left out, so the transfer is named after its one file, "Upload
    // u.txt".
    engine->upload_to_path({QUrl::fromLocalFile(dir.filePath("u.txt")), QString()}, "Photos/2024");
    EXPECT_EQ(tray.transfer_finished("Upload u.txt", true).path, "Photos/2024");
    // v.txt was never created and is still noted: the tray entry comes from the path alone. An
    // empty target folder is shown as "/".
    engine->upload_to_path({"file://" + dir.filePath("v.txt")}, "");
    EXPECT_EQ(tray.transfer_finished("Upload v.txt", true).path, "/");
}

TEST_F(OpsTest, ServerSideEncryptionAndKeyFiles)
{
    engine->encrypt_remote_item("/F/", true, QString(), 0);
    // Waiting here fixes which folder/encrypt request is index 0 and which is index 1. The next
    // two calls use different operations and can run together.
    ASSERT_TRUE(wait_actions(1));
    engine->encrypt_remote_item("F", true, QString(), 17);
    // The key is sent as the hex of its UTF-8 bytes: "a" is 61, "b" is 62 and U+00E9 takes the two
    // bytes c3 a9, giving "6162c3a9". A null key is still sent, as an empty value.
    engine->decrypt_remote_item("a.txt", false, "c9", 0, QStringLiteral("ab\u00e9"));
    ASSERT_TRUE(wait_actions(3));
    engine->decrypt_remote_item("G", true, QString(), 0, QString());
    ASSERT_TRUE(wait_actions(4));
    EXPECT_EQ(actions()[0], (Args{"Encrypt", true, "Encryption queued"}));
    EXPECT_EQ(sent("folder/encrypt", 0), (Params{{"folder_path", "F"}}));
    EXPECT_EQ(sent("folder/encrypt", 1), (Params{{"folder_path", "F"}, {"fld_id", "17"}}));
    EXPECT_EQ(sent("file/decrypt"),
              (Params{{"file_code", "c9"}, {"file_path", "a.txt"}, {"decryption_key", "6162c3a9"}}));
    EXPECT_EQ(sent("folder/decrypt"), (Params{{"folder_path", "G"}, {"decryption_key", ""}}));
    EXPECT_EQ(actions()[3], (Args{"Decrypt", true, "Decryption queued"}));

    fake.answer_next("file/encrypt", FakeService::html_500());
    engine->encrypt_remote_item("a", false);
    ASSERT_TRUE(wait_actions(5));
    EXPECT_EQ(actions()[4], (Args{"Encrypt", false, "Could not queue encryption"}));
    EXPECT_EQ(sent("file/encrypt"), (Params{{"file_code", ""}, {"file_path", "a"}}));

    const QString key = dir.filePath("key.txt");
    {
        // The inner scope closes the file, so its contents are written out before the engine reads
        // them.
        QFile f(key);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The key is the first line with something on it. The blank lines are skipped, the byte
        // that is not valid UTF-8 is dropped, the spaces and the tab around the text are trimmed,
        // and the line "second" is ignored.
        f.write("\n   \r\n  \xff secret key \t\nsecond\n");
    }
    EXPECT_EQ(engine->read_text_key_file(QUrl::fromLocalFile(key)), "secret key");
    // Capturing starts after the successful read, so the two log lines counted below belong to the
    // two failed reads. A failed read returns an empty string and raises no error to the caller.
    LogCapture log;
    EXPECT_EQ(engine->read_text_key_file(QUrl::fromLocalFile(dir.filePath("missing.txt"))), "");
    EXPECT_EQ(engine->read_text_key_file(QUrl()), "");
    ASSERT_EQ(LogCapture::all().size(), 2u);
    EXPECT_EQ(LogCapture::all()[0].rfind("Could not read decryption key file: ", 0), 0u);
}

TEST_F(OpsTest, DownloadsAndUploadsReachRcloneWithCheckedNamesAndLocalPaths)
{
    auto& downloads = rec.record(engine.get(), &FTPEngine::rclone_request_download);
    auto& uploads = rec.record(engine.get(), &FTPEngine::rclone_request_upload);
    // The default target of a download when no other folder is set; it has to exist by the time
    // rclone is asked.
    const QString folder = dir.filePath("home/Downloads/CorvaneSync");

    engine->download_remote_path("Docs/report.pdf", "", false);
    // A given name replaces the last part of the path, so rclone is told "Shown". The empty name
    // above falls back to "report.pdf".
    engine->download_remote_path("Docs/Sub", "Shown", true);
    ASSERT_TRUE(wait_until([&] { return downloads.size() == 2; }));
    // Each download waits for its own Vault check of the folder, so they may start in either order.
    const Args file{"Docs/report.pdf", folder, "report.pdf", false}, sub{"Docs/Sub", folder, "Shown", true};
    EXPECT_TRUE((downloads[0] == file && downloads[1] == sub) || (downloads[0] == sub && downloads[1] == file));
    EXPECT_TRUE(QFileInfo(folder).isDir());

    // Names that would step out of the target folder: the parent entry and both kinds of path
    // separator. Each is answered with a failure under "Download".
    for (const char* bad : {"..", "a/b", "x\\y"}) {
        const size_t before = actions().size();
        engine->download_remote_path("Docs/whatever", bad, false);
        ASSERT_TRUE(wait_actions(before + 1));
        EXPECT_EQ(actions().back()[0].toString(), "Download");
        EXPECT_FALSE(actions().back()[1].toBool());
    }
    // With no name given, the last part of the path is used and goes through the same check, so
    // ".." is refused here too.
    engine->download_remote_path("Docs/..", "", false);
    ASSERT_TRUE(wait_actions(4));
    settle(100);
    EXPECT_EQ(downloads.size(), 2u);

    // The list may mix URL values, file URLs as text and plain paths. All become local paths, with
    // %-free names such as "pic one.jpg" kept whole, while the empty and the invalid entries are
    // dropped. An empty target becomes "/".
    engine->upload_to_path({QVariant(QUrl::fromLocalFile("/Users/a/pic one.jpg")), QVariant("file:///Users/a/b.txt"),
                            QVariant("/plain/path"), QVariant(""), QVariant()},
                           "");
    ASSERT_TRUE(wait_until([&] { return uploads.size() == 1; }));
    EXPECT_EQ(uploads[0][0].toList(), (QVariantList{"/Users/a/pic one.jpg", "/Users/a/b.txt", "/plain/path"}));
    EXPECT_EQ(uploads[0][1].toString(), "/");
    // A list that is empty after this cleaning is still passed on; the request goes out with no
    // files in it.
    engine->upload_to_path({QVariant("")}, "Docs");
    ASSERT_TRUE(wait_until([&] { return uploads.size() == 2; }));
    EXPECT_TRUE(uploads[1][0].toList().isEmpty());
    EXPECT_EQ(uploads[1][1].toString(), "Docs");
}

// A name longer than any file system holds is refused with its own text before it
// reaches the service or rclone; one that just fits goes on.
TEST_F(OpsTest, NamesLongerThanAFileNameAreRefusedBeforeTheServiceOrRclone)
{
    drive.add_folder("", {{"name", "Docs"}});
    auto& to_rclone = rec.record(engine.get(), &FTPEngine::rclone_request_paste_path);
    auto& crypt_paste = rec.record(engine.get(), &FTPEngine::rclone_request_paste_crypt_path);
    auto& crypt_mkdir = rec.record(engine.get(), &FTPEngine::rclone_request_mkdir_crypt);
    auto& crypt_rename = rec.record(engine.get(), &FTPEngine::rclone_request_rename_crypt_path);
    auto& downloads = rec.record(engine.get(), &FTPEngine::rclone_request_download);
    // The character U+00E9 takes two bytes, so 127 of them and "ab" make 254 + 2 = 256 bytes in
    // only 129 characters. A check that counted characters would let this name through.
    const QString too_long = QString(127, QChar(0xE9)) + "ab";  // 256 bytes in UTF-8
    const QString refused = "The name is longer than 255 bytes, the most a file name can hold.";
    // Covers the plain operations and those for crypt remotes, and checks that the refusal keeps
    // the name of the action asked for. The first path ends in a slash, so the name has to be
    // found after that slash is removed.
    const std::vector<std::pair<std::function<void()>, Args>> cases = {
        {[&] { engine->create_remote_folder("Docs/" + too_long + "/"); }, {"Create folder", false, refused}},
        {[&] { engine->rename_remote_item("Docs/a.txt", too_long, false, "c1", 0); }, {"Rename", false, refused}},
        {[&] { engine->paste_remote_path("Docs/Sub", "B", too_long, "Copy", true, "", 0); }, {"Copy", false, refused}},
        {[&] { engine->paste_crypt_remote_path("a", "B", too_long, "Move", false); }, {"Move", false, refused}},
        {[&] { engine->create_crypt_remote_folder("B/" + too_long); }, {"Create folder", false, refused}},
        {[&] { engine->rename_crypt_remote_path("B/a", too_long); }, {"Rename", false, refused}},
    };
    for (const auto& [act, want] : cases) {
        const size_t before = actions().size();
        act();
        ASSERT_TRUE(wait_actions(before + 1));
        EXPECT_EQ(actions().back(), want);
    }
    // Taken once for the two calls below: the refused download brings the count to before + 1 and
    // the accepted folder to before + 2.
    const size_t before = actions().size();
    engine->download_remote_path("Docs/x", too_long, false);
    ASSERT_TRUE(wait_actions(before + 1));
    EXPECT_EQ(actions().back()[0].toString(), "Download");
    EXPECT_FALSE(actions().back()[1].toBool());
    settle(100);
    EXPECT_EQ(fake.count("folder/create") + fake.count("file/rename"), 0u);
    EXPECT_TRUE(to_rclone.empty() && crypt_paste.empty() && crypt_mkdir.empty() && crypt_rename.empty() &&
                downloads.empty());

    // Exactly 255 single-byte characters, the longest name that is allowed. It comes after the
    // check that folder/create was never called, since it is sent.
    engine->create_remote_folder("Docs/" + QString(255, 'n'));
    ASSERT_TRUE(wait_actions(before + 2));
    EXPECT_EQ(actions().back(), (Args{"Create folder", true, "Folder created"}));
}

TEST_F(OpsTest, FailingActionGivesExactlyOneAnswer)
{
    LogCapture log;
    // The return type is spelled out because the body only throws, and nothing could be deduced
    // from it.
    engine->files().actions().run_api_action(crv::engine::FileJobKind::Rename,
                                             []() -> std::pair<bool, QString> { throw std::runtime_error("boom"); });
    engine->files().actions().run_api_action(crv::engine::FileJobKind::Encrypt, [] {
        return std::pair<bool, QString>{true, "ok"};
    });
    ASSERT_TRUE(wait_actions(2));
    // An action that throws must not answer once for the exception and again at its end, so a
    // second answer is given time to appear.
    settle(100);
    ASSERT_EQ(actions().size(), 2u);
    // The two actions may finish in either order. Sorting by name puts "Encrypt" at index 0 and
    // "Rename" at index 1.
    std::sort(actions().begin(), actions().end(),
              [](const Args& a, const Args& b) { return a[0].toString() < b[0].toString(); });
    EXPECT_EQ(actions()[0], (Args{"Encrypt", true, "ok"}));
    EXPECT_EQ(actions()[1], (Args{"Rename", false, "boom"}));
    EXPECT_NE(LogCapture::joined().find("Corvane API action failed for Rename: boom"), std::string::npos);
}

TEST_F(OpsTest, VaultItemsAreRefusedByThePlainPaths)
{
    drive.add_folder("", {{"name", "Safe"}, {"fld_vault", 1}});
    drive.add_folder("", {{"name", "Open"}});
    drive.add_folder("Shared", {{"name", "Keys"}});
    // The file carries a key but its folder has no Vault flag, so the refusals for it must rest on
    // the file itself and not on where it lies.
    drive.add_file("Shared/Keys", {{"name", "wrapped.pdf"}, {"file_key", "ab12"}, {"file_code", "c1"}});
    auto& pages = rec.record(engine.get(), &FTPEngine::qmlRemoteFilesPageReadyForPath);
    auto& downloads = rec.record(engine.get(), &FTPEngine::rclone_request_download);
    auto& uploads = rec.record(engine.get(), &FTPEngine::rclone_request_upload);
    auto& runs = rec.record(engine.get(), &FTPEngine::rclone_request_sync);
    // The page lists the root, then a folder it reached directly that holds an encrypted file.
    engine->list_remote_files_page("", 1, 200);
    // The listings have to arrive before the refusals are tested, since the engine learns from
    // them which folders are Vaults and which files are encrypted.
    ASSERT_TRUE(wait_until([&] { return pages.size() == 1; }));
    engine->list_remote_files_page("Shared/Keys", 1, 200);
    ASSERT_TRUE(wait_until([&] { return pages.size() == 2; }));

    const QString save_copy = "This file is encrypted. Use Save copy to get a decrypted copy.";
    const QString no_edit = "Encrypted files can't be edited here.";
    auto& notices = rec.record(engine->vault_ui(), &cor_vault_qt::CorVaultController::notice);
    auto& finished = rec.record(engine->vault_ui(), &cor_vault_qt::CorVaultController::uploadsFinished);
    engine->upload_to_path({QVariant("/Users/a/b.txt")}, "/Safe/");
    // The folder was listed as "Safe"; the lower-case spelling must be recognised as the same
    // folder.
    engine->download_remote_path("safe/inner.doc", "", false);
    engine->download_remote_path("Shared/Keys/wrapped.pdf", "", false);
    engine->download_remote_path("Safe", "", true);
    engine->edit_file_locally("Shared/Keys/wrapped.pdf", "c1", "wrapped.pdf");
    engine->save_text_file("Safe/notes.txt", "", "notes.txt", "plain words");
    // Six calls give only four action answers: the upload and the folder download report through
    // the Vault controller's own signals instead.
    ASSERT_TRUE(wait_actions(4));
    const std::vector<Args> want = {{"Download", false, save_copy},
                                    {"Download", false, save_copy},
                                    {"Edit", false, no_edit},
                                    {"Save", false, no_edit}};
    EXPECT_EQ(actions(), want);
    // The upload and the folder download went to the Vault's own roads: the locked
    // Vault refuses the decrypted download, and nothing went the plain way.
    ASSERT_TRUE(wait_until([&] { return finished.size() == 1 && !notices.empty(); }));
    EXPECT_EQ(finished[0][0].toString(), "Safe");
    EXPECT_NE(std::find_if(notices.begin(), notices.end(),
                           [](const Args& n) { return n[2].toString() == "Your Vault is locked"; }),
              notices.end());
    EXPECT_TRUE(uploads.empty());
    EXPECT_TRUE(downloads.empty());

    // A folder no listing showed is asked about before anything plain happens.
    engine->upload_to_path({QVariant("/Users/a/b.txt")}, "Shared/Keys/deeper");
    // The check finds that this folder is not in a Vault, so the upload goes on. An encrypted file
    // in the folder above it does not make it one.
    ASSERT_TRUE(wait_until([&] { return uploads.size() == 1; }));
    EXPECT_EQ(uploads[0][1].toString(), "Shared/Keys/deeper");

    // A sync job into a Vault folder goes to the Vault's road, never the plain one.
    const QString local = dir.filePath("photos");
    QDir().mkpath(local);
    engine->submit_task(local, "Safe/Backups", 3, true, "manual");
    engine->run_job_now(0);
    // The state is polled from the jobs' JSON, because a job held back by a locked Vault sends no
    // rclone request to wait for.
    ASSERT_TRUE(wait_until([&] {
        const auto job = crvtest::Json::parse(engine->get_sync_jobs_json().toStdString()).at(0);
        return job["state"] == "locked";
    }));
    const auto job = crvtest::Json::parse(engine->get_sync_jobs_json().toStdString()).at(0);
    EXPECT_EQ(job["message"], "Your Vault is locked");
    EXPECT_EQ(job["vault"], true);

    // Plain folders go on as before.
    engine->upload_to_path({QVariant("/Users/a/b.txt")}, "Open");
    engine->download_remote_path("Open/x.txt", "", false);
    engine->submit_task(local, "Open", 4, true, "manual");
    engine->run_job_now(1);
    // The expected counts include what went before: uploads are "deeper" and "Open", while the one
    // sync run belongs to job 1, which shows that the Vault job never took the plain road.
    ASSERT_TRUE(wait_until([&] { return uploads.size() == 2 && downloads.size() == 1 && runs.size() == 1; }))
        << uploads.size() << " " << downloads.size() << " " << runs.size();
    EXPECT_EQ(runs[0][1].toString(), "Open");
    // A folder no listing showed is asked about, then downloaded the plain way.
    drive.add_folder("", {{"name", "Fresh"}});
    engine->download_remote_path("Fresh", "", true);
    ASSERT_TRUE(wait_until([&] { return downloads.size() == 2; }));
    EXPECT_EQ(downloads[1][0].toString(), "Fresh");

    // Sign-out forgets what the listings showed.
    EXPECT_TRUE(engine->vault_ui()->is_vault_path("Safe"));
    // The check just before this call shows that the folder was known, so the false result after
    // it can only come from signing out.
    engine->try_disconnect();
    EXPECT_FALSE(engine->vault_ui()->is_vault_path("Safe"));
}

// A move or copy into a Vault folder would leave plain bytes there, whether the
// service moves or copies the item or rclone copies a folder: each is refused
// with the page's text and nothing is sent. A folder that cannot be checked is
// refused as well.
TEST_F(OpsTest, PlainMovesAndCopiesIntoAVaultFolderAreRefused)
{
    drive.add_folder("", {{"name", "Safe"}, {"fld_vault", 1}});
    // Inner has no flag of its own; it counts as a Vault folder because it lies inside Safe.
    drive.add_folder("Safe", {{"name", "Inner"}});
    drive.add_folder("", {{"name", "Open"}});
    auto& paste = rec.record(engine.get(), &FTPEngine::rclone_request_paste_path);
    const QString refused = "Vault folders can't take plain uploads or downloads yet. Nothing was moved.";
    // `mode` is passed as the caller would write it and `label` is the action name expected in the
    // answer, so "move" must come back as "Move".
    struct Case {
        QString destination, mode;
        bool is_folder;
        QString label;
    };
    const std::vector<Case> cases = {
        {"Safe", "Move", false, "Move"},          // the service's move
        {"/Safe/Inner/", "Copy", false, "Copy"},  // the service's copy, and its rclone fallback
        {"safe", "Copy", true, "Copy"},           // rclone's copy of a folder
        {"Safe/Inner", "move", true, "Move"},
    };
    for (const Case& c : cases)
        engine->paste_remote_path("Open/item", c.destination, "item", c.mode, c.is_folder, "c1");
    ASSERT_TRUE(wait_actions(cases.size()));
    // Each waits for its own check of the folder, so the answers may come in any order.
    QStringList got, want;
    // Each answer is folded into one line of text so that both lists can be sorted and compared
    // whole, without relying on order.
    for (size_t i = 0; i < cases.size(); ++i) {
        const Args& a = actions()[i];
        got << a[0].toString() + (a[1].toBool() ? " ok: " : " refused: ") + a[2].toString();
        want << cases[i].label + " refused: " + refused;
    }
    got.sort();
    want.sort();
    EXPECT_EQ(got, want);

    // The failure is scripted for all listings, not just the next one, so a repeated check cannot
    // succeed by chance. It has to be cleared afterwards or the plain pastes below would be
    // refused as well.
    fake.answer_always("folder/list", FakeService::html_500());
    engine->paste_remote_path("Open/item", "Elsewhere", "item", "Copy", true);
    ASSERT_TRUE(wait_actions(cases.size() + 1));
    EXPECT_EQ(
        actions().back(),
        (Args{"Copy", false, "Couldn't check whether this is in your Vault. Check your connection and try again."}));
    fake.clear_scripts();

    // Time for a stray request to turn up before the three counts are read as zero.
    settle(200);
    EXPECT_TRUE(paste.empty());
    EXPECT_EQ(fake.count("file/clone"), 0u);
    EXPECT_EQ(fake.count("file/set_folder"), 0u);

    // A plain folder still takes both.
    engine->paste_remote_path("Docs/x.txt", "Open", "x.txt", "Move", false, "c2");
    engine->paste_remote_path("Docs/Sub", "Open", "Sub", "Copy", true);
    // The file goes through the service and the folder through rclone, so one of each is expected.
    ASSERT_TRUE(wait_until([&] { return paste.size() == 1 && fake.count("file/set_folder") == 1; }));

    // An encrypted file moves between Vault folders by the service, as it is; a copy stays refused.
    engine->vault_ui()->note_listing(
        "Safe/Inner", 0,
        crv::rows_of_window(
            Json::parse(R"([{"IsDir": false, "file_code": "e1", "file_key": "ab", "FullPath": "Safe/Inner/e.bin"}])")));
    // Makes sure the hand-made listing was taken in; without it the move and copy below would not
    // be about an encrypted file.
    ASSERT_TRUE(engine->vault_ui()->is_encrypted_code("e1"));
    const size_t before = actions().size();
    engine->paste_remote_path("Safe/Inner/e.bin", "Safe", "e.bin", "Move", false, "e1");
    engine->paste_remote_path("Safe/Inner/e.bin", "Safe", "e.bin", "Copy", false, "e1");
    ASSERT_TRUE(wait_actions(before + 2));
    // The second set_folder call is the encrypted file's move; the first was the plain x.txt
    // above.
    ASSERT_TRUE(wait_until([&] { return fake.count("file/set_folder") == 2; }));
    EXPECT_EQ(fake.count("file/clone"), 0u);
    // The move and the copy answer in no fixed order, so the refusal is searched for instead of
    // read from the end.
    EXPECT_NE(std::find(actions().begin(), actions().end(), Args{"Copy", false, refused}), actions().end());
}

// An encrypted file moved out of its Vault would sit encrypted in a plain folder: refused with a
// clear text, whether the listings showed its key or not, and nothing is sent.
TEST_F(OpsTest, AnEncryptedFileIsNotMovedOutOfItsVault)
{
    drive.add_folder("", {{"name", "Safe"}, {"fld_vault", 1}});
    drive.add_folder("", {{"name", "Open"}});
    // Hands the controller its listings directly, so the test needs no page requests to teach it
    // that Safe is a Vault and Open is not.
    engine->vault_ui()->note_listing(
        "", 1, crv::rows_of_window(Json::parse(R"([{"IsDir": true, "Name": "Safe", "FullPath": "Safe", "fld_vault": 1},
                                                   {"IsDir": true, "Name": "Open", "FullPath": "Open", "fld_vault": 0}])")));
    engine->vault_ui()->note_listing(
        "Safe", 1,
        crv::rows_of_window(
            Json::parse(R"([{"IsDir": false, "file_code": "e1", "file_key": "ab", "FullPath": "Safe/e.bin"}])")));
    const QString stays = "Encrypted files stay in your Vault. Move the file to a Vault folder, or use Save copy to "
                          "get a decrypted copy.";
    engine->paste_remote_path("Safe/e.bin", "Open", "e.bin", "Move", false, "e1");
    engine->paste_remote_path("Safe/e.bin", "/", "e.bin", "Move", false, "e1");
    // A file of the Vault the listings showed without a key is encrypted all the same.
    engine->paste_remote_path("Safe/k.bin", "Open", "k.bin", "Move", false, "k1");
    // The code "k1" is in neither of the noted listings, so its refusal has to follow from the
    // source folder Safe. The root counts as a plain destination just as Open does.
    ASSERT_TRUE(wait_actions(3));
    for (const Args& a : actions())
        EXPECT_EQ(a, (Args{"Move", false, stays}));
    // Lets a move that was wrongly sent reach the fake before the count is checked.
    settle(200);
    EXPECT_EQ(fake.count("file/set_folder"), 0u);
}
