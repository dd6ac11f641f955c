#include "support/rclone_access.h"
#include "sync_fixture.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QVariant>

#include <thread>

using crv::rclone::TransferRecord;

namespace {

// One progress signal in typed form. The fields follow the order of the signal's arguments 1 to 4;
// argument 0 is left out.
struct Seen {
    double fraction;
    int done, total;
    QString line;
};

QList<Seen> progress_of(const QSignalSpy& spy)
{
    QList<Seen> out;
    for (const auto& a : spy)
        out.push_back({a.at(1).toDouble(), a.at(2).toInt(), a.at(3).toInt(), a.at(4).toString()});
    return out;
}

// Takes the first argument of each recorded signal, which is enough for signals that carry a line
// or a title.
QStringList texts(const QSignalSpy& spy)
{
    QStringList out;
    for (const auto& a : spy)
        out << a.at(0).toString();
    return out;
}

}  // namespace

TEST(TransferRecord, PercentagesAndCountsOfProgressLines)
{
    TransferRecord r;
    auto steps = r.consume("12.5%\n10%\n150%\n");
    ASSERT_EQ(steps.size(), 3);
    EXPECT_DOUBLE_EQ(steps[0].fraction, 0.125);
    EXPECT_DOUBLE_EQ(steps[1].fraction, 0.125);  // never goes back
    EXPECT_DOUBLE_EQ(steps[2].fraction, 1.0);    // capped
    EXPECT_EQ(steps[1].line, "10%");

    TransferRecord c;
    // A line without a line break still makes a step. The sizes "1.5 MiB / 3 MiB" must not be
    // mistaken for file counts; those come from "2 / 5".
    steps = c.consume("Transferred: 1.5 MiB / 3 MiB, 2 / 5, 50%");
    ASSERT_EQ(steps.size(), 1);
    EXPECT_TRUE(steps[0].has_progress);
    EXPECT_EQ(steps[0].files_done, 2);
    EXPECT_EQ(steps[0].files_total, 5);
    EXPECT_DOUBLE_EQ(steps[0].fraction, 0.5);
    // No comma after the counts: they stay as they were.
    steps = c.consume("Transferred: 2 / 9, 60%");
    EXPECT_EQ(steps[0].files_done, 2);
    EXPECT_EQ(steps[0].files_total, 5);
    EXPECT_DOUBLE_EQ(steps[0].fraction, 0.6);

    TransferRecord s;
    // A carriage return ends a line as a line feed does, since progress may be redrawn in place.
    // Blank lines make no step, while a line without a percentage makes one marked as having no
    // progress.
    steps = s.consume("10%\r20%\r\n  \n\nno percentage here\n");
    ASSERT_EQ(steps.size(), 3);
    EXPECT_DOUBLE_EQ(steps[0].fraction, 0.1);
    EXPECT_DOUBLE_EQ(steps[1].fraction, 0.2);
    EXPECT_FALSE(steps[2].has_progress);
    // The raw text is kept as it arrived, one entry for one read, separate from the lines cut out
    // of it.
    EXPECT_EQ(s.output(), QStringList{"10%\r20%\r\n  \n\nno percentage here\n"});
    // A line cut over two reads counts as two lines.
    TransferRecord cut;
    // So "45%" split after the 4 yields a step for "4" and then 0.05, not 0.45.
    EXPECT_EQ(cut.consume("4").size(), 1);
    EXPECT_DOUBLE_EQ(cut.consume("5%").at(0).fraction, 0.05);
}

