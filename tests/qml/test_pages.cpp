// The account, About and advanced pages against the engine's answers.
#include <QLocale>
#include <QJsonDocument>
#include <QJsonObject>

#include "qml/window_fixture.h"

#include <QtTest/QTest>

using namespace qmltest;

// One window goes through a whole session: a form refused by the page itself, a sign-in refused by
// the engine, one that succeeds, a sign-out and a stored account. Each step starts from the state
// the last one left, so the order matters, and the call counts add up across the steps.
TEST_F(Window, SignInCardValidatesTrimsAndFollowsTheEngine)
{
    load();
    auto* page = obj("page_account");
    auto* user = obj("userField");
    auto* pass = obj("passwordField");
    user->setProperty("text", "  bob ");
    call(page, "submitLogin");
    EXPECT_EQ(page->property("loginError").toString(), "Enter both your username and password.");
    EXPECT_TRUE(obj("loginErrorBox")->property("visible").toBool());
    EXPECT_TRUE(user->property("error").toBool());
    EXPECT_TRUE(engine->calls_named("try_connect").isEmpty());

    // Three spaces are a password: the page must pass them on as they are, while the name goes out
    // trimmed. The recorded call shows both, "bob" without its spaces and the password with them.
    pass->setProperty("text", "   ");
    call(page, "submitLogin");
    EXPECT_EQ(page->property("loginError").toString(), "");
    EXPECT_TRUE(page->property("loginBusy").toBool());
    EXPECT_EQ(obj("signInButton")->property("text").toString(), "Signing in…");
    EXPECT_FALSE(obj("signInButton")->property("enabled").toBool());
    EXPECT_EQ(engine->calls_named("try_connect"), QStringList{"try_connect|bob|   "});

    // The refusal must end the busy state, or the button would stay disabled and no second try
    // would be possible.
    emit engine->qmlUserAuthState("bob", "", false, "Incorrect username or password.");
    EXPECT_FALSE(page->property("loginBusy").toBool());
    EXPECT_EQ(obj("loginErrorText")->property("text").toString(), "Incorrect username or password.");
    EXPECT_EQ(user->property("text").toString(), "  bob ") << "fields keep what was typed";
    EXPECT_EQ(engine->calls_named("check_for_updates").size(), 1);

    // The engine can start a sign-in without the form being submitted, and the page has to show
    // busy then too.
    emit engine->qmlLoginBusy(true);
    EXPECT_TRUE(page->property("loginBusy").toBool());
    emit engine->qmlUserAuthState("bob", "", true, "");
    EXPECT_TRUE(prop("status", "connected").toBool());
    EXPECT_EQ(prop("status", "username").toString(), "bob");
    EXPECT_TRUE(obj("accountOverview")->property("visible").toBool());
    EXPECT_FALSE(obj("loginCard")->property("visible").toBool());
    EXPECT_TRUE(obj("nav_files")->property("enabled").toBool());
    EXPECT_TRUE(obj("nav_mount")->property("enabled").toBool());

    // Signing out empties the password but leaves the name as typed, spaces included.
    emit engine->qmlUserAuthDisconnected();
    EXPECT_FALSE(prop("status", "connected").toBool());
    EXPECT_EQ(pass->property("text").toString(), "");
    EXPECT_EQ(user->property("text").toString(), "  bob ");
    EXPECT_FALSE(obj("nav_files")->property("enabled").toBool());

    // After a sign-out the stored name does replace what the field holds. Before the first sign-in
    // typed text wins instead, as TypingFromTheFirstFrameSurvivesTheStoredAccount checks.
    emit engine->qmlDataReady("carol", "");
    EXPECT_EQ(user->property("text").toString(), "carol");
    // The recorder is not cleared in between, so this is the one check seen after the refusal plus
    // two more since.
    EXPECT_EQ(engine->calls_named("check_for_updates").size(), 3);
}

TEST_F(Window, AccountOverviewFigures)
{
    load();
    auto* page = obj("page_account");
    auto* status = obj("status");
    // Dates are written in the chosen language's short form (English here).
    const QLocale en("en");
    // The date pattern is written out because Qt's own short English form has a two-digit year.
    // The time part is taken from Qt, so the expected text follows whatever form the installed Qt
    // uses for it.
    const QString when =
        en.toString(QDateTime(QDate(2024, 1, 31), QTime(17, 45, 2)), "M/d/yyyy " + en.timeFormat(QLocale::ShortFormat));
    // No value and an empty text both read as unavailable, "T" and a space are both taken between
    // date and time, and a text that is no date comes back unchanged instead of being hidden.
    const std::pair<QVariant, QString> dates[] = {{QVariant(), "Unavailable"},
                                                  {"", "Unavailable"},
                                                  {"2024-01-31T17:45:02", when},
                                                  {"2024-01-31 17:45:02", when},
                                                  {"not a date", "not a date"}};
    for (const auto& [in, want] : dates)
        EXPECT_EQ(call(page, "shortDate", {in}).toString(), want);
    EXPECT_EQ(call(page, "datePart", {"2024-01-31 17:45:02"}).toString(), "1/31/2024");
    EXPECT_EQ(call(page, "numberLabel", {QVariant()}).toString(), "0");

    status->setProperty("connected", true);
    status->setProperty("username", "bob");
    spin(30);
    auto* avatar = obj("profileAvatar");
    // The letter is the name's first one in upper case, "bob" giving "B"; with an empty name
    // further down it falls back to "C".
    EXPECT_EQ(avatar->property("letter").toString(), "B");
    status->setProperty("premium", true);
    spin(50);
    EXPECT_FALSE(obj("profileName")->property("truncated").toBool()) << "a short name beside the badge is whole";
    status->setProperty("username", "");
    EXPECT_EQ(avatar->property("letter").toString(), "C");
    EXPECT_EQ(obj("memberLine")->property("text").toString(), "Member since Unavailable · Last sign-in Unavailable");

    // No bandwidth limit: no "of" part and the fallback line.
    EXPECT_FALSE(obj("bandwidthOf")->property("visible").toBool());
    EXPECT_EQ(obj("bandwidthLine")->property("text").toString(), "Bandwidth limit unavailable");
    // More is used than the limit allows: 2048 - 3000 is -952, and the line must stop at 0 instead
    // of showing a negative size.
    status->setProperty("bandwidthTotal", 2048.0);
    status->setProperty("bandwidthUsed", 3000.0);
    EXPECT_EQ(obj("bandwidthLine")->property("text").toString(), "0 B remaining");
    EXPECT_FALSE(obj("typeSegments")->property("visible").toBool()) << "no segments without sizes";
    EXPECT_DOUBLE_EQ(obj("storageFill")->property("width").toDouble(), 0);

    // The dark-mode switch drives the whole window and is stored.
    auto* sw = obj("darkModeSwitch");
    // Setting "checked" from code does not emit "toggled", which Qt Quick Controls keeps for a
    // person's action. The tests therefore set the new state first and then emit the signal by
    // hand, so that the handler reads the state a real flip would leave.
    sw->setProperty("checked", false);
    QMetaObject::invokeMethod(sw, "toggled");
    EXPECT_FALSE(status->property("darkMode").toBool());
    EXPECT_EQ(prop("theme", "bg").value<QColor>(), QColor("#f5f6f8"));
    EXPECT_EQ(obj("darkModeIcon")->property("name").toString(), "sun");
    EXPECT_EQ(engine->calls_named("save_dark_mode"), QStringList{"save_dark_mode|false"});
}

