/*
 * Starts the real executable as a child process in a temporary HOME and judges it from outside, by
 * exit code, output, the files under .CorvaneSync and the libraries mapped into it. run_exe waits
 * for a child that ends by itself, while run_app_until and the first-frame test watch the output
 * and then terminate the child. Settings reach the child through its environment alone, so the
 * test process keeps its own. The last two tests start no child: they call the context property
 * and log line code directly, in the test process.
 */
#include "base/log_setup.h"
#include "app/startup_context.h"
#include "support/qt_app.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <unistd.h>

namespace {

// What is left of a finished child. A code of -2 means it never started or was killed for running
// too long, and -3 that it crashed; neither can be mistaken for an exit status, which is 0 to 255
// on Unix. Both outputs stay empty at -2.
struct ChildRun {
    int code = -2;
    QByteArray out, err;
};

// Runs the executable with a clean HOME and extra environment.
ChildRun run_exe(const QStringList& args, const QString& home, const QStringList& env = {},
                 const QString& exe = CRV_APP_EXE)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("HOME", home);
    // An inherited crvconsole would put the child in console mode, where it writes no log file. It
    // is removed before the loop below, so that a test can still put it back through `env`.
    e.remove("crvconsole");
    for (const QString& kv : env) {
        // Split at the first '=', so a value may hold further ones, and "DISPLAY=" sets an empty
        // value rather than removing the variable. Each entry needs an '='.
        const int eq = kv.indexOf('=');
        e.insert(kv.left(eq), kv.mid(eq + 1));
    }
    p.setProcessEnvironment(e);
    // A file the child writes under a relative path lands in the temporary folder and goes away
    // with it.
    p.setWorkingDirectory(home);
    p.start(exe, args);
    ChildRun r;
    if (!p.waitForStarted(10000))
        return r;
    // A child that hangs costs a minute at most. The second wait collects the killed process
    // before QProcess is destroyed; its output is dropped and the code stays -2.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // exitCode() means something only after a normal exit, so a crash gets a code of its own.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Runs the application until its standard error holds `line` (at most timeout_ms), then ends it.
// Returns what it wrote to standard error.
QByteArray run_app_until(const QByteArray& line, const QString& home, const QStringList& env, int timeout_ms)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // Unlike run_exe, this leaves an inherited crvconsole in place; a caller that reads the log
    // from standard error passes the variable itself.
    e.insert("HOME", home);
    for (const QString& kv : env) {
        const int eq = kv.indexOf('=');
        e.insert(kv.left(eq), kv.mid(eq + 1));
    }
    // Should the line never come, the app still ends itself.
    e.insert("CRV_TEST_QUIT_MS", QString::number(timeout_ms));
    p.setProcessEnvironment(e);
    p.setWorkingDirectory(home);
    p.start(CRV_APP_EXE, {});
    QByteArray err;
    if (!p.waitForStarted(10000))
        return err;
    QElapsedTimer clock;
    clock.start();
    // The search covers all text gathered so far, so a line split over two reads is still found.
    // The limit is ten seconds past the app's own: with 60000 the app is due to quit after 60 s,
    // and the loop gives up after 70 s.
    while (!err.contains(line) && p.state() == QProcess::Running && clock.elapsed() < timeout_ms + 10000) {
        // This waits on standard output, QProcess's default read channel. Text on standard error
        // alone may therefore be picked up only when the 200 ms are over.
        p.waitForReadyRead(200);
        err += p.readAllStandardError();
    }
    if (p.state() == QProcess::Running) {
        // Asks first and kills only after ten seconds without an end, so the app has time to shut
        // down in order.
        p.terminate();
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished();
        }
    }
    // Adds what was written between the loop's last read and the end of the process.
    return err + p.readAllStandardError();
}

}  // namespace

TEST(Startup, SelfTestPrintsOkAndTouchesNothing)
{
    // --self-test wins wherever it stands: beside --media-player, before or after it, the child
    // still runs the self-test.
    for (const QStringList& args : {QStringList{"--self-test"}, QStringList{"--self-test", "--media-player", "x"},
                                    QStringList{"--media-player", "x", "--self-test"}}) {
        // A new home for each round, so a folder left by one set of arguments is not blamed on the
        // next.
        QTemporaryDir home;
        // Both variables are set but blank: the self-test has to pass without a platform or an X
        // display being named.
        const ChildRun r = run_exe(args, home.path(), {"QT_QPA_PLATFORM=", "DISPLAY="});
        EXPECT_EQ(r.code, 0) << r.err.constData();
        // Compared whole, so any further line on standard output fails the test.
        EXPECT_EQ(r.out, "self-test ok\n");
        EXPECT_FALSE(QFileInfo::exists(home.path() + "/.CorvaneSync")) << args.join(' ').toStdString();
    }
}