TEST(TransferRecord, DownloadRule)
{
    struct Case {
        QString title, output;
        int done;
        bool cancelled, expect;
    };
    // The rule holds for titles that begin with "Download", so "Crypt Download Docs" is outside
    // it. Without an error text the download counts as done, even at 30%. ERROR has to stand as a
    // word of its own, which "ERRORS" does not. An error is outweighed by a finished file or by
    // reaching 100%. After a cancel, a finished file is needed.
    const Case cases[] = {
        {"Download Docs", "2024 ERROR : a.txt: failed\n30%", 0, false, false},
        {"Download Docs", "nothing wrong here\n30%", 0, false, true},
        {"Download Docs", "ERRORS are not the word\n", 0, false, true},
        {"Download Docs", "failed to copy: no space", 0, false, false},
        {"Download Docs", "Fatal error: config", 0, false, false},
        {"Download Docs", "ERROR : one failed", 1, false, true},
        {"Download Docs", "ERROR 100%", 0, false, true},
        {"Crypt Download Docs", "all fine", 0, false, false},
        {"Upload Docs", "all fine", 0, false, false},
        // A cancel with nothing done is not a finished download.
        {"Download Docs", "quiet", 0, true, false},
        {"Download Docs", "quiet", 1, true, true},
    };
    for (const Case& c : cases) {
        TransferRecord r;
        r.consume(c.output.toUtf8());
        if (c.done)  // rclone's count of files done, in a line of its own
            r.consume(QStringLiteral("Transferred: 1 B / 2 B, %1 / 2,\n").arg(c.done).toUtf8());
        EXPECT_EQ(crv::rclone::download_counts_as_done(c.title, r, c.cancelled), c.expect) << c.output.toStdString();
    }
}

TEST_F(SyncTest, TransferRunnerReportsProgressAndCompletes)
{
    RCloneWrapper fake(fake_program());
    QSignalSpy started(&fake, &RCloneWrapper::transferStarted), prog(&fake, &RCloneWrapper::transferProgress),
        finished(&fake, &RCloneWrapper::transferFinished), lines(&fake, &RCloneWrapper::progressUpdate);
    // The arguments tell the program what to write to standard output, what to write to the error
    // output and which exit code to return. The backslash in \\n is doubled so that the program,
    // not the compiler, turns it into a line break.
    EXPECT_TRUE(RCloneWrapperTestAccess::run_transfer(fake, "Upload a",
                                                      {"Transferred: 1 KiB / 2 KiB, 1 / 3, 40%\\n", "note\\n", "0"}));
    settle();
    EXPECT_EQ(texts(started), QStringList{"Upload a"});
    const auto p = progress_of(prog);
    // Two steps, because "note" has no percentage: it is passed on as a line but does not count as
    // progress.
    ASSERT_EQ(p.size(), 2);
    EXPECT_DOUBLE_EQ(p[0].fraction, 0.4);
    EXPECT_EQ(p[0].done, 1);
    EXPECT_EQ(p[0].total, 3);
    // The closing step stands at 1.0 with the total in both counts.
    EXPECT_DOUBLE_EQ(p[1].fraction, 1.0);
    EXPECT_EQ(p[1].done, 3);
    EXPECT_EQ(p[1].total, 3);
    EXPECT_EQ(p[1].line, "Completed");
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished[0][1].toBool());
    EXPECT_EQ(finished[0][2].toString(), "Completed");
    EXPECT_TRUE(texts(lines).contains("note"));
    EXPECT_TRUE(!fake.parts().transfers.active());

    // Already at 100%: no extra closing step.
    prog.clear();
    EXPECT_TRUE(RCloneWrapperTestAccess::run_transfer(fake, "Upload b", {"100%\\n", "", "0"}));
    // The spy was cleared before this run, so the single entry is the program's own 100% line.
    EXPECT_EQ(prog.size(), 1);
}

