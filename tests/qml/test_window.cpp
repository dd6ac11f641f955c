#include "engine/file_rows.h"
#include "engine/folder_view.h"
#include "qml/window_fixture.h"

#include <QDateTime>
#include <QtTest/QTest>

using namespace qmltest;

TEST_F(Window, LoadsAndShowsEveryPage)
{
    load();
    EXPECT_EQ(current_page(), "page_account");
    for (const char* name : {"files", "sync", "transfers", "mount", "custom", "about", "account"}) {
        call(root, "showPage", {name});
        spin(150);
        EXPECT_EQ(current_page(), QString("page_") + name);
        EXPECT_EQ(prop("status", "currentPage").toString(), name);
    }
}

// The pages the sign-in talks to are made in the background after the first frame; one
// asked for while it is being made is finished at once. Every other page is made only when
// first asked for, and each page only once.
TEST_F(Window, APageAskedForBeforeItIsMadeComesAtOnce)
{
    wait_for_pages = false;
    load();
    EXPECT_FALSE(root->property("pagesReady").toBool());
    for (int i = 0; i < 400 && !root->property("pagesStarted").toBool(); ++i)
        spin(5);
    ASSERT_TRUE(root->property("pagesStarted").toBool());
    call(root, "showPage", {"about"});
    EXPECT_EQ(prop("stack", "currentItem").value<QObject*>()->objectName(), "page_about");
    // Well before the 5 s deadline that would finish the pages whatever happened.
    for (int i = 0; i < 120 && !root->property("pagesReady").toBool(); ++i)
        spin(25);
    EXPECT_TRUE(root->property("pagesReady").toBool());
    EXPECT_EQ(root->property("pagesMade").toInt(), 2);
    spin(200);
    EXPECT_EQ(root->property("pagesMade").toInt(), 2) << "the idle window makes no further page";
    EXPECT_TRUE(root->findChildren<QObject*>("page_files").isEmpty());
    call(root, "showPage", {"files"});
    EXPECT_EQ(prop("stack", "currentItem").value<QObject*>()->objectName(), "page_files");
    call(root, "showPage", {"about"});
    call(root, "showPage", {"files"});
    spin(200);
    EXPECT_EQ(root->property("pagesMade").toInt(), 3) << "no page is made twice";
    EXPECT_EQ(root->findChildren<QObject*>("page_files").size(), 1);
}

// A click on My Files is never lost to the sign-in: made while the stored account is still
// signing in, it waits and the page shows (and lists) once the sign-in is through; made
// right after the sign-in card goes, it shows at once; a refused sign-in drops it.
TEST_F(Window, MyFilesClickedAroundTheSignInIsNotLost)
{
    enum When { WhileSigningIn, RightAfterTheCardGoes, SignInRefused };
    for (When when : {WhileSigningIn, RightAfterTheCardGoes, SignInRefused}) {
        SCOPED_TRACE(when == WhileSigningIn ? "while signing in" : when == RightAfterTheCardGoes ? "after" : "refused");
        load_again();
        auto* window = qobject_cast<QQuickWindow*>(root);
        ASSERT_NE(window, nullptr);
        auto* nav = qobject_cast<QQuickItem*>(obj("nav_files"));
        EXPECT_FALSE(nav->isEnabled()) << "signed out, with no sign-in under way";
        emit engine->qmlDataReady("ann", "");
        emit engine->qmlLoginBusy(true);  // the stored account signs in
        spin(50);
        if (when == RightAfterTheCardGoes) {
            // As the engine ends a sign-in: not busy, then signed in.
            emit engine->qmlLoginBusy(false);
            emit engine->qmlUserAuthState("ann", "", true, "");
            EXPECT_FALSE(obj("loginCard")->property("visible").toBool());
        }
        ASSERT_TRUE(nav->isEnabled());
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          nav->mapToScene(QPointF(nav->width() / 2, nav->height() / 2)).toPoint());
        EXPECT_TRUE(nav->property("checked").toBool());
        if (when != RightAfterTheCardGoes) {
            spin(50);
            EXPECT_EQ(current_page(), "page_account") << "the page waits for the sign-in";
            emit engine->qmlLoginBusy(false);
            if (when == WhileSigningIn)
                emit engine->qmlUserAuthState("ann", "", true, "");
            else
                emit engine->qmlUserAuthState("ann", "", false, "Incorrect username or password.");
        }
        if (when == SignInRefused) {
            spin(100);
            EXPECT_EQ(current_page(), "page_account");
            EXPECT_TRUE(obj("nav_account")->property("checked").toBool());
            EXPECT_FALSE(nav->isEnabled());
            EXPECT_EQ(root->property("pendingPage").toString(), "");
            continue;
        }
        EXPECT_TRUE(spin_until([&] { return current_page() == "page_files"; }, 5000));
        EXPECT_TRUE(nav->property("checked").toBool());
        EXPECT_TRUE(spin_until([&] { return !engine->calls_named("list_remote_files_page").isEmpty(); }, 5000))
            << "the page lists the folder it shows";
    }
}

