/*
 * Drives RCloneWrapper's upload and download entry points and checks each transfer from several
 * sides: the signals it emits, the argument lists logged for rclone, and the files that end up
 * under the remote root or in a local folder. Tests that transfer anything sign in first, and the
 * ones that need the encrypted remote then configure it. Spies and platform hooks are put in place
 * before the call they watch. Results are read straight after the call with no waiting, so the
 * checks rely on the work being done when it returns.
 */
#include "support/rclone_access.h"
#include "sync_fixture.h"

namespace {

QStringList titles(const QSignalSpy& spy)
{
    // Keeps emission order, so comparing the result with a list also checks the order of
    // transfers. It works for any signal whose first argument is text, and is also used on
    // progress lines.
    QStringList out;
    for (const auto& a : spy)
        out << a.at(0).toString();
    return out;
}

// The argv of the first logged call with this subcommand.
QStringList call_with(const QList<QStringList>& calls, const QString& sub)
{
    // Compares whole arguments, so "copy" does not match a "copyto" call. The oldest match wins: a
    // test that repeats a subcommand has to clear the log first or it will read the earlier call.
    // No match gives an empty list, which must not be indexed.
    for (const QStringList& c : calls)
        if (c.contains(sub))
            return c;
    return {};
}

}  // namespace

TEST_F(SyncTest, UploadsFilesFoldersAndSkipsMissingItems)
{
    ASSERT_TRUE(sign_in());
    const QString src = tmp.filePath("src");
    put_file(src + "/report.pdf", "pdf");
    put_file(src + "/Docs/a.txt", "a");
    put_file(src + "/Docs/sub/b.txt", "b");
    // The C++ literal holds one backslash, an ordinary file name character on Linux and macOS. The
    // title keeps it, while on the remote it becomes a separator and the file lands in a/b.txt.
    put_file(src + "/a\\b.txt", "slash");
    // Exclude patterns must not break the upload of one chosen file.
    w->set_exclude_patterns("*.tmp");
    QSignalSpy started(w.get(), &RCloneWrapper::transferStarted), finished(w.get(), &RCloneWrapper::transferFinished),
        listed(w.get(), &RCloneWrapper::remoteFilesListed),
        uploaded(&w->parts().uploads, &crv::rclone::UploadsDownloads::uploaded);

    // The empty string and the missing file produce no title and no failed transfer, and the items
    // after them still go up.
    w->upload_paths({src + "/report.pdf", "", src + "/missing.txt", src + "/a\\b.txt"}, "/");
    EXPECT_EQ(titles(started), (QStringList{"Upload report.pdf", "Upload a\\b.txt"}));
    for (const auto& f : finished)
        EXPECT_TRUE(f.at(1).toBool()) << f.at(2).toString().toStdString();
    EXPECT_EQ(read(root + "/report.pdf"), "pdf");
    EXPECT_EQ(read(root + "/a/b.txt"), "slash");
    const QStringList copy = call_with(calls(), "copyto");
    ASSERT_FALSE(copy.isEmpty());
    // The subcommand, source and destination close the argument list, so options come before them.
    // The target "/" adds nothing after the colon, giving "report.pdf" without a leading slash.
    EXPECT_EQ(copy.mid(copy.size() - 3), (QStringList{"copyto", src + "/report.pdf", "corvane_sync_alice:report.pdf"}));
    EXPECT_TRUE(copy.contains("--fast-list"));
    EXPECT_FALSE(copy.contains("--exclude"));
    // The folder is re-listed by the owner through the service, not by rclone.
    EXPECT_EQ(listed.size(), 0);
    // One signal for the whole batch of four paths, carrying the target folder as it was passed
    // in.
    ASSERT_EQ(uploaded.size(), 1);
    EXPECT_EQ(uploaded.at(0).at(0).toString(), "/");
    EXPECT_TRUE(call_with(calls(), "lsjson").isEmpty());

    clear_log();
    started.clear();
    // A relative folder path counts from the working folder.
    const QString cwd = QDir::currentPath();
    // The working folder belongs to the whole process, so it is put back right after the call,
    // before any check runs. "./Docs/" must resolve to src/Docs and lose its trailing slash,
    // otherwise the title would have no name.
    QDir::setCurrent(src);
    w->upload_paths({"./Docs/"}, "/Work/");
    QDir::setCurrent(cwd);
    EXPECT_EQ(titles(started), QStringList{"Upload Docs"});
    EXPECT_EQ(read(root + "/Work/Docs/sub/b.txt"), "b");
    const QStringList folder = call_with(calls(), "copy");
    EXPECT_EQ(folder.mid(folder.size() - 3), (QStringList{"copy", src + "/Docs", "corvane_sync_alice:Work/Docs"}));
    EXPECT_TRUE(folder.contains("--exclude"));

    // Nothing to upload still refreshes the listing.
    started.clear();
    w->upload_paths({}, "/Work");
    EXPECT_TRUE(started.isEmpty());
    // This spy is not cleared during the test: one signal from the files, one from the folder and
    // one from the empty list make three, so index 2 is the latest.
    EXPECT_EQ(uploaded.size(), 3);
    EXPECT_EQ(uploaded.at(2).at(0).toString(), "/Work");
    EXPECT_EQ(listed.size(), 0);
}

