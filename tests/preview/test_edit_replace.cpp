// The safe replacement of a remote file over a scripted account.
#include "preview/edit_replace.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace crv::edit;

namespace {

// One folder tree of the account held in memory; files may share a name.
struct Account {
    // The code is what tells two rows with the same folder and name apart.
    struct Row {
        QString folder, name, code;
    };
    // Guards the rows, the call log and the plain counters, because one test drives the same
    // account from two threads.
    std::mutex mutex;
    std::vector<Row> rows;
    std::vector<QString> calls;  // "op key=value ..."
    // Waits are counted and not slept, so the retry tests take no real time.
    int waits = 0;
    int hide_upload_for = 0;  // listings that do not show a fresh upload yet
    int refuse_renames = 0;   // renames answered without success
    bool rename_silent = false;
    bool refuse_deletes = false;  // the service keeps the file and says so
    // Uploads get c100, c101 and so on, clear of the low codes the tests seed, so an expected code
    // can be written out.
    int next_code = 100;
    // Atomic because copyto changes both of these outside the mutex.
    std::atomic<int> in_copy{0};
    std::atomic<bool> overlapped{false};

    static QString param(const ApiParams& p, const char* key)
    {
        for (const auto& [k, v] : p)
            if (k == key)
                return v.toString();
        // A missing key reads the same as an empty value, which for folder_path means the root.
        return QString();
    }
    static std::pair<QString, QString> split(const QString& path)
    {
        // "Docs/r.docx" gives "Docs" and "r.docx"; "a.txt" has no slash and gives an empty folder,
        // the way root rows are stored.
        const qsizetype cut = path.lastIndexOf('/');
        return cut < 0 ? std::pair{QString(), path} : std::pair{path.left(cut), path.mid(cut + 1)};
    }
    static Json ok(Json result = nullptr) { return {{"status", 200}, {"msg", "OK"}, {"result", result}}; }

    std::optional<Json> api(const QString& op, const ApiParams& p)
    {
        std::lock_guard l(mutex);
        // Parameters are logged in the order they were passed, and one test compares such a line
        // whole, so reordering them in the caller shows up.
        QString call = op;
        for (const auto& [k, v] : p)
            call += " " + k + "=" + v.toString();
        calls.push_back(call);
        if (op == "folder/list") {
            Json files = Json::array();
            for (const Row& r : rows)
                if (r.folder == param(p, "folder_path") && !(hide_upload_for > 0 && r.name.contains(".saving-")))
                    files.push_back({{"name", r.name.toStdString()}, {"file_code", r.code.toStdString()}});
            // Each listing uses up one, whatever the folder. With 3, three listings leave out the
            // .saving- names and the fourth shows them; other files are listed throughout.
            if (hide_upload_for > 0)
                --hide_upload_for;
            return ok({{"files", files}, {"folders", Json::array()}});
        }
        // Deletes by code, so exactly the row meant goes even when others share its name.
        if (op == "file/delete") {
            if (refuse_deletes)
                return Json{{"status", 500}, {"msg", "busy"}};
            for (auto it = rows.begin(); it != rows.end(); ++it)
                if (it->code == param(p, "file_code")) {
                    rows.erase(it);
                    return ok();
                }
            return Json{{"status", 404}, {"msg", "File not found"}};
        }
        // Removes by path and takes the first row of that name, whichever code it has. This is why
        // tests with duplicate names check that it was not called.
        if (op == "file/remove") {
            const auto [folder, name] = split(param(p, "file_path"));
            for (auto it = rows.begin(); it != rows.end(); ++it)
                if (it->folder == folder && it->name == name) {
                    rows.erase(it);
                    return ok();
                }
            return Json{{"status", 404}, {"msg", "File not found"}};
        }
        if (op == "file/rename") {
            // No answer at all, as opposed to the status 500 below; the caller has to cope with
            // both.
            if (rename_silent)
                return std::nullopt;
            if (refuse_renames > 0) {
                --refuse_renames;
                return Json{{"status", 500}, {"msg", "busy"}};
            }
            const auto [folder, name] = split(param(p, "file_path"));
            for (Row& r : rows)
                if (r.folder == folder && r.name == name) {
                    // The row keeps its code and its position, and a name already in use is
                    // accepted, so a rename can leave several files of one name.
                    r.name = param(p, "name");
                    return ok();
                }
            return Json{{"status", 404}, {"msg", "File not found"}};
        }
        return std::nullopt;
    }