TEST_F(SyncTest, TransferRunnerFailuresAndTheDownloadRule)
{
    RCloneWrapper fake(fake_program());
    QSignalSpy finished(&fake, &RCloneWrapper::transferFinished);
    // The error line read while running explains the failure.
    EXPECT_FALSE(RCloneWrapperTestAccess::run_transfer(
        fake, "Upload a", {"30%\\n", "2024/01/01 ERROR : a.txt: Failed to copy: denied\\n", "1"}));
    EXPECT_FALSE(finished.last()[1].toBool());
    EXPECT_EQ(finished.last()[2].toString(), "2024/01/01 ERROR : a.txt: Failed to copy: denied");
    EXPECT_EQ(fake.parts().transfers.last_error(), "2024/01/01 ERROR : a.txt: Failed to copy: denied");

    EXPECT_FALSE(RCloneWrapperTestAccess::run_transfer(fake, "Download Docs", {"30%\\n", "ERROR : gone\\n", "1"}));
    // The program exits with 1, but the title begins with "Download" and "retrying later" is no
    // error text, so the run is reported as completed. The upload above fails with the same exit
    // code.
    EXPECT_TRUE(RCloneWrapperTestAccess::run_transfer(fake, "Download Docs", {"30%\\n", "retrying later\\n", "1"}));
    EXPECT_EQ(finished.last()[2].toString(), "Completed");
    EXPECT_FALSE(RCloneWrapperTestAccess::run_transfer(fake, "Crypt Download Docs", {"30%\\n", "", "1"}));
    EXPECT_EQ(finished.last()[2].toString(), "");
    // The run before last ended without an error line either, but the earlier failed ones had one.
    // The empty text shows that an old error is not carried into a later run.
    EXPECT_EQ(fake.parts().transfers.last_error(), "");

    // A program that cannot start ends the run at once as a failure, downloads included.
    QFile plain(tmp.filePath("not-runnable"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    RCloneWrapper broken(plain.fileName());
    QSignalSpy bf(&broken, &RCloneWrapper::transferFinished);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(RCloneWrapperTestAccess::run_transfer(broken, "Download x", {}));
    EXPECT_LT(clock.elapsed(), 5000);
    ASSERT_EQ(bf.size(), 1);
    EXPECT_TRUE(bf[0][2].toString().startsWith("rclone could not be started: ")) << bf[0][2].toString().toStdString();
}

TEST_F(SyncTest, CancelEndsTheRunningTransferOnly)
{
    RCloneWrapper fake(fake_program());
    QSignalSpy finished(&fake, &RCloneWrapper::transferFinished), lines(&fake, &RCloneWrapper::progressUpdate);
    // A request made while nothing runs is dropped by the next run.
    fake.parts().processes.cancel_flag() = true;
    EXPECT_TRUE(RCloneWrapperTestAccess::run_transfer(fake, "Upload a", {"", "", "0"}));

    struct Case {
        QString title, out;
        bool expect;
    };
    // A cancel normally makes the result false. The second row has one of two files done, so the
    // download rule turns it into a success and the message reads "Completed". The quiet download
    // has nothing done and stays cancelled.
    const Case cases[] = {
        {"Upload big", "10%\\n", false},
        {"Download big", "Transferred: 1 B / 2 B, 1 / 2, 50%\\n", true},
        {"Download quiet", "", false},
    };
    for (const Case& c : cases) {
        // run_transfer blocks this thread, so the request has to come from another one. The
        // jthread is joined at the end of each round, which keeps a late request from reaching the
        // next case.
        std::jthread canceller([&fake] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            fake.parts().processes.cancel_flag() = true;
        });
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(RCloneWrapperTestAccess::run_transfer(fake, c.title, {c.out, "", "0", "30"}), c.expect)
            << c.title.toStdString();
        // The program is told to run for 30 seconds, so returning within 4 shows that the cancel
        // ended it and not its own exit.
        EXPECT_LT(clock.elapsed(), 4000);
        EXPECT_EQ(finished.last()[2].toString(), c.expect ? "Completed" : "Cancelled");
        // The runner resets the flag itself. If it stayed set, later work that looks at it would
        // stop without having been asked to.
        EXPECT_FALSE(fake.parts().processes.cancel_flag());
        EXPECT_TRUE(!fake.parts().transfers.active());
    }
    // One message for each of the three cases. The request made before the first run adds none,
    // because that run dropped it.
    EXPECT_EQ(texts(lines).count("Cancelling active transfer..."), 3);
}

TEST_F(SyncTest, ShutdownEndsARunningTransfer)
{
    RCloneWrapper fake(fake_program());
    std::jthread stopper([&fake] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        fake.parts().processes.terminate_children(500);
    });
    QElapsedTimer clock;
    clock.start();
    // A quiet download would count as done under the download rule, but one ended by shutdown must
    // still be reported as failed.
    EXPECT_FALSE(RCloneWrapperTestAccess::run_transfer(fake, "Download x", {"", "", "0", "30"}));
    EXPECT_LT(clock.elapsed(), 4000);
    // Waits until the stop has gone through, so the two starts below are certain to meet a wrapper
    // that is already stopping.
    stopper.join();
    // Nothing new starts once the wrapper is stopping.
    EXPECT_FALSE(RCloneWrapperTestAccess::run_transfer(fake, "Upload y", {"", "", "0"}));
    EXPECT_FALSE(RCloneWrapperTestAccess::_run_simple(fake, {"", "", "0"}).ok);
}

