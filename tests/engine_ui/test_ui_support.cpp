// "Email Log" against the fake service: the copy, the upload into the account, the prepared mail.
#include "base/platform.h"
#include "engine/engine_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace enginetest;
using crvtest::FakeService;
using crvtest::HttpResponse;
using crvtest::RecordedRequest;

// Points HOME at the test's own folder, swaps the desktop opener for a recording one and scripts
// the upload steps to succeed, so a test only has to change the sign-in, the log or a single
// answer.
class SupportLog : public EngineTest {
protected:
    QByteArray old_home;
    QString logs;
    std::string post_body;
    QStringList opened;  // what the desktop would have been asked to open
    void SetUp() override
    {
        EngineTest::SetUp();
        // The hook captures this fixture, so it must be gone before the fixture is; TearDown
        // resets it.
        crv::platform::hooks().open = [this](const QString& target, const QString&) {
            opened << target;
            return true;
        };
        // The environment belongs to the whole process, so TearDown needs the old value for the
        // tests that follow.
        old_home = qgetenv("HOME");
        qputenv("HOME", dir.path().toUtf8());
        logs = QDir(dir.path()).filePath(".CorvaneSync/logs");
        QDir().mkpath(logs);
        // The result of this call is the address the log is then posted to, here the fake's own
        // /upload/01 handled just below.
        fake.on_authed("upload/server", [](FakeService& s, const RecordedRequest&, const std::string&) {
            return FakeService::api(200, "OK", s.site_root() + "/upload/01");
        });
        fake.on("/upload/01", [this](FakeService&, const RecordedRequest& r) {
            post_body = r.body;
            return HttpResponse::json(R"([{"file_code":"abc123","file_status":"ok"}])");
        });
        // These follow-up calls need nothing but a success; what was asked is read later from the
        // recorded requests.
        for (const char* op : {"folder/create", "file/set_folder", "file/only_me"})
            fake.on_authed(op, [](FakeService&, const RecordedRequest&, const std::string&) {
                return FakeService::api(200, "OK");
            });
    }
    void TearDown() override
    {
        qputenv("HOME", old_home);
        EngineTest::TearDown();
        // Reset last: until here an opener call, even one made during the base teardown, lands in
        // `opened` and not on the desktop.
        crv::platform::reset_hooks();
    }
    // The session is opened for "alice" whatever name is passed. `user` only sets the name on the
    // engine's side, which shows up in the mail subject and in the name of the copy.
    FTPEngine& signed_in(const QString& user)
    {
        auto& e = make_engine();
        e.account().set_credentials(user, QString());
        e.account().set_session_id(QString::fromStdString(fake.open_session("alice")));
        return e;
    }
    // Runs the slot and waits until the mail reaches the opener. The worker may be done
    // before a wait could start, so the wait is for the outcome, not for a later signal.
    QStringList run(FTPEngine& e, QString* mail)
    {
        // Both spies are attached before the slot runs, so a status sent at once is still counted.
        QSignalSpy status(&e, &FTPEngine::qmlSupportLogReady);
        QSignalSpy asked(&e, &FTPEngine::openUrlRequested);
        // `opened` grows over the runs of one test, so this run's mail sits at the old size: on a
        // third run `before` is 2 and the mail is opened.at(2).
        const qsizetype before = opened.size();
        e.prepare_support_email();
        // An ASSERT cannot be used in a function that returns a value, so after a timeout the code
        // goes on and hands back an empty mail.
        EXPECT_TRUE(QTest::qWaitFor([&] { return opened.size() > before; }, 10000 * crvtest::time_scale()));
        EXPECT_EQ(asked.count(), 1);
        QStringList texts;
        for (const auto& s : status)
            texts << s.at(0).toString();
        *mail = opened.size() > before ? opened.at(before) : QString();
        EXPECT_EQ(opened.size(), before + 1) << "one mail per request";
        return texts;
    }
};

