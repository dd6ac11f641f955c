// The file page against the real engine and the fake service.
#include <QGuiApplication>

#include "files_fixture.h"

#include <QJSValue>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

using namespace enginetest;
using crvtest::Json;

namespace {

class FilePageTest : public FilesTest {
protected:
    void SetUp() override
    {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "engine_page_tests";
            static char* argv[] = {name, nullptr};
            new QGuiApplication(argc, argv);
        }
        FilesTest::SetUp();
        qml = std::make_unique<QQmlEngine>();
        qml->rootContext()->setContextProperty("ftpEngine", engine.get());
        QQmlComponent component(qml.get(), QUrl::fromLocalFile(CRV_SOURCE_DIR "/qml/CorPageUpload.qml"));
        page.reset(component.create());
        ASSERT_TRUE(page) << component.errorString().toStdString();
    }
    void TearDown() override
    {
        page.reset();
        qml.reset();
        FilesTest::TearDown();
    }

    QVariant call(const char* fn, const QVariant& arg = QVariant())
    {
        QVariant out;
        if (arg.isValid())
            QMetaObject::invokeMethod(page.get(), fn, Q_RETURN_ARG(QVariant, out), Q_ARG(QVariant, arg));
        else
            QMetaObject::invokeMethod(page.get(), fn, Q_RETURN_ARG(QVariant, out));
        return out;
    }
    int shown() { return page->property("shownRows").value<QJSValue>().property("length").toInt(); }
    QString shown_name(int i)
    {
        return page->property("shownRows").value<QJSValue>().property(i).property("Name").toString();
    }
    bool ready() { return page->property("listReady").toBool() && !page->property("filesLoadingMore").toBool(); }

    std::unique_ptr<QQmlEngine> qml;
    std::unique_ptr<QObject> page;
};

}  // namespace

TEST_F(FilePageTest, FolderIsPagedToItsEndWithoutDuplicates)
{
    drive.add_folder("Docs", {{"name", "Sub"}});
    for (int i = 0; i < 449; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.txt", i);
        drive.add_file("Docs", {{"name", name}});
    }
    call("navigate", "/Docs/");
    ASSERT_TRUE(wait_until([&] { return ready(); }));
    EXPECT_EQ(shown(), 200);
    EXPECT_EQ(shown_name(0), "Sub");
    EXPECT_TRUE(page->property("filesHasMore").toBool());

    for (int expected : {400, 450}) {
        call("loadMoreFiles");
        ASSERT_TRUE(wait_until([&] { return ready() && shown() == expected; })) << shown();
    }
    EXPECT_FALSE(page->property("filesHasMore").toBool());
    EXPECT_EQ(shown_name(449), "f448.txt");
    EXPECT_EQ(page->property("filesPage").toInt(), 3);

    // An answer for another folder or a page it did not wait for changes nothing.
    emit engine->qmlRemoteFilesPageReadyForPath("Other", R"([{"Name":"x","FullPath":"Other/x"}])", false, 1, 1, 1);
    emit engine->qmlRemoteFilesPageReadyForPath("Docs", R"([{"Name":"y","FullPath":"Docs/y"}])", false, 5, 200, 1);
    settle(100);
    EXPECT_EQ(shown(), 450);

    // Counts of subfolders reach the label.
    ASSERT_TRUE(wait_until([&] {
        QVariant label;
        QJSValue row = page->property("shownRows").value<QJSValue>().property(0);
        QMetaObject::invokeMethod(page.get(), "folderCountLabel", Q_RETURN_ARG(QVariant, label),
                                  Q_ARG(QVariant, QVariant::fromValue(row)));
        return label.toString() == "Empty";
    }));
}

TEST_F(FilePageTest, TrashAndActionsRefreshTheView)
{
    drive.add_trash({{"name", "gone.txt"}, {"path", "gone.txt"}});
    drive.add_folder("", {{"name", "A"}});
    call("openTrash");
    ASSERT_TRUE(wait_until([&] { return ready(); }));
    EXPECT_EQ(shown(), 1);
    EXPECT_EQ(page->property("activeListRequestKey").toString(), "__trash__");
    EXPECT_EQ(page->property("filesPerPage").toInt(), 200);

    call("navigate", "/");
    ASSERT_TRUE(wait_until([&] { return ready() && shown() == 1; }));
    EXPECT_EQ(shown_name(0), "A");
    EXPECT_EQ(call("crumbModel").value<QJSValue>().property("length").toInt(), 1);

    engine->create_remote_folder("B");
    ASSERT_TRUE(wait_until([&] { return ready() && shown() == 2; }));
    EXPECT_EQ(page->property("lastMessage").toString(), "Folder created");

    call("navigate", "a/b/c/d/e/f");
    const QJSValue crumbs = call("crumbModel").value<QJSValue>();
    EXPECT_EQ(crumbs.property("length").toInt(), 5);
    EXPECT_EQ(crumbs.property(2).property("kind").toString(), "more");
    EXPECT_EQ(crumbs.property(4).property("name").toString(), "f");
}

TEST_F(FilePageTest, PasteHereSendsTheHeldRowIntoTheFolderOnScreen)
{
    drive.add_folder("", {{"name", "Dest"}});
    drive.add_file("", {{"name", "a.txt"}, {"file_code", "c1"}});
    auto& paste = rec.record(engine.get(), &FTPEngine::rclone_request_paste_path);
    call("navigate", "/");
    ASSERT_TRUE(wait_until([&] { return ready() && shown() == 2; }));
    const QJSValue file = page->property("shownRows").value<QJSValue>().property(1);
    QMetaObject::invokeMethod(page.get(), "startPaste", Q_ARG(QVariant, "Copy"),
                              Q_ARG(QVariant, QVariant::fromValue(file)));
    call("navigate", "Dest");
    ASSERT_TRUE(wait_until([&] { return ready(); }));
    call("pasteHere");
    ASSERT_TRUE(wait_until([&] { return fake.count("file/clone") == 1; }));
    const auto clone = fake.requests_for("file/clone").at(0);
    EXPECT_EQ(clone.param("file_code"), "c1");
    EXPECT_EQ(clone.param("file_path"), "a.txt");
    EXPECT_EQ(clone.param("destination_folder_path"), "Dest");
    ASSERT_TRUE(wait_until([&] { return page->property("lastMessage").toString() == "Copy completed"; }));
    EXPECT_TRUE(paste.empty());
    EXPECT_EQ(page->property("clipboardRows").value<QJSValue>().property("length").toInt(), 0);
}

TEST_F(FilePageTest, StartHintOpensTheNamedFolderOnce)
{
    drive.add_folder("", {{"name", "Sub"}});
    drive.add_file("Sub", {{"name", "inner.txt"}});
    page->setProperty("devSelectName", "Sub");
    call("navigate", "/");
    ASSERT_TRUE(wait_until([&] { return page->property("currentPath").toString() == "Sub" && ready(); }));
    EXPECT_EQ(shown_name(0), "inner.txt");
    EXPECT_EQ(page->property("devSelectName").toString(), "");
}