TEST_F(Window, AboutPageUpdateAndSupportLog)
{
    load();
    // The updateStatus line and the dialog belong to the same flow: the fake engine's
    // update_version and update_available are set first, then the page's check reads them as its
    // answer.
    call(root, "showPage", {"about"});
    spin(150);
    auto* page = obj("page_about");
    auto* line = obj("updateStatus");
    EXPECT_EQ(line->property("text").toString(), "No updates checked yet");

    engine->update_version = "1.4.2";
    call(page, "check_for_updates");
    EXPECT_EQ(line->property("text").toString(), "You have the latest version.");

    // An empty version stands for a failed check. It arrives with update_available still false,
    // just like the good answer before it, so the page has to look at the version to tell the two
    // apart.
    engine->update_version = "";  // the check failed
    call(page, "check_for_updates");
    EXPECT_NE(line->property("text").toString(), "You have the latest version.");
    EXPECT_EQ(line->property("text").toString(), "Check your connection and try again.");

    engine->update_available = true;
    engine->update_version = "2.0.0";
    call(page, "check_for_updates");
    EXPECT_EQ(line->property("text").toString(), "New version 2.0.0 is available.");
    auto* dialog = obj("updateDialog");
    // A popup is visible as soon as its opening transition starts but "opened" only once that has
    // ended, so either one proves that the dialog came up.
    EXPECT_TRUE(dialog->property("opened").toBool() || dialog->property("visible").toBool());
    shot("update-dialog");
    // The wait lets the closing transition run out, so the dialog is gone before the support log
    // steps begin.
    QMetaObject::invokeMethod(dialog, "close");
    spin(200);

    auto* support = obj("supportLogStatus");
    EXPECT_TRUE(support->property("text").toString().contains("support@"));
    // This answer is sent twice with the same arguments. Here it must leave the line alone; after
    // a link has been shown, the same answer puts "Link copied" there.
    emit engine->qmlFileActionFinished("Copy Link", true, "Link copied");
    EXPECT_TRUE(support->property("text").toString().contains("support@")) << "no link shown yet";
    // The page splits this message: the part after "Log uploaded: " goes to the link field, which
    // the copy button then hands to the engine, and the status line keeps the short sentence.
    emit engine->qmlSupportLogReady("Log uploaded: https://site.invalid/abc123");
    EXPECT_EQ(support->property("text").toString(), "Log uploaded.");
    EXPECT_EQ(obj("supportLink")->property("text").toString(), "https://site.invalid/abc123");
    EXPECT_TRUE(obj("supportLinkRow")->property("visible").toBool());
    QMetaObject::invokeMethod(obj("copyLinkButton"), "clicked");
    EXPECT_EQ(engine->calls_named("copy_text"), QStringList{"copy_text|https://site.invalid/abc123"});
    emit engine->qmlFileActionFinished("Copy Link", true, "Link copied");
    EXPECT_EQ(support->property("text").toString(), "Link copied");
    // A message without a link hides the row again, so an earlier log's link does not stay beside
    // a new upload, and the text is shown whole.
    emit engine->qmlSupportLogReady("Uploading log to your account...");
    EXPECT_FALSE(obj("supportLinkRow")->property("visible").toBool());
    EXPECT_EQ(support->property("text").toString(), "Uploading log to your account...");
    QMetaObject::invokeMethod(obj("emailLogButton"), "clicked");
    EXPECT_EQ(engine->calls_named("prepare_support_email").size(), 1);
}

// Comparing parsed objects instead of texts leaves key order and spacing out of the checks. Text
// that is not a JSON object gives an empty one.
static QJsonObject parse(const QString& s)
{
    return QJsonDocument::fromJson(s.toUtf8()).object();
}

