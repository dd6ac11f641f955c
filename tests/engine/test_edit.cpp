// Edit in place, text saves and new files against the fake service, with
// uploads through the rclone stand-in into a fixture folder.
#include "app/startup_context.h"
#include "base/platform.h"
#include "files_fixture.h"
#include "preview/edit_files.h"

#include <QDirIterator>
#include <QGuiApplication>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QProcess>
#include <QRegularExpression>

#include <sys/stat.h>

namespace enginetest {
namespace {

// The account's files: rows that may share a name, each with its code and
// bytes. Uploads that rclone leaves in the fixture folder join it at the next call.
class CloudFiles {
public:
    // Files are told apart by code, since names may repeat within a folder. A folder has no slash
    // at either end and the root is the empty string, so path_of gives "plan.xlsx" or
    // "Docs/report.docx".
    struct File {
        std::string folder, name, code, content;
    };

    // Installs the handlers on the fake. They hold `this`, so no request may still arrive once
    // this object is gone.
    CloudFiles(crvtest::FakeService& fake, const QString& root) : _root(root)
    {
        // Wraps a handler so that it runs under the lock and sees uploads that rclone finished
        // just before. The private helpers take no lock themselves, because std::mutex must not be
        // locked twice by one thread.
        const auto answer = [this](auto fn) {
            return [this, fn](crvtest::FakeService&, const crvtest::RecordedRequest& r, const std::string&) {
                std::lock_guard l(_mutex);
                absorb_uploads();
                return fn(r);
            };
        };
        // The folder must match exactly, and has_more 0 ends the listing after one page. Files
        // sharing a name come as separate rows, in the order they were added.
        fake.on_authed("folder/list", answer([this](const crvtest::RecordedRequest& r) {
                           crvtest::Json rows = crvtest::Json::array();
                           for (const File& f : _files)
                               if (f.folder == r.param("folder_path"))
                                   rows.push_back({{"name", f.name}, {"file_code", f.code}});
                           return crvtest::FakeService::api(200, "OK", {{"files", rows}, {"has_more", 0}});
                       }));
        fake.on_authed("file/delete", answer([this](const crvtest::RecordedRequest& r) {
                           return erase_if([&](const File& f) { return f.code == r.param("file_code"); });
                       }));
        // Removal by path takes the first row with that path. With two files of one name the older
        // one goes, which is why the choice between code and path matters to the tests below.
        fake.on_authed("file/remove", answer([this](const crvtest::RecordedRequest& r) {
                           return erase_if([&](const File& f) { return path_of(f) == r.param("file_path"); });
                       }));
        // A file_code is optional here, but when it is sent both path and code must fit. The code
        // survives the rename, and nothing stops the new name from matching another row.
        fake.on_authed("file/rename", answer([this](const crvtest::RecordedRequest& r) {
                           for (File& f : _files)
                               if (path_of(f) == r.param("file_path") &&
                                   (!r.has_param("file_code") || f.code == r.param("file_code"))) {
                                   f.name = r.param("name");
                                   return crvtest::FakeService::api(200, "OK");
                               }
                           return crvtest::FakeService::api(404, "File not found");
                       }));
        // A code that is sent decides alone, and the path counts just when no code came. The
        // answer's url leads back to this fake's /dl handler, with the row's code in it.
        fake.on_authed(
            "file/direct_link", answer([this, &fake](const crvtest::RecordedRequest& r) {
                for (const File& f : _files)
                    if (f.code == r.param("file_code") ||
                        (!r.has_param("file_code") && path_of(f) == r.param("file_path")))
                        return crvtest::FakeService::api(200, "OK", {{"url", fake.site_root() + "/dl?code=" + f.code}});
                return crvtest::FakeService::api(404, "File not found");
            }));
        // Registered without the session check, so a download works from the link alone. It
        // bypasses the wrapper above and therefore takes the lock itself.
        fake.on("/dl", [this](crvtest::FakeService&, const crvtest::RecordedRequest& r) {
            std::lock_guard l(_mutex);
            for (const File& f : _files)
                if (f.code == r.param("code"))
                    return crvtest::HttpResponse::text(f.content, 200, "application/octet-stream");
            return crvtest::HttpResponse::text("missing", 404);
        });
    }