    RemoteIo io()
    {
        RemoteIo io;
        // The callbacks hold a pointer to this account, which must outlive every copy of the
        // returned RemoteIo.
        io.api_get = [this](const QString& op, const ApiParams& p) { return api(op, p); };
        io.copyto = [this](const QString&, const QString& remote) {
            // The old value is tested: above zero means another copy was still running when this
            // one began.
            if (in_copy++ > 0)
                overlapped = true;
            // The sleeps stay outside the lock. Holding it here would queue the copies on the
            // mutex and slow them down without showing whether the code under test keeps them
            // apart.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            {
                std::lock_guard l(mutex);
                const auto [folder, name] = split(remote);
                // The local path is ignored; only the new name and code matter to these tests.
                rows.push_back({folder, name, QString("c%1").arg(next_code++)});
                calls.push_back("copyto " + remote);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            --in_copy;
        };
        io.wait = [this](int ms) {
            EXPECT_EQ(ms, 1500);
            std::lock_guard l(mutex);
            ++waits;
        };
        return io;
    }
    QStringList names(const QString& folder)
    {
        std::lock_guard l(mutex);
        QStringList out;
        for (const Row& r : rows)
            if (r.folder == folder)
                out << r.name + "#" + r.code;
        return out;
    }
    int count(const QString& op)
    {
        std::lock_guard l(mutex);
        // The space after op keeps a longer operation name with the same beginning from being
        // counted.
        return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                              [&](const QString& c) { return c == op || c.startsWith(op + " "); }));
    }
};

}  // namespace

TEST(EditReplace, ReplacesTheFileItWasGivenAndNoOtherOfThatName)
{
    Account a;
    // Three files share the name and the code picks the middle one. A removal by path would have
    // hit c1 instead. The upload is appended, so c100 comes last.
    a.rows = {{"Docs", "r.docx", "c1"}, {"Docs", "r.docx", "c2"}, {"Docs", "r.docx", "c3"}};
    const Replacement r = replace_remote_file(a.io(), "/tmp/x", "Docs/r.docx", "c2", "r.docx");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "Saved r.docx to Corvane");
    EXPECT_EQ(r.file_code, "c100");
    EXPECT_EQ(a.names("Docs"), (QStringList{"r.docx#c1", "r.docx#c3", "r.docx#c100"}));
    EXPECT_EQ(a.count("file/delete"), 1);
    EXPECT_EQ(a.count("file/remove"), 0);
}

TEST(EditReplace, WithoutACodeOnlyASingleFileOfTheNameIsReplaced)
{
    Account one;
    one.rows = {{"", "a.txt", "c1"}, {"", "b.txt", "c2"}};
    EXPECT_TRUE(replace_remote_file(one.io(), "/tmp/x", "a.txt", "", "a.txt").ok);
    EXPECT_EQ(one.names(""), (QStringList{"b.txt#c2", "a.txt#c100"}));
    // The root is listed as the empty path and the upload has no leading "/".
    EXPECT_TRUE(one.calls.front().startsWith("copyto a.txt.saving-"));
    // The upload comes first and the listing second, so nothing is looked up or removed before the
    // new content is in the account.
    EXPECT_EQ(one.calls[1], "folder/list folder_path= skip_error=1 page=1 per_page=1000");

    Account two;
    // With two candidates and no code there is no telling which one was edited, so both stay and
    // the upload becomes a third file of that name.
    two.rows = {{"", "a.txt", "c1"}, {"", "a.txt", "c2"}};
    const Replacement r = replace_remote_file(two.io(), "/tmp/x", "a.txt", "", "a.txt");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(two.names(""), (QStringList{"a.txt#c1", "a.txt#c2", "a.txt#c100"}));
    EXPECT_EQ(two.count("file/delete") + two.count("file/remove"), 0);
}

TEST(EditReplace, ANewFileIsRenamedIntoPlaceWithNothingRemoved)
{
    Account a;
    const Replacement r = replace_remote_file(a.io(), "/tmp/x", "Docs/new.md", "", "new.md");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(a.names("Docs"), (QStringList{"new.md#c100"}));
    EXPECT_EQ(a.count("file/delete") + a.count("file/remove"), 0);
}