TEST_F(Window, AdvancedPageLoadsSavesAndResets)
{
    // The stored record mixes types on purpose for the switches: 1 and "yes" must read as on, an
    // empty list as off, although JavaScript itself treats an empty array as true. "retries" and
    // "max_size_mb" are left out, so their controls must show 5 and 1000. All of it is set before
    // load(), for the page to find when it is made.
    engine->advanced = R"({"transfers":12,"limit_enabled":1,"limit_mbps":50,"checkers":16,"max_size_enabled":"yes",
                          "ignore_existing":[]})";
    engine->patterns = "*.tmp\nCache/**";
    engine->settings["tray_notify_finished"] = "1";
    engine->settings["tray_notify_problems"] = "true";  // only "1" reads as on here
    load();
    auto* page = obj("page_custom");
    EXPECT_EQ(obj("transfersSpin")->property("value").toInt(), 12);
    EXPECT_EQ(obj("retriesSpin")->property("value").toInt(), 5) << "unsaved: the value every rclone call carries";
    EXPECT_EQ(obj("maxSizeSpin")->property("value").toInt(), 1000);
    EXPECT_TRUE(obj("limitSwitch")->property("checked").toBool());
    EXPECT_TRUE(obj("maxSizeSwitch")->property("checked").toBool());
    EXPECT_FALSE(obj("ignoreExistingSwitch")->property("checked").toBool()) << "an empty list is off";
    EXPECT_EQ(obj("skipNamesText")->property("text").toString(), "*.tmp\nCache/**");
    EXPECT_TRUE(obj("notifyFinishedSwitch")->property("checked").toBool());
    EXPECT_FALSE(obj("notifyProblemsSwitch")->property("checked").toBool());
    EXPECT_TRUE(obj("limitSpin")->property("enabled").toBool());

    // The collected record holds all nine settings, also those the stored one lacked, the same
    // nine that the reset writes further down.
    const auto rec = parse(call(page, "collectSettings").toString());
    EXPECT_EQ(rec.keys().size(), 9);
    EXPECT_EQ(rec.value("transfers").toInt(), 12);
    // QJsonValue::toBool() gives false for a number, so this passes only if the stored 1 has been
    // turned into a real true.
    EXPECT_EQ(rec.value("limit_enabled").toBool(), true);
    EXPECT_EQ(rec.value("optimize_large").toBool(), false);

    // One save makes two engine calls, one for the settings record and one for the skipped names,
    // which are passed on with their line break intact.
    call(page, "save");
    ASSERT_EQ(engine->calls_named("save_advanced_settings").size(), 1);
    EXPECT_EQ(engine->calls_named("save_rclone_exclude_patterns"),
              QStringList{"save_rclone_exclude_patterns|*.tmp\nCache/**"});
    // The signal is shared by several actions and told apart by its title. A failure of another
    // action must not appear beside this page's save button.
    emit engine->qmlFileActionFinished("Custom command", false, "No closing quotation");
    EXPECT_EQ(obj("saveStatus")->property("text").toString(), "");
    emit engine->qmlFileActionFinished("Advanced settings", true, "Saved");
    EXPECT_EQ(obj("saveStatus")->property("text").toString(), "Saved");

    // The reset stores its values at once: the engine holds the defaults and empty patterns
    // without a further save. The limit field is disabled as well, since the reset turns its
    // switch off.
    call(page, "resetDefaults");
    const auto defaults = parse(engine->advanced);
    EXPECT_EQ(defaults, parse(R"({"transfers":8,"limit_enabled":false,"limit_mbps":10,"optimize_large":false,
        "checkers":16,"retries":5,"max_size_enabled":false,"max_size_mb":1000,"ignore_existing":false})"));
    EXPECT_EQ(engine->patterns, "");
    EXPECT_FALSE(obj("limitSpin")->property("enabled").toBool());
    EXPECT_TRUE(obj("notifyFinishedSwitch")->property("checked").toBool()) << "tray switches are not reset";

    // A tray switch saves at once when the person flips it.
    auto* vault = obj("notifyVaultSwitch");
    // The setting is stored as the text "1" or "0", which fits the reading side, where "true"
    // counted as off above.
    vault->setProperty("checked", true);
    QMetaObject::invokeMethod(vault, "toggled");
    EXPECT_EQ(engine->settings.value("tray_notify_vault").toString(), "1");
    vault->setProperty("checked", false);
    QMetaObject::invokeMethod(vault, "toggled");
    EXPECT_EQ(engine->settings.value("tray_notify_vault").toString(), "0");
}

// A stored record that does not parse must leave the page usable: the number fields show the same
// defaults that resetDefaults writes. No tray setting is stored by the test either, and the
// problems switch is then on, unlike the one stored as "true" in the test before.
TEST_F(Window, AdvancedPageIgnoresUnreadableStoredSettings)
{
    engine->advanced = "{not json";
    load();
    EXPECT_EQ(obj("transfersSpin")->property("value").toInt(), 8);
    EXPECT_EQ(obj("checkersSpin")->property("value").toInt(), 16);
    EXPECT_EQ(obj("retriesSpin")->property("value").toInt(), 5);
    EXPECT_EQ(obj("limitSpin")->property("value").toInt(), 10);
    EXPECT_TRUE(obj("notifyProblemsSwitch")->property("checked").toBool());
}

