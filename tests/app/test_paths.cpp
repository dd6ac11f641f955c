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