TEST_F(SyncTest, BundlesArePackedFirstAndTheirFolderRemoved)
{
    const QString src = tmp.filePath("src");
    put_file(src + "/Notes.app/Contents/Info.plist", "plist");
    put_file(src + "/Photos.PhotosLibrary/db", "d");
    put_file(src + "/tool.app", "file");
    put_file(src + "/tool.apps/x", "x");
    put_file(src + "/.app/x", "x");
    put_file(src + "/Foo.APP/x", "x");
    // A bundle is an existing folder with a known ending, in any letter case and with or without a
    // trailing slash. A plain file, a longer ending such as .apps, a bare .app with no name before
    // it and a missing path do not count.
    EXPECT_TRUE(RCloneWrapperTestAccess::_is_macos_package_bundle(src + "/Notes.app"));
    EXPECT_TRUE(RCloneWrapperTestAccess::_is_macos_package_bundle(src + "/Photos.PhotosLibrary"));
    EXPECT_TRUE(RCloneWrapperTestAccess::_is_macos_package_bundle(src + "/Foo.APP/"));
    EXPECT_FALSE(RCloneWrapperTestAccess::_is_macos_package_bundle(src + "/tool.app"));
    EXPECT_FALSE(RCloneWrapperTestAccess::_is_macos_package_bundle(src + "/tool.apps"));
    EXPECT_FALSE(RCloneWrapperTestAccess::_is_macos_package_bundle(src + "/.app"));
    EXPECT_FALSE(RCloneWrapperTestAccess::_is_macos_package_bundle(src + "/none.app"));

    ASSERT_TRUE(sign_in());
    QString zip_seen;
    // Stands in for the real packer. The text it writes names the source folder, so finding it on
    // the remote proves the packed file was uploaded. The zip path is kept to look up its
    // temporary folder later; the lambda refers to a local, so it must not run after this test
    // ends.
    crv::platform::hooks().zip_folder = [&zip_seen](const QString& folder, const QString& zip) {
        zip_seen = zip;
        QFile f(zip);
        f.open(QIODevice::WriteOnly);
        f.write("zip of " + QFileInfo(folder).fileName().toUtf8());
        return true;
    };
    QSignalSpy started(w.get(), &RCloneWrapper::transferStarted), finished(w.get(), &RCloneWrapper::transferFinished),
        lines(w.get(), &RCloneWrapper::progressUpdate);
    w->upload_paths({src + "/Notes.app"}, "/Apps");
    EXPECT_EQ(titles(started), QStringList{"Upload Notes.app.zip"});
    EXPECT_TRUE(finished.last().at(1).toBool());
    EXPECT_EQ(read(root + "/Apps/Notes.app.zip"), "zip of Notes.app");
    EXPECT_TRUE(titles(lines).contains("Packaging Notes.app for upload..."));
    EXPECT_TRUE(QFileInfo(zip_seen).absolutePath().contains("CorvaneSyncBundleUpload_"));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(zip_seen).absolutePath()));

    // A failed packing still gives a start and a finish signal, titled without .zip, and does not
    // stop the next item. The plain file tool.app succeeds although this hook always fails, so it
    // is not sent through packing.
    crv::platform::hooks().zip_folder = [&zip_seen](const QString&, const QString& zip) {
        zip_seen = zip;
        return false;
    };
    started.clear();
    finished.clear();
    w->upload_paths({src + "/Notes.app", src + "/tool.app"}, "/Apps");
    EXPECT_EQ(titles(started), (QStringList{"Upload Notes.app", "Upload tool.app"}));
    ASSERT_EQ(finished.size(), 2);
    EXPECT_FALSE(finished[0].at(1).toBool());
    EXPECT_EQ(finished[0].at(2).toString(), "Could not package app bundle");
    EXPECT_TRUE(finished[1].at(1).toBool());
    // The second hook overwrote zip_seen, so this checks that the temporary folder is also removed
    // after a failure.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(zip_seen).absolutePath()));
}

