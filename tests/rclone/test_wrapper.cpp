/*
 * Drives RCloneWrapper through its public slots and checks the signals it answers with, the argv
 * it hands to the program, and the files left on disk. The fixture owns the wrapper `w`, the
 * `config` path and the `root` folder behind the remote; `calls()` and `log_text()` show what was
 * run. Environment variables named CRV_SHIM_* make a chosen command fail, stall or print given
 * text, while other commands reach real rclone. A test that needs an account signs in first, since
 * the remote names derive from the user name. Most slots have answered by the time they return,
 * but `create_config` may answer later, so its tests wait on the spy.
 */
#include "support/rclone_access.h"
#include "shim_fixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>

#include "rclone/rclone_config.h"

namespace {

// Undoes rclone's obscuring with the installed program, so a test can compare the stored password
// with the one typed. A failed run returns its error text, which then shows up in the failed
// comparison.
QString reveal(const QString& obscured)
{
    QProcess p;
    // An obscured value may begin with a dash; the `--` keeps rclone from reading it as a flag.
    p.start("/usr/bin/rclone", {"reveal", "--", obscured});
    p.waitForFinished(10000);
    if (p.exitCode() != 0)
        return "reveal failed: " + QString::fromUtf8(p.readAllStandardError());
    // Trimming drops the newline rclone prints, and would also drop blanks at either end of a
    // password, so test passwords have none there.
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Linear search that returns the first match. A missing key and an empty value both give an empty
// string, so tests of absence use `isEmpty()`.
QString value(const crv::rclone::ConfigValues& values, const QString& key)
{
    for (const auto& kv : values)
        if (kv.first == key)
            return kv.second;
    return {};
}

// Collects the Name of each row in the order listed. Text that is not a JSON array, such as an
// error marker, gives an empty list.
QStringList names_of(const QString& listing)
{
    QStringList out;
    for (const auto& r : QJsonDocument::fromJson(listing.toUtf8()).array())
        out << r.toObject()["Name"].toString();
    return out;
}

// The ten built-in arguments expected before the optional `--fast-list`. Their order counts,
// because the tests compare whole lists and fixed positions.
const QStringList kFixed{"--transfers",           "8",   "--checkers",    "16", "--multi-thread-streams", "8",
                         "--multi-thread-cutoff", "32M", "--buffer-size", "32M"};
// The eight built-in arguments expected after `--fast-list`, ahead of any excludes and saved extra
// arguments.
const QStringList kTail{"--retries", "5",  "--low-level-retries", "10",
                        "--stats",   "1s", "--stats-one-line",    "--progress"};

}  // namespace

// The constructor must refuse a path that is missing or is a folder, yet accept a plain file
// without checking that it can run.
TEST(WrapperConstruction, NeedsAnExistingProgramFile)
{
    QTemporaryDir dir;
    // The second path exists but is a directory, so a bare existence check in the constructor
    // would not pass.
    for (const QString& bad : {dir.filePath("missing"), dir.path()}) {
        try {
            RCloneWrapper w(bad);
            // Reached when no exception was thrown, so a constructor that accepts the path fails
            // the test instead of passing silently.
            ADD_FAILURE() << "constructed with " << bad.toStdString();
        } catch (const RCloneNotFoundError& e) {
            EXPECT_EQ(QString::fromStdString(e.what()), "RClone executable not found at: " + bad);
        }
    }
    QFile plain(dir.filePath("rclone"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Read permission alone is enough for construction; a program that cannot be started shows up
    // later, when a command is run.
    QFile::setPermissions(plain.fileName(), QFile::ReadOwner);
    RCloneWrapper a(plain.fileName());
    // Options set on one wrapper must not show in another: `b` is built afterwards and still has
    // the defaults.
    RCloneWrapperTestAccess::config(a).set_mount_options(R"({"cacheSize":"99G"})");
    RCloneWrapper b(plain.fileName());
    EXPECT_TRUE(b.parts().config.mount_options() == crv::rclone::MountOptions{});
}

// Each settings slot answers through `fileActionFinished`, and a value that cannot be parsed
// leaves the previous one in force.
TEST_F(ShimTest, SettingsSlotsAnswerAndKeepOldArgumentsOnError)
{
    QSignalSpy spy(w.get(), &RCloneWrapper::fileActionFinished);
    w->set_extra_args("--bwlimit \"10M\"");
    EXPECT_EQ(last_answer(spy).message, "Saved rclone transfer arguments");
    // The apostrophe opens a quote that never closes. The two arguments saved just before,
    // `--bwlimit` and `10M`, must survive the refusal.
    w->set_extra_args("it's");
    EXPECT_EQ(last_answer(spy).label, "Custom command");
    EXPECT_FALSE(last_answer(spy).ok);
    EXPECT_EQ(last_answer(spy).message, "No closing quotation");
    EXPECT_EQ(w->parts().config.extra_args(), (QStringList{"--bwlimit", "10M"}));
    // Blank text is a valid setting that clears the saved arguments, unlike the unclosed quote
    // above.
    w->set_extra_args("   ");
    EXPECT_TRUE(w->parts().config.extra_args().isEmpty());
    w->set_exclude_patterns("*.tmp\n# c");
    EXPECT_EQ(last_answer(spy).message, "Saved exclude patterns");
    // Valid JSON that is an array rather than an object is still answered as a successful save.
    w->set_mount_options("[]");
    EXPECT_EQ(last_answer(spy).message, "Saved mount options");
    EXPECT_TRUE(last_answer(spy).ok);
    w->cancel_all_transfers();
    EXPECT_EQ(last_answer(spy).label, "Cancel transfers");
    EXPECT_EQ(last_answer(spy).message, "No active transfer");
    // The flag is raised even though nothing was running to cancel.
    EXPECT_TRUE(w->parts().processes.cancel_flag());
}

// Pins the exact argument order for transfers and mounts, since later arguments are located by
// position here and in the delete test.
TEST_F(ShimTest, CommonFlagsAndMountArgumentsInOrder)
{
    ASSERT_TRUE(sign_in());
    EXPECT_EQ(RCloneWrapperTestAccess::base_args(*w),
              QStringList({"--config", config}) + kFixed + QStringList{"--fast-list"} + kTail);
    // Two for `--config`, ten fixed and eight tail arguments make 20; `--fast-list` adds one.
    // Index 12 is the first place after the fixed block, so it holds `--retries` or `--fast-list`
    // depending on the switch.
    EXPECT_EQ(RCloneWrapperTestAccess::base_args(*w, false).size(), 20);
    EXPECT_EQ(RCloneWrapperTestAccess::base_args(*w, false).at(12), "--retries");
    EXPECT_EQ(RCloneWrapperTestAccess::base_args(*w, true).at(12), "--fast-list");
    w->set_exclude_patterns("*.tmp\n.DS_Store");
    w->set_extra_args("--bwlimit 10M");
    // 2 + 10 + 1 + 8 = 21 built-in arguments come first, so `mid(21)` is what the user added: one
    // `--exclude` pair per pattern line, then the extra arguments.
    EXPECT_EQ(RCloneWrapperTestAccess::base_args(*w).mid(21),
              (QStringList{"--exclude", "*.tmp", "--exclude", ".DS_Store", "--bwlimit", "10M"}));
    // A saved value takes the built-in one's place rather than following it.
    w->set_exclude_patterns("");
    // Mixes the spaced and the `=` form, as both must displace the built-in flag.
    // `--multi-thread-streams 8` equals the default and still moves to the end, while flags not
    // named here, such as `--multi-thread-cutoff`, keep their built-in value.
    w->set_extra_args("--transfers 5 --checkers=4 --retries 2 --multi-thread-streams 8 --buffer-size 64M");
    const QStringList chosen = RCloneWrapperTestAccess::base_args(*w, false);
    EXPECT_EQ(chosen,
              (QStringList{"--config", config, "--multi-thread-cutoff", "32M", "--low-level-retries", "10", "--stats",
                           "1s", "--stats-one-line", "--progress", "--transfers", "5", "--checkers=4", "--retries", "2",
                           "--multi-thread-streams", "8", "--buffer-size", "64M"}));
    w->set_extra_args("");

    const QStringList mount_tail{"--vfs-cache-mode",
                                 "full",
                                 "--vfs-write-back",
                                 "1s",
                                 "--vfs-cache-max-age",
                                 "5m",
                                 "--dir-cache-time",
                                 "10s",
                                 "--poll-interval",
                                 "15s",
                                 "--vfs-cache-poll-interval",
                                 "1m",
                                 "--vfs-cache-max-size",
                                 "20G",
                                 "--disable-http2",
                                 "--multi-thread-streams",
                                 "8",
                                 "--multi-thread-cutoff",
                                 "64M",
                                 "--transfers",
                                 "1",
                                 "--volname",
                                 "CorvaneSync"};
    // The saved cache size has to appear as the value of `--vfs-cache-max-size`. The drive is
    // still read-only at this point, hence the last flag expected.
    w->set_mount_options(R"({"cacheSize":"20G"})");
    EXPECT_EQ(RCloneWrapperTestAccess::_mount_args(*w, "/m"),
              QStringList({"--config", config, "mount", "corvane_sync_alice:", "/m"}) + mount_tail +
                  QStringList({"--allow-non-empty", "--read-only"}));
    // With compatibility mode off, the crypt remote selected and read-only cleared, the shared
    // tail stays the same and both trailing flags disappear.
    w->set_mount_options(R"({"cacheSize":"20G","compatibilityMode":false})");
    w->set_use_crypt(true);
    w->parts().drive.set_read_only(false);  // the engine found no Vault on the account
    EXPECT_EQ(RCloneWrapperTestAccess::_mount_args(*w, "/m"),
              QStringList({"--config", config, "mount", "corvane_crypt_alice:", "/m"}) + mount_tail);
}

// Follows the password through sign-in: it must be recoverable from the config file, but not
// readable there, in the argv or in the log.
TEST_F(ShimTest, SignInWritesAPrivateConfigWithoutPuttingThePasswordOnArgv)
{
    // Quotes, a dollar sign and a space would be altered if the password ever passed through a
    // shell or an unescaped config value.
    const QString password = "p@ss word'\"$x";
    ASSERT_TRUE(sign_in("alice", password));
    EXPECT_EQ(last_config_message, "Config successfully created at " + config);
    EXPECT_EQ(w->parts().config.username(), "alice");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(config).constData(), &st), 0);
    // Owner read and write only, because obscuring is reversible, as `reveal` shows.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto section = crv::rclone::read_config_section(config, "corvane_sync_alice");
    EXPECT_EQ(value(section, "type"), "corvanesync");
    EXPECT_EQ(value(section, "user"), "alice");
    EXPECT_EQ(reveal(value(section, "pass")), password);
    QFile raw(config);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_FALSE(raw.readAll().contains(password.toUtf8()));

    // A second sign-in runs the same step again; its argv holds no secret.
    QSignalSpy spy(w.get(), &RCloneWrapper::configCreated);
    w->create_config("alice", password, config);
    // The signal may have fired inside the call. `wait` looks for a new emission, so the spy is
    // checked first to avoid waiting for one that already came.
    ASSERT_TRUE(!spy.isEmpty() || spy.wait(15000));
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    // The `-` makes rclone read the password from standard input, which keeps it out of the
    // process list.
    EXPECT_EQ(calls(), (QList<QStringList>{{"obscure", "-"}}));
    EXPECT_FALSE(log_text().contains(password));
    // Signing in again replaces the section: it still holds type, user and pass, with no repeated
    // keys.
    EXPECT_EQ(crv::rclone::read_config_section(config, "corvane_sync_alice").size(), 3);
}

// Covers refusals before a process starts, failures of the process, and a program that cannot be
// started. Each must give exactly one `configCreated`.
TEST_F(ShimTest, SignInFailuresAreAnsweredOnce)
{
    struct Case {
        QString user, fail, message;
    };
    // `fail` is the exit code, optionally followed by a colon and the error text. Missing or blank
    // error text becomes "Unknown error", and other text is trimmed before it is shown. The first
    // two rows leave it empty because the user name alone is refused.
    const Case cases[] = {
        {"", "", "Error creating config: The user name is empty."},
        {"a\nb@x.org", "", "Error creating config: The user name holds a line break"},
        {"bob", "1", "Failed to create config: Unknown error"},
        {"bob", "1:   \\n", "Failed to create config: Unknown error"},
        {"bob", "2:\\n  bad things \\n", "Failed to create config: bad things"},
    };
    for (const Case& c : cases) {
        if (c.fail.isEmpty())
            qunsetenv("CRV_SHIM_FAIL_OBSCURE");
        else
            qputenv("CRV_SHIM_FAIL_OBSCURE", c.fail.toUtf8());
        QSignalSpy spy(w.get(), &RCloneWrapper::configCreated);
        w->create_config(c.user, "pw", config);
        ASSERT_TRUE(spy.count() == 1 || spy.wait(15000)) << c.user.toStdString();
        // Keeps the event loop running a little longer so that a second, late answer would be
        // caught by the count below.
        QTest::qWait(100);
        ASSERT_EQ(spy.count(), 1);
        EXPECT_FALSE(spy.at(0).at(0).toBool());
        EXPECT_TRUE(spy.at(0).at(1).toString().startsWith(c.message)) << spy.at(0).at(1).toString().toStdString();
        // The user name and path are recorded whatever the outcome.
        EXPECT_EQ(w->parts().config.username(), c.user);
    }
    // A newly created file has no execute permission, so the wrapper can be built but its command
    // cannot start.
    QFile plain(tmp.filePath("not-executable"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    RCloneWrapper broken(plain.fileName());
    QSignalSpy spy(&broken, &RCloneWrapper::configCreated);
    broken.create_config("bob", "pw", config);
    ASSERT_TRUE(!spy.isEmpty() || spy.wait(5000));
    QTest::qWait(100);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(1).toString().startsWith("Error creating config: "));
}

// Takes the crypt remote from refusal through setup to use, with real encryption underneath, then
// checks that a failed setup leaves it off.
TEST_F(ShimTest, CryptRemoteIsWrittenAndUsableThroughRealRclone)
{
    QSignalSpy crypt(w.get(), &RCloneWrapper::cryptConfigured);
    w->create_crypt_config("pw");
    EXPECT_EQ(crypt.last().at(1).toString(), "Create the Corvane rclone config first.");
    ASSERT_TRUE(sign_in());
    w->create_crypt_config("");
    EXPECT_EQ(crypt.last().at(1).toString(), "Crypt password is required.");
    EXPECT_FALSE(w->parts().config.use_crypt());

    w->create_crypt_config("first secret", "second secret");
    ASSERT_TRUE(crypt.last().at(0).toBool());
    EXPECT_EQ(crypt.last().at(1).toString(), "Crypt remote configured");
    EXPECT_TRUE(w->parts().config.use_crypt());
    auto section = crv::rclone::read_config_section(config, "corvane_crypt_alice");
    EXPECT_EQ(value(section, "type"), "crypt");
    EXPECT_EQ(value(section, "remote"), "corvane_sync_alice:");
    EXPECT_EQ(value(section, "filename_encryption"), "standard");
    EXPECT_EQ(value(section, "directory_name_encryption"), "true");
    EXPECT_EQ(reveal(value(section, "password")), "first secret");
    ASSERT_FALSE(value(section, "password2").isEmpty());
    EXPECT_EQ(reveal(value(section, "password2")), "second secret") << value(section, "password2").toStdString();
    EXPECT_FALSE(log_text().contains("secret"));
    // Both passwords must travel by standard input, so no other argv may appear between sign-in
    // and this point.
    for (const QStringList& c : calls())
        EXPECT_EQ(c, (QStringList{"obscure", "-"}));
    // The account remote survives the rewrite.
    EXPECT_EQ(value(crv::rclone::read_config_section(config, "corvane_sync_alice"), "user"), "alice");

    w->create_crypt_config("only one");
    section = crv::rclone::read_config_section(config, "corvane_crypt_alice");
    // Leaving out the second password must remove the stored one. A `password2` kept from the
    // previous setup would change the encryption key.
    EXPECT_TRUE(value(section, "password2").isEmpty());

    QSignalSpy actions(w.get(), &RCloneWrapper::fileActionFinished);
    QSignalSpy listed(w.get(), &RCloneWrapper::remoteFilesListed);
    w->mkdir_crypt("/Secret");
    EXPECT_EQ(last_answer(actions).message, "Folder created");
    EXPECT_FALSE(exists("Secret"));
    // One entry exists on the remote but not under its plain name, which shows that the folder
    // name was encrypted on the way in.
    EXPECT_EQ(QDir(root).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 1);
    w->set_use_crypt(false);
    EXPECT_EQ(last_answer(actions).message, "Crypt remote disabled");
    // The crypt slots address the crypt remote even while the setting is off; the plain listing
    // afterwards shows the encrypted name instead.
    w->list_crypt_files("/");
    EXPECT_EQ(names_of(listed.last().at(0).toString()), QStringList{"Secret"});
    w->list_files("/");
    EXPECT_NE(names_of(listed.last().at(0).toString()), QStringList{"Secret"});

    // Exit code 4 with no error text: the failure is reported with an empty message, and crypt
    // stays disabled as it was set above.
    qputenv("CRV_SHIM_FAIL_OBSCURE", "4:");
    w->create_crypt_config("again");
    EXPECT_FALSE(crypt.last().at(0).toBool());
    EXPECT_EQ(crypt.last().at(1).toString(), "");
    EXPECT_FALSE(w->parts().config.use_crypt());
}

// Checks both the commands run for listing and usage and the JSON passed on, including the replies
// given when there is no account or the command fails.
TEST_F(ShimTest, ListingAndUsageThroughRealRclone)
{
    QSignalSpy listed(w.get(), &RCloneWrapper::remoteFilesListed);
    QSignalSpy usage(w.get(), &RCloneWrapper::usageReady);
    w->list_files("/");
    w->about();
    EXPECT_EQ(listed.last().at(0).toString(), "[]");
    EXPECT_EQ(usage.last().at(0).toString(), "{}");
    // Without an account the empty replies are given directly, without starting rclone.
    EXPECT_TRUE(calls().isEmpty());

    ASSERT_TRUE(sign_in());
    write_file("Docs/b.txt");
    write_file("Docs/Report.pdf");
    write_file("Docs/report.pdf");
    write_file("Docs/z/inner.txt");
    write_file("Docs/a/inner.txt");
    w->list_files("/Docs/");
    // The leading slash is dropped because the remote path is relative; the trailing slash is
    // kept.
    EXPECT_EQ(calls().last(),
              (QStringList{"--config", config, "lsjson", "corvane_sync_alice:Docs/", "--dirs-only=false"}));
    const QJsonArray rows = QJsonDocument::fromJson(listed.last().at(0).toString().toUtf8()).array();
    QStringList names;
    for (const auto& r : rows)
        names << r.toObject()["Name"].toString();
    // Five entries were written, but the two names differing only in case count as one. Folders
    // come first in name order, then files. Which spelling remains is left open, so the last name
    // is compared in lower case.
    ASSERT_EQ(names.size(), 4);
    EXPECT_EQ(names.mid(0, 2), (QStringList{"a", "z"}));
    EXPECT_EQ(names[2], "b.txt");
    EXPECT_EQ(names[3].toLower(), "report.pdf");
    EXPECT_EQ(rows[0].toObject()["FullPath"].toString(), "Docs/a");
    EXPECT_TRUE(rows[2].toObject().contains("ModTime"));

    w->about();
    EXPECT_EQ(calls().last(), (QStringList{"--config", config, "about", "corvane_sync_alice:", "--json"}));
    const QJsonObject about = QJsonDocument::fromJson(usage.last().at(0).toString().toUtf8()).object();
    EXPECT_GT(about["total"].toDouble(), 0);

    // Each answer names the folder and generation it was asked for.
    EXPECT_EQ(listed.last().at(1).toString(), "/Docs/");
    // The folder is echoed exactly as asked, `/Docs` without the slash sent earlier, so a receiver
    // can match the answer to its request.
    w->list_files("/Docs", 7);
    EXPECT_EQ(listed.last().mid(1), (QVariantList{"/Docs", 7}));

    // A listing cut off with exit code 0 is an unreadable folder, not an empty one.
    qputenv("CRV_SHIM_LSJSON_OUTPUT", R"([{"Path":"b.txt","Name":"b.txt","Size":5,)");
    w->list_files("/Docs/", 8);
    qunsetenv("CRV_SHIM_LSJSON_OUTPUT");
    EXPECT_EQ(listed.last(), (QVariantList{crv::rclone::kUnreadableListing, "/Docs/", 8}));

    // A command that fails outright yields the empty list, unlike the truncated output above,
    // which yields the unreadable marker.
    qputenv("CRV_SHIM_FAIL_LSJSON", "3:directory not found");
    qputenv("CRV_SHIM_FAIL_ABOUT", "1:nope");
    w->list_files("/missing");
    w->about();
    EXPECT_EQ(listed.last().at(0).toString(), "[]");
    EXPECT_EQ(usage.last().at(0).toString(), "{}");
}

namespace {
// The warnings and errors written while it lives.
struct Logged {
    // Static because the handler is a plain function pointer and its lambda cannot capture an
    // object. Instances therefore share these lines and must not overlap.
    static inline QStringList lines;
    // This initialiser runs before the constructor body and keeps the previous handler for the
    // destructor to put back. The lambda ignores the message type, so debug output is collected
    // too.
    QtMessageHandler before =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { lines << text; });
    Logged() { lines.clear(); }
    ~Logged() { qInstallMessageHandler(before); }
    bool has(const QString& part) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(part); });
    }
};
}  // namespace