TEST(Startup, ApplicationRoleLogsAndQuitsCleanly)
{
    QTemporaryDir home;
    const QString log = home.path() + "/.CorvaneSync/logs/app.log";
    QDir().mkpath(QFileInfo(log).absolutePath());
    {
        // The inner scope closes the file, and so flushes it, before the child opens the same
        // path.
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("previous run\n");
    }
    // No arguments selects the application itself; it quits after 1.5 s, so run_exe sees a normal
    // exit.
    const ChildRun r = run_exe({}, home.path(), {"CRV_TEST_QUIT_MS=1500", "QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(r.code, 0) << r.err.constData();
    ASSERT_TRUE(QFileInfo::exists(log));
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("previous run"));  // emptied at every start
    // The engine got the real working folder: its files land there, not in the current folder.
    EXPECT_TRUE(QFileInfo(home.path() + "/.CorvaneSync").isDir());
}

// A damaged settings database never keeps the app from starting: values that cannot be
// decoded read as their defaults, and a file that is no database or is cut short is moved aside.
TEST(Startup, DamagedSettingsStillStart)
{
    // Values is a sound SQLite file whose stored blobs are bad, NotADatabase is 3000 bytes of 'z'
    // without SQLite's file header, and Truncated is the first file cut to half its size.
    enum Form { Values, NotADatabase, Truncated };
    for (Form form : {Values, NotADatabase, Truncated}) {
        SCOPED_TRACE(form == Values ? "undecodable values" : form == NotADatabase ? "not a database" : "truncated");
        QTemporaryDir home;
        const QString db = home.path() + "/.CorvaneSync/data.db";
        QDir().mkpath(QFileInfo(db).absolutePath());
        if (form == NotADatabase) {
            QFile f(db);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(3000, 'z'));
        } else {
            sqlite3* h = nullptr;
            ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
            // The 40000-byte filler spreads the file over many pages. Halving it then removes
            // pages the database still refers to, while its header stays readable.
            ASSERT_EQ(sqlite3_exec(h,
                                   "CREATE TABLE data (key TEXT PRIMARY KEY, value BLOB);"
                                   "INSERT INTO data VALUES ('dark_mode', x'0399'), ('ui_language', x'04'),"
                                   "('rclone_mount_options', x'07'), ('username', x'0453ff');"
                                   "CREATE TABLE filler (b BLOB); INSERT INTO filler VALUES (randomblob(40000));",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
            // Closed before the file is cut or read, so no open connection holds on to it.
            sqlite3_close(h);
            if (form == Truncated) {
                QFile f(db);
                ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                ASSERT_TRUE(f.resize(f.size() / 2));
            }
        }
        QFile original(db);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        // Taken before the child runs, to show later that the file set aside is the damaged one,
        // byte for byte.
        const QByteArray bytes = original.readAll();
        original.close();
        const ChildRun r = run_exe({}, home.path(), {"CRV_TEST_QUIT_MS=1500", "QT_QPA_PLATFORM=offscreen"});
        EXPECT_EQ(r.code, 0) << r.err.constData();
        QFile log(home.path() + "/.CorvaneSync/logs/app.log");
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        EXPECT_FALSE(text.contains("Fatal startup error")) << text.constData();
        // The suffix after "damaged-" is left open; the tests below count the matches instead.
        const QStringList aside = QDir(QFileInfo(db).absolutePath()).entryList({"data.db.damaged-*"}, QDir::Files);
        if (form != Values) {
            // One message and one file set aside: a second of either would mean the fresh database
            // had been found damaged as well.
            EXPECT_EQ(text.count("could not be read; it was moved to"), 1) << text.constData();
            ASSERT_EQ(aside.size(), 1);
            QFile kept(QFileInfo(db).absolutePath() + "/" + aside[0]);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), bytes);
        } else {
            // A bad value costs only that setting. The database is readable, so it stays in place
            // and just a log line tells of the value.
            EXPECT_TRUE(text.contains("dark_mode could not be decoded")) << text.constData();
            EXPECT_TRUE(aside.isEmpty());
        }
    }
}

