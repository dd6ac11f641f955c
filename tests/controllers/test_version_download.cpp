/*
 * Runs version downloads in VersionsController from the link request to the saved file, with
 * FakeEngine answering the API calls and a local HTTPS server supplying the bytes. The fixture
 * turns worker threads off, so a download has finished or started waiting when the call returns
 * and the spies can be read at once. Its vault hook returns null: plain files still download,
 * while a resumed encrypted one fails as locked.
 */
#include "fake_engine.h"
#include "support/controllers_access.h"

#include "base/http_client.h"
#include "support/https_server/https_server.h"

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace versionstest;
namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file server that answers ranges of one body; "/gone" is refused as expired.
struct FileServer {
    // Declared before the server because answer() reads it, so it is built first and destroyed
    // after it. The "end" tail makes a cut-off or wrongly joined download differ from these 100003
    // bytes.
    std::string body = std::string(100000, 'a') + "end";
    crvtest::HttpsServer server{[this](const crvtest::HttpRequest& r) { return answer(r); },
                                crvtest::test_ca_file("server.pem"), crvtest::test_ca_file("server.key")};
    crvtest::HttpResponse answer(const crvtest::HttpRequest& r)
    {
        if (r.path == "/gone")
            return crvtest::HttpResponse::text("expired", 410);
        std::string range = r.header("Range");
        size_t from = 0;
        // Any other range form leaves the start at 0 and serves the whole body. stoul stops at the
        // dash, so the requested end is ignored: "bytes=100000-" gives the body "end" and
        // Content-Range "bytes 100000-100002/100003".
        if (range.rfind("bytes=", 0) == 0)
            from = std::stoul(range.substr(6));
        crvtest::HttpResponse resp =
            crvtest::HttpResponse::text(body.substr(std::min(from, body.size())), 206, "application/octet-stream");
        resp.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                       std::to_string(body.size() - 1) + "/" +
                                                       std::to_string(body.size()));
        return resp;
    }
};

struct VersionDownload : ::testing::Test {
    void SetUp() override
    {
        app();
        crv::http::set_ca_file(crvtest::test_ca_file("cacert.pem"));
        auto s = eng.services();
        s.vault = [this]() -> cor_vault::CorVault* { return nullptr; };
        c = make_controller(eng, s);
        VersionsTestAccess::set_spawn_threads(*c, false);
        VersionsTestAccess::set_download_dir(*c, dir.filePath("dl"));
        VersionsTestAccess::set_opener(*c, [this](const QUrl& u) { opened << u.toLocalFile(); });
    }
    // Puts the outcome into one list for a single comparison. Entries are grouped by source, so
    // their order doesn't show how the signals interleaved. Dropping repeated rows keeps the list
    // independent of how many equal progress reports came in.
    QStringList events(QSignalSpy& notices, QSignalSpy& results)
    {
        QStringList out = eng.transfer_log();
        out.removeDuplicates();
        for (const auto& n : notices)
            out << "notice " + n[0].toString() + " " + n[2].toString() + " " + n[3].toString();
        for (const auto& r : results)
            out << "result " + r[0].toString() + " " + (r[1].toBool() ? "ok" : "failed") + " " + r[2].toString();
        return out;
    }
    // Members are destroyed in reverse order, so the controller goes before the server, the engine
    // and the folder it uses.
    QTemporaryDir dir;
    FakeEngine eng;
    FileServer files;
    std::unique_ptr<VersionsController> c;
    QStringList opened;
};

}  // namespace

// The name is built in two steps: version 3 gives "Budget (v3).xlsx", and since that exists, "
// (2)" goes in before the extension. The transfer row keeps the first name; the result carries the
// final path.
TEST_F(VersionDownload, PlainVersionIsSavedBesideAnExistingCopy)
{
    fs::create_directories(dir.filePath("dl").toStdString());
    std::ofstream(dir.filePath("dl/Budget (v3).xlsx").toStdString()) << "keep me";
    eng.answer("file/version_link", ok({{"url", files.server.base_url() + "/f"}}));
    QSignalSpy notices(c.get(), &VersionsController::notice);
    QSignalSpy results(c.get(), &VersionsController::downloadResult);
    c->download_version(" v3code ", "Budget.xlsx", 3, "Docs");
    const QString dl = dir.filePath("dl");
    const QString target = dl + "/Budget (v3) (2).xlsx";
    EXPECT_EQ(events(notices, results),
              (QStringList{"started Download Budget (v3).xlsx", "progress Download Budget (v3).xlsx|",
                           "finished Download Budget (v3).xlsx ok Completed", "notice info Saved 1 file to %1 " + dl,
                           "result v3code ok " + target}));
    EXPECT_EQ(read(target.toStdString()), files.body);
    EXPECT_EQ(read(dl.toStdString() + "/Budget (v3).xlsx"), "keep me");
    EXPECT_FALSE(fs::exists(target.toStdString() + ".part"));
    EXPECT_EQ(opened, QStringList{dl});
    EXPECT_EQ(eng.calls_for("file/version_link")[0].param("version_code"), "v3code");
}