// A listing that never ends is stopped at the output bound, long before the time-out;
// a name longer than any file system holds is left out with a warning.
TEST_F(ShimTest, ListingOutputAndNamesAreBounded)
{
    ASSERT_TRUE(sign_in());
    QSignalSpy listed(w.get(), &RCloneWrapper::remoteFilesListed);
    {
        Logged log;
        qputenv("CRV_SHIM_LSJSON_FLOOD", "1");
        QElapsedTimer clock;
        clock.start();
        w->list_files("/Docs", 3);
        qunsetenv("CRV_SHIM_LSJSON_FLOOD");
        // The bound is generous for slow machines; it separates stopping at 16 MiB from waiting
        // for the time-out.
        EXPECT_LT(clock.elapsed(), 20000);
        EXPECT_EQ(listed.last(), (QVariantList{"[]", "/Docs", 3}));
        EXPECT_TRUE(log.has("Could not list remote files: rclone's output is larger than 16 MiB"))
            << log.lines.join('\n').toStdString();
    }
    {
        Logged log;
        // Both names are 255 characters long, but the accented letter takes two bytes, so counting
        // characters instead of UTF-8 bytes would let the second one through.
        const QString fits(255, 'a'), too_long = QString(254, 'a') + QChar(0xE9);  // 256 bytes in UTF-8
        qputenv(
            "CRV_SHIM_LSJSON_OUTPUT",
            QStringLiteral(R"([{"Name":"%1","Path":"%1"},{"Name":"%2","Path":"%2"}])").arg(fits, too_long).toUtf8());
        w->list_files("/");
        qunsetenv("CRV_SHIM_LSJSON_OUTPUT");
        const QJsonArray rows = QJsonDocument::fromJson(listed.last().at(0).toString().toUtf8()).array();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].toObject()["Name"].toString(), fits);
        EXPECT_TRUE(log.has("Left out 1 listed name(s) longer than 255 bytes in /"));
    }
}

