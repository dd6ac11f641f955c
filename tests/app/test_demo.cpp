// scripts/run --demo over the tree already built: the app signs in to the stand-in
// service by itself and lists the root, and when it quits (or on Ctrl+C) nothing
// the script started is left running and the person's home is untouched.
#include "support/time_scale.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>

#include <csignal>
#include <functional>
#include <optional>

namespace {

using crvtest::wait_for;

// Processes whose environment names this demo folder: everything the script started.
QStringList processes_of(const QString& demo_dir)
{
    const QByteArray mark = "CRV_DEMO_DIR=" + demo_dir.toLocal8Bit();
    QStringList found;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (pid.toInt() <= 0)
            continue;
        QFile env("/proc/" + pid + "/environ");
        if (!env.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& kv : env.readAll().split('\0'))
            if (kv == mark) {
                QFile cmd("/proc/" + pid + "/cmdline");
                cmd.open(QIODevice::ReadOnly);
                found << pid + " " + QString::fromLocal8Bit(cmd.readAll().replace('\0', ' '));
            }
    }
    return found;
}

struct DemoRun {
    QTemporaryDir dir;
    QString demo_dir() const { return dir.path() + "/demo"; }
    QString person_home() const { return dir.path() + "/person"; }
    QProcess p;

    void start(const QStringList& extra_env)
    {
        QDir().mkpath(person_home());
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char* gone : {"crvconsole", "CRV_START_PAGE", "CRV_TEST_QUIT_MS", "DISPLAY", "WAYLAND_DISPLAY"})
            e.remove(gone);
        e.insert("HOME", person_home());
        e.insert("CRV_SKIP_BUILD", "1");
        e.insert("CRV_BUILD_DIR", CRV_BINARY_DIR);
        e.insert("CRV_DEMO_DIR", demo_dir());
        e.insert("QT_QPA_PLATFORM", "offscreen");
        for (const QString& kv : extra_env)
            e.insert(kv.section('=', 0, 0), kv.section('=', 1));
        p.setProcessEnvironment(e);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("bash", {QString(CRV_SOURCE_DIR) + "/scripts/run", "--demo"});
        ASSERT_TRUE(p.waitForStarted(10000));
    }
    // Exit code, or -1 when it did not end in time: then the script is asked to stop
    // its processes, and whatever of them is still there after a while is killed.
    int finish(int seconds)
    {
        if (p.waitForFinished(seconds * 1000 * crvtest::time_scale()))
            return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        p.terminate();
        if (!p.waitForFinished(15000)) {
            p.kill();
            p.waitForFinished();
        }
        for (const QString& left : processes_of(demo_dir()))
            ::kill(static_cast<pid_t>(left.section(' ', 0, 0).toInt()), SIGKILL);
        return -1;
    }
    QString output() { return QString::fromUtf8(p.readAll()); }
    QStringList requests() const
    {
        QFile f(demo_dir() + "/requests.log");
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
};

// The settings the app kept: key -> whether a row is there; no value while the database
// cannot be read.
std::optional<bool> read_setting(const QString& db_path, const char* key)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return std::nullopt;
    }
    sqlite3_stmt* st = nullptr;
    std::optional<bool> found;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM data WHERE key = ?1", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, key, -1, SQLITE_STATIC);
        const int step = sqlite3_step(st);
        if (step == SQLITE_ROW || step == SQLITE_DONE)
            found = step == SQLITE_ROW;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return found;
}

bool has_setting(const QString& db_path, const char* key)
{
    return read_setting(db_path, key).value_or(false);
}

int files_below(const QString& dir)
{
    int n = 0;
    for (QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++n;
    return n;
}

}  // namespace

TEST(Demo, SignsInListsTheRootAndLeavesNothingRunningWhenTheAppQuits)
{
    DemoRun run;
    const QString quit = run.dir.filePath("quit");
    run.start({"CRV_TEST_QUIT_FILE=" + quit});
    const QString home = run.demo_dir() + "/home/.CorvaneSync";
    // The app quits as the menu makes it once the listings came and the stored password went.
    const bool settled = wait_for(
        [&] {
            const QStringList r = run.requests();
            return r.contains("session/login ") && r.contains("account/info ") && r.contains("folder/list ") &&
                   r.contains("folder/list Archive") && r.contains("folder/list Vault") &&
                   QFileInfo::exists(home + "/rcfscor.conf") && has_setting(home + "/data.db", "username") &&
                   read_setting(home + "/data.db", "password") == std::optional<bool>(false);
        },
        180);
    QFile(quit).open(QIODevice::WriteOnly);
    const int code = run.finish(240);
    const QString out = run.output();
    EXPECT_TRUE(settled) << out.toStdString();
    EXPECT_EQ(code, 0) << out.toStdString();

    EXPECT_TRUE(out.contains("User name: demo")) << out.toStdString();
    EXPECT_TRUE(out.contains("Password:  demo-password")) << out.toStdString();
    EXPECT_TRUE(QRegularExpression("Vault key: ([A-Z2-9]{4}-){5}[A-Z2-9]{4}\n").match(out).hasMatch())
        << out.toStdString();

    // Signed in: the session opened, and the app dropped the stored password copy as it
    // does once a sign-in went through (rclone's configuration included).
    const QStringList requests = run.requests();
    EXPECT_TRUE(requests.contains("session/login ")) << requests.join('\n').toStdString();
    EXPECT_TRUE(requests.contains("account/info ")) << requests.join('\n').toStdString();
    // The file page's listing of the root, then the item counts of its folders.
    for (const char* listing : {"folder/list ", "folder/list Archive", "folder/list Vault"})
        EXPECT_TRUE(requests.contains(listing)) << listing << "\n" << requests.join('\n').toStdString();
    EXPECT_TRUE(has_setting(home + "/data.db", "username"));
    EXPECT_FALSE(has_setting(home + "/data.db", "password"));
    EXPECT_TRUE(QFileInfo::exists(home + "/rcfscor.conf"));

    // The seeded tree: a few hundred files, the media, and the Vault's files encrypted.
    const QString storage = run.demo_dir() + "/storage";
    EXPECT_GE(files_below(storage), 300);
    for (const char* f : {"Pictures/Mandelbrot.jpg", "Music/Evening tune.mp3", "Videos/Test pattern.mp4",
                          "Documents/Guide.pdf", "Documents/Plan.txt", "Shared with team/Agenda.txt"})
        EXPECT_GT(QFileInfo(storage + "/" + f).size(), 0) << f;
    QFile secret(storage + "/Vault/Secret notes.txt");
    ASSERT_TRUE(secret.open(QIODevice::ReadOnly));
    const QByteArray stored = secret.readAll();
    EXPECT_EQ(stored.size() % 16, 0);
    EXPECT_FALSE(stored.contains("notes"));

    EXPECT_EQ(processes_of(run.demo_dir()).join('\n').toStdString(), "");
    EXPECT_FALSE(QFileInfo::exists(run.person_home() + "/.CorvaneSync"));
}

TEST(Demo, CtrlCStopsEverythingItStarted)
{
    DemoRun run;
    run.start({});
    const bool listed = wait_for([&] { return run.requests().contains("folder/list "); }, 180);
    ::kill(static_cast<pid_t>(run.p.processId()), SIGINT);
    const int code = run.finish(60);
    const QString out = run.output();
    EXPECT_TRUE(listed) << out.toStdString();
    EXPECT_EQ(code, 130) << out.toStdString();
    EXPECT_EQ(processes_of(run.demo_dir()).join('\n').toStdString(), "");
    EXPECT_FALSE(QFileInfo::exists(run.person_home() + "/.CorvaneSync"));
}