TEST_F(Window, VersionsCardFollowsTheController)
{
    load();
    auto* card = obj("versionsCard");
    // The card stays hidden until the controller says the feature is available. The account's
    // settings have still been asked for once by then, so loads is 1 before set_available() is
    // called.
    EXPECT_FALSE(card->property("visible").toBool());
    call(root, "showPage", {"custom"});
    spin(150);
    EXPECT_EQ(engine->_versions.loads, 1);
    engine->_versions.set_available(true);
    EXPECT_TRUE(card->property("visible").toBool());

    // The channel list comes from the answer, and a switch is made for each entry. A known key
    // gets a readable label, "web" becoming "Website", while an unknown one such as "zzz" is shown
    // by its key, so a channel new to the page still has its switch.
    emit engine->_versions.accountLoaded(true, R"({"on":true,"keep":7,"days":90,"max_mb":2048,
        "channels":[{"key":"web","on":true},{"key":"zzz","on":false},{"key":"rclone","on":true}]})",
                                         "");
    spin(30);
    EXPECT_TRUE(obj("versionsOnSwitch")->property("checked").toBool());
    EXPECT_EQ(obj("versionsKeepSpin")->property("value").toInt(), 7);
    EXPECT_EQ(obj("versionsDaysSpin")->property("value").toInt(), 90);
    EXPECT_EQ(obj("versionsChannel_web")->property("text").toString(), "Website");
    EXPECT_EQ(obj("versionsChannel_zzz")->property("text").toString(), "zzz");
    EXPECT_TRUE(engine->_versions.saved.isEmpty()) << "filling the controls sends nothing";
    // The size is given in megabytes and changes unit at 1024: 2048 / 1024 is "2 GB" and 1536 /
    // 1024 is "1.5 GB", while 500 stays in MB.
    EXPECT_EQ(call(obj("page_custom"), "maxSizeText", {2048}).toString(), "2 GB");
    EXPECT_EQ(call(obj("page_custom"), "maxSizeText", {1536}).toString(), "1.5 GB");
    EXPECT_EQ(call(obj("page_custom"), "maxSizeText", {500}).toString(), "500 MB");

    // The signal is emitted without changing the switch, so "zzz" stays off and the list sent
    // holds the two channels that are on. Only the changed setting is sent, not the whole record.
    QMetaObject::invokeMethod(obj("versionsChannel_zzz"), "toggled");
    ASSERT_EQ(engine->_versions.saved.size(), 1);
    EXPECT_EQ(parse(engine->_versions.saved.first()), parse(R"({"channels":["web","rclone"]})"));

    // A refused save shows the engine's own sentence and marks the note as an error.
    emit engine->_versions.accountSaved(false, "", "Your server can't do this yet.");
    EXPECT_EQ(obj("versionsNote")->property("text").toString(), "Your server can't do this yet.");
    EXPECT_TRUE(obj("page_custom")->property("versionsNoteError").toBool());
    // An accepted save brings the record back, and the controls are filled from it: the main
    // switch goes off, which disables the number of versions to keep.
    emit engine->_versions.accountSaved(true, R"({"on":false,"keep":7,"days":90,"channels":[]})", "");
    EXPECT_EQ(obj("versionsNote")->property("text").toString(), "Saved");
    EXPECT_FALSE(obj("versionsOnSwitch")->property("checked").toBool());
    EXPECT_FALSE(obj("versionsKeepSpin")->property("enabled").toBool());
}

TEST_F(Window, LanguagePickerSwitchesAndStores)
{
    // The extra language is added before load(), so the window finds it when it reads its list.
    // Its one translated string is the sign-in button's label, by which the switch is seen later.
    add_language("xx.json",
                 R"({"code":"xx","name":"Testish","nativeName":"Testisch","strings":{"Sign in":"Anmelden"}})");
    load();
    auto* picker = obj("loginLanguagePicker");
    EXPECT_EQ(picker->property("currentIndex").toInt(), 0);
    EXPECT_EQ(picker->property("displayText").toString(), "English");
    auto* popup = picker->property("popup").value<QObject*>();
    QMetaObject::invokeMethod(popup, "open");
    shot("language-picker");
    QMetaObject::invokeMethod(popup, "close");
    // The index is looked up by code, so the test does not depend on how the list is sorted. It
    // has to be above 0, because 0 is English, the language already chosen.
    int xx = -1;
    const auto langs = prop("i18n", "languages").toList();
    for (int i = 0; i < langs.size(); ++i)
        if (langs[i].toMap().value("code") == "xx")
            xx = i;
    ASSERT_GT(xx, 0);
    // "activated" is the combo box's signal for a person's choice. Emitting it by hand does not
    // move the box itself, so the index checked below shows that the picker follows the language
    // now in use.
    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, xx));
    spin(50);
    EXPECT_EQ(prop("i18n", "code").toString(), "xx");
    EXPECT_EQ(engine->settings.value("language").toString(), "xx");
    EXPECT_EQ(obj("signInButton")->property("text").toString(), "Anmelden");
    EXPECT_EQ(picker->property("currentIndex").toInt(), xx);
    // The recorder is emptied first, so a call left from the real switch can't be mistaken for one
    // made by the second choice.
    engine->calls.clear();
    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, xx));
    EXPECT_TRUE(engine->calls_named("save_setting").isEmpty()) << "choosing the current language does nothing";
}

TEST_F(Window, EverySignInWithANewerVersionOpensTheDialogAgain)
{
    engine->update_available = true;
    engine->update_version = "2.0.0";
    load();
    auto* dialog = obj("updateDialog");
    int shown = 0;
    // Closing the dialog and waiting for it to go makes each round start without it. Otherwise a
    // dialog left open by the first sign-in would count as shown in the second.
    for (int i = 0; i < 2; ++i) {
        emit engine->qmlUserAuthState("ann", "", true, "");
        spin(200);
        shown += dialog->property("visible").toBool() ? 1 : 0;
        QMetaObject::invokeMethod(dialog, "close");
        spin(200);
        EXPECT_FALSE(dialog->property("visible").toBool());
    }
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(engine->calls_named("check_for_updates").size(), 2);
}