// E-mail user names sign in and list through real rclone; the exact name stays in `user`.
TEST_F(ShimTest, EmailUserNamesSignInAndList)
{
    write_file("Docs/a.txt");
    QStringList sections;
    for (const QString user : {"ann@example.com", "a+b@example.org", "a@b@example.org"}) {
        ASSERT_TRUE(sign_in(user)) << user.toStdString() << " " << last_config_message.toStdString();
        const QString section = crv::rclone::remote_section_name("corvane_sync_", user);
        // Names that differ only in punctuation must not map to the same section, or one account
        // would overwrite another.
        EXPECT_FALSE(sections.contains(section));
        sections << section;
        EXPECT_EQ(value(crv::rclone::read_config_section(config, section), "user"), user);
        QSignalSpy listed(w.get(), &RCloneWrapper::remoteFilesListed);
        w->list_files("/Docs");
        ASSERT_EQ(listed.size(), 1);
        EXPECT_TRUE(listed.last().at(0).toString().contains("a.txt")) << listed.last().at(0).toString().toStdString();
        // Position 3 follows `--config`, its value and the command, so it holds the remote with
        // its path.
        EXPECT_EQ(calls().last().at(3), section + ":Docs");
    }
    // The sections of every account stay in the file side by side.
    for (const QString& section : sections)
        EXPECT_EQ(crv::rclone::read_config_section(config, section).size(), 3);
}