    // Adds a row even if the name is taken, which is how a test sets up two files with one name.
    void add(const std::string& folder, const std::string& name, const std::string& code, const std::string& content)
    {
        std::lock_guard l(_mutex);
        _files.push_back({folder, name, code, content});
    }
    // Uploads are taken in first, so a test sees what rclone has just written. The rows are copies
    // and stay valid after the lock is released.
    std::vector<File> in(const std::string& folder)
    {
        std::lock_guard l(_mutex);
        absorb_uploads();
        std::vector<File> out;
        for (const File& f : _files)
            if (f.folder == folder)
                out.push_back(f);
        return out;
    }

private:
    static std::string path_of(const File& f) { return f.folder.empty() ? f.name : f.folder + "/" + f.name; }
    // Erases at most one row and returns at once, so the iterator that erase invalidates is not
    // used again. The caller must hold the lock.
    crvtest::HttpResponse erase_if(const std::function<bool(const File&)>& match)
    {
        for (auto it = _files.begin(); it != _files.end(); ++it)
            if (match(*it)) {
                _files.erase(it);
                return crvtest::FakeService::api(200, "OK");
            }
        return crvtest::FakeService::api(404, "File not found");
    }
    // Turns what rclone left on disk into rows with new codes "up1", "up2" and so on, then deletes
    // the files so that none is counted twice. An upload never overwrites a row of the same name:
    // both stay until the engine removes the old one, and the tests' file counts depend on that.
    // The caller must hold the lock.
    void absorb_uploads()
    {
        QDirIterator it(_root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            // A file that cannot be opened stays on disk and gets another chance at the next call.
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QString rel = QDir(_root).relativeFilePath(path);
            // For "Docs/a.txt" the cut is 4, giving "Docs" and "a.txt". For "a.txt" it is -1, so
            // the folder is empty and mid(0) returns the whole name.
            const qsizetype cut = rel.lastIndexOf('/');
            _files.push_back({cut < 0 ? std::string() : rel.left(cut).toStdString(), rel.mid(cut + 1).toStdString(),
                              "up" + std::to_string(++_uploads), f.readAll().toStdString()});
            f.close();
            QFile::remove(path);
        }
    }