// The file page opens a file's version history; the dialog follows the controller's answers.
TEST_F(Window, VersionHistoryFromTheFilePage)
{
    // The steps follow one file: its row in the listing, its menu, the history dialog, a restore,
    // and a restore that needs the Vault key. The recorded entries in _versions.asked show what
    // the dialog asked the controller for.
    load();
    engine->_versions.set_available(true);
    obj("status")->setProperty("connected", true);
    call(root, "showPage", {"files"});
    auto* page = obj("page_files");
    call(page, "navigate", {"Docs"});
    // The listing says the file has one older version, and the menu entry takes its "(1)" from
    // there. The "fc1" code is what the history is then asked with.
    emit engine->qmlRemoteFilesPageReadyForPath(
        "Docs",
        R"([{"Name":"Budget.xlsx","FullPath":"Docs/Budget.xlsx","IsDir":false,"file_code":"fc1","Size":2048,"versions":1}])",
        false, 1, 1, 1);
    spin(50);
    const QJSValue row = page_row(page, 0);
    // Parameters of a QML function without types are QVariants to invokeMethod, so the row, the
    // anchor item and both coordinates are each wrapped in one.
    QMetaObject::invokeMethod(page, "openActionMenu", Q_ARG(QVariant, QVariant::fromValue(row)),
                              Q_ARG(QVariant, QVariant::fromValue(page)), Q_ARG(QVariant, 10), Q_ARG(QVariant, 10));
    spin(50);
    auto* button = obj("versionHistoryButton");
    ASSERT_TRUE(button->property("visible").toBool());
    EXPECT_EQ(button->property("text").toString(), "Version history (1)");
    QMetaObject::invokeMethod(button, "triggered");
    spin(50);
    auto* dialog = obj("versionsDialog");
    EXPECT_TRUE(dialog->property("visible").toBool());
    EXPECT_EQ(engine->_versions.asked, QStringList{"fc1|Docs/Budget.xlsx"});

    // Today's date goes into the answer so that "whenText" takes its "Today" form. The fixed date
    // from 2024 covers the form with month, day and year; both drop the seconds.
    const QString today = QDate::currentDate().toString("yyyy-MM-dd");
    emit engine->_versions.historyResult("fc1", true,
                                         QString(R"({"file_code":"fc1","name":"Budget.xlsx",
      "current":{"version":5,"size":2048,"uploaded":"%1 14:02:11","source":"web"},
      "versions":[{"code":"v4","version":4,"size":1536,"uploaded":"2024-10-27 09:15:00","replaced":"","source":"desktop"},
                  {"code":"v2","version":2,"size":102400,"uploaded":"not a date","replaced":"","source":"rclone"}],
      "used_bytes":103936,"keep":10,"days":30})")
                                             .arg(today),
                                         "");
    spin(200);
    // The row said 1 until now; the history lists two older versions and a current one numbered 5,
    // and the page must take over both figures without listing the folder again.
    EXPECT_EQ(page_row(page, 0).property("versions").toInt(), 2) << "the page's row takes the history's counts";
    EXPECT_EQ(page_row(page, 0).property("version_no").toInt(), 5);
    EXPECT_EQ(call(dialog, "whenText", {today + " 14:02:11"}).toString(), "Today, 14:02");
    EXPECT_EQ(call(dialog, "whenText", {"2024-10-27 09:15:00"}).toString(), "Oct 27, 2024, 09:15");
    EXPECT_EQ(call(dialog, "sizeText", {102400}).toString(), "100 KB");
    // The total is 103936 bytes, the sum of 1536 and 102400. Divided by 1024 that is 101.5, shown
    // rounded as 102 KB.
    EXPECT_EQ(prop("versionsUsed", "text").toString(), "Older versions use 102 KB of your storage.");
    const QJSValue v4 = dialog->property("older").value<QJSValue>().property(0);
    // Asking only brings up the question, for the screenshots in both themes. The restore itself
    // starts with doRestore further down.
    call(dialog, "askRestore", {QVariant::fromValue(v4)});
    spin(150);
    for (bool dark : {true, false}) {
        obj("status")->setProperty("darkMode", dark);
        shot(QString("versions-") + (dark ? "dark" : "light"));
    }

    // A restore lists the folder again; a Vault version asks for the key first and goes on after the unlock.
    const int listed = engine->calls_named("list_remote_files_page").size();
    call(dialog, "doRestore", {QVariant::fromValue(v4)});
    emit engine->_versions.restoreResult("v4", 4, true, "");
    spin(50);
    EXPECT_EQ(prop("versionsStatus", "text").toString(), "v4 is the current version now");
    EXPECT_EQ(engine->calls_named("list_remote_files_page").size(), listed + 1);
    // The token names the action that waits for the key. It must come back as "resume|tok" only
    // after the unlock has succeeded, which is why its absence is checked first.
    emit engine->_versions.unlockNeeded("tok");
    spin(50);
    EXPECT_TRUE(obj("vaultUnlockDialog")->property("visible").toBool());
    EXPECT_FALSE(engine->_versions.asked.contains("resume|tok"));
    emit engine->_vault.unlockFinished(true, "", "", "", "");
    spin(200);
    EXPECT_FALSE(obj("vaultUnlockDialog")->property("visible").toBool());
    EXPECT_TRUE(engine->_versions.asked.contains("resume|tok"));
    QMetaObject::invokeMethod(obj("versionsDone"), "clicked");
    spin(200);
    EXPECT_FALSE(dialog->property("visible").toBool());
}

// The mount page's switch asks the engine only when the person flips it; answers move it.
TEST_F(Window, MountPageFollowsTheEngine)
{
    load();
    obj("status")->setProperty("connected", true);
    call(root, "showPage", {"mount"});
    auto* sw = obj("mountSwitch");
    sw->setProperty("checked", true);
    // The engine is asked with the switch's new state, and the page shows that mounting is under
    // way until the answer comes.
    QMetaObject::invokeMethod(sw, "toggled");
    EXPECT_EQ(engine->calls_named("mount_webdav"), QStringList{"mount_webdav|true"});
    EXPECT_EQ(prop("mountStatus", "text").toString(), "Mounting drive...");
    emit engine->qmlMountStatus(true, "Mount started at /home/ann/CorvaneSync");
    EXPECT_EQ(prop("mountState", "text").toString(), "Mounted");
    EXPECT_TRUE(prop("openMountFolder", "enabled").toBool());
    for (bool dark : {true, false}) {
        obj("status")->setProperty("darkMode", dark);
        shot(QString("mount-on-") + (dark ? "dark" : "light"));
    }
    // The answer moves the switch back from code, which must not count as a flip. If it did, the
    // page would ask the engine to unmount in reply to its own answer.
    emit engine->qmlMountStatus(false, "Mount stopped unexpectedly");
    EXPECT_FALSE(sw->property("checked").toBool());
    EXPECT_EQ(prop("mountStatus", "text").toString(), "Mount stopped unexpectedly");
    EXPECT_EQ(engine->calls_named("mount_webdav").size(), 1) << "an answer never asks the engine";
}