TEST_F(SyncTest, CryptUploadsAndTheCryptSwitch)
{
    ASSERT_TRUE(sign_in());
    QSignalSpy crypt(w.get(), &RCloneWrapper::cryptConfigured);
    w->create_crypt_config("crypt pw");
    ASSERT_TRUE(crypt.last().at(0).toBool());
    const QString src = tmp.filePath("src");
    put_file(src + "/c.txt", "secret");
    QSignalSpy started(w.get(), &RCloneWrapper::transferStarted);
    clear_log();
    w->upload_crypt_paths({src + "/c.txt"}, "/");
    EXPECT_EQ(titles(started), QStringList{"Crypt Upload c.txt"});
    QStringList copy = call_with(calls(), "copyto");
    EXPECT_EQ(copy.last(), "corvane_crypt_alice:c.txt");
    // The explicit crypt upload differs from the plain slot in two ways: it leaves out --fast-list
    // and it lists the remote again through rclone.
    EXPECT_FALSE(copy.contains("--fast-list"));
    EXPECT_TRUE(call_with(calls(), "lsjson").contains("corvane_crypt_alice:"));

    // While the switch is on, the plain upload slot writes to the crypt remote as well.
    clear_log();
    // This test never calls set_use_crypt; the plain slot already targets the crypt remote after
    // the steps above. It keeps its own options, hence --fast-list below.
    w->upload_paths({src + "/c.txt"}, "/x");
    copy = call_with(calls(), "copyto");
    EXPECT_EQ(copy.last(), "corvane_crypt_alice:x/c.txt");
    EXPECT_TRUE(copy.contains("--fast-list"));
    EXPECT_FALSE(read(root + "/report.pdf").contains("secret"));
}

TEST_F(SyncTest, DownloadsNeverReplaceAnExistingFile)
{
    ASSERT_TRUE(sign_in());
    write_file("Docs/report.pdf", "v1");
    write_file("Photos/a.jpg", "a");
    write_file("Photos/sub/b.jpg", "b");
    QStringList opened;
    crv::platform::hooks().open = [&opened](const QString& target, const QString&) {
        opened << target;
        return true;
    };
    const QString dest = tmp.filePath("Downloads/CorvaneSync");
    QSignalSpy answers(w.get(), &RCloneWrapper::fileActionFinished), started(w.get(), &RCloneWrapper::transferStarted);

    w->download_path("Docs/report.pdf", dest, "report.pdf", false);
    EXPECT_EQ(last_answer(answers).label, "Download");
    EXPECT_TRUE(last_answer(answers).ok);
    EXPECT_EQ(last_answer(answers).message, "Downloaded to " + dest + "/report.pdf");
    EXPECT_EQ(read(dest + "/report.pdf"), "v1");
    // What gets opened is the destination folder, not the downloaded file.
    EXPECT_EQ(opened, QStringList{dest});
    EXPECT_EQ(titles(started), QStringList{"Download report.pdf"});
    const QStringList copy = call_with(calls(), "copyto");
    EXPECT_EQ(copy.at(copy.size() - 2), "corvane_sync_alice:Docs/report.pdf");

    write_file("Docs/report.pdf", "v2 longer");
    // With an empty name the last part of the remote path is used. report.pdf is taken, so the
    // number goes before the extension: "report (2).pdf". The different content shows which file
    // was written.
    w->download_path("/Docs/report.pdf", dest, "", false);
    EXPECT_EQ(last_answer(answers).message, "Downloaded to " + dest + "/report (2).pdf");
    EXPECT_EQ(read(dest + "/report.pdf"), "v1");
    EXPECT_EQ(read(dest + "/report (2).pdf"), "v2 longer");
    EXPECT_FALSE(QFileInfo::exists(dest + "/report (2).pdf.part"));

    w->download_path("/Photos/", dest, "", true);
    EXPECT_TRUE(last_answer(answers).ok);
    EXPECT_EQ(read(dest + "/Photos/sub/b.jpg"), "b");
    // The folder is copied under a .part name and only takes its final name afterwards. The
    // earlier downloads logged "copyto", so this lookup finds the folder copy without clearing the
    // log.
    EXPECT_EQ(call_with(calls(), "copy").last(), dest + "/Photos.part");
    EXPECT_FALSE(QFileInfo::exists(dest + "/Photos.part"));
    // The title takes the last part of the path as given: nothing after "/".
    EXPECT_EQ(titles(started).last(), "Download ");
    w->download_path("Photos", dest, "", true);
    EXPECT_EQ(last_answer(answers).message, "Downloaded to " + dest + "/Photos (2)");
    EXPECT_EQ(read(dest + "/Photos (2)/a.jpg"), "a");

    // A name that would leave the folder is refused.
    w->download_path("Docs/..", dest, "", false);
    EXPECT_FALSE(last_answer(answers).ok);
}