    QString _root;
    std::mutex _mutex;
    std::vector<File> _files;
    int _uploads = 0;
};

class EditTest : public EngineTest {
protected:
    void SetUp() override
    {
        // The file page needs a window-capable application.
        if (!QCoreApplication::instance()) {
            // QGuiApplication keeps references to argc and argv, so they must live as long as it
            // does. The object is left standing for the rest of the process, and later tests find
            // it through instance().
            static int argc = 1;
            static char name[] = "engine_edit_tests";
            static char* argv[] = {name, nullptr};
            new QGuiApplication(argc, argv);
        }
        EngineTest::SetUp();
        ASSERT_TRUE(storage.isValid());
        qputenv("CRV_SHIM_ROOT", storage.path().toUtf8());
        crv::engine::app_links().rclone_path = [] { return QStringLiteral(CRV_RCLONE_SHIM); };
        make_engine();
        engine->account().set_credentials("alice", QString());
        engine->account().set_credentials(QString(), "s3cret-Pa55");
        engine->account().set_session_id(QString::fromStdString(fake.open_session("alice")));
        // The engine waits 400 ms for a file to settle. The pauses in the tests are chosen around
        // this: 100 ms lies inside it, 600 ms outside.
        EngineServicesTestAccess::set_debounce_ms(engine->edit(), 400);
        // The wrapper learns the account; then the config names the service's remote.
        QSignalSpy configured(engine->rclone(), &RCloneWrapper::configCreated);
        // The engine must not react to this answer, which belongs to the fixture's setup. The spy
        // is a separate connection and still hears it.
        QObject::disconnect(engine->rclone(), &RCloneWrapper::configCreated, engine.get(), nullptr);
        const QString conf = dir.filePath("rcfscor.conf");
        QMetaObject::invokeMethod(engine->rclone(), "create_config", Qt::QueuedConnection, Q_ARG(QString, "alice"),
                                  Q_ARG(QString, "pw"), Q_ARG(QString, conf));
        // wait() returns true just for a signal that comes while it waits, so an answer that is
        // already there has to be looked for first.
        ASSERT_TRUE(!configured.isEmpty() || configured.wait(15000));
        QFile c(conf);
        // Truncating drops what create_config wrote. The section name ends in the account name
        // passed above, which ties the remote to alice.
        ASSERT_TRUE(c.open(QIODevice::WriteOnly | QIODevice::Truncate));
        c.write("[corvane_sync_alice]\ntype = corvanesync\n");
        c.close();
        // From here on the engine's signals no longer reach the wrapper, so a later request cannot
        // make it rewrite the config.
        QObject::disconnect(engine.get(), nullptr, engine->rclone(), nullptr);
        // Records the target where a desktop application would have been started, and answers true
        // for success. The lock is there because the test thread reads the same list.
        crv::platform::hooks().open = [this](const QString& target, const QString&) {
            std::lock_guard l(opened_mutex);
            opened.push_back(target);
            return true;
        };
        // Recording starts last, so nothing emitted during setup shifts the indexes the tests use.
        actions = &rec.record(engine.get(), &FTPEngine::qmlFileActionFinished);
        sessions = &rec.record(engine.get(), &FTPEngine::qmlEditSessionsChanged);
    }
    void TearDown() override
    {
        engine.reset();
        crv::platform::reset_hooks();
        qunsetenv("CRV_SHIM_ROOT");
        // A test that stops at an ASSERT does not reach its own unset, and the next test would
        // inherit the failure.
        qunsetenv("CRV_SHIM_FAIL_COPYTO");
        EngineTest::TearDown();
    }

