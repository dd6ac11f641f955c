// The Sync page in the whole window over a real engine: what a person sees and
// clicks when a two-way run stops short of deleting many files.
#include "files_fixture.h"
#include "window_app.h"

#include "app/startup_context.h"
#include "base/paths.h"
#include "jobs/job_gate.h"
#include "support/vault_jobs_access.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>

using namespace enginetest;

namespace {

void collect_named(QQuickItem* item, const QString& name, QList<QQuickItem*>& out)
{
    if (item->objectName() == name)
        out << item;
    for (QQuickItem* c : item->childItems())
        collect_named(c, name, out);
}

class SyncWindowTest : public EngineTest {
protected:
    void SetUp() override
    {
        enginetest::window_app();
        EngineTest::SetUp();
        FTPEngine& e = make_engine();
        // The test plays the rclone thread: requests are noted, and the runs' reports come from here.
        QObject::disconnect(&e, &FTPEngine::rclone_request_sync, e.job_runner().gate(), nullptr);
        QObject::disconnect(&e, &FTPEngine::rclone_request_about, e.rclone(), nullptr);
        VaultJobsTestAccess::ctl(*e.vault_ui()->jobs()).cached = [](const std::string&) {
            return std::optional<bool>(false);
        };
        requests = std::make_unique<QSignalSpy>(&e, &FTPEngine::rclone_request_sync);
        local = dir.filePath("Documents");
        QDir().mkpath(local);

        qml = std::make_unique<QQmlApplicationEngine>();
        crv::set_context_properties(qml->rootContext(), &e, nullptr, "1.2.3", false);
        qml->load(QUrl::fromLocalFile(CRV_SOURCE_DIR "/qml/main.qml"));
        ASSERT_EQ(qml->rootObjects().size(), 1);
        root = qml->rootObjects().first();
        window = qobject_cast<QQuickWindow*>(root);
        ASSERT_TRUE(window);
        ASSERT_TRUE(wait_until([&] { return root->property("pagesReady").toBool(); }, 30000));
        QMetaObject::invokeMethod(root, "showPage", Q_ARG(QVariant, "sync"));
    }
    void TearDown() override
    {
        qml.reset();
        EngineTest::TearDown();
    }

    QList<QQuickItem*> items(const QString& name)
    {
        QList<QQuickItem*> out;
        collect_named(window->contentItem(), name, out);
        return out;
    }
    QQuickItem* shown(const QString& name)
    {
        for (QQuickItem* i : items(name))
            if (i->isVisible() && i->width() > 0)
                return i;
        return nullptr;
    }
    // The question lives in the window's overlay once it opens.
    QObject* question() { return root->findChild<QObject*>("syncDeleteQuestion"); }
    bool question_open() { return question() && question()->property("opened").toBool(); }
    // Gone from the screen, its dimmed backdrop too: the page takes clicks again.
    bool question_gone() { return !question() || !question()->property("visible").toBool(); }
    void click(QQuickItem* item)
    {
        ASSERT_TRUE(item);
        const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at.toPoint());
    }
    // Clicks the named button as soon as a person could see it: the page has stopped fading in.
    void click_when_shown(const QString& name)
    {
        QObject* stack = root->findChild<QObject*>("stack");
        ASSERT_TRUE(wait_until([&] { return shown(name) != nullptr && !stack->property("busy").toBool(); }, 10000))
            << name.toStdString();
        click(shown(name));
    }
    QString row_text(const QString& name)
    {
        QQuickItem* t = shown(name);
        return t ? t->property("text").toString() : QString();
    }
    // With CRV_QML_SHOT_DIR set: the window as it is now, light, dark and right-to-left in Arabic.
    void shots(const QString& name)
    {
        const QString out = qEnvironmentVariable("CRV_QML_SHOT_DIR");
        if (out.isEmpty())
            return;
        // The window reads the person's language files; the built-in ones are not in this test.
        const QString langs = QDir(crv::get_working_app_folder(false, false)).filePath("languages");
        QDir().mkpath(langs);
        for (const char* f : {"en.json", "ar.json"})
            QFile::copy(QStringLiteral(CRV_SOURCE_DIR "/resources/languages/") + f, QDir(langs).filePath(f));
        QQmlExpression(qmlContext(root), root, "i18n.refreshLanguages()").evaluate();
        const std::pair<const char*, const char*> looks[] = {
            {"light", "status.darkMode = false"},
            {"dark", "status.darkMode = true"},
            {"arabic", "status.darkMode = false; i18n.load('ar', false)"},
        };
        for (const auto& [look, js] : looks) {
            QQmlExpression(qmlContext(root), root, js).evaluate();
            settle(400);
            window->grabWindow().save(QDir(out).filePath(name + "-" + look + ".png"));
        }
        QQmlExpression(qmlContext(root), root, "i18n.load('en', false)").evaluate();
        settle(200);
    }
    // The two-way run the guard stopped, as the wrapper reports it.
    void held_run(int count, const QString& side)
    {
        FTPEngineTestAccess::sync_job_started(*engine, local, "Docs");
        emit engine->rclone()->parts().two_way.held(local, "Docs", count, side);
        FTPEngineTestAccess::sync_job_finished(*engine, local, "Docs", false, kHeld);
    }