// The mount's answer to a sign-in can come before its page is made; the page shows it once made.
TEST_F(Window, MountAnswerBeforeItsPageIsMadeIsShown)
{
    // With both off, load() returns while the mount page is not yet made. The check below makes
    // sure of that, for otherwise the answer would reach a finished page and prove nothing.
    make_every_page = false;
    wait_for_pages = false;
    load();
    ASSERT_TRUE(root->findChildren<QObject*>("page_mount").isEmpty());
    emit engine->qmlMountStatus(true, "Mount started at /home/ann/CorvaneSync");
    obj("status")->setProperty("connected", true);
    call(root, "showPage", {"mount"});
    // The new page starts with its switch on, its state and its message taken from the earlier
    // answer, and setting them must not ask the engine to mount a second time.
    EXPECT_TRUE(obj("mountSwitch")->property("checked").toBool());
    EXPECT_EQ(prop("mountState", "text").toString(), "Mounted");
    EXPECT_EQ(prop("mountStatus", "text").toString(), "Mount started at /home/ann/CorvaneSync");
    EXPECT_TRUE(engine->calls_named("mount_webdav").isEmpty());
}

// The update check answers before the About page is made: the page shows the answer once
// made, and a newer version has its page made at once, so its dialog opens.
TEST_F(Window, UpdateAnswerBeforeTheAboutPageIsMadeIsShown)
{
    make_every_page = false;
    wait_for_pages = false;
    // Both answers need a window whose About page is not made yet, so each round loads a new one.
    for (bool newer : {false, true}) {
        SCOPED_TRACE(newer ? "newer version" : "up to date");
        load_again();
        ASSERT_TRUE(root->findChildren<QObject*>("page_about").isEmpty());
        emit engine->qmlUpdateCheckResult(newer, newer ? "2.0.0" : "1.4.2", "https://site.invalid/pages/auto-sync");
        // There is no waiting between the signal and these checks: the page and its dialog must be
        // there by the time the signal returns.
        if (newer) {
            ASSERT_FALSE(root->findChildren<QObject*>("page_about").isEmpty());
            EXPECT_TRUE(obj("updateDialog")->property("visible").toBool());
            EXPECT_EQ(prop("updateStatus", "text").toString(), "New version 2.0.0 is available.");
            continue;
        }
        EXPECT_TRUE(root->findChildren<QObject*>("page_about").isEmpty()) << "no page is made for it";
        // Opening the page later shows the kept answer instead of the "No updates checked yet"
        // text, and no dialog comes with it.
        call(root, "showPage", {"about"});
        EXPECT_EQ(prop("updateStatus", "text").toString(), "You have the latest version.");
        EXPECT_FALSE(obj("updateDialog")->property("visible").toBool());
    }
}

TEST_F(Window, MountPageWithoutFuseWarns)
{
    // The value has to be set before load(), as the window is made with it. The account is signed
    // in, so the disabled entry is due to FUSE alone; the page is opened by a direct call to look
    // at its warning.
    extra_context["fuseInstalled"] = false;
    load();
    obj("status")->setProperty("connected", true);
    EXPECT_FALSE(obj("nav_mount")->property("enabled").toBool());
    call(root, "showPage", {"mount"});
    EXPECT_TRUE(prop("fuseWarning", "visible").toBool());
    EXPECT_FALSE(prop("mountSwitch", "enabled").toBool());
    shot("mount-no-fuse");
}

// A quick person types from the first frame on: the stored (empty) account that start-up
// announces once the pages exist fills no field the person has already typed in.
namespace {
// What a quick typist sends: one key at a time to the window.
void type(QQuickWindow* window, const char* text)
{
    // The keys go to the window and not to a field, so they land wherever the focus is at that
    // moment, even if it has moved between two letters. One char is one key, so the text has to be
    // plain ASCII.
    for (const char* c = text; *c; ++c)
        QTest::keyClick(window, *c);
}
// The sidebar entry that holds the keyboard focus, the shell's or the window's, by its page;
// what else holds it, by its name.
QString focused_entry(QQuickWindow* window)
{
    auto* item = window->activeFocusItem();
    if (!item)
        return "(nothing)";
    QString name = item->objectName();
    // The same page gives the same answer from both sides: "shellNav_files" and "nav_files" each
    // become "files". A test can then follow the focus without knowing whether the window has
    // already taken the shell's place.
    for (const char* prefix : {"shellNav_", "nav_"})
        if (name.startsWith(prefix))
            return name.mid(int(strlen(prefix)));
    // An item without a name is reported by its class, so a failed check still tells where the
    // focus went.
    return name.isEmpty() ? item->metaObject()->className() : name;
}
}  // namespace