    // Index of the first answer after `from` with that action and message start.
    int answer(const QString& action, const QString& start, size_t from = 0, int ms = 20000)
    {
        int found = -1;
        wait_until(
            [&] {
                // The scan begins at `from` on each poll. Pass the log's size from before the
                // action, or an earlier answer with the same start would satisfy the wait. An
                // empty start matches any message of that action, and -1 remains when time runs
                // out.
                for (size_t i = from; i < actions->size(); ++i)
                    if ((*actions)[i][0].toString() == action && (*actions)[i][2].toString().startsWith(start)) {
                        found = static_cast<int>(i);
                        return true;
                    }
                return false;
            },
            ms);
        return found;
    }
    // Opens a remote file for editing and returns its working copy.
    QString open_for_edit(const QString& remote, const QString& code, const QString& name)
    {
        const size_t before = actions->size();
        engine->edit_file_locally(remote, code, name);
        // With an empty name the last part of the path is expected, so "/plan.xlsx" gives
        // "plan.xlsx".
        const int i = answer("Edit", (name.isEmpty() ? remote.section('/', -1) : name) + " opened.", before);
        EXPECT_GE(i, 0) << dump();
        std::lock_guard l(opened_mutex);
        return opened.empty() ? QString() : opened.back();
    }
    static void write(const QString& path, const QByteArray& bytes)
    {
        // Truncates and rewrites in place, so path and inode stay the same. The bytes are flushed
        // when the QFile is destroyed at the end of the function.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // A message carries the complete list of sessions as a JSON array, and this takes the last
    // entry of the newest one. Some message with an entry must have been recorded already.
    crvtest::Json last_session() { return crvtest::Json::parse(sessions->back()[0].toString().toStdString()).back(); }
    std::string dump() const
    {
        std::string out;
        for (const auto& a : *actions)
            out += a[0].toString().toStdString() + " | " + a[1].toString().toStdString() + " | " +
                   a[2].toString().toStdString() + "\n";
        return out;
    }

    QTemporaryDir storage;
    CloudFiles cloud{fake, storage.path()};
    SignalLog rec;
    std::vector<Args>* actions = nullptr;
    std::vector<Args>* sessions = nullptr;
    std::mutex opened_mutex;
    QStringList opened;
};

mode_t mode_of(const QString& path)
{
    // The structure starts zeroed, so a failed stat yields 0 and no random value. The mask drops
    // the file type bits: 040700 for a folder becomes 0700.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

TEST_F(EditTest, QuickSavesUploadOnceWithTheLastContent)
{
    cloud.add("Docs", "report.docx", "c1", "first");
    const QString copy = open_for_edit("/Docs/report.docx", "c1", "report.docx");
    ASSERT_FALSE(copy.isEmpty());
    // The folder name is derived from the remote path without its leading slash, so opening the
    // same path again leads to the same working copy.
    EXPECT_EQ(QFileInfo(copy).absolutePath(),
              QDir(dir.filePath("edits")).filePath(crv::edit::edit_folder_name("Docs/report.docx")));
    // Working copies hold the account's documents in plain form, so other users of the machine
    // must not be able to enter either folder.
    EXPECT_EQ(mode_of(dir.filePath("edits")), 0700u);
    EXPECT_EQ(mode_of(QFileInfo(copy).absolutePath()), 0700u);
    QFile f(copy);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "first");
    f.close();
    EXPECT_FALSE(QFileInfo::exists(copy + ".part"));

    // Two saves in quick succession settle into one upload of the last one.
    size_t before = actions->size();
    write(copy, "second");
    // Well below the 400 ms settling time, so both writes belong to one burst.
    QThread::msleep(100);
    write(copy, "third, longer");
    ASSERT_GE(answer("Save", "Saved report.docx to Corvane", before), 0) << dump();
    // Three times the settling time: a needless second upload would have begun and been logged by
    // then.
    settle(1200);
    int uploads = 0;
    for (size_t i = before; i < actions->size(); ++i)
        uploads += (*actions)[i][2].toString().startsWith("Uploading ");
    EXPECT_EQ(uploads, 1) << dump();
    auto files = cloud.in("Docs");
    // The upload came in as a second row beside c1, so a count of one shows that the engine also
    // removed the old file.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "report.docx");
    EXPECT_EQ(files[0].content, "third, longer");
    const crvtest::Json s = last_session();
    EXPECT_EQ(s["state"], "saved");
    EXPECT_EQ(s["fileCode"], files[0].code);  // the next save replaces exactly this one
    // Keys and their order are both compared, so internal marks such as "pending" must not leak
    // into what is published.
    std::vector<std::string> keys;
    for (const auto& [k, v] : s.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"localPath", "remotePath", "fileCode", "name", "mtime", "size", "state",
                                              "message", "savedAt"}));

    // A save that empties the file reaches the account too.
    before = actions->size();
    // Zero bytes are a valid result of a save and must not be mistaken for a file that is still
    // being written.
    write(copy, "");
    ASSERT_GE(answer("Save", "Saved report.docx", before), 0) << dump();
    files = cloud.in("Docs");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].content, "");

    // The session is gone as soon as stop_editing returns, but the message about it arrives later.
    // Counting beforehand lets the wait tell the new message from older ones.
    const size_t emitted = sessions->size();
    engine->stop_editing(copy);
    EXPECT_FALSE(engine->edit().sessions().contains(copy));
    EXPECT_FALSE(engine->edit().watcher()->files().contains(copy));
    ASSERT_TRUE(wait_until([&] { return sessions->size() > emitted; }));
    EXPECT_EQ(sessions->back()[0].toString(), "[]");
}

