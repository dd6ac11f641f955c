/*
 * Checks folder and executable lookup, version reading, mount point probing, size counting and the
 * platform hooks, mostly against throwaway folder trees. The lookups depend on HOME, PATH and
 * TMPDIR, so the tests point these at temporary folders through EnvGuard. Environment, current
 * folder and hooks belong to the whole process: a test has to put back what it changes, by scope
 * or by hand, before the next one runs.
 */
#include "base/paths.h"
#include "base/platform.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for one scope.
struct EnvGuard {
    QByteArray name, old;
    // Tells an unset variable from an empty one, which old alone cannot; the destructor needs it
    // to choose between putting back and unsetting.
    bool had;
    // Members are initialised before the body runs, so old and had record the state before qputenv
    // replaces it.
    EnvGuard(const char* n, const QByteArray& value) : name(n), old(qgetenv(n)), had(qEnvironmentVariableIsSet(n))
    {
        qputenv(n, value);
    }
    ~EnvGuard()
    {
        if (had)
            qputenv(name.constData(), old);
        else
            qunsetenv(name.constData());
    }
};

// Makes the parent folders and replaces earlier content. A failed open ends only this helper, not
// the calling test, because ASSERT_TRUE just returns. The mode is set by chmod, so the umask does
// not alter it.
void write_file(const QString& path, const QByteArray& data, int mode = 0644)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
    f.close();
    ::chmod(path.toLocal8Bit().constData(), static_cast<mode_t>(mode));
}

