/*
 * Checks that the working folder lies under HOME and exists once asked for, and that mount points
 * are read from mount-table text.
 */
#include "app/paths.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>

TEST(Paths, WorkingFolderIsHiddenInHome)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    EXPECT_EQ(crv::get_working_app_folder(), QDir(home.path()).filePath(".CorvaneSync"));
    EXPECT_TRUE(QDir(crv::get_working_app_folder()).exists());
}

#include "app/platform.h"

TEST(Platform, MountTableDecodesEscapes)
{
    // The file writes a space as octal \040; the blank last line gives no entry.
    const QByteArray text = "proc /proc proc rw 0 0\nrclone /home/a/Corvane\\040Drive fuse.rclone rw 0 0\n\n";
    EXPECT_EQ(crv::platform::parse_mounts(text), (QStringList {"/proc", "/home/a/Corvane Drive"}));
}