// Deleting tries `purge` first, then `deletefile`; the crypt slot has a third step, `delete` with
// a filter. The chain ends at the first success, and otherwise the last error is reported.
TEST_F(ShimTest, DeleteChainAndRefusals)
{
    ASSERT_TRUE(sign_in());
    QSignalSpy spy(w.get(), &RCloneWrapper::fileActionFinished);
    // Empty text, a slash, and slashes with blanks all come down to the root, which must be
    // refused before any command is run.
    for (const QString& whole : {QString(), QString("/"), QString(" // ")}) {
        w->delete_path(whole);
        w->delete_crypt_path(whole);
        EXPECT_FALSE(last_answer(spy).ok);
    }
    EXPECT_TRUE(calls().isEmpty());
    EXPECT_TRUE(last_answer(spy).message.contains("whole remote"));

    write_file("Folder/x.txt");
    write_file("file.txt");
    w->delete_path("/Folder");
    EXPECT_EQ(calls().size(), 1);
    EXPECT_EQ(last_answer(spy).message, "Deleted");
    EXPECT_FALSE(exists("Folder"));
    clear_log();
    // `purge` fails on a single file, so the second call does the deleting and its success is the
    // answer.
    w->delete_path("file.txt");
    ASSERT_EQ(calls().size(), 2);
    EXPECT_EQ(calls()[1], (QStringList{"--config", config, "deletefile", "corvane_sync_alice:file.txt"}));
    EXPECT_TRUE(last_answer(spy).ok);
    EXPECT_FALSE(exists("file.txt"));

    clear_log();
    w->set_use_crypt(true);
    qputenv("CRV_SHIM_FAIL_PURGE", "1:purge failed");
    qputenv("CRV_SHIM_FAIL_DELETEFILE", "1:deletefile failed");
    qputenv("CRV_SHIM_FAIL_DELETE", "1:\\n  last error \\n");
    // With crypt in use the general slot targets the crypt remote, but still stops after two
    // attempts. Crypt is turned off before the crypt slot is called, to show that its target does
    // not depend on the setting.
    w->delete_path("A/B/x*.txt");
    ASSERT_EQ(calls().size(), 2);
    EXPECT_EQ(calls()[0], (QStringList{"--config", config, "purge", "corvane_crypt_alice:A/B/x*.txt"}));
    EXPECT_EQ(last_answer(spy).message, "deletefile failed");
    clear_log();
    w->set_use_crypt(false);
    w->delete_crypt_path("A/B/x*.txt");
    ASSERT_EQ(calls().size(), 3);
    EXPECT_EQ(calls()[0], (QStringList{"--config", config, "purge", "corvane_crypt_alice:A/B/x*.txt"}));
    // The filter runs in the parent folder `A/B`. Its leading slash ties the match to that folder,
    // and the backslash makes the star literal, so `x1.txt` is not deleted along with `x*.txt`.
    const QStringList third = RCloneWrapperTestAccess::base_args(*w, false) +
                              QStringList{"delete", "corvane_crypt_alice:A/B", "--include", "/x\\*.txt"};
    EXPECT_EQ(calls()[2], third);
    EXPECT_EQ(last_answer(spy).message, "last error");
    EXPECT_FALSE(last_answer(spy).ok);
    clear_log();
    w->delete_crypt_path("top.txt");
    const QStringList expected{"delete", "corvane_crypt_alice:", "--include", "/top.txt"};
    // Skips the 20 common arguments without `--fast-list`. A file at the top has no parent, so the
    // remote's root is the folder and the include pattern alone limits the deletion.
    EXPECT_EQ(calls()[2].mid(20), expected);
}