TEST_F(SupportLog, UploadedLogGivesALinkAndAMail)
{
    QFile log(QDir(logs).filePath("app.log"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("12:00:00,1 root WARNING something\n");
    log.close();
    // Both '@' and '/' must become '_': the mail subject and the file name are expected to carry
    // "ann_x_y".
    auto& e = signed_in("ann@x/y");
    LogCapture capture;
    QString mail;
    const auto texts = run(e, &mail);
    // The link is the site root followed by the file_code from the scripted upload answer.
    const QString link = QString::fromStdString(fake.site_root()) + "/abc123";
    EXPECT_EQ(texts, (QStringList{"Uploading log to your account...", "Log uploaded: " + link}));
    EXPECT_TRUE(mail.startsWith("mailto:support@corvane.com?subject=CorvaneSync%20error%20log%20-%20ann_x_y&body="));
    // The second argument leaves '/' as it is, while the ':' of the link turns into %3A.
    EXPECT_TRUE(mail.contains(QUrl::toPercentEncoding(link, "/")));

    const auto copies = QDir(logs).entryList({"error_log_ann_x_y_*.txt"}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    // The time stamp differs on each run, so only the length of the name is compared with a
    // sample.
    EXPECT_EQ(copies.first().size(), QString("error_log_ann_x_y_20240131_174502.txt").size());
    EXPECT_NE(post_body.find("something"), std::string::npos) << "the log travels as the file part";
    EXPECT_NE(post_body.find("name=\"utype\""), std::string::npos);
    ASSERT_EQ(fake.count("file/set_folder"), 1u);
    // The uploaded file is addressed by its name under "/" and from there sent to the "Error Logs"
    // folder.
    const auto move = fake.requests_for("file/set_folder").front();
    EXPECT_EQ(move.param("file_code"), "abc123");
    EXPECT_EQ(QString::fromStdString(move.param("file_path")), "/" + copies.first());
    EXPECT_EQ(move.param("destination_folder_path"), "Error Logs");
    EXPECT_EQ(fake.requests_for("file/only_me").front().param("only_me"), "0");
    // The session id must not show up in what the program logged during the run.
    EXPECT_EQ(capture.joined().find(e.account().session_id().toStdString()), std::string::npos);
}

TEST_F(SupportLog, FailedUploadMailsTheLocalPath)
{
    struct Case {
        const char* name;
        HttpResponse answer;
    };
    const Case cases[] = {{"object instead of array", HttpResponse::json(R"({"file_code":"abc"})")},
                          {"not stored", HttpResponse::json(R"([{"file_code":"abc","file_status":"FAILED"}])")},
                          {"no code", HttpResponse::json(R"([{"file_status":"OK"}])")},
                          {"not json", HttpResponse::text("<html/>")}};
    // One engine serves the four cases, so a failed upload must leave it ready for the next
    // request.
    auto& e = signed_in("bob");
    for (const auto& c : cases) {
        fake.answer_next("/upload/01", c.answer);
        QString mail;
        const auto texts = run(e, &mail);
        // Has to stop the test on a mismatch, because texts[1] is read next.
        ASSERT_EQ(texts.size(), 2) << c.name;
        EXPECT_TRUE(texts[1].startsWith("Upload failed; created local log: " + logs)) << c.name;
        EXPECT_TRUE(mail.contains("Log%20upload%20failed.")) << c.name;
    }
}

TEST_F(SupportLog, RefusesAPlainHttpUploadAddress)
{
    // Takes the place of the handler from SetUp: the service now names an http address, and the
    // outcome must be the same local fallback as for a failed upload.
    fake.on_authed("upload/server", [](FakeService&, const RecordedRequest&, const std::string&) {
        return FakeService::api(200, "OK", "http://127.0.0.1:9/upload");
    });
    auto& e = signed_in("bob");
    LogCapture capture;
    QString mail;
    const auto texts = run(e, &mail);
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[1].startsWith("Upload failed; created local log: "));
    // Shows that the log was not posted to the usual upload path instead.
    EXPECT_EQ(fake.count("/upload/01"), 0u);
}

TEST_F(SupportLog, NoLogAndNoSignInStillMakesACopy)
{
    // No credentials are set, so the subject and the file name are expected to fall back to
    // "user".
    auto& e = make_engine();
    // Started beside someone else's app.log: it is not what goes out.
    QTemporaryDir beside;
    ASSERT_TRUE(beside.isValid());
    {
        QFile decoy(beside.filePath("app.log"));
        ASSERT_TRUE(decoy.open(QIODevice::WriteOnly));
        decoy.write("a decoy that is not ours\n");
    }
    const QString was = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(beside.path()));
    QString mail;
    const auto texts = run(e, &mail);
    // Put back before the first ASSERT below can leave the test, since the current folder is
    // shared by the whole process and `beside` removes its folder on return.
    QDir::setCurrent(was);
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[1].startsWith("Upload failed; created local log: "));
    EXPECT_TRUE(mail.contains("CorvaneSync%20error%20log%20-%20user&"));
    const auto copies = QDir(logs).entryList({"error_log_user_*.txt"}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    QFile f(QDir(logs).filePath(copies.first()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The exact text proves two things: the decoy was not picked up, and a missing log still
    // yields a file with a note in it.
    EXPECT_EQ(f.readAll(), "No app.log file was found.\n");
}