// Once the service took the password the file page shows and lists while rclone's configuration is
// still being written; the pages that need rclone wait for the end of the sign-in. A sign-in that
// then fails takes the file page back to the account page.
TEST_F(Window, TheFilePageListsOnceTheServiceTookThePassword)
{
    for (bool rclone_ready : {true, false}) {
        SCOPED_TRACE(rclone_ready ? "rclone set up" : "rclone failed");
        load_again();
        auto* window = qobject_cast<QQuickWindow*>(root);
        ASSERT_NE(window, nullptr);
        const auto click = [&](const char* name) {
            auto* nav = qobject_cast<QQuickItem*>(obj(name));
            QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                              nav->mapToScene(QPointF(nav->width() / 2, nav->height() / 2)).toPoint());
        };
        emit engine->qmlDataReady("ann", "");
        emit engine->qmlLoginBusy(true);
        spin(50);
        click("nav_files");
        spin(50);
        EXPECT_EQ(current_page(), "page_account") << "the page waits for the service";
        emit engine->qmlServiceSignedIn("ann");
        EXPECT_TRUE(spin_until([&] { return current_page() == "page_files"; }, 5000));
        EXPECT_TRUE(spin_until([&] { return !engine->calls_named("list_remote_files_page").isEmpty(); }, 5000))
            << "it lists through the service";
        click("nav_sync");
        spin(100);
        EXPECT_EQ(current_page(), "page_files") << "the sync page needs rclone";
        emit engine->qmlLoginBusy(false);
        if (rclone_ready) {
            emit engine->qmlUserAuthState("ann", "", true, "");
            EXPECT_TRUE(spin_until([&] { return current_page() == "page_sync"; }, 5000));
        } else {
            emit engine->qmlUserAuthState("ann", "", false, "Signed in, but the sync engine could not be set up.");
            EXPECT_TRUE(spin_until([&] { return current_page() == "page_account"; }, 5000));
            EXPECT_FALSE(prop("status", "serviceSignedIn").toBool());
            spin(100);
            EXPECT_EQ(current_page(), "page_account") << "the waiting sync page does not show";
        }
    }
}

// With an account signing in, the file page is made in the background, the first a person asks
// for, and once signed in it lists its folder while still hidden: shown, it has its rows at once
// and lists nothing more, unless that listing is a while old, when it reads it again quietly.
TEST_F(Window, TheFilePageIsMadeAheadForAnAccountAndListsAhead)
{
    for (bool old : {false, true}) {
        SCOPED_TRACE(old ? "listed a while ago" : "listed just now");
        load_again();
        emit engine->qmlDataReady("ann", "");
        emit engine->qmlLoginBusy(true);
        EXPECT_TRUE(spin_until([&] { return !root->findChildren<QObject*>("page_files").isEmpty(); }, 5000))
            << "made while the sign-in runs";
        EXPECT_TRUE(engine->calls_named("list_remote_files_page").isEmpty()) << "nothing is listed before the sign-in";
        emit engine->qmlLoginBusy(false);
        emit engine->qmlUserAuthState("ann", "", true, "");
        EXPECT_TRUE(spin_until([&] { return engine->calls_named("list_remote_files_page").size() == 1; }, 5000));
        auto* files = obj("page_files");
        spin(50);
        EXPECT_FALSE(files->property("skeletonVisible").toBool()) << "a hidden page makes no placeholders";
        emit engine->qmlRemoteFilesPageReadyForPath("/", R"([{"Name":"a.txt","FullPath":"a.txt","IsDir":false}])",
                                                    false, 1, 200, 1);
        EXPECT_TRUE(spin_until([&] { return page_row_count(files) == 1; }, 5000));
        EXPECT_EQ(current_page(), "page_account");
        if (old)
            files->findChild<crv::engine::FolderView*>("folderView")
                ->set_last_listed_at(QDateTime::currentMSecsSinceEpoch() - 31000.0);
        call(root, "showPage", {"files"});
        EXPECT_EQ(current_page(), "page_files");
        EXPECT_EQ(page_row_count(files), 1) << "the rows are there as it shows";
        spin(200);
        EXPECT_EQ(engine->calls_named("list_remote_files_page").size(), old ? 2 : 1);
        EXPECT_EQ(files->property("quietListPath").toString(), old ? "/" : "");
        EXPECT_EQ(root->findChildren<QObject*>("page_files").size(), 1);
    }
}