TEST_F(SyncTest, FailedDownloadsAnswerWithoutOpening)
{
    ASSERT_TRUE(sign_in());
    QSignalSpy crypt(w.get(), &RCloneWrapper::cryptConfigured);
    w->create_crypt_config("crypt pw");
    ASSERT_TRUE(crypt.last().at(0).toBool());
    w->set_use_crypt(true);
    write_file("Docs/report.pdf", "plain");
    int opened = 0;
    // Counts the call and reports success in one expression, since the count is above zero after
    // the increment.
    crv::platform::hooks().open = [&opened](const QString&, const QString&) { return ++opened > 0; };
    const QString dest = tmp.filePath("dl");
    QSignalSpy answers(w.get(), &RCloneWrapper::fileActionFinished);

    // The switch does not move plain downloads to the crypt remote.
    clear_log();
    w->download_path("Docs/report.pdf", dest, "report.pdf", false);
    EXPECT_TRUE(last_answer(answers).ok) << last_answer(answers).message.toStdString();
    EXPECT_EQ(call_with(calls(), "copyto").at(call_with(calls(), "copyto").size() - 2),
              "corvane_sync_alice:Docs/report.pdf");

    // The text after "1:" is what the failing copy reports. The plain download hides it behind a
    // general message, the crypt download passes it on, and with a bare "1" the crypt download
    // falls back to the general message too.
    qputenv("CRV_SHIM_FAIL_COPYTO", "1:2024/01/01 ERROR : report.pdf: Failed to copy: object not found");
    w->download_path("Docs/report.pdf", dest, "other.pdf", false);
    EXPECT_EQ(last_answer(answers).message, "Download failed");
    EXPECT_FALSE(last_answer(answers).ok);
    EXPECT_FALSE(QFileInfo::exists(dest + "/other.pdf"));
    w->download_crypt_path("Docs/report.pdf", dest, "other.pdf", false);
    EXPECT_EQ(last_answer(answers).message, "2024/01/01 ERROR : report.pdf: Failed to copy: object not found");
    qputenv("CRV_SHIM_FAIL_COPYTO", "1");
    w->download_crypt_path("Docs/report.pdf", dest, "other.pdf", false);
    EXPECT_EQ(last_answer(answers).message, "Download failed");
    // The single opening comes from the successful download; the three failures added none.
    EXPECT_EQ(opened, 1);
    // Environment variables outlive the test, so leaving this set would make later copies in the
    // same process fail.
    qunsetenv("CRV_SHIM_FAIL_COPYTO");
}

TEST_F(SyncTest, FlattenFolderHoldingTheFile)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("report.pdf");
    QDir().mkpath(target);
    put_file(target + "/report.pdf", "inner");
    // The file cannot take the folder's name while the folder exists, so it waits under a hidden
    // sibling name until the folder is gone. The path returned is the one passed in, now naming a
    // file.
    EXPECT_EQ(RCloneWrapperTestAccess::_flatten_file_download_target(target), target);
    EXPECT_TRUE(QFileInfo(target).isFile());
    EXPECT_EQ(read(target), "inner");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(".report.pdf.corvanesync-download")));

    // Other entries beside the file: nothing is removed and the file goes back.
    const QString busy = dir.filePath("busy.txt");
    put_file(busy + "/busy.txt", "b");
    put_file(busy + "/keep.txt", "k");
    // keep.txt prevents the folder from being removed, so the path stays a folder with both
    // entries, and the hidden sibling must not be left behind.
    EXPECT_EQ(RCloneWrapperTestAccess::_flatten_file_download_target(busy), busy);
    EXPECT_EQ(read(busy + "/busy.txt"), "b");
    EXPECT_EQ(read(busy + "/keep.txt"), "k");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(".busy.txt.corvanesync-download")));

    // A plain file or a folder without the inner file stays as it is.
    put_file(dir.filePath("plain.txt"), "p");
    EXPECT_EQ(RCloneWrapperTestAccess::_flatten_file_download_target(dir.filePath("plain.txt")),
              dir.filePath("plain.txt"));
    QDir().mkpath(dir.filePath("empty.txt"));
    RCloneWrapperTestAccess::_flatten_file_download_target(dir.filePath("empty.txt"));
    EXPECT_TRUE(QFileInfo(dir.filePath("empty.txt")).isDir());
}