// Takes the failures in the order a download meets them: blank code, no link, unusable folder,
// expired link. The first three end before a transfer row is started.
TEST_F(VersionDownload, FailuresEndWithOneSentence)
{
    QSignalSpy notices(c.get(), &VersionsController::notice);
    QSignalSpy results(c.get(), &VersionsController::downloadResult);
    c->download_version("   ", "a.txt", 1, "/");
    EXPECT_TRUE(eng.calls_for("file/version_link").empty());

    eng.answer("file/version_link", ok({{"url", ""}}));
    c->download_version("v1", "a.txt", 1, "/");
    EXPECT_EQ(results.last()[2].toString(), "Couldn't get the download link. Try again.");
    EXPECT_TRUE(eng.transfer_log().isEmpty());

    // The download folder is a file: no transfer row.
    std::ofstream(dir.filePath("dl").toStdString()) << "x";
    eng.scripts["file/version_link"] = {ok({{"url", files.server.base_url() + "/f"}})};
    c->download_version("v1", "a.txt", 1, "/");
    EXPECT_EQ(results.last()[2].toString(), "Couldn't save the file. Check the folder and try again.");
    EXPECT_TRUE(eng.transfer_log().isEmpty());
    EXPECT_EQ(notices.last()[0].toString(), "error");

    // An expired link whose renewal has no url.
    fs::remove(dir.filePath("dl").toStdString());
    // One reply for each of two requests: the first link answers 410, so the controller asks
    // again, and the second reply gives it nothing to continue with.
    eng.scripts["file/version_link"] = {ok({{"url", files.server.base_url() + "/gone"}, {"size", 10}}),
                                        ok(Json::object())};
    // "x" is not a number, so the version falls back to 1 and the row reads "a (v1).txt".
    c->download_version("v2", "a.txt", "x", "/");
    EXPECT_EQ(results.last()[2].toString(), "The link expired. Try again.");
    EXPECT_EQ(eng.transfer_log().last(), "finished Download a (v1).txt failed The link expired. Try again.");
    EXPECT_TRUE(QDir(dir.filePath("dl")).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(opened.isEmpty());
}

// The controller announces a token and holds the download until resume_download or cancel_download
// names it. A token works once, even when the resumed download fails.
TEST_F(VersionDownload, VaultVersionWaitsForTheUnlockUnderAToken)
{
    QSignalSpy unlock(c.get(), &VersionsController::unlockNeeded);
    QSignalSpy results(c.get(), &VersionsController::downloadResult);
    // The file key is enough to make the download wait, although "encrypted" is "0".
    eng.answer("file/version_link",
               ok({{"url", files.server.base_url() + "/f"}, {"file_key", "abcd"}, {"encrypted", "0"}}));
    c->download_version("v1", "a.txt", 2, "/");
    ASSERT_EQ(unlock.count(), 1);
    const QString token = unlock[0][0].toString();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(token).hasMatch());
    EXPECT_EQ(results.count(), 0);
    EXPECT_FALSE(token.contains("abcd"));

    c->download_version("v1", "a.txt", 2, "/");
    const QString second = unlock[1][0].toString();
    c->cancel_download(second);
    c->resume_download(second);
    EXPECT_EQ(results.count(), 0);

    // Without a Vault to decrypt with, the resumed download fails as locked.
    c->resume_download(token);
    ASSERT_EQ(results.count(), 1);
    EXPECT_EQ(results[0][2].toString(), "Unlock it to see what is inside.");
    c->resume_download(token);
    EXPECT_EQ(results.count(), 1);

    // Signing out drops what waits, without a signal.
    c->download_version("v1", "a.txt", 2, "/");
    c->reset();
    c->resume_download(unlock.last()[0].toString());
    EXPECT_EQ(results.count(), 1);
}

// Pruning happens when a new download starts to wait, not on a timer. v1 and v2 begin at 1000; at
// 1900 v2 can still be resumed, and its locked failure is the one result. Then v3 starts to wait
// and v1, 900 seconds old, is dropped.
TEST_F(VersionDownload, OldWaitingDownloadsAreDroppedWhenAnotherWaits)
{
    double now = 1000;
    VersionsTestAccess::set_clock(*c, [&] { return now; });
    QSignalSpy unlock(c.get(), &VersionsController::unlockNeeded);
    QSignalSpy results(c.get(), &VersionsController::downloadResult);
    eng.answer("file/version_link", ok({{"url", files.server.base_url() + "/f"}, {"encrypted", 1}}));
    c->download_version("v1", "a.txt", 2, "/");
    c->download_version("v2", "a.txt", 2, "/");
    now += 900;
    c->resume_download(unlock[1][0].toString());  // still there: nothing else started to wait
    EXPECT_EQ(results.count(), 1);
    c->download_version("v3", "a.txt", 2, "/");
    c->resume_download(unlock[0][0].toString());
    EXPECT_EQ(results.count(), 1);
}

// Without the hook the download throws before a transfer row exists. In the calling thread the
// exception reaches the caller; on a worker it ends there, so wait_idle still succeeds and no
// result is signalled.
TEST_F(VersionDownload, WithoutAVaultControllerNothingIsAnnounced)
{
    auto s = eng.services();  // no Vault hook
    const auto owner = make_controller(eng, s);
    VersionsController& bare = *owner;
    VersionsTestAccess::set_spawn_threads(bare, false);
    VersionsTestAccess::set_download_dir(bare, dir.filePath("dl"));
    QSignalSpy results(&bare, &VersionsController::downloadResult);
    eng.answer("file/version_link", ok({{"url", files.server.base_url() + "/f"}}));
    EXPECT_THROW(bare.download_version("v1", "a.txt", 1, "/"), std::runtime_error);
    VersionsTestAccess::set_spawn_threads(bare, true);
    bare.download_version("v1", "a.txt", 1, "/");
    EXPECT_TRUE(bare.wait_idle(5.0));
    EXPECT_EQ(results.count(), 0);
    EXPECT_TRUE(eng.transfer_log().isEmpty());
}