TEST(EditReplace, WaitsForALaggingListing)
{
    Account a;
    a.rows = {{"D", "r.txt", "c1"}};
    a.hide_upload_for = 3;
    EXPECT_TRUE(replace_remote_file(a.io(), "/tmp/x", "D/r.txt", "", "r.txt").ok);
    // Listings one to three lack the upload and each is followed by a wait; the fourth shows it,
    // hence three waits and four listings.
    EXPECT_EQ(a.waits, 3);
    EXPECT_EQ(a.count("folder/list"), 4);
    EXPECT_EQ(a.names("D"), (QStringList{"r.txt#c100"}));

    // Never shown: the one file at the path goes by its path, once.
    Account never;
    // More than the number of listings tried, so the upload stays hidden until the waiting is
    // given up after six waits.
    never.hide_upload_for = 100;
    // This account starts empty, so the removal by path answers 404, and the replacement still
    // counts as a success.
    EXPECT_TRUE(replace_remote_file(never.io(), "/tmp/x", "D/r.txt", "", "r.txt").ok);
    EXPECT_EQ(never.waits, 6);
    EXPECT_EQ(never.count("file/remove"), 1);
}

TEST(EditReplace, RenameRetriesAndItsFinalFailure)
{
    Account a;
    // Two refusals, each followed by a wait, then the third try goes through.
    a.refuse_renames = 2;
    const Replacement r = replace_remote_file(a.io(), "/tmp/x", "r.txt", "", "r.txt");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(a.waits, 2);

    Account silent;
    silent.rows = {{"", "r.txt", "c1"}};
    silent.rename_silent = true;
    const Replacement s = replace_remote_file(silent.io(), "/tmp/x", "r.txt", "c1", "r.txt");
    EXPECT_FALSE(s.ok);
    // Row 0 is the upload: c1 was already deleted when the renames began. The content therefore
    // exists only under the temporary name, which the message has to give.
    const QString tmp = silent.names("")[0].section('#', 0, 0);
    EXPECT_TRUE(tmp.startsWith("r.txt.saving-"));
    // The six characters at the end are not known beforehand, so only the prefix and the length
    // are checked.
    EXPECT_EQ(tmp.size(), QString("r.txt.saving-").size() + 6);
    EXPECT_EQ(s.message, "Saved as " + tmp + " but could not rename it back to r.txt: rename failed");
    EXPECT_EQ(silent.count("file/rename"), 6);
    EXPECT_EQ(silent.waits, 6);
}

TEST(EditReplace, AFailedDeleteIsReportedAndNothingElseRemoved)
{
    Account a;
    a.rows = {{"", "r.txt", "c1"}};
    a.refuse_deletes = true;
    const Replacement r = replace_remote_file(a.io(), "/tmp/x", "r.txt", "c1", "r.txt");
    EXPECT_TRUE(r.ok) << "the save itself worked";
    EXPECT_EQ(r.message, "Saved r.txt to Corvane, but the previous version could not be removed");
    EXPECT_EQ(a.names(""), (QStringList{"r.txt#c1", "r.txt#c100"}));
    // A refused delete by code must not fall back to removal by path.
    EXPECT_EQ(a.count("file/remove"), 0);
}

// The code the window holds can be stale: an earlier save gave the file a new one, or a restore
// brought back another. The copy at the name goes then, not a file that was renamed meanwhile, and
// the save is a success.
TEST(EditReplace, AStaleCodeReplacesTheCopyAtTheName)
{
    // In the second case c1 is still listed, but under old.txt, so the code alone is not enough:
    // the name has to match too, and c2 goes instead.
    const struct {
        const char* what;
        std::vector<Account::Row> rows;
        QString code;
        QStringList after;
        bool ok;
    } cases[] = {
        {"saved twice with the first code", {{"", "r.txt", "c2"}}, "c1", {"r.txt#c100"}, true},
        {"the old code now names a renamed file",
         {{"", "r.txt", "c2"}, {"", "old.txt", "c1"}},
         "c1",
         {"old.txt#c1", "r.txt#c100"},
         true},
        {"two of that name and a stale code: both kept",
         {{"", "r.txt", "c2"}, {"", "r.txt", "c3"}},
         "c1",
         {"r.txt#c100", "r.txt#c2", "r.txt#c3"},
         true},
        {"a code the listing shows is taken as it is", {{"", "r.txt", "c2"}}, "c2", {"r.txt#c100"}, true},
    };
    for (const auto& c : cases) {
        Account a;
        a.rows = c.rows;
        const Replacement r = replace_remote_file(a.io(), "/tmp/x", "r.txt", c.code, "r.txt");
        EXPECT_EQ(r.ok, c.ok) << c.what << ": " << r.message.toStdString();
        QStringList names = a.names("");
        // Sorted as text, so c100 comes before c2 and the expected lists are written in that
        // order.
        names.sort();
        EXPECT_EQ(names, c.after) << c.what;
    }
}