// The first frame holds the light shell alone, in each theme and direction; the rest of the
// window comes after it and takes its place.
TEST_F(Window, TheFirstFrameIsTheLightShellAlone)
{
    // The values are texts because the hints and the stored settings hold them as such.
    struct Look {
        const char* name;
        const char* dark;
        const char* language;
        const char* collapsed;
    };
    for (const Look& look : {Look{"dark", "1", "en", "0"}, Look{"light", "0", "en", "0"},
                             Look{"arabic", "1", "ar", "0"}, Look{"collapsed", "0", "en", "1"}}) {
        SCOPED_TRACE(look.name);
        // The last round's window is taken down before the hints and settings change, so it does
        // not react to values meant for the next one.
        if (qml) {
            qml.reset();
            spin(20);
        }
        hints["startDark"] = look.dark;
        engine->settings["language"] = look.language;
        engine->settings["sidebar_collapsed"] = look.collapsed;
        // Without this load() would wait for the whole window, and the state before the first
        // frame could not be looked at.
        wait_for_window = false;
        load();
        EXPECT_FALSE(root->property("windowReady").toBool());
        EXPECT_EQ(find_in(root, "windowBody"), nullptr) << "nothing but the shell before the first frame";
        EXPECT_TRUE(qobject_cast<QQuickItem*>(obj("shellUserField"))->isVisible());
        // Frames drawn while the rest is made show the shell alone, never a half-made window.
        auto* window = qobject_cast<QQuickWindow*>(root);
        int half_made = 0;
        // Each frame put on screen is looked at, since a half-made window might show for one frame
        // and be gone before a later check. A frame counts if the body is visible while
        // windowReady is still false.
        const auto watch = QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
            auto* body = qobject_cast<QQuickItem*>(find_in(window->contentItem(), "windowBody"));
            if (body && body->isVisible() && !root->property("windowReady").toBool())
                ++half_made;
        });
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // On a fast machine the rest may be ready by now, and a picture would then no longer show
        // the first frame.
        if (!root->property("windowReady").toBool())
            shot_at_once(QString("first-frame-") + look.name);
        ASSERT_TRUE(spin_until([&] { return root->property("windowDrawn").toBool(); }, 8000));
        // The handler holds references to variables of this round, so it has to be cut off before
        // they go out of scope.
        QObject::disconnect(watch);
        EXPECT_EQ(half_made, 0);
        EXPECT_FALSE(qobject_cast<QQuickItem*>(obj("shellUserField"))->isVisible());
        EXPECT_TRUE(qobject_cast<QQuickItem*>(obj("loginCard"))->isVisible());
    }
    engine->settings.remove("language");
    engine->settings.remove("sidebar_collapsed");
}

// A quick person picks a sidebar entry in the first frame, before the rest of the window is
// made: the shell takes the click or the key, and the window carries it out once it is there.
TEST_F(Window, ASidebarEntryPickedInTheFirstFrameIsCarriedOut)
{
    enum How { Click, Keys, PressedUntilTheWindowIsThere };
    // Each case picks one entry in the shell and names the page that must be shown at the end.
    // While a sign-in is under way, My Files waits for it; with none under way, the same pick ends
    // on the account page. About needs no account.
    struct Case {
        const char* what;
        How how;
        bool signing_in;  // the stored account's sign-in is under way
        const char* entry;
        const char* page_then;  // the page shown once the service took the password
        const char* look;       // the theme or language, and the screenshots' name
    };
    const Case cases[] = {
        {"a click while signing in", Click, true, "files", "page_files", "dark"},
        {"Tab and Space while signing in", Keys, true, "files", "page_files", "light"},
        {"a press held until the window is there", PressedUntilTheWindowIsThere, true, "files", "page_files", "arabic"},
        {"My Files signed out, with no sign-in under way", Click, false, "files", "page_account", "dark"},
        {"About signed out", Click, false, "about", "page_about", "dark"},
    };
    wait_for_window = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString look = c.look;
        hints["startDark"] = look == "light" ? "0" : "1";
        engine->settings["language"] = look == "arabic" ? "ar" : "en";
        load_again();
        auto* window = qobject_cast<QQuickWindow*>(root);
        ASSERT_NE(window, nullptr);
        ASSERT_FALSE(root->property("windowReady").toBool()) << "the first frame's shell alone";
        emit engine->qmlDataReady("ann", "");
        if (c.signing_in)
            emit engine->qmlLoginBusy(true);
        auto* entry = qobject_cast<QQuickItem*>(obj(qPrintable(QString("shellNav_") + c.entry)));
        // Where the first frame draws it, right to left too.
        const QPoint at = call(obj("shellSidebar"), "entryCentre", {c.entry}).toPointF().toPoint();
        // The place asked from the sidebar must lie inside the entry itself, or the click would
        // test another spot.
        ASSERT_TRUE(entry->contains(entry->mapFromScene(at)));
        window->requestActivate();
        if (c.how == Click) {
            QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
        } else if (c.how == PressedUntilTheWindowIsThere) {
            // The button goes down on the shell and comes up only after the window has been drawn.
            // The choice must survive although press and release meet different items.
            QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at);
        } else {
            // A person's keys go to the window once it is active.
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
            // The window may take the shell's place between two keys: each Tab moves on by one
            // entry all the same, from the shell's entries to the window's.
            QStringList reached;
            // Two Tabs reach "account" and then the second entry, so a case that uses the keys
            // must name the entry that comes second, which is "files".
            for (int i = 0; i < 2; ++i) {
                QTest::keyClick(window, Qt::Key_Tab);
                reached << focused_entry(window);
            }
            ASSERT_EQ(reached.join(' ').toStdString(), std::string("account ") + c.entry);
            QTest::keyClick(window, Qt::Key_Space);
        }
        if (c.signing_in)
            shot_at_once("shell-picked-" + look);
        ASSERT_TRUE(spin_until([&] { return root->property("windowDrawn").toBool(); }, 8000));
        if (c.how == PressedUntilTheWindowIsThere)
            QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at);
        auto* nav = qobject_cast<QQuickItem*>(obj(qPrintable(QString("nav_") + c.entry)));
        // A pick that ends on the account page leaves its entry unchecked; the others must show it
        // as chosen.
        const bool taken = QString(c.page_then) != "page_account";
        EXPECT_EQ(nav->property("checked").toBool(), taken) << "the window's entry shows the choice";
        if (c.how == Keys) {
            EXPECT_TRUE(nav->hasActiveFocus()) << "the focus moves on to the window's entry";
        }
        if (c.signing_in) {
            // The choice is kept in pendingPage as the entry's name and carried out when the
            // service reports the sign-in.
            EXPECT_EQ(current_page(), "page_account") << "the file page waits for the sign-in";
            EXPECT_EQ(root->property("pendingPage").toString(), c.entry);
            emit engine->qmlServiceSignedIn("ann");
        }
        EXPECT_TRUE(spin_until([&] { return current_page() == c.page_then; }, 5000)) << current_page().toStdString();
        // The page is checked again after a short wait, so one that appears and is then replaced
        // does not pass.
        spin(50);
        EXPECT_EQ(current_page(), c.page_then);
        if (c.signing_in)
            shot("shell-picked-then-" + look);
    }
    engine->settings.remove("language");
    hints.remove("startDark");
}

