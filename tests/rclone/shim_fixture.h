/*
 * Runs an RCloneWrapper against the program named by CRV_RCLONE_SHIM and shows a test how that
 * program was called. Files and settings lie in one temporary folder per test, and environment
 * variables tell the program where its log and its remote folder are. A test signs in first, then
 * acts through the wrapper and reads the argument lists back from the log. Sign-in empties the
 * log, so what is read later holds only the calls made after it.
 */
#pragma once
// A wrapper signed in against the rclone stand-in over a private fixture folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include "base/platform.h"
#include "rclone/rclone_wrapper.h"
#include "support/one_app.h"

inline QCoreApplication* test_app()
{
    return one_app<QCoreApplication>("rclone_tests");
}

class ShimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Waiting on a signal spins an event loop, which needs the application object, so it comes
        // before the wrapper.
        test_app();
        // A failure here leaves `w` null and skips the test body, but TearDown still runs;
        // resetting a null pointer is harmless.
        ASSERT_TRUE(tmp.isValid());
        root = tmp.filePath("remote");
        QDir().mkpath(root);
        log_path = tmp.filePath("argv.log");
        config = tmp.filePath("work/rcfscor.conf");
        qputenv("CRV_SHIM_LOG", log_path.toUtf8());
        qputenv("CRV_SHIM_ROOT", root.toUtf8());
        // The environment belongs to the whole process, so a switch set by one test would carry
        // over into the next.
        for (const char* v :
             {"CRV_SHIM_FAIL_PURGE", "CRV_SHIM_FAIL_DELETEFILE", "CRV_SHIM_FAIL_DELETE", "CRV_SHIM_FAIL_OBSCURE",
              "CRV_SHIM_FAIL_LSJSON", "CRV_SHIM_FAIL_ABOUT", "CRV_SHIM_FAIL_MOVETO", "CRV_SHIM_FAIL_MOUNT",
              "CRV_SHIM_MOUNT_EXIT", "CRV_SHIM_MOUNT_IGNORE_TERM", "CRV_SHIM_MOUNT_PIDFILE", "CRV_SHIM_SLOW",
              "CRV_SHIM_MOUNT_REAL", "CRV_SHIM_LSJSON_OUTPUT", "CRV_SHIM_LSJSON_FLOOD"})
            qunsetenv(v);
        w = std::make_unique<RCloneWrapper>(QStringLiteral(CRV_RCLONE_SHIM));
    }

    void TearDown() override
    {
        // The wrapper is destroyed while the test's hooks and the temporary folder are still in
        // place.
        w.reset();
        crv::platform::reset_hooks();
    }

    // Signs in as `user` and waits for the configuration answer.
    bool sign_in(const QString& user = "alice", const QString& password = "s3cret pass")
    {
        // The spy listens before the call because the answer may come during it; waiting then
        // would be for a second signal that may not come.
        QSignalSpy spy(w.get(), &RCloneWrapper::configCreated);
        w->create_config(user, password, config);
        if (spy.isEmpty() && !spy.wait(15000))
            return false;
        // Set only when an answer came: after a timeout the earlier message stays.
        last_config_message = spy.at(0).at(1).toString();
        clear_log();
        return spy.at(0).at(0).toBool();
    }

    // The argument lists logged so far, oldest first, or none when there is no log. Each argument
    // ends in \x1f and each record in \x1e, so `copy\x1fa\x1f\x1e` reads as {"copy", "a"}.
    QList<QStringList> calls() const
    {
        QList<QStringList> out;
        QFile f(log_path);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        // What follows the last end mark is at most a record still being written.
        QList<QByteArray> records = f.readAll().split('\x1e');
        records.removeLast();
        for (const QByteArray& rec : records) {
            QByteArray r = rec;
            // A newline written after an end mark lands at the start of the next record.
            if (r.startsWith('\n'))
                r.remove(0, 1);
            if (r.isEmpty())
                continue;
            QStringList args;
            QList<QByteArray> parts = r.split('\x1f');
            // The piece after the last argument's mark is no argument; a truly empty argument
            // before it is kept.
            parts.removeLast();
            for (const QByteArray& p : parts)
                args << QString::fromUtf8(p);
            out << args;
        }
        return out;
    }

    QString log_text() const
    {
        QFile f(log_path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    void clear_log()
    {
        QFile::remove(log_path);
        QFile::remove(log_path + ".lists");
    }

    // The assertion leaves only this helper, so the test goes on after a failed open.
    void write_file(const QString& rel, const QByteArray& data = "x")
    {
        const QString p = root + '/' + rel;
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    bool exists(const QString& rel) const { return QFileInfo::exists(root + '/' + rel); }

    // Declared first and so destroyed last, after the wrapper.
    QTemporaryDir tmp;
    QString root, log_path, config, last_config_message;
    std::unique_ptr<RCloneWrapper> w;
};

// The last fileActionFinished of a spy as (label, ok, message).
struct Answer {
    QString label;
    bool ok = false;
    QString message;
};

// An empty spy gives a label and a false `ok` that a test can compare, instead of reading past the
// end.
inline Answer last_answer(const QSignalSpy& spy)
{
    if (spy.isEmpty())
        return {"<none>", false, {}};
    const QList<QVariant>& a = spy.last();
    return {a.at(0).toString(), a.at(1).toBool(), a.at(2).toString()};
}