TEST(EditReplace, AFailedUploadTouchesNothing)
{
    Account a;
    a.rows = {{"", "r.txt", "c1"}};
    RemoteIo io = a.io();
    io.copyto = [](const QString&, const QString&) { throw std::runtime_error("disk quota exceeded"); };
    EXPECT_THROW(replace_remote_file(io, "/tmp/x", "r.txt", "c1", "r.txt"), std::runtime_error);
    // The exception leaves before any listing, delete or rename, so the old file is untouched.
    EXPECT_TRUE(a.calls.empty());
}

TEST(EditReplace, ReplacementsOfOnePathRunOneAfterAnother)
{
    Account a;
    a.rows = {{"", "r.txt", "c1"}};
    RemoteIo io = a.io();
    std::thread t1([&] { replace_remote_file(io, "/tmp/x", "r.txt", "", "r.txt"); });
    std::thread t2([&] { replace_remote_file(io, "/tmp/y", "r.txt", "", "r.txt"); });
    t1.join();
    t2.join();
    EXPECT_FALSE(a.overlapped);
    EXPECT_EQ(a.names("").size(), 1);
    // The second run finds c100 as the single file of the name and replaces it with c101,
    // whichever thread went first.
    EXPECT_EQ(a.names("")[0], "r.txt#c101");
}

TEST(EditListing, PagesFollowHasMore)
{
    struct Case {
        Json has_more;
        int pages;
    };
    // Text is trimmed and compared without case, so " yes " asks for another page; "2" does not.
    const Case cases[] = {{"True", 2}, {" yes ", 2}, {1, 2}, {true, 2}, {"2", 1}, {"false", 1}, {nullptr, 1}};
    for (const Case& c : cases) {
        int asked = 0;
        RemoteIo io;
        io.api_get = [&](const QString&, const ApiParams& p) -> std::optional<Json> {
            ++asked;
            const int page = Account::param(p, "page").toInt();
            Json result = {{"files", Json::array({{{"name", "f" + std::to_string(page)}}})}};
            // Page 2 carries no flag, which ends the paging there. The null case leaves the field
            // out on page 1 as well.
            if (page == 1 && !c.has_more.is_null())
                result["has_more"] = c.has_more;
            return Account::ok(result);
        };
        EXPECT_EQ(list_all_files_in_folder(io, "D").size(), static_cast<size_t>(c.pages)) << c.has_more.dump();
        EXPECT_EQ(asked, c.pages);
    }
    RemoteIo broken;
    broken.api_get = [](const QString&, const ApiParams&) -> std::optional<Json> {
        // A result that is a list and not an object throws, so it cannot pass for an empty folder.
        return Json{{"status", 200}, {"result", Json::array()}};
    };
    EXPECT_THROW(list_all_files_in_folder(broken, "D"), std::runtime_error);
    RemoteIo refused;
    refused.api_get = [](const QString&, const ApiParams&) -> std::optional<Json> {
        // The status is text here, not a number; the answer counts as refused and its file is not
        // returned.
        return Json{{"status", "200"}, {"result", {{"files", Json::array({{{"name", "x"}}})}}}};
    };
    EXPECT_TRUE(list_all_files_in_folder(refused, "D").empty());
}

TEST(EditCopyto, ErrorTextIsTheLastLineOfTheOutput)
{
    EXPECT_EQ(copyto_error_text("first\nquota exceeded\n", "out"), "quota exceeded");
    EXPECT_EQ(copyto_error_text("", "one\ntwo"), "two");
    // Blank lines do not count as output, so the fixed text is used.
    EXPECT_EQ(copyto_error_text("  \n ", ""), "upload failed");
    EXPECT_EQ(copyto_error_text("", ""), "upload failed");
}

TEST(EditCopyto, RunsRcloneAndReportsItsFailure)
{
    QTemporaryDir dir;
    const QString fake = dir.filePath("rclone");
    QFile f(fake);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/args\"\n"
            "[ \"$5\" = fail ] && { echo 'ERROR : bad' >&2; exit 3; }\nexit 0\n");
    // Closed before the run so that the script is fully written; a file still open for writing can
    // be refused for execution.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    std::atomic<bool> stop{false};
    run_copyto(fake, "/c.conf", "/l/a.txt", "corvane_sync_bob:D/a.txt", 10000, stop);
    QFile args(dir.filePath("args"));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // The comparison is exact, so an extra argument or a changed order fails.
    EXPECT_EQ(args.readAll(), "--config|/c.conf|copyto|/l/a.txt|corvane_sync_bob:D/a.txt|");
    try {
        run_copyto(fake, "/c.conf", "/l/a.txt", "fail", 10000, stop);
        // Reached only if run_copyto returns; FAIL leaves the test by returning, so the catch
        // below does not swallow it.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ERROR : bad");
    }
}