    const QString kHeld =
        "Two-way sync stopped because it would delete 40 of the 60 files on Corvane. Nothing was changed.";
    QString local;
    std::unique_ptr<QSignalSpy> requests;
    std::unique_ptr<QQmlApplicationEngine> qml;
    QObject* root = nullptr;
    QQuickWindow* window = nullptr;
};

}  // namespace

TEST_F(SyncWindowTest, RunNowAsksOnceBeforeDeletingAndOnlyYesDeletes)
{
    // The new job's first run starts by itself: held, it shows the reason and asks nothing.
    engine->submit_task(local, "Docs", 2, true, "change", "", true);
    ASSERT_EQ(requests->count(), 1);
    held_run(40, "Corvane");
    ASSERT_TRUE(wait_until([&] { return row_text("jobState") == "Needs attention"; }));
    EXPECT_EQ(row_text("jobDetail"), kHeld);
    // The reason is read whole on the row, not cut after "would delete 40 of the".
    EXPECT_TRUE(wait_until([&] { return !shown("jobDetail")->property("truncated").toBool(); }));
    EXPECT_GT(shown("jobDetail")->property("lineCount").toInt(), 1);
    settle(200);
    EXPECT_FALSE(question_open());

    // Retry, by hand: the run is held again and the window asks.
    click_when_shown("retryButton");
    ASSERT_TRUE(wait_until([&] { return requests->count() == 2; }));
    held_run(40, "Corvane");
    ASSERT_TRUE(wait_until([&] { return question_open(); }));
    EXPECT_EQ(question()->property("titleText").toString(), "This run would delete 40 files on Corvane. Delete them?");
    EXPECT_TRUE(question()->property("subtitleText").toString().contains("Documents"));
    shots("sync-delete-question");

    // No: nothing runs, the job keeps showing why it stopped.
    click_when_shown("syncDeleteKeep");
    ASSERT_TRUE(wait_until([&] { return question_gone(); }));
    settle(200);
    EXPECT_EQ(requests->count(), 2);
    EXPECT_EQ(row_text("jobState"), "Needs attention");

    // Both sides at once: the question names both.
    click_when_shown("retryButton");
    ASSERT_TRUE(wait_until([&] { return requests->count() == 3; }));
    held_run(52, "Corvane and this computer");
    ASSERT_TRUE(wait_until([&] { return question_open(); }));
    EXPECT_EQ(question()->property("titleText").toString(),
              "This run would delete 52 files on Corvane and on this computer. Delete them?");
    click_when_shown("syncDeleteKeep");
    ASSERT_TRUE(wait_until([&] { return question_gone(); }));

    // Again, with the deletes on this computer; yes runs the job once more, and it may delete.
    click_when_shown("retryButton");
    ASSERT_TRUE(wait_until([&] { return requests->count() == 4; }));
    held_run(12, "this computer");
    ASSERT_TRUE(wait_until([&] { return question_open(); }));
    EXPECT_EQ(question()->property("titleText").toString(),
              "This run would delete 12 files on this computer. Delete them?");
    click_when_shown("syncDeleteYes");
    ASSERT_TRUE(wait_until([&] { return requests->count() == 5; }));
    EXPECT_TRUE(wait_until([&] { return question_gone(); }));
    EXPECT_EQ(requests->at(4)[2].toInt(), 2);
    ASSERT_TRUE(wait_until([&] { return row_text("jobState") == "Queued"; }));
    FTPEngineTestAccess::sync_job_started(*engine, local, "Docs");
    FTPEngineTestAccess::transfer_finished(
        *engine, "Two-way Documents", true,
        "Completed \u00b7 deleted 12 files \u00b7 kept both copies of 2 files changed on both sides");
    FTPEngineTestAccess::sync_job_finished(*engine, local, "Docs", true, QString());
    ASSERT_TRUE(wait_until([&] { return row_text("jobState") == "Up to date"; }));
    shots("sync-kept-copies");
    // The row says what the person's yes did.
    EXPECT_TRUE(row_text("jobDetail").endsWith(" \u00b7 deleted 12 files \u00b7 kept both copies of 2 files"))
        << row_text("jobDetail").toStdString();

    // A run that left paths alone needs the person's eye, in the row as in the tray.
    click_when_shown("runButton");
    ASSERT_TRUE(wait_until([&] { return requests->count() == 6; }));
    FTPEngineTestAccess::sync_job_started(*engine, local, "Docs");
    FTPEngineTestAccess::transfer_finished(*engine, "Two-way Documents", true,
                                           "Completed \u00b7 2 paths were left alone: report.docx, Photos/");
    FTPEngineTestAccess::sync_job_finished(*engine, local, "Docs", true, QString());
    ASSERT_TRUE(wait_until([&] { return row_text("jobState") == "Needs attention"; }));
    EXPECT_EQ(row_text("jobDetail"), "2 paths were left alone: report.docx, Photos/");
    shots("sync-left-alone");
}