TEST_F(SyncTest, PlainRunnersForwardOutputAfterTheEnd)
{
    RCloneWrapper fake(fake_program());
    QSignalSpy lines(&fake, &RCloneWrapper::progressUpdate), started(&fake, &RCloneWrapper::transferStarted);
    // The result keeps both outputs byte for byte, while the forwarded lines are split and trimmed
    // with blank ones left out. Standard output is sent before the error output, hence a, b, c.
    auto r = RCloneWrapperTestAccess::_run_transfer_silent(fake, {"a\\r\\nb\\n\\n", "c", "0"});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out, "a\r\nb\n\n");
    EXPECT_EQ(r.err, "c");
    EXPECT_EQ(texts(lines), (QStringList{"a", "b", "c"}));

    lines.clear();
    r = RCloneWrapperTestAccess::_run_simple(fake, {"\\n", "", "0"}, -1, false);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(lines.isEmpty());
    // Unlike the silent runner, this one forwards an empty line for output that is a bare line
    // break. The exit code 4 makes the result a failure, but the lines are sent all the same.
    r = RCloneWrapperTestAccess::_run_simple(fake, {"\\n", " e \\n", "4"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(texts(lines), (QStringList{"", "e"}));
    // A limit that the program outlives is a failure and the program is ended.
    QElapsedTimer clock;
    clock.start();
    // The program would run for 30 seconds against a limit of 300 ms.
    r = RCloneWrapperTestAccess::_run_simple(fake, {"", "", "0", "30"}, 300, false);
    EXPECT_FALSE(r.ok);
    EXPECT_LT(clock.elapsed(), 5000);
    // None of these runners announces a transfer, so a listener does not see plain commands as
    // transfers.
    EXPECT_TRUE(started.isEmpty());
}

TEST_F(SyncTest, BaselinePlacesFollowThePair)
{
    ASSERT_TRUE(sign_in());
    const QString a = RCloneWrapperTestAccess::two_way_state_path(*w, "/data/work", "/Docs");
    EXPECT_TRUE(a.startsWith(home + "/.CorvaneSync/twoway/"));
    EXPECT_TRUE(QFileInfo(home + "/.CorvaneSync/twoway").isDir());
    // The name is 64 hex digits of a SHA-256 followed by five characters for the dot and the
    // suffix.
    EXPECT_EQ(QFileInfo(a).fileName().size(), 64 + 5);
    // A trailing slash, "." and ".." are resolved before hashing. Otherwise two spellings of one
    // folder would keep separate baselines, and the second would look like a first sync.
    EXPECT_EQ(RCloneWrapperTestAccess::two_way_state_path(*w, "/data/work/", "/Docs"), a);
    EXPECT_EQ(RCloneWrapperTestAccess::two_way_state_path(*w, "/data/./x/../work", "/Docs"), a);
    EXPECT_NE(RCloneWrapperTestAccess::two_way_state_path(*w, "/data/work", "/Other"), a);
    // Spells out the hashed text: local path, a bar, then the remote reference without its leading
    // slash. Any change to this form gives a pair another file name, and a baseline saved under
    // the old one would not be found.
    const QString expected = QString::fromLatin1(
        QCryptographicHash::hash("/data/work|corvane_sync_alice:Docs", QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(QFileInfo(a).completeBaseName(), expected);

    const QString cwd = QDir::currentPath();
    // A relative folder is taken from the current directory. The old directory is put back below,
    // because it belongs to the whole process and other tests depend on it.
    QDir::setCurrent(tmp.path());
    EXPECT_EQ(RCloneWrapperTestAccess::two_way_state_path(*w, "rel", "/Docs"),
              RCloneWrapperTestAccess::two_way_state_path(*w, tmp.path() + "/rel", "/Docs"));
    QDir::setCurrent(cwd);

    // Encryption leads to another remote, so the same two folders need a baseline of their own.
    w->set_use_crypt(true);
    EXPECT_NE(RCloneWrapperTestAccess::two_way_state_path(*w, "/data/work", "/Docs"), a);
    w->set_use_crypt(false);
    const QString m = RCloneWrapperTestAccess::_local_mirror_state_path(*w, "/data/work", "/Docs");
    EXPECT_TRUE(m.startsWith(home + "/.CorvaneSync/localmirror/"));
    EXPECT_NE(QFileInfo(m).fileName(), QFileInfo(a).fileName());
}

TEST_F(SyncTest, ClearingBaselines)
{
    ASSERT_TRUE(sign_in());
    QSignalSpy lines(w.get(), &RCloneWrapper::progressUpdate);
    // With no baseline stored there is nothing to clear, and no message is sent.
    w->clear_two_way_state("/data/work", "/Docs");
    w->clear_local_mirror_state("/data/work", "/backup");
    EXPECT_TRUE(lines.isEmpty());

    const QString a = RCloneWrapperTestAccess::two_way_state_path(*w, "/data/work", "/Docs");
    const QString m = RCloneWrapperTestAccess::_local_mirror_state_path(*w, "/data/work", "/backup");
    put_file(a, "{}");
    put_file(m, "{}");
    w->clear_two_way_state("/data/work", "/Docs");
    w->clear_local_mirror_state("/data/work", "/backup");
    EXPECT_EQ(texts(lines), (QStringList{"Cleared two-way sync baseline", "Cleared local mirror baseline"}));
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_FALSE(QFileInfo::exists(m));

    // A folder standing at the path is left alone and reported in the log.
    QDir().mkpath(a);
    // Static because a message handler is a plain function pointer, so the lambda cannot capture a
    // local. It is cleared first, since its contents would outlive a repeated run of the test.
    static QStringList warnings;
    warnings.clear();
    auto old = qInstallMessageHandler([](QtMsgType t, const QMessageLogContext&, const QString& msg) {
        if (t == QtWarningMsg)
            warnings << msg;
    });
    lines.clear();
    w->clear_two_way_state("/data/work", "/Docs");
    // The old handler goes back before the checks: a failing ASSERT returns at once and would
    // leave this one in place for later tests.
    qInstallMessageHandler(old);
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_TRUE(QFileInfo(a).isDir());
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith("Could not clear two-way sync baseline: ")) << warnings[0].toStdString();
}

TEST(ParseTime, IsoTextsAndNumbers)
{
    struct Case {
        QVariant value;
        double expect;
    };
    // The offset is subtracted to reach UTC: 10:00 at +02:00 is 08:00, which is 7200 seconds less
    // than the first row. At -0130 it is 5400 more. Numbers are taken as seconds, also when
    // written as text. Empty, missing and impossible values give 0.
    const Case cases[] = {
        {QString("2024-05-01T10:00:00Z"), 1714557600.0},
        {QString("2024-05-01T10:00:00+02:00"), 1714550400.0},
        {QString("2024-05-01T10:00:00.500Z"), 1714557600.5},
        {QString("2024-05-01T10:00:00.123456789Z"), 1714557600.123456789},
        {QString("2024-05-01T10:00:00-0130"), 1714563000.0},
        {QString("1714557600"), 1714557600.0},
        {1714557600.25, 1714557600.25},
        {QString(""), 0.0},
        {QVariant(), 0.0},
        {QString("yesterday"), 0.0},
        {QString("2024-13-01T10:00:00Z"), 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(crv::rclone::parse_time(c.value), c.expect) << c.value.toString().toStdString();
    // Without an offset the time is local.
    const QDateTime local(QDate(2024, 5, 1), QTime(10, 0, 0), Qt::LocalTime);
    EXPECT_DOUBLE_EQ(crv::rclone::parse_time(QString("2024-05-01T10:00:00")),
                     static_cast<double>(local.toSecsSinceEpoch()));
}

// rclone's own form is read without the date library; every text, in that form or
// near it, reads as the general reader reads it, to the last bit.
TEST(ParseTime, TheListingsFormReadsAsAnyOther)
{
    // Near misses of the form, such as second 60, 30 February, a comma before the fraction, or a
    // space at either end. The quick reader has to give the general reader's result for these too,
    // whatever it is.
    QStringList texts{"2024-05-01T10:00:00",      "2024-05-01 10:00:00Z",      "2024-05-01T10:00:60Z",
                      "2024-02-30T10:00:00Z",     "2023-02-29T10:00:00Z",      "0000-01-01T00:00:00Z",
                      "1969-12-31T23:59:59Z",     " 2024-05-01T10:00:00Z",     "2024-05-01T10:00:00.Z",
                      "2024-05-01T10:00:00+0200", "2024-05-01T10:00:00+02:60", "2024-05-01T10:00:00+14:01",
                      "2024-05-01T10:00:00,5Z",   "2024-05-01T24:00:00Z",      "2024-05-01T10:00Z",
                      "2024-05-01T10:00:00ZZ",    "2024-05-01T10:00:00+02:00 "};
    // Combines 7 years, 12 months, 5 days, 3 times, 5 fractions and 7 zones into 44,100 texts.
    // Days 29 to 31 are used in every month, so dates that do not exist are covered, along with
    // leap years such as 2000 and the non-leap 2100.
    for (const char* year : {"1970", "1999", "2000", "2024", "2100", "2400", "9999"})
        for (int month = 1; month <= 12; ++month)
            for (const char* day : {"01", "28", "29", "30", "31"})
                for (const char* time : {"00:00:00", "12:34:56", "23:59:59"})
                    for (const char* fraction : {"", ".5", ".000000001", ".123456789", ".999999999999"})
                        for (const char* zone : {"Z", "+00:00", "+02:00", "-05:30", "+14:00", "-14:00", "+13:59"})
                            texts << QStringLiteral("%1-%2-%3T%4%5%6")
                                         .arg(year)
                                         .arg(month, 2, 10, QChar('0'))
                                         .arg(day, time, fraction, zone);
    int differing = 0;
    for (const QString& t : std::as_const(texts)) {
        const double fast = crv::rclone::parse_time_text(t.toStdString());
        const double general = crv::rclone::parse_time(t);
        // Compares the bytes, because == would let 0.0 and -0.0 pass as the same. The count goes
        // up for each difference, but just the first nine are printed, so a broad failure does not
        // flood the log.
        if (std::memcmp(&fast, &general, sizeof fast) != 0 && ++differing < 10)
            ADD_FAILURE() << t.toStdString() << ": " << fast << " against " << general;
    }
    EXPECT_EQ(differing, 0);
}
