// Two-way runs that carry renames as moves, and remotes that keep neither times
// nor fingerprints of their files' content.
#include "two_way_fixture.h"

#include <set>

class TwoWayMoves : public TwoWayTest {
protected:
    void TearDown() override
    {
        for (const char* v : {"CRV_SHIM_NO_HASH", "CRV_SHIM_MODTIME_NOW"})
            qunsetenv(v);
        TwoWayTest::TearDown();
    }
    int moves_run()
    {
        int n = 0;
        for (const QStringList& c : calls())
            n += c.contains("moveto");
        return n;
    }
    // What a side holds, by path, without the baseline's folder.
    static std::map<QString, QByteArray> files_of(const QString& folder)
    {
        std::map<QString, QByteArray> out;
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            out[QDir(folder).relativeFilePath(path)] = read(path);
        }
        return out;
    }
    std::set<QByteArray> contents_of(const QString& folder)
    {
        std::set<QByteArray> out;
        for (const auto& [rel, data] : files_of(folder))
            out.insert(data);
        return out;
    }
    // Runs the stand-in as the wrapper would, for a change made on Corvane by another device.
    void on_corvane(const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral(CRV_RCLONE_SHIM), QStringList{"--config", w->parts().config.config_path()} + args);
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
};

// A rename on one side reaches the other side as a move: nothing is copied again,
// and a folder of 12 of 20 files renamed is no mass deletion.
TEST_F(TwoWayMoves, RenamesAreCarriedAsMoves)
{
    struct Case {
        const char* what;
        bool there;  // renamed on Corvane
        bool now_times;
        const char* from;
        const char* to;
    };
    const Case cases[] = {
        {"a file renamed here", false, false, "keep/k0.txt", "keep/renamed.txt"},
        {"a folder renamed here", false, false, "old", "new"},
        {"a folder renamed here, times now", false, true, "old", "new"},
        {"a folder renamed on Corvane", true, false, "old", "new"},
        {"a folder renamed on Corvane, times now", true, true, "old", "new"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        local = tmp.filePath(QString("mine%1").arg(n++));
        QDir(root + "/Docs").removeRecursively();
        QDir().mkpath(root + "/Docs");
        if (c.now_times)
            qputenv("CRV_SHIM_MODTIME_NOW", "1");
        else
            qunsetenv("CRV_SHIM_MODTIME_NOW");
        for (int i = 0; i < 12; ++i)
            both(QString("old/f%1.txt").arg(i, 2, 10, QChar('0')), "moved content " + QByteArray::number(i));
        for (int i = 0; i < 8; ++i)
            both(QString("keep/k%1.txt").arg(i), "kept content " + QByteArray::number(i));
        ASSERT_TRUE(run().ok);
        const QString side = c.there ? root + "/Docs" : local;
        ASSERT_TRUE(QDir().rename(side + '/' + c.from, side + '/' + c.to));
        QSignalSpy held(&w->parts().two_way, &crv::rclone::WrapperTwoWay::held);
        const Run r = run();
        EXPECT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_TRUE(held.isEmpty());
        EXPECT_EQ(subcommands(), QStringList()) << "copied or deleted instead of moved";
        const int files = QString(c.from) == "old" ? 12 : 1;
        EXPECT_EQ(moves_run(), c.there ? 0 : files);
        EXPECT_EQ(files_of(local), files_of(root + "/Docs"));
        EXPECT_FALSE(QFileInfo::exists(local + '/' + c.from));
        EXPECT_TRUE(trashed().isEmpty());
        const QStringList recorded = baseline().value("items").toObject().keys();
        EXPECT_EQ(recorded.size(), 20);
        EXPECT_TRUE(recorded.filter(c.to).size() == files) << recorded.join(", ").toStdString();
        // At rest.
        EXPECT_TRUE(run().ok);
        EXPECT_EQ(subcommands(), QStringList());
        EXPECT_EQ(moves_run(), 0);
    }
}

// A rename on one side and an edit on the other: the edit ends under the new name
// on both sides, and the old name is gone.
TEST_F(TwoWayMoves, ARenameTakesTheOtherSidesEditAlong)
{
    for (const bool renamed_there : {false, true}) {
        SCOPED_TRACE(renamed_there ? "renamed on Corvane, edited here" : "renamed here, edited on Corvane");
        local = tmp.filePath(renamed_there ? "there" : "here");
        QDir(root + "/Docs").removeRecursively();
        QDir().mkpath(root + "/Docs");
        both("d/report.txt", "the report as it was");
        ASSERT_TRUE(run().ok);
        const QString renamed = renamed_there ? root + "/Docs" : local;
        ASSERT_TRUE(QDir().rename(renamed + "/d", renamed + "/e"));
        if (renamed_there)
            mine("d/report.txt", "the report as edited here", BASE_TIME + 60);
        else
            remote("d/report.txt", "the report as edited there", BASE_TIME + 60);
        const Run r = run();
        EXPECT_TRUE(r.ok) << r.message.toStdString();
        const QByteArray edit = renamed_there ? "the report as edited here" : "the report as edited there";
        EXPECT_EQ(local_text("e/report.txt"), edit);
        EXPECT_EQ(remote_text("e/report.txt"), edit);
        EXPECT_FALSE(QFileInfo::exists(local + "/d/report.txt"));
        EXPECT_FALSE(QFileInfo::exists(root + "/Docs/d/report.txt"));
        EXPECT_EQ(files_of(local), files_of(root + "/Docs"));
    }
}

// Corvane without times or fingerprints: a copy of the same size as recorded may
// be an edit, so its bytes are read before the run deletes or replaces it.
TEST_F(TwoWayMoves, NoEditOfOneSizeIsLostWithoutTimesOrFingerprints)
{
    struct Case {
        const char* what;
        const char* here;   // the local file afterwards, nullptr: deleted
        const char* there;  // the Corvane file afterwards
        std::set<QByteArray> both_hold;
        bool conflict;
    };
    const Case cases[] = {
        {"deleted here, edited there", nullptr, "BASE", {"BASE", "stays"}, false},
        {"deleted here, unchanged there", nullptr, "base", {"stays"}, false},
        {"edited here, unchanged there", "mine", "base", {"mine", "stays"}, false},
        {"edited here at another size, edited there", "mine, longer", "BASE", {"mine, longer", "BASE", "stays"}, true},
        {"edited at one size on both sides", "mine", "BASE", {"mine", "BASE", "stays"}, true},
    };
    qputenv("CRV_SHIM_NO_HASH", "1");
    qputenv("CRV_SHIM_MODTIME_NOW", "1");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        local = tmp.filePath(QString("mine%1").arg(n++));
        QDir(root + "/Docs").removeRecursively();
        QDir().mkpath(root + "/Docs");
        both("a.txt", "base");
        // One side turning up empty is refused before anything is compared.
        both("stays.txt", "stays");
        ASSERT_TRUE(run().ok);
        if (c.here)
            mine("a.txt", c.here, BASE_TIME + 30);
        else
            QFile::remove(local + "/a.txt");
        remote("a.txt", c.there, BASE_TIME);
        const Run r = run();
        EXPECT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_EQ(contents_of(local), c.both_hold);
        EXPECT_EQ(contents_of(root + "/Docs"), c.both_hold);
        EXPECT_EQ(conflict_copies(local, "a.txt").size(), c.conflict ? 1u : 0u);
        EXPECT_TRUE(run().ok);
        EXPECT_EQ(contents_of(local), c.both_hold) << "the run after changed something";
    }
}