int mode_of(const QString& path)
{
    // Zeroed, so a path that stat cannot read gives mode 0.
    struct stat st {};
    ::stat(path.toLocal8Bit().constData(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(Paths, WorkingFolderIsHiddenInHomeAndLogsOnlyWhenAsked)
{
    QTemporaryDir home;
    EnvGuard g("HOME", home.path().toUtf8());
    const QString app = QDir(home.path()).filePath(".CorvaneSync");

    // A true first argument gives the current folder and makes nothing under HOME.
    EXPECT_EQ(crv::get_working_app_folder(true, true), ".");
    EXPECT_FALSE(QFileInfo::exists(app));

    EXPECT_EQ(crv::get_working_app_folder(false, false), app);
    EXPECT_TRUE(QFileInfo(app).isDir());
    EXPECT_FALSE(QFileInfo::exists(app + "/logs"));

    EXPECT_EQ(crv::get_working_app_folder(), app + "/logs");
    EXPECT_TRUE(QFileInfo(app + "/logs").isDir());
    // The path is only composed; the config file itself is not created.
    EXPECT_EQ(crv::get_rclone_config_path(), app + "/rcfscor.conf");
    EXPECT_FALSE(QFileInfo::exists(app + "/rcfscor.conf"));
}

TEST(Paths, FileInTheWayOfTheWorkingFolderIsAnError)
{
    QTemporaryDir home;
    EnvGuard g("HOME", home.path().toUtf8());
    write_file(QDir(home.path()).filePath(".CorvaneSync"), "x");
    EXPECT_THROW(crv::get_working_app_folder(false, false), fs::filesystem_error);
    EXPECT_THROW(crv::get_working_app_folder(false, true), fs::filesystem_error);
    EXPECT_THROW(crv::get_rclone_config_path(), fs::filesystem_error);
    EXPECT_EQ(crv::get_working_app_folder(true, false), ".");
}

TEST(Paths, RcloneCandidatesInOrderAndTheNotFoundText)
{
    QTemporaryDir root;
    const QString app = root.path() + "/bundle/bin";
    QDir().mkpath(app);
    const QString res = root.path() + "/bundle/Resources";
    const QString arch = QSysInfo::currentCpuArchitecture() == "arm64" ? "/corvane_linux_arm" : "/corvane_linux_amd";
    // Three names, each looked for in three places: the application folder twice, then its sibling
    // Resources. The repeats are part of the result and show up again in the not-found text, so
    // nine entries are expected, not six.
    const QStringList expected{app + arch,       app + arch,      res + arch,      app + "/corvane", app + "/corvane",
                               res + "/corvane", app + "/rclone", app + "/rclone", res + "/rclone"};
    ASSERT_EQ(crv::rclone_candidates(app), expected);

    // Nothing shipped, nothing on PATH: every shipped candidate named, no PATH entry.
    QTemporaryDir empty_path;
    {
        // An empty folder as PATH keeps an rclone installed on the test machine from being found.
        EnvGuard p("PATH", empty_path.path().toUtf8());
        try {
            crv::get_rclone_path(app);
            FAIL() << "expected not found";
        } catch (const crv::FileNotFoundError& e) {
            EXPECT_EQ(QString::fromStdString(e.what()), "Rclone executable not found. Tried: " + expected.join(", "));
        }
    }

    // A folder standing at an earlier candidate is passed over; the Resources
    // copy of "corvane" is found and gets its execute bits (644 -> 755).
    QDir().mkpath(app + arch);
    write_file(res + "/corvane", "#!/bin/sh\n", 0644);
    {
        EnvGuard p("PATH", empty_path.path().toUtf8());
        EXPECT_EQ(crv::get_rclone_path(app), res + "/corvane");
        EXPECT_EQ(mode_of(res + "/corvane"), 0755);
    }
    // The architecture name wins over the further names.
    QDir(app).rmdir(arch.mid(1));
    write_file(res + arch, "#!/bin/sh\n", 0700);
    {
        EnvGuard p("PATH", empty_path.path().toUtf8());
        EXPECT_EQ(crv::get_rclone_path(app), res + arch);
    }
}

TEST(Paths, RcloneFromThePathNeverFromTheCurrentFolder)
{
    QTemporaryDir root;
    const QString app = root.path() + "/app";
    QDir().mkpath(app);
    const QString bin_a = root.path() + "/a", bin_b = root.path() + "/b";
    write_file(bin_b + "/rclone", "#!/bin/sh\n", 0751);
    QDir().mkpath(bin_a);

    // Relative and empty PATH entries would mean the current folder: never used.
    const QString cwd_before = QDir::currentPath();
    // The current folder now holds an executable rclone, so a lookup that honoured "" or "." would
    // find it and not throw.
    QDir::setCurrent(bin_b);
    {
        EnvGuard p("PATH", QByteArray(":.:b"));
        EXPECT_THROW(crv::get_rclone_path(app), crv::FileNotFoundError);
    }
    // Put back by hand, since the current folder is shared by the process and this one goes away
    // with root.
    QDir::setCurrent(cwd_before);

    // "corvane" anywhere on PATH is preferred to "rclone".
    struct stat before {};
    ::stat((bin_b + "/rclone").toLocal8Bit().constData(), &before);
    {
        EnvGuard p("PATH", (bin_a + ":" + bin_b).toUtf8());
        EXPECT_EQ(crv::get_rclone_path(app), bin_b + "/rclone");
    }
    // Already executable by all: the mode is left alone (not even rewritten).
    struct stat after {};
    ::stat((bin_b + "/rclone").toLocal8Bit().constData(), &after);
    EXPECT_EQ(after.st_mode & 07777, 0751);
    // chmod updates the change time even when the mode stays equal, so an unchanged ctime shows
    // that no such call was made.
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);

    write_file(bin_b + "/corvane", "#!/bin/sh\n", 0755);
    {
        EnvGuard p("PATH", (bin_a + ":" + bin_b).toUtf8());
        EXPECT_EQ(crv::get_rclone_path(app), bin_b + "/corvane");
    }
}

TEST(Paths, ReadVersionCases)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/__version__.txt";
    EXPECT_EQ(crv::read_version(dir.path()), "0.0.0");  // missing
    // Whitespace goes from both ends only: the newline inside "1.0\nextra" stays. An empty file
    // gives an empty version, not the "0.0.0" used when reading fails.
    struct Case {
        QByteArray content;
        QString expected;
    } cases[] = {{"", ""}, {"  1.4.2 \n", "1.4.2"}, {"\t2.0rc1\r\n\n", "2.0rc1"}, {"1.0\nextra", "1.0\nextra"}};
    for (const Case& c : cases) {
        write_file(file, c.content);
        EXPECT_EQ(crv::read_version(dir.path()), c.expected) << c.content.constData();
    }
    QFile::remove(file);
    QDir().mkpath(file);  // a folder of that name cannot be read
    EXPECT_EQ(crv::read_version(dir.path()), "0.0.0");
}

// Each probe removes the folder it made; parents it had to make ("Documents") stay.
TEST(Paths, MountPointProbesRemoveTheirFolderAndKeepItsParents)
{
    QTemporaryDir home, tmp;
    // The guards come after the folders, so the variables are restored before the folders are
    // deleted.
    EnvGuard h("HOME", home.path().toUtf8());
    EnvGuard t("TMPDIR", tmp.path().toUtf8());
    const QString h0 = home.path() + "/CorvaneSync";
    const QStringList all{h0, home.path() + "/Documents/CorvaneSync", home.path() + "/Downloads/CorvaneSync",
                          tmp.path() + "/CorvaneSync"};
    EXPECT_EQ(crv::get_suitable_mount_points(), all);
    for (const QString& p : all)
        EXPECT_FALSE(QFileInfo::exists(p)) << p.toStdString();
    EXPECT_TRUE(QFileInfo(home.path() + "/Documents").isDir());  // parents stay

    // An existing folder we can write to is kept as it is.
    QDir().mkpath(h0);
    EXPECT_EQ(crv::get_suitable_mount_points(), all);
    EXPECT_TRUE(QFileInfo(h0).isDir());
}

// The tree holds 10 + 5 bytes; following link.bin and sublink as well would give 30. Overlapping
// arguments are not merged: the link gives 10, sub gives 5, and five.bin, already inside sub,
// another 5, in all 20.
TEST(Paths, TotalSizeCountsFilesNotLinks)
{
    QTemporaryDir dir;
    const QString tree = dir.path() + "/tree";
    write_file(tree + "/ten.bin", QByteArray(10, 'x'));
    write_file(tree + "/sub/five.bin", QByteArray(5, 'y'));
    fs::create_symlink((tree + "/ten.bin").toStdString(), (tree + "/link.bin").toStdString());
    fs::create_directory_symlink((tree + "/sub").toStdString(), (tree + "/sublink").toStdString());
    EXPECT_EQ(crv::get_total_size({}), 0);
    EXPECT_EQ(crv::get_total_size({tree}), 15);
    EXPECT_EQ(crv::get_total_size({dir.path() + "/missing"}), 0);
    // A link named directly is followed; files and trees add up.
    EXPECT_EQ(crv::get_total_size({tree + "/link.bin", tree + "/sub", tree + "/sub/five.bin"}), 20);
}

TEST(Platform, MountTableDecodesEscapes)
{
    // The mount point is the second field, with a space written as octal \040 (32); the blank line
    // at the end yields no entry.
    const QByteArray text = "proc /proc proc rw 0 0\nrclone /home/a/Corvane\\040Drive fuse.rclone rw 0 0\n\n";
    EXPECT_EQ(crv::platform::parse_mounts(text), (QStringList{"/proc", "/home/a/Corvane Drive"}));
}

TEST(Platform, FuseTestFailuresCountAsMissing)
{
    auto& h = crv::platform::hooks();
    int seen_timeout = -1;
    h.fuse_available = [&](int t) {
        seen_timeout = t;
        return true;
    };
    EXPECT_TRUE(crv::platform::check_macfuse_installed(1234));
    EXPECT_EQ(seen_timeout, 1234);
    h.fuse_available = [](int) -> bool { throw std::runtime_error("cannot start"); };
    EXPECT_FALSE(crv::platform::check_macfuse_installed());
    // Hooks outlive the test; without the reset, later callers would get the one that throws.
    crv::platform::reset_hooks();

    EnvGuard q("QT_QPA_PLATFORM", "offscreen");
    EXPECT_FALSE(crv::platform::dialogs_allowed());
}
