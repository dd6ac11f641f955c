/*
 * Runs configure_qtwebengine_paths over throwaway folder trees and reads back the environment
 * variables it leaves. Each test first takes an EnvSnapshot, whose destructor puts the listed
 * variables back, so one test's exports do not reach the next. Some folders are decoys that the
 * search has to pass over.
 */
#include "app/qt_env.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

const char* const kVars[] = {"QTWEBENGINEPROCESS_PATH",
                             "QT_PLUGIN_PATH",
                             "QT_QPA_PLATFORM_PLUGIN_PATH",
                             "QTWEBENGINE_RESOURCES_PATH",
                             "QTWEBENGINE_LOCALES_PATH",
                             "QML2_IMPORT_PATH",
                             "LD_LIBRARY_PATH"};

// Saves and restores every variable the function may write.
struct EnvSnapshot {
    // Set and unset variables are kept apart: one that was set but empty must come back empty, not
    // vanish.
    QList<QPair<QByteArray, QByteArray>> saved;
    QList<QByteArray> unset;
    EnvSnapshot()
    {
        for (const char* v : kVars) {
            if (qEnvironmentVariableIsSet(v))
                saved.append({v, qgetenv(v)});
            else
                unset.append(v);
        }
    }
    ~EnvSnapshot()
    {
        for (const auto& p : saved)
            qputenv(p.first.constData(), p.second);
        for (const QByteArray& v : unset)
            qunsetenv(v.constData());
    }
};

// Makes missing parent folders and an empty file, emptying one already there. The explicit chmod
// gives exactly the wanted mode, whatever the umask took away.
void touch(const QString& path, int mode = 0644)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.close();
    ::chmod(path.toLocal8Bit().constData(), static_cast<mode_t>(mode));
}

}  // namespace

TEST(QtEnv, FoundFoldersAreExportedAndTheRestIsLeftAlone)
{
    EnvSnapshot snap;
    QTemporaryDir root;
    const QString app = root.path() + "/bundle/MacOS";
    const QString res = root.path() + "/bundle/Resources";
    const QString pkg = crv::kQtPackageName;
    // Starts without an execute bit: the call has to add it for owner, group and others and keep
    // the rest, so 0600 becomes 0711.
    touch(app + "/QtWebEngineProcess", 0600);
    QDir().mkpath(res + "/" + pkg + "/qt-plugins");    // 4th plug-in candidate, no "platforms" inside
    QDir().mkpath(app + "/" + pkg + "/Qt/resources");  // no .pak here: passed over
    touch(res + "/" + pkg + "/Qt/resources/qtwebengine_resources.pak");
    QDir().mkpath(app + "/" + pkg + "/qml");
    touch(app + "/libQt6WebEngineCore.so.6");

    // The old values show three outcomes: the plug-in path is replaced, the import and library
    // paths keep theirs behind the new entries, and the locales path stays as it was.
    qputenv("QT_PLUGIN_PATH", "/old/plugins");
    qputenv("QML2_IMPORT_PATH", "/old/qml");
    qputenv("QTWEBENGINE_LOCALES_PATH", "/old/locales");
    qputenv("LD_LIBRARY_PATH", "/old/lib");

    crv::configure_qtwebengine_paths({app, app, QString(), true, true});

    EXPECT_EQ(qEnvironmentVariable("QTWEBENGINEPROCESS_PATH"), app + "/QtWebEngineProcess");
    struct stat st {};
    ::stat((app + "/QtWebEngineProcess").toLocal8Bit().constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0711u);
    EXPECT_EQ(qEnvironmentVariable("QT_PLUGIN_PATH"), res + "/" + pkg + "/qt-plugins");
    EXPECT_EQ(qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"), res + "/" + pkg + "/qt-plugins/platforms");
    EXPECT_EQ(qEnvironmentVariable("QTWEBENGINE_RESOURCES_PATH"), res + "/" + pkg + "/Qt/resources");
    EXPECT_EQ(qEnvironmentVariable("QTWEBENGINE_LOCALES_PATH"), "/old/locales");  // nothing found
    // Both bases name one folder: it appears twice in the import path, once in the library path.
    const QString qml = app + "/" + pkg + "/qml";
    EXPECT_EQ(qEnvironmentVariable("QML2_IMPORT_PATH"), qml + ":" + qml + ":/old/qml");
    EXPECT_EQ(qEnvironmentVariable("LD_LIBRARY_PATH"), app + ":/old/lib");
}

TEST(QtEnv, NoCandidateRelativeToTheCurrentFolder)
{
    EnvSnapshot snap;
    QTemporaryDir cwd;
    touch(cwd.path() + "/Qt/libexec/QtWebEngineProcess", 0755);
    QDir().mkpath(cwd.path() + "/Qt/plugins");
    const QString before = QDir::currentPath();
    QDir::setCurrent(cwd.path());
    // An inherited value would fail the checks below even if the call exported nothing.
    qunsetenv("QTWEBENGINEPROCESS_PATH");
    qunsetenv("QT_PLUGIN_PATH");
    qunsetenv("QML2_IMPORT_PATH");
    crv::configure_qtwebengine_paths({QString(), QString(), QString(), false, true});
    // Done before cwd is deleted, so the process is not left in a folder that no longer exists.
    QDir::setCurrent(before);
    EXPECT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINEPROCESS_PATH"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_PLUGIN_PATH"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("QML2_IMPORT_PATH"));
}

TEST(QtEnv, RuntimePackagePluginsComeLastInADevelopmentRun)
{
    EnvSnapshot snap;
    QTemporaryDir root;
    const QString app = root.path() + "/app", qt = root.path() + "/qtpkg";
    QDir().mkpath(app);
    QDir().mkpath(qt + "/Qt/plugins");
    crv::configure_qtwebengine_paths({app, app, qt, true, true});
    // With the fourth value true the package's plug-in folder is not taken although it exists; the
    // next call changes that value alone and takes it.
    EXPECT_NE(qEnvironmentVariable("QT_PLUGIN_PATH"), qt + "/Qt/plugins");
    crv::configure_qtwebengine_paths({app, app, qt, false, true});
    EXPECT_EQ(qEnvironmentVariable("QT_PLUGIN_PATH"), qt + "/Qt/plugins");
    // Once the app has its own qt-plugins folder, that one wins, although the variable still holds
    // the package's path from the call before.
    QDir().mkpath(app + "/qt-plugins");
    crv::configure_qtwebengine_paths({app, app, qt, false, true});
    EXPECT_EQ(qEnvironmentVariable("QT_PLUGIN_PATH"), app + "/qt-plugins");
}
