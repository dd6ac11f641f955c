// A quick person's start over the real engine and the fake service: the stored account signs in
// while the window loads, and My Files is clicked in the window's first frame, the light shell,
// which draws the first page until the file page takes over.
#include "files_fixture.h"
#include "window_app.h"

#include "app/startup_context.h"
#include "engine/settings_store.h"
#include "support/find_item.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace enginetest;

namespace {

class QuickStart : public EngineTest {
protected:
    void SetUp() override
    {
        enginetest::window_app();
        EngineTest::SetUp();
    }
    void TearDown() override
    {
        qml.reset();
        EngineTest::TearDown();
    }
    QObject* find(const char* name) const
    {
        auto* w = qobject_cast<QQuickWindow*>(root);
        return w ? crvtest::find_named(w->contentItem(), name) : nullptr;
    }
    QString shown_page() const
    {
        QObject* stack = find("stack");
        auto* item = stack ? stack->property("currentItem").value<QObject*>() : nullptr;
        return item ? item->objectName() : QString();
    }

    std::unique_ptr<QQmlApplicationEngine> qml;
    QObject* root = nullptr;
};

}  // namespace

TEST_F(QuickStart, MyFilesClickedInTheFirstFrameShowsTheListing)
{
    crvtest::FakeDrive drive{fake};
    QStringList names;
    for (int i = 0; i < 30; ++i) {
        names << QString("Report %1.txt").arg(i, 2, 10, QLatin1Char('0'));
        drive.add_file("", {{"name", names.back().toStdString()}});
    }
    crv::engine::SettingsStore(dir.filePath("data.db")).write("username", QStringLiteral("alice"));
    store->write_password("alice", "s3cret-Pa55");
    FTPEngine& e = make_engine();
    answer_config_with(true);

    // Start-up's order: the sign-in starts, the window loads, it hears where the sign-in stands.
    ASSERT_TRUE(e.sign_in_before_window());
    qml = std::make_unique<QQmlApplicationEngine>();
    crv::set_context_properties(qml->rootContext(), &e, nullptr, "1.2.3", false);
    qml->load(QUrl::fromLocalFile(CRV_SOURCE_DIR "/qml/main.qml"));
    ASSERT_EQ(qml->rootObjects().size(), 1);
    root = qml->rootObjects().first();
    auto* window = qobject_cast<QQuickWindow*>(root);
    ASSERT_NE(window, nullptr);
    e.load_defaults();
    // The sign-in's answer comes after the first frame the whole window draws.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &e,
        [&e, window] {
            if (window->property("windowReady").toBool())
                e.window_drawn();
        },
        Qt::QueuedConnection);

    // The click lands before the rest of the window is made.
    ASSERT_FALSE(root->property("windowReady").toBool());
    auto* entry = qobject_cast<QQuickItem*>(find("shellNav_files"));
    ASSERT_NE(entry, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint());

    // The shell draws the first page itself, before the file page is made, with the rows the
    // sign-in's listing ahead brought.
    QObject* light = nullptr;
    ASSERT_TRUE(wait_until(
        [&] {
            light = find("shellFilesList");
            return light && light->property("count").toInt() == names.size();
        },
        15000))
        << "the light listing drew no rows before the page";
    EXPECT_TRUE(wait_until([&] { return root->property("listingTold").toBool(); })) << "told drawn once it is";

    QObject* page = nullptr;
    ASSERT_TRUE(wait_until(
        [&] {
            page = find("page_files");
            return shown_page() == "page_files" && page && page->property("listReady").toBool() &&
                   page->property("filesTotal").toInt() == names.size() &&
                   root->property("lightFiles").value<QObject*>() == nullptr;
        },
        15000))
        << "shown: " << shown_page().toStdString();
    QVariant shown;
    QMetaObject::invokeMethod(page, "shownCount", Q_RETURN_ARG(QVariant, shown));
    EXPECT_EQ(shown.toInt(), names.size());
    QVariant first;
    QMetaObject::invokeMethod(page, "rowAt", Q_RETURN_ARG(QVariant, first), Q_ARG(QVariant, 0));
    EXPECT_EQ(first.toMap().value("Name").toString(), names.first());
    EXPECT_EQ(fake.count("folder/list"), 1u) << "the listing asked for after the password check serves the page";
}