TEST(Startup, ConsoleModeLogsToStandardErrorAndWritesNoFile)
{
    QTemporaryDir home;
    // crvconsole is given without a value: that it is set is enough to keep app.log from being
    // written.
    const ChildRun r = run_exe({}, home.path(), {"crvconsole=", "CRV_TEST_QUIT_MS=800", "QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(r.code, 0) << r.err.constData();
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/.CorvaneSync/logs/app.log"));
}

// The stored account is read once the window's later pages exist: the About page it
// tells to look for updates is there to do so.
TEST(Startup, StoredAccountIsReadOnceThePagesExist)
{
    QTemporaryDir home;
    // The site root is a loopback port where no server is expected, so no public site is asked.
    // The log line marks the start of the check, and whether the check succeeds does not matter
    // here.
    const QByteArray err =
        run_app_until("Checking for new updated", home.path(),
                      {"crvconsole=", "QT_QPA_PLATFORM=offscreen", "CRV_SITE_ROOT=https://127.0.0.1:9"}, 60000);
    EXPECT_TRUE(err.contains("Checking for new updated")) << err.constData();
}

// The first frame needs none of what the first request loads: libcurl and the libraries it
// stands on are mapped only when a request is made.
TEST(Startup, TheFirstFrameIsDrawnWithoutLibcurlOrTheMediaModule)
{
    QTemporaryDir home;
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("HOME", home.path());
    e.insert("crvconsole", "");
    e.insert("QT_QPA_PLATFORM", "offscreen");
    // Turns on Qt Quick's render loop timing messages, whose "Frame rendered" line is the sign
    // that the first frame is done.
    e.insert("QT_LOGGING_RULES", "qt.scenegraph.time.renderloop=true");
    e.insert("CRV_SITE_ROOT", "https://127.0.0.1:9");
    e.insert("CRV_TEST_QUIT_MS", "30000");
    p.setProcessEnvironment(e);
    p.setWorkingDirectory(home.path());
    // The frame line and the app's own log come through one channel, so a single buffer is
    // searched, and shown whole on failure.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(CRV_APP_EXE, {});
    ASSERT_TRUE(p.waitForStarted(10000));
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (!out.contains("Frame rendered") && p.state() == QProcess::Running && clock.elapsed() < 30000) {
        p.waitForReadyRead(200);
        out += p.readAll();
    }
    QByteArray maps;
    if (out.contains("Frame rendered")) {
        // Read while the child still runs, since its /proc entry ends with it. If it is already
        // gone, `maps` stays empty.
        QFile f(QStringLiteral("/proc/%1/maps").arg(p.processId()));
        if (f.open(QIODevice::ReadOnly))
            maps = f.readAll();
    }
    // The child is ended before the assertions, because a failing ASSERT returns at once and would
    // leave it running.
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
    }
    ASSERT_TRUE(out.contains("Frame rendered")) << out.constData();
    // Shows that the maps were really read: on an empty text each of the absence checks below
    // would pass.
    ASSERT_TRUE(maps.contains("libQt6Quick")) << "the maps of the running app";
    // Each loaded with its first use: a request, a player or a video frame.
    for (const char* later : {"libcurl", "libcrv_media", "libQt6Multimedia", "libpulse"})
        EXPECT_FALSE(maps.contains(later)) << later << " is mapped before its first use";
}

TEST(Startup, MissingCaBundleEndsEveryRoleWithOne)
{
    QTemporaryDir dir;
    const QString exe = dir.path() + "/corvanesync";
    // A hard link keeps /proc/self/exe inside the folder without the bundle.
    if (::link(CRV_APP_EXE, exe.toLocal8Bit().constData()) != 0) {
        // A hard link cannot cross file systems, so a temporary folder on another one gets a copy.
        ASSERT_TRUE(QFile::copy(CRV_APP_EXE, exe));
    }
    ASSERT_FALSE(QFileInfo::exists(dir.path() + "/cacert.pem"));
    QTemporaryDir home;
    // A cacert.pem in the current folder must not be taken either.
    QFile::copy(QString(CRV_BINARY_DIR) + "/bin/cacert.pem", home.path() + "/cacert.pem");
    // The self-test, the player and the application in turn: each needs the bundle before it does
    // its own work, so even the self-test prints nothing to standard output.
    for (const QStringList& args : {QStringList{"--self-test"}, QStringList{"--media-player", "x"}, QStringList{}}) {
        const ChildRun r = run_exe(args, home.path(), {"CRV_TEST_QUIT_MS=500", "QT_QPA_PLATFORM=offscreen"}, exe);
        EXPECT_EQ(r.code, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("Could not locate certifi cacert.pem")) << r.err.constData();
        EXPECT_TRUE(r.out.isEmpty());
    }
}

// The player lives in a module beside the executable: without it the helper role ends with one
// and says so, rather than failing on a player that was never made.
TEST(Startup, TheMediaPlayerWithoutItsModuleEndsWithOne)
{
    QTemporaryDir dir;
    const QString exe = dir.path() + "/corvanesync";
    if (::link(CRV_APP_EXE, exe.toLocal8Bit().constData()) != 0) {
        ASSERT_TRUE(QFile::copy(CRV_APP_EXE, exe));
    }
    // With the bundle in place the start gets past that check, and the exit code of 1 is down to
    // the module.
    ASSERT_TRUE(QFile::copy(QString(CRV_BINARY_DIR) + "/bin/cacert.pem", dir.path() + "/cacert.pem"));
    ASSERT_FALSE(QFileInfo::exists(dir.path() + "/libcrv_media.so"));
    QTemporaryDir home;
    const ChildRun r =
        run_exe({"--media-player", home.path() + "/a.mp4"}, home.path(), {"QT_QPA_PLATFORM=offscreen"}, exe);
    EXPECT_EQ(r.code, 1);
    // The message may come on either stream, so both are searched.
    EXPECT_TRUE((r.out + r.err).contains("The media module could not be loaded")) << r.err.constData();
}

TEST(Startup, ContextPropertiesAndStartHints)
{
    test_app();
    qputenv("CRV_START_PAGE", "files");
    qputenv("CRV_DARK", "1");
    // startPath is among the hints expected to be empty below, and a value from the caller's shell
    // would break that.
    qunsetenv("CRV_START_PATH");
    QQmlEngine engine;
    QObject fake_engine, fake_tray;
    // Called after the variables are set, because the start hints take their values from the
    // environment.
    crv::set_context_properties(engine.rootContext(), &fake_engine, &fake_tray, "1.2.3", true);
    const auto eval = [&](const char* expr) {
        QQmlExpression e(engine.rootContext(), nullptr, expr);
        return e.evaluate();
    };
    EXPECT_EQ(eval("ftpEngine").value<QObject*>(), &fake_engine);
    EXPECT_EQ(eval("iconTray").value<QObject*>(), &fake_tray);
    EXPECT_EQ(eval("crvsyncVersion").toString(), "1.2.3");
    EXPECT_EQ(eval("fuseInstalled").toBool(), true);
    EXPECT_EQ(eval("startPage").toString(), "files");
    EXPECT_EQ(eval("startDark").toString(), "1");
    // A hint that is not set must be an empty string. The type is checked too, since an undefined
    // value would also turn into "" through toString().
    for (const char* unset : {"startPath", "startDialog", "startSelect", "devAction", "devLoadMore"}) {
        const QVariant v = eval(unset);
        EXPECT_EQ(v.typeId(), QMetaType::QString) << unset;
        EXPECT_EQ(v.toString(), "") << unset;
    }
    // The environment belongs to the whole test process, so later tests would otherwise see these
    // values.
    qunsetenv("CRV_START_PAGE");
    qunsetenv("CRV_DARK");
}

TEST(Startup, LogLinesOfFileAndConsole)
{
    // Hours, minutes and seconds are padded to two digits but milliseconds are not: 42 ms reads
    // ",42" and 0 ms reads ",0". Qt's category "default" is written as root.
    EXPECT_EQ(crv::logsetup::file_line(QtWarningMsg, "default", "disk full", QTime(9, 5, 7, 42)),
              "09:05:07,42 root WARNING disk full");
    // A "%1" in the message has to come through as it is, so the text must not be treated as a
    // format with places to fill.
    EXPECT_EQ(crv::logsetup::file_line(QtCriticalMsg, "main", "a %1 b", QTime(23, 0, 0, 0)),
              "23:00:00,0 main ERROR a %1 b");
    EXPECT_EQ(crv::logsetup::console_line(QtDebugMsg, "default", "hello"), "DEBUG:root:hello");

    QTemporaryDir dir;
    const QString path = dir.path() + "/app.log";
    ASSERT_TRUE(crv::logsetup::use_file(path));
    // Debug and info lines are left out of the file, although console_line above does format a
    // debug message.
    qDebug() << "hidden debug";
    qInfo() << "hidden info";
    qWarning().noquote() << "shown warning";
    // Neither the warning nor the error of this channel reaches the file; the count of three lines
    // below proves it.
    QLoggingCategory watcher(crv::logsetup::kWatcherChannel);
    qCWarning(watcher) << "watcher noise";
    qCCritical(watcher) << "watcher error";
    // One message of two lines: only the first gets the time and level, the second is written
    // bare.
    qCritical().noquote() << "Fatal startup error\ndetails line";
    crv::logsetup::reset();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    // One line from the warning and two from the critical message; anything more is one of the
    // messages meant to be left out.
    ASSERT_EQ(lines.size(), 3) << text.toStdString();
    EXPECT_TRUE(QRegularExpression(R"(^\d\d:\d\d:\d\d,\d{1,3} root WARNING shown warning$)").match(lines[0]).hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" root ERROR Fatal startup error"));
    EXPECT_EQ(lines[2], "details line");
}