TEST_F(EditTest, AFailedUploadIsReportedKeptAndRetriedOnTheNextSave)
{
    cloud.add("", "plan.xlsx", "c1", "old");
    const QString copy = open_for_edit("/plan.xlsx", "c1", "");
    ASSERT_FALSE(copy.isEmpty());
    // The text after the colon is what must come back as the reason in the message below.
    qputenv("CRV_SHIM_FAIL_COPYTO", "1:quota exceeded");
    size_t before = actions->size();
    write(copy, "new work");
    const int failed = answer("Save", "Could not upload", before);
    ASSERT_GE(failed, 0) << dump();
    EXPECT_FALSE((*actions)[failed][1].toBool());
    EXPECT_EQ((*actions)[failed][2].toString(), "Could not upload plan.xlsx: quota exceeded");
    // The old file is untouched, so the engine may not remove it before the new content has
    // arrived.
    EXPECT_EQ(cloud.in("")[0].content, "old");
    // Leaves time for the session message, which may follow the action's message.
    settle(200);
    EXPECT_EQ(last_session()["state"], "error");
    EXPECT_EQ(last_session()["fileCode"], "c1");

    // Opening it again keeps the local work instead of downloading over it.
    const size_t links = fake.count("file/direct_link");
    EXPECT_EQ(open_for_edit("/plan.xlsx", "c1", ""), copy);
    // A download starts by asking for a link, so an unchanged count shows that the local work was
    // not overwritten.
    EXPECT_EQ(fake.count("file/direct_link"), links);
    QFile f(copy);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "new work");
    f.close();

    qunsetenv("CRV_SHIM_FAIL_COPYTO");
    before = actions->size();
    write(copy, "new work, saved again");
    ASSERT_GE(answer("Save", "Saved plan.xlsx to Corvane", before), 0) << dump();
    const auto files = cloud.in("");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].content, "new work, saved again");

    // Uploaded now: the next opening downloads the account's copy afresh.
    EXPECT_EQ(open_for_edit("/plan.xlsx", files[0].code.c_str(), ""), copy);
    EXPECT_EQ(fake.count("file/direct_link"), links + 1);
}

TEST_F(EditTest, SavesDuringAnUploadLeadToOneMoreUpload)
{
    cloud.add("", "memo.docx", "c1", "v0");
    const QString copy = open_for_edit("/memo.docx", "c1", "memo.docx");
    ASSERT_FALSE(copy.isEmpty());
    // Slow mode stretches the first upload, so that the next two writes fall into it.
    qputenv("CRV_SHIM_SLOW", "1");
    const size_t before = actions->size();
    write(copy, "v1");
    // Waiting for the start message makes sure that v1 is already on its way when v2 is written;
    // otherwise both could settle into one upload.
    ASSERT_GE(answer("Save", "Uploading memo.docx", before), 0) << dump();
    write(copy, "v2");
    // Longer than the settling time, so v2 and v3 are not one burst. They must still share a
    // single further upload.
    QThread::msleep(600);
    write(copy, "v3, the last");
    ASSERT_TRUE(wait_until(
        [&] {
            int saved = 0;
            for (size_t i = before; i < actions->size(); ++i)
                saved += (*actions)[i][2].toString() == "Saved memo.docx to Corvane";
            return saved == 2;
        },
        20000))
        << dump();
    qunsetenv("CRV_SHIM_SLOW");
    // Leaves room for an unwanted third upload to show itself before the count.
    settle(1500);
    int uploads = 0;
    for (size_t i = before; i < actions->size(); ++i)
        uploads += (*actions)[i][2].toString().startsWith("Uploading ");
    EXPECT_EQ(uploads, 2) << dump();
    const auto files = cloud.in("");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].content, "v3, the last");
    EXPECT_FALSE(engine->edit().sessions().get(copy)->contains("pending"));
}

