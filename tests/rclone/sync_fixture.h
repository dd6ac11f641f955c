#pragma once
// A signed-in wrapper whose working folder lies in the test's own home folder
// and a scriptable fake rclone.
#include "shim_fixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include "rclone/transfer.h"

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

class SyncTest : public ShimTest {
protected:
    void SetUp() override
    {
        ShimTest::SetUp();
        old_home = qgetenv("HOME");
        home = tmp.filePath("home");
        QDir().mkpath(home);
        qputenv("HOME", home.toUtf8());
        for (const char* v : {"CRV_SHIM_FAIL_COPY", "CRV_SHIM_FAIL_COPYTO", "CRV_SHIM_FAIL_SYNC", "CRV_SHIM_PROGRESS",
                              "CRV_SHIM_MODTIME_NOW", "CRV_SHIM_FAIL_MKDIR"})
            qunsetenv(v);
    }

    void TearDown() override
    {
        qputenv("HOME", old_home);
        ShimTest::TearDown();
    }

    // A stand-in program: prints $1 to stdout and $2 to stderr (printf %b), then
    // sleeps $4 seconds when given, else exits with $3.
    QString fake_program()
    {
        const QString path = tmp.filePath("fake-rclone");
        QFile f(path);
        if (!f.exists()) {
            f.open(QIODevice::WriteOnly);
            f.write("#!/bin/bash\nprintf '%b' \"$1\"\nprintf '%b' \"$2\" >&2\n"
                    "if [[ -n \"$4\" ]]; then exec sleep \"$4\"; fi\nexit \"${3:-0}\"\n");
            f.close();
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        return path;
    }

    // A stand-in program driven by the environment: prints $FAKE_OUT and
    // $FAKE_ERR (printf %b) and exits with $FAKE_CODE.
    QString env_program()
    {
        const QString path = tmp.filePath("env-rclone");
        QFile f(path);
        if (!f.exists()) {
            f.open(QIODevice::WriteOnly);
            f.write("#!/bin/bash\nprintf '%s\\n' \"$*\" >>\"$FAKE_ARGS\"\nprintf '%b' \"$FAKE_OUT\"\nprintf '%b' "
                    "\"$FAKE_ERR\" >&2\n"
                    "exit \"${FAKE_CODE:-0}\"\n");
            f.close();
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        return path;
    }

    // Writes a local file and sets its modification time (seconds since the epoch).
    static void put_file(const QString& path, const QByteArray& data, double mtime = 0)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(data);
        f.close();
        if (mtime > 0) {
            struct timespec ts[2];
            ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(mtime);
            ts[0].tv_nsec = ts[1].tv_nsec =
                static_cast<long>((mtime - static_cast<double>(static_cast<time_t>(mtime))) * 1e9);
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), ts, 0), 0);
        }
    }

    static QByteArray read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Delivers queued signals.
    static void settle() { QCoreApplication::processEvents(); }

    QByteArray old_home;
    QString home;
};