// The encrypted remote's objects carry the MD5 the remote under it keeps: a
// same-size edit on Corvane is seen although the listing has neither times nor
// fingerprints of the content.
TEST_F(TwoWayMoves, TheEncryptedRemoteTellsASameSizeEditByItsStoredObject)
{
    QSignalSpy crypt(w.get(), &RCloneWrapper::cryptConfigured);
    w->create_crypt_config("crypt pw");
    ASSERT_TRUE(!crypt.isEmpty() && crypt.last().at(0).toBool());
    qputenv("CRV_SHIM_MODTIME_NOW", "1");
    mine("a.txt", "first text");
    mine("b.txt", "other text");
    ASSERT_TRUE(run().ok);
    EXPECT_FALSE(read(root + "/Docs").contains("first"));
    // The copies that went up are checked once by their bytes, then known by their objects.
    ASSERT_TRUE(run().ok);
    Run r = run();
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(subcommands(), QStringList());

    put_file(tmp.filePath("edit.txt"), "FIRST TEXT");
    on_corvane({"copyto", tmp.filePath("edit.txt"), "corvane_crypt_alice:Docs/a.txt"});
    r = run();
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(local_text("a.txt"), "FIRST TEXT");
    EXPECT_EQ(local_text("b.txt"), "other text");
    EXPECT_TRUE(conflict_copies(local, "a.txt").empty());

    // A local edit of the same size afterwards goes up without a conflict copy.
    mine("a.txt", "THIRD TEXT", BASE_TIME + 90);
    r = run();
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_TRUE(conflict_copies(local, "a.txt").empty());
    QProcess p;
    p.start(QStringLiteral(CRV_RCLONE_SHIM),
            {"--config", w->parts().config.config_path(), "cat", "corvane_crypt_alice:Docs/a.txt"});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.readAllStandardOutput(), "THIRD TEXT");
}