// Checks the results on disk as well as the argv, because a well-formed command could still act on
// the wrong path.
TEST_F(ShimTest, RenameMkdirAndPasteOnTheFixture)
{
    ASSERT_TRUE(sign_in());
    QSignalSpy spy(w.get(), &RCloneWrapper::fileActionFinished);
    write_file("a.txt", "A");
    w->rename_path("a.txt", "b.txt");
    EXPECT_EQ(calls().last(),
              (QStringList{"--config", config, "moveto", "corvane_sync_alice:a.txt", "corvane_sync_alice:b.txt"}));
    EXPECT_EQ(last_answer(spy).label, "Rename");
    EXPECT_EQ(last_answer(spy).message, "Renamed");
    EXPECT_TRUE(exists("b.txt"));
    write_file("Docs/Old/f.txt");
    // The new name is a bare name placed beside the old one: `Docs/Old/` becomes `Docs/New`, not
    // `New` at the root.
    w->rename_path("Docs/Old/", "New");
    EXPECT_TRUE(exists("Docs/New/f.txt"));

    w->mkdir("/Made/Deep");
    EXPECT_EQ(last_answer(spy).label, "Create folder");
    EXPECT_TRUE(QFileInfo(root + "/Made/Deep").isDir());

    // Exclude patterns stay off single-file commands, which rclone would refuse.
    w->set_exclude_patterns("*.tmp");
    // `--max-size` is a filter like the excludes and must be dropped for a single file, while
    // `--bwlimit` is not and must remain.
    w->set_extra_args("--max-size 1G --bwlimit 10M");
    write_file("Music/song.mp3", "tune");
    w->paste_path("Music/song.mp3", "", "song.mp3", "Copy", false);
    EXPECT_EQ(last_answer(spy).label, "Copy");
    EXPECT_EQ(last_answer(spy).message, "Copy completed");
    EXPECT_TRUE(exists("song.mp3"));
    QStringList copy = calls().last();
    EXPECT_FALSE(copy.contains("--exclude"));
    EXPECT_FALSE(copy.contains("--max-size"));
    EXPECT_TRUE(copy.contains("--bwlimit"));
    EXPECT_EQ(copy.mid(copy.size() - 3),
              (QStringList{"copyto", "corvane_sync_alice:Music/song.mp3", "corvane_sync_alice:song.mp3"}));

    write_file("Src/keep.txt");
    write_file("Src/skip.tmp");
    // The last argument marks a folder, so the excludes apply again. The target is the destination
    // joined with the name, giving `Dest/Src` whatever slashes surround the inputs.
    w->paste_path("/Src", "/Dest/", "Src", "copy", true);
    EXPECT_TRUE(calls().last().contains("--exclude"));
    EXPECT_TRUE(exists("Dest/Src/keep.txt"));
    EXPECT_FALSE(exists("Dest/Src/skip.tmp"));

    w->set_extra_args("");
    // The action word is matched without regard to case and reported in a uniform spelling.
    w->paste_path("/Dest/Src", "/", "Moved", "MOVE", true);
    EXPECT_EQ(last_answer(spy).label, "Move");
    EXPECT_EQ(last_answer(spy).message, "Move completed");
    const QStringList move_tail{"moveto", "corvane_sync_alice:Dest/Src", "corvane_sync_alice:Moved"};
    EXPECT_EQ(calls().last().mid(calls().last().size() - 3), move_tail);
    EXPECT_TRUE(exists("Moved/keep.txt"));

    // The crypt remote has not been set up here, so the argv is checked and the outcome is not.
    w->paste_crypt_path("/x", "/", "x", "Copy", false);
    EXPECT_FALSE(calls().last().contains("--fast-list"));
    EXPECT_TRUE(calls().last().contains("corvane_crypt_alice:x"));

    w->paste_path("", "/", "all", "Copy", true);
    EXPECT_FALSE(last_answer(spy).ok);
    // The byte 0xff is not valid UTF-8. It must become the replacement character, with the rest of
    // the message kept and trimmed.
    qputenv("CRV_SHIM_FAIL_MOVETO", "1:\\n bad \\xff name \\n");
    w->rename_path("b.txt", "c.txt");
    EXPECT_FALSE(last_answer(spy).ok);
    EXPECT_EQ(last_answer(spy).message, QString("bad ") + QChar(0xfffd) + " name");
}