TEST_F(EditTest, OnlyTheEditedFileOfTwoWithOneNameIsReplaced)
{
    cloud.add("Docs", "notes.docx", "c1", "one");
    cloud.add("Docs", "notes.docx", "c2", "two");
    // c2 is opened although c1 comes first under the same path, so an engine that went by path
    // would fetch and later replace the wrong file.
    const QString copy = open_for_edit("/Docs/notes.docx", "c2", "notes.docx");
    ASSERT_FALSE(copy.isEmpty());
    size_t before = actions->size();
    write(copy, "two, edited");
    ASSERT_GE(answer("Save", "Saved notes.docx to Corvane", before), 0) << dump();
    // c1 keeps its place at the front. The edited file is the uploaded row at the end of the list
    // and has a new code, so it is recognised by name and content.
    const auto files = cloud.in("Docs");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].code, "c1");
    EXPECT_EQ(files[0].content, "one");
    EXPECT_EQ(files[1].name, "notes.docx");
    EXPECT_EQ(files[1].content, "two, edited");
}

TEST_F(EditTest, DownloadFailuresMakeNoSession)
{
    engine->edit_file_locally("/Docs/missing.docx", "nope", "missing.docx");
    const int i = answer("Edit", "Could not open");
    ASSERT_GE(i, 0) << dump();
    EXPECT_EQ((*actions)[i][2].toString(), "Could not open missing.docx: Could not get a download link for this file");
    // With no session there is no working copy to watch, and so nothing that could be uploaded
    // over the account's file.
    EXPECT_TRUE(engine->edit().sessions().paths().isEmpty());
}