// A person tabs to an entry in the first frame and turns to another window while the rest is
// made: back in the window, the keys go on from the window's own entry.
TEST_F(Window, AnEntryTabbedToInTheFirstFrameKeepsTheFocusWhileTheWindowIsAway)
{
    wait_for_window = false;
    load_again();
    emit engine->qmlDataReady("ann", "");
    emit engine->qmlLoginBusy(true);
    auto* window = qobject_cast<QQuickWindow*>(root);
    ASSERT_NE(window, nullptr);
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Tab);
    QTest::keyClick(window, Qt::Key_Tab);
    // Two Tabs put the focus on My Files while the shell is still the one drawn, the same order as
    // in the test above.
    ASSERT_EQ(focused_entry(window), "files");
    // A second real window takes the activation away, so the change from shell to window happens
    // while this one has no keyboard. Both waits make sure that the activation has really moved
    // before the test goes on.
    QWindow other;
    other.resize(100, 100);
    other.show();
    other.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_TRUE(spin_until([&] { return root->property("windowDrawn").toBool(); }, 8000));
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_TRUE(qobject_cast<QQuickItem*>(obj("nav_files"))->hasActiveFocus())
        << "the focus is on " << window->activeFocusItem()->objectName().toStdString();
    QTest::keyClick(window, Qt::Key_Space);
    // The sign-in is still under way, so the picked page is only noted and not opened.
    EXPECT_EQ(root->property("pendingPage").toString(), "files") << "the key picks the entry";
    EXPECT_TRUE(obj("nav_files")->property("checked").toBool());
}

// The window takes the clicks over from the shell in the moment it is made, before the frame
// that draws it: its entries are already where the shell drew them, right to left too.
TEST_F(Window, TheWindowTakesOverWithItsEntriesWhereTheShellDrewThem)
{
    wait_for_window = false;
    for (const char* language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        engine->settings["language"] = language;
        load_again();
        // The probe reads both places inside the change signal itself. Reading them after
        // spin_until would be too late, since a layout pass or a frame could have moved the
        // entries by then. The starting points differ, so a handler that is not called makes the
        // comparison fail.
        std::unique_ptr<QObject> probe(create(R"(import QtQuick
QtObject {
    property point navAt: Qt.point(-1, -1)
    property point shellAt: Qt.point(-2, -2)
    property Connections watch: Connections {
        target: mainApp
        function onWindowReadyChanged() {
            var b = mainApp.window.navButton("files")
            navAt = b.mapToItem(null, b.width / 2, b.height / 2)
            shellAt = outlineSide.entryCentre("files")
        }
    }
})"));
        ASSERT_TRUE(spin_until([&] { return root->property("windowReady").toBool(); }, 8000));
        // Both are centres in window coordinates and must match exactly: even a small shift could
        // send a click near an edge to the neighbouring entry.
        const QPointF nav = probe->property("navAt").toPointF(), shell = probe->property("shellAt").toPointF();
        EXPECT_EQ(nav, shell) << nav.x() << "," << nav.y() << " against the shell's " << shell.x() << "," << shell.y();
    }
    engine->settings.remove("language");
}

TEST_F(Window, TypingFromTheFirstFrameSurvivesTheStoredAccount)
{
    // The typing has to start on the shell's card, so load() must wait neither for the window nor
    // for the pages.
    wait_for_window = false;
    wait_for_pages = false;
    load();
    auto* window = qobject_cast<QQuickWindow*>(root);
    ASSERT_NE(window, nullptr);
    // The first frame's card, before the rest of the window is made.
    auto* light = qobject_cast<QQuickItem*>(obj("shellUserField"));
    window->requestActivate();
    // The click lands 20 pixels in from the field's left edge and half-way down, turned into
    // window coordinates because the mouse event goes to the window.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      light->mapToScene(QPointF(20, light->height() / 2)).toPoint());
    ASSERT_TRUE(light->hasActiveFocus());
    type(window, "ann@exam");
    // The wait is at most 200 rounds of 25 ms, five seconds, and ends as soon as the pages are
    // there.
    for (int i = 0; i < 200 && !root->property("pagesReady").toBool(); ++i)
        spin(25);
    ASSERT_TRUE(root->property("pagesReady").toBool());
    auto* user = qobject_cast<QQuickItem*>(obj("userField"));
    auto* pass = qobject_cast<QQuickItem*>(obj("passwordField"));
    ASSERT_TRUE(user->hasActiveFocus()) << "the typing goes on in the account page's card";
    // The name is typed in two halves, one into each card. The full address below shows that the
    // first half was carried over and that the cursor stood behind it.
    type(window, "ple.com");
    emit engine->qmlDataReady("", "");  // start-up's reading of the store, half-way through the typing
    QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_TRUE(pass->hasActiveFocus());
    type(window, "pa");
    // This time the store does hold a name, and the password is half typed. Neither field may
    // change, or the sign-in below would go out with the wrong account or a cut password.
    emit engine->qmlDataReady("stored", "");
    type(window, "ss");
    // Return in the password field submits the form, and the one recorded call carries both texts
    // whole.
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(user->property("text").toString(), "ann@example.com");
    EXPECT_EQ(pass->property("text").toString(), "pass");
    EXPECT_EQ(engine->calls_named("try_connect"), QStringList{"try_connect|ann@example.com|pass"});

    // After signing out the form is the store's again.
    emit engine->qmlUserAuthDisconnected();
    emit engine->qmlDataReady("ann@example.com", "");
    EXPECT_EQ(user->property("text").toString(), "ann@example.com");
    EXPECT_EQ(pass->property("text").toString(), "");
}