TEST_F(ShimTest, HungOneShotCommandIsStoppedAndFails)
{
    ASSERT_TRUE(sign_in());
    // Lowers the limit to one second while the shim stalls, so returning within eight seconds
    // shows that the limit ended the command.
    w->parts().processes.set_one_shot_ms(1000);
    qputenv("CRV_SHIM_SLOW", "30");
    QSignalSpy spy(w.get(), &RCloneWrapper::fileActionFinished);
    QElapsedTimer clock;
    clock.start();
    w->rename_path("a.txt", "b.txt");
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_FALSE(last_answer(spy).ok);
    // A stopped command may have printed nothing, yet the answer must still carry a reason.
    EXPECT_FALSE(last_answer(spy).message.isEmpty());
}

// A preview sends two signals: `previewReady` with the local copy when it succeeds, and
// `previewFinished` with the outcome either way.
TEST_F(ShimTest, PreviewCopiesIntoAPrivateFolder)
{
    ASSERT_TRUE(sign_in());
    write_file("Music/Song.MP3", "tune");
    // The pattern matches the very file being previewed, so the preview passes only if excludes
    // are left off its command.
    w->set_exclude_patterns("*.MP3");
    QSignalSpy ready(w.get(), &RCloneWrapper::previewReady);
    QSignalSpy done(&w->parts().files, &crv::rclone::FileActions::previewFinished);
    // Each answer names the file it is for, so a card showing another file drops it.
    const auto last_done = [&] {
        const QList<QVariant> a = done.isEmpty() ? QList<QVariant>{} : done.last();
        return a.isEmpty() ? QString() : a[0].toString() + "|" + (a[1].toBool() ? "ok" : "failed");
    };
    w->preview_file("Music/Song.MP3");
    ASSERT_EQ(ready.size(), 1);
    EXPECT_EQ(last_done(), "Music/Song.MP3|ok");
    EXPECT_EQ(done.last().at(2).toString(), "Opened local preview");
    const QString local = QUrl(ready.at(0).at(0).toString()).toLocalFile();
    // The kind is found from the extension regardless of case, while the name passed on keeps its
    // capitals.
    EXPECT_EQ(ready.at(0).at(1).toString(), "audio");
    EXPECT_EQ(ready.at(0).at(2).toString(), "Song.MP3");
    EXPECT_EQ(ready.at(0).at(3).toString(), "Music/Song.MP3");
    QFile f(local);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "tune");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(local).absolutePath()).constData(), &st), 0);
    // The folder holding the copy is open to its owner alone, which keeps other users from
    // reaching the file.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    w->preview_file("Music/missing.txt");
    // The count stays at one: a failed copy must not announce a file to open.
    EXPECT_EQ(ready.size(), 1);
    EXPECT_EQ(last_done(), "Music/missing.txt|failed");
    // A last component of `..` names no file and could lead out of the preview folder, so it must
    // end in failure.
    w->preview_file("Music/..");
    EXPECT_EQ(last_done(), "Music/..|failed");
}