TEST_F(EditTest, NewDocumentsAreOfficeFilesThatOpenForEditing)
{
    const std::pair<const char*, QStringList> kinds[] = {
        {"docx", {"[Content_Types].xml", "_rels/.rels", "word/document.xml"}},
        {"xlsx", {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/worksheets/sheet1.xml"}},
        {"pptx", {"[Content_Types].xml", "_rels/.rels", "ppt/presentation.xml", "ppt/slides/slide1.xml"}},
    };
    cloud.add("Work", "Plan.docx", "c1", "taken");
    for (const auto& [kind, parts] : kinds) {
        // "Plan.docx" is taken, so the new document becomes "Plan (2).docx". "Plan.xlsx" and
        // "Plan.pptx" are free, since the extension is part of the name.
        const QString expected = QString(kind) == "docx" ? "Plan (2).docx" : "Plan." + QString(kind);
        SCOPED_TRACE(expected.toStdString());
        const size_t before = actions->size();
        auto& created = rec.record(engine.get(), &FTPEngine::qmlFileCreated);
        // Slashes around the folder and blanks around the name are dropped: the signal below
        // reports "Work" and a name that starts with "Plan".
        engine->create_new_file("/Work/", kind, " Plan ");
        ASSERT_GE(answer("Create file", "Created " + expected, before), 0) << dump();
        ASSERT_TRUE(wait_until([&] { return !created.empty(); }));
        EXPECT_EQ(created[0][0].toString(), "Work");
        EXPECT_EQ(created[0][1].toString(), expected);
        ASSERT_GE(answer("Edit", expected + " opened.", before), 0) << dump();
        QString copy;
        {
            std::lock_guard l(opened_mutex);
            copy = opened.back();
        }
        EXPECT_TRUE(copy.endsWith("/" + expected));
        EXPECT_TRUE(engine->edit().sessions().contains(copy));

        // A valid package: every part unpacks, the main parts are there.
        QProcess unzip;
        // -Z1 prints bare entry names, one per line, which makes the split by newline enough.
        unzip.start("unzip", {"-Z1", copy});
        ASSERT_TRUE(unzip.waitForFinished(10000));
        const QStringList listed = QString::fromUtf8(unzip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        for (const QString& part : parts)
            EXPECT_TRUE(listed.contains(part)) << part.toStdString();
        QProcess check;
        // -t unpacks the entries in memory and checks their checksums; an exit code of 0 means no
        // error was found.
        check.start("unzip", {"-tq", copy});
        ASSERT_TRUE(check.waitForFinished(10000));
        EXPECT_EQ(check.exitCode(), 0);
        QProcess types;
        // unzip reads the argument as a pattern, in which "[Content_Types]" would stand for a
        // single character out of that set. "[[]" matches the opening bracket itself.
        types.start("unzip", {"-p", copy, "[[]Content_Types].xml"});
        ASSERT_TRUE(types.waitForFinished(10000));
        const QString ct = QString::fromUtf8(types.readAllStandardOutput());
        EXPECT_TRUE(ct.contains("main+xml")) << ct.toStdString();
    }
    // The file on the account is the template itself.
    QFile blank(":/templates/resources/templates/blank.pptx");
    ASSERT_TRUE(blank.open(QIODevice::ReadOnly));
    bool found = false;
    // readAll leaves the resource at its end, so a second match would be compared with nothing.
    // The loop above creates just one Plan.pptx.
    for (const auto& f : cloud.in("Work"))
        if (f.name == "Plan.pptx")
            found = f.content == blank.readAll().toStdString();
    EXPECT_TRUE(found);
}

TEST_F(EditTest, NewFileAnswersAndTextFiles)
{
    // Three requests that must be turned down: an unknown kind, and two names that carry a path
    // separator. The checks below go by position, so the answers must come in the order of the
    // calls.
    engine->create_new_file("/", "pdf", "x");
    engine->create_new_file("/", "txt", "../up");
    engine->create_new_file("/", "md", "a\\b");
    ASSERT_TRUE(wait_until([&] { return actions->size() >= 3; }));
    EXPECT_EQ((*actions)[0][2].toString(), "Unsupported file type: pdf");
    EXPECT_FALSE((*actions)[1][1].toBool());
    EXPECT_TRUE((*actions)[1][2].toString().startsWith("Could not create ../up.txt: "));
    EXPECT_FALSE((*actions)[2][1].toBool());

    auto& created = rec.record(engine.get(), &FTPEngine::qmlFileCreated);
    // An empty kind falls back to txt and an empty name to "Untitled" plus the kind's label.
    engine->create_new_file("/", "", "");
    ASSERT_GE(answer("Create file", "Created Untitled Text file.txt"), 0) << dump();
    ASSERT_TRUE(wait_until([&] { return !created.empty(); }));
    // The root is reported as "/", whereas a folder such as "Work" comes without slashes.
    EXPECT_EQ(created[0][0].toString(), "/");
    const auto files = cloud.in("");
    ASSERT_EQ(files.size(), 1u);
    // A new text file holds one newline and is not zero bytes long.
    EXPECT_EQ(files[0].content, "\n");
    settle(300);
    EXPECT_TRUE(opened.isEmpty());  // no desktop application for text kinds
}

TEST_F(EditTest, TextSavesReplaceTheFileAsWritten)
{
    cloud.add("Notes", "todo.txt", "c1", "old");
    struct Case {
        QString text;
        std::string stored;
    };
    // Empty text is stored as a single newline. Otherwise the text goes out unchanged: CRLF and
    // trailing newlines stay, and the accented letter becomes its two UTF-8 bytes.
    const Case cases[] = {{"", "\n"}, {"a\r\nb", "a\r\nb"}, {"caf\u00e9\n\n", "caf\xc3\xa9\n\n"}};
    for (const Case& c : cases) {
        const size_t before = actions->size();
        // Each save replaces the file by one with a new code, so the code must be read again per
        // round; the previous one would match no row.
        const auto code = cloud.in("Notes")[0].code;
        engine->save_text_file("/Notes/todo.txt", QString::fromStdString(code), "", c.text);
        // The empty start accepts a failure as well, so its message shows up in the comparison
        // below and the wait does not just run out.
        const int i = answer("Save", "", before);
        ASSERT_GE(i, 0);
        EXPECT_EQ((*actions)[i][2].toString(), "Saved todo.txt to Corvane") << dump();
        const auto files = cloud.in("Notes");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].content, c.stored);
    }
    qputenv("CRV_SHIM_FAIL_COPYTO", "1:no space left");
    const size_t before = actions->size();
    engine->save_text_file("/Notes/todo.txt", "", "todo.txt", "lost?");
    const int i = answer("Save", "", before);
    ASSERT_GE(i, 0);
    EXPECT_EQ((*actions)[i][2].toString(), "Could not save todo.txt: no space left");
    // The last good content is still there, so a failed save costs the account nothing.
    EXPECT_EQ(cloud.in("Notes")[0].content, "caf\xc3\xa9\n\n");
}

// The file page's entries reach the engine: a new document opens for
// editing, and the selected office file opens in the desktop application.
TEST_F(EditTest, FilePageCreatesAndEditsDocuments)
{
    // The types must be registered before the page is loaded, or its imports cannot be resolved.
    crv::register_window_types();
    QQmlEngine qml;
    // Set before create(), because the page's bindings look the name up while it is being built.
    qml.rootContext()->setContextProperty("ftpEngine", engine.get());
    QQmlComponent component(&qml, QUrl::fromLocalFile(CRV_SOURCE_DIR "/qml/CorPageUpload.qml"));
    // Declared after the QML engine and so destroyed before it. create() returns null on an error,
    // which the next line reports with its text.
    std::unique_ptr<QObject> page(component.create());
    ASSERT_TRUE(page) << component.errorString().toStdString();
    cloud.add("", "old.pptx", "c1", "slides");
    // Functions written in QML take and return QVariant, and the number of arguments has to fit
    // for the call to be found. An invalid second value therefore selects the form with one
    // argument.
    const auto call = [&](const char* fn, const QVariant& a, const QVariant& b = QVariant()) {
        QVariant out;
        if (b.isValid())
            QMetaObject::invokeMethod(page.get(), fn, Q_RETURN_ARG(QVariant, out), Q_ARG(QVariant, a),
                                      Q_ARG(QVariant, b));
        else
            QMetaObject::invokeMethod(page.get(), fn, Q_RETURN_ARG(QVariant, out), Q_ARG(QVariant, a));
        return out;
    };
    call("newFile", "xlsx", "  ");
    ASSERT_GE(answer("Edit", "Untitled Spreadsheet.xlsx opened."), 0) << dump();
    // The full text is read from the page, which shows that the engine's signal reached it.
    EXPECT_EQ(page->property("actionStatus").toString(),
              "Untitled Spreadsheet.xlsx opened. Changes upload when you save.");

    // Builds a JavaScript object, the form in which the page's own functions handle a row.
    const QVariant row = QVariant::fromValue(qml.toScriptValue(
        QVariantMap{{"Name", "old.pptx"}, {"FullPath", "old.pptx"}, {"file_code", "c1"}, {"IsDir", false}}));
    // An office file belongs to the desktop application and not to the built-in text editor, so
    // the two answers must differ.
    EXPECT_TRUE(call("canEditInApp", row).toBool());
    EXPECT_FALSE(call("canEditText", row).toBool());
    const size_t before = actions->size();
    call("editRow", row);
    ASSERT_GE(answer("Edit", "old.pptx opened.", before), 0) << dump();
    {
        std::lock_guard l(opened_mutex);
        EXPECT_TRUE(opened.back().endsWith("/old.pptx"));
    }

    // The text editor's save goes through the engine's text save.
    cloud.add("", "todo.md", "c9", "- old");
    // These three properties stand for an open editor; saveTextEdit receives just the text and
    // takes the file from them.
    page->setProperty("textEditPath", "/todo.md");
    page->setProperty("textEditCode", "c9");
    page->setProperty("textEditName", "todo.md");
    const size_t saved = actions->size();
    call("saveTextEdit", "- new\n");
    // Checked before any events run, so the page must set this text itself and not wait for the
    // engine's answer.
    EXPECT_EQ(page->property("actionStatus").toString(), "Saving todo.md\u2026");
    ASSERT_GE(answer("Save", "Saved todo.md to Corvane", saved), 0) << dump();
    std::vector<std::string> saved_text;
    for (const auto& f : cloud.in(""))
        if (f.name == "todo.md")
            saved_text.push_back(f.content);
    EXPECT_EQ(saved_text, std::vector<std::string>{"- new\n"}) << "one todo.md, holding the saved text";
}

}  // namespace
}  // namespace enginetest