static const char* kAccountJson = R"({"status":200,"result":{
  "email":"ann@example.org","utype":"prem","avatar_url":"qrc:/icons/resources/icon_large.png","premium_expire":"2031-05-01 10:00:00",
  "member_since":"2021-03-04T09:15:00","last_login":"2024-01-31 17:45:02",
  "files_count":12873,"folders_count":342,"storage":"1000","storage_used":"412.5",
  "bandwidth_usage_gb":"120","bandwidth_limit_gb":"0","bandwidth_limit_tb":"2",
  "total_size_photo":"180","total_size_video":"120","total_size_document":"40",
  "total_size_app":"12","total_size_music":"35","total_size_other":"25.5",
  "total_photo":9000,"total_video":300,"total_document":2000,"total_app":20,"total_music":900,"total_other":653}})";

// Every page in both themes and in a right-to-left language, with nothing printed.
TEST_F(Window, EveryPageInBothThemesAndRightToLeft)
{
    engine->_versions._available = true;
    add_language("xr.json", R"({"code":"xr","name":"Testish","nativeName":"Testish RTL","rtl":true,
      "strings":{"My Account":"حسابي","Storage":"التخزين","Sign in":"دخول"}})");
    load();
    auto* status = obj("status");
    auto* i18n = obj("i18n");
    shot("signed-out-dark");
    status->setProperty("connected", true);
    status->setProperty("username", "ann");
    emit engine->qmlAccountInfoReady(kAccountJson);
    emit engine->_versions.accountLoaded(true, R"({"available":true,"on":true,"keep":10,"days":30,"max_mb":2048,
      "channels":[{"key":"web","on":true},{"key":"mobile","on":false},{"key":"desktop","on":true},
      {"key":"dav","on":true},{"key":"api","on":false},{"key":"ext","on":true},{"key":"rclone","on":true},
      {"key":"s3","on":false},{"key":"rsync","on":true}]})",
                                         "");
    spin(50);
    for (bool dark : {true, false}) {
        status->setProperty("darkMode", dark);
        const QString mode = dark ? "dark" : "light";
        for (const char* name : {"account", "files", "sync", "transfers", "mount", "custom", "about"}) {
            call(root, "showPage", {name});
            spin(150);
            EXPECT_EQ(current_page(), QString("page_") + name);
            if (QString(name) == "account" || QString(name) == "custom" || QString(name) == "about" ||
                QString(name) == "mount")
                shot(QString(name) + "-" + mode);
        }
    }
    call(i18n, "load", {"xr", false});
    EXPECT_TRUE(i18n->property("rtl").toBool());
    call(root, "showPage", {"account"});
    shot("account-rtl");
    status->setProperty("connected", false);
    shot("signed-out-rtl");
    status->setProperty("sidebarCollapsed", true);
    spin(300);
    shot("signed-out-collapsed");
}

TEST_F(Window, EveryLanguageShowsEveryPage)
{
    load();
    auto* i18n = obj("i18n");
    obj("status")->setProperty("connected", true);
    const auto langs = i18n->property("languages").toList();
    ASSERT_FALSE(langs.isEmpty());
    auto* stack = obj("stack");
    const auto shown = [stack](const QString& page) {
        auto* item = stack->property("currentItem").value<QObject*>();
        return item && item->objectName() == page && !stack->property("busy").toBool();
    };
    for (const auto& l : langs) {
        const auto code = l.toMap().value("code").toString();
        call(i18n, "load", {code, false});
        EXPECT_EQ(i18n->property("code").toString(), code);
        for (const char* name : {"custom", "about", "account"}) {
            call(root, "showPage", {name});
            const QString page = QString("page_") + name;
            // Shown once the page is current and its fade is over.
            EXPECT_TRUE(spin_until([&] { return shown(page); })) << name << " in " << code.toStdString();
            if (code == "ar" || code == "de" || code == "ja" || code == "hi" || code == "th" || code == "ko")
                shot(QString("%1-%2").arg(name, code));
        }
    }
}

// A settings file moved aside at start-up is told once, in a notice the person closes.
TEST_F(Window, StartupNoticeIsShownOnceAndCloses)
{
    const QString text = "Your settings file could not be read, so CorvaneSync started with its default settings. "
                         "The old file was kept as /home/ann/.corvanesync/data.db.damaged-20260101-120000.";
    engine->startup_notice = text;
    load();
    spin(300);
    EXPECT_TRUE(prop("startupNotice", "opened").toBool());
    EXPECT_EQ(prop("startupNotice", "message").toString(), text);
    EXPECT_TRUE(engine->startup_notice.isEmpty());  // taken
    shot("startup-notice");
    ASSERT_TRUE(QMetaObject::invokeMethod(obj("startupNoticeClose"), "clicked"));
    spin(300);
    EXPECT_FALSE(prop("startupNotice", "visible").toBool());
}