// Five requests without an account must still be answered: one listing, one `uploaded`, two file
// actions and one sync job. Otherwise a caller would wait forever.
TEST_F(ShimTest, TransferSlotsFailWithoutAnAccount)
{
    QSignalSpy actions(w.get(), &RCloneWrapper::fileActionFinished);
    QSignalSpy jobs(w.get(), &RCloneWrapper::syncJobFinished);
    QSignalSpy listed(w.get(), &RCloneWrapper::remoteFilesListed);
    QSignalSpy uploaded(&w->parts().uploads, &crv::rclone::UploadsDownloads::uploaded);
    // Replaces the platform hook with one that reports success and does nothing, so the test
    // cannot launch another application.
    crv::platform::hooks().open = [](const QString&, const QString&) { return true; };
    w->upload_paths({tmp.filePath("missing")}, "/");
    w->upload_crypt_paths({tmp.filePath("missing")}, "/");
    w->download_path("/a", tmp.filePath("dl"), "a", false);
    w->download_crypt_path("/a", tmp.filePath("dl"), "a", false);
    w->sync_pair(tmp.filePath("l"), "/r", 0);
    EXPECT_EQ(listed.size(), 1) << "the crypt upload lists through rclone";
    EXPECT_EQ(uploaded.size(), 1);
    ASSERT_EQ(actions.size(), 2);
    for (const auto& a : actions)
        EXPECT_FALSE(a.at(1).toBool());
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("dl/a")));
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_FALSE(jobs.at(0).at(2).toBool());
}

// Runs the wrapper as it is used from another thread: requests are posted to its event loop and
// must be handled one after another.
TEST_F(ShimTest, QueuedRequestsRunInOrderOnTheWorkerThread)
{
    QThread thread;
    w->moveToThread(&thread);
    thread.start();
    QSignalSpy configured(w.get(), &RCloneWrapper::configCreated);
    QSignalSpy listed(w.get(), &RCloneWrapper::remoteFilesListed);
    write_file("one/x");
    write_file("two/y");
    // Listings asked for while the configuration is still being written wait for it.
    QMetaObject::invokeMethod(w.get(), "create_config", Qt::QueuedConnection, Q_ARG(QString, "alice"),
                              Q_ARG(QString, "pw"), Q_ARG(QString, this->config));
    QMetaObject::invokeMethod(w.get(), "list_files", Qt::QueuedConnection, Q_ARG(QString, "/one"));
    QMetaObject::invokeMethod(w.get(), "list_files", Qt::QueuedConnection, Q_ARG(QString, "/two"));
    QElapsedTimer clock;
    clock.start();
    // Waits in short steps and counts again each time, because two signals are needed and one may
    // arrive between waits. The clock keeps a lost answer from hanging the test.
    while (listed.size() < 2 && clock.elapsed() < 15000)
        listed.wait(200);
    ASSERT_EQ(configured.size(), 1);
    EXPECT_TRUE(configured.at(0).at(0).toBool());
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(names_of(listed.at(0).at(0).toString()), QStringList{"x"});
    EXPECT_EQ(names_of(listed.at(1).at(0).toString()), QStringList{"y"});
    // The object now belongs to the worker thread and must be deleted there. Releasing it stops
    // the fixture from deleting it here, and `deleteLater` on `finished` does it as the thread
    // ends. `w` is null from here on.
    RCloneWrapper* raw = w.release();
    QObject::connect(&thread, &QThread::finished, raw, &QObject::deleteLater);
    thread.quit();
    // The thread must have ended before `thread` goes out of scope, since destroying a running
    // QThread aborts the program.
    ASSERT_TRUE(thread.wait(10000));
}
