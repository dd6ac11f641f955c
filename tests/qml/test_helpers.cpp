// The window-wide helpers: translation, formatting, transfer rows, account and usage answers.
#include "qml/window_fixture.h"
#include "support/placeholder_cases.h"

using namespace qmltest;

TEST_F(Window, TranslationLookupAndPlaceholders)
{
    // The translation names %2 before %1, so a filler that went by position instead of by number
    // would give itself away. "Retry" is present but empty, and "Folders" is left out, which gives
    // the two fallback cases below.
    add_language("xx.json", R"({"code":"xx","name":"Test","strings":{
      "Storage":"Speicher","%1 of %2 used":"%2 / %1 belegt","Retry":"","Uploading":"Hochladen"}})");
    load();
    auto* i18n = obj("i18n");
    // English: a key is its own text except "Switched on".
    EXPECT_EQ(call(i18n, "t", {"Switched on"}).toString(), "On");
    EXPECT_EQ(call(i18n, "t", {"no such key here"}).toString(), "no such key here");
    // "toString" is a name that JavaScript objects inherit, so a bare property lookup in a string
    // table would find a function here. The key must come back as text like any other unknown key.
    EXPECT_EQ(call(i18n, "t", {"toString"}).toString(), "toString");

    struct Case {
        const char* key;
        QVariantList args;
        const char* want;
    };
    // A placeholder without a value becomes empty text: with no values "%1 of %2 used" keeps its
    // spaces and gives " of  used". Only one digit is read after the percent sign, so "%10" is %1
    // followed by a zero, and "a" gives "a0". A percent sign with no digit after it stays, as in
    // "41% used".
    const Case cases[] = {
        {"%1 of %2 used", {"a", "b"}, "a of b used"},
        {"%1 of %2 used", {}, " of  used"},
        {"%10 files", {"a"}, "a0 files"},
        {"Member since %1", {7}, "Member since 7"},
        {"%1% used", {41}, "41% used"},
    };
    for (const auto& c : cases) {
        QVariantList a{c.key};
        a += c.args;
        // Pads the call to the key and two values with invalid variants. The case with an empty
        // list gets two of them, a case with one value gets one.
        while (a.size() < 3)
            a << QVariant();
        EXPECT_EQ(call(i18n, "tf", a).toString(), c.want) << c.key;
    }
    // The window's filler follows the same table as the tray's.
    for (const auto& c : crvtest::kPlaceholderCases) {
        QVariantList values;
        for (const char* v : c.values)
            values << v;
        // Here the values travel as one list, while "tf" above takes them as separate arguments
        // after the key.
        EXPECT_EQ(call(i18n, "fill", {c.text, values}).toString(), c.want) << c.text;
    }

    // With true as the second argument the choice is also written to the settings; the load with
    // false further down must leave them untouched.
    call(i18n, "load", {"xx", true});
    EXPECT_EQ(engine->settings.value("language").toString(), "xx");
    EXPECT_EQ(call(i18n, "t", {"Storage"}).toString(), "Speicher");
    EXPECT_EQ(call(i18n, "t", {"Retry"}).toString(), "Retry") << "an empty translation shows the key";
    EXPECT_EQ(call(i18n, "t", {"Folders"}).toString(), "Folders") << "a missing key shows English";
    // "1 KB" is value 1 and lands second, because the translated text puts %2 first.
    EXPECT_EQ(call(i18n, "tf", {"%1 of %2 used", "1 KB", "2 KB"}).toString(), "2 KB / 1 KB belegt");
    // The row's percent stands beside its line: the line says only what is under way.
    EXPECT_EQ(call(root, "transferText", {"Uploading 42%"}).toString(), "Hochladen");

    // A stored code without a file: English texts, the code kept, nothing stored.
    engine->settings.clear();
    call(i18n, "load", {"gone", false});
    EXPECT_EQ(i18n->property("code").toString(), "gone");
    EXPECT_EQ(call(i18n, "t", {"Storage"}).toString(), "Storage");
    // This holds only because the settings were cleared above: the earlier load had stored "xx"
    // under the same key.
    EXPECT_FALSE(engine->settings.contains("language"));
}

TEST_F(Window, LanguageChosenAtStartIsNotStoredAgainAndSetsRightToLeft)
{
    add_language("xr.json", R"({"code":"xr","name":"Righty","rtl":true,"strings":{"About":"ABOUT-R"}})");
    // Set before the window loads, so that the start itself has to pick the language up.
    engine->settings["language"] = "xr";
    load();
    auto* i18n = obj("i18n");
    EXPECT_EQ(i18n->property("code").toString(), "xr");
    EXPECT_TRUE(i18n->property("rtl").toBool());
    EXPECT_TRUE(engine->calls_named("save_setting").isEmpty());
    EXPECT_EQ(obj("nav_about")->property("text").toString(), "ABOUT-R");
    // The list the picker shows: English first, the user file listed by its English name.
    const auto langs = i18n->property("languages").toList();
    ASSERT_GE(langs.size(), 2);
    EXPECT_EQ(langs.first().toMap().value("code").toString(), "en");
    bool found = false;
    // The user file is searched for by code, since its place after English is not part of the
    // rule. The flag is needed because the name check inside the loop would not run at all if the
    // entry were absent.
    for (const auto& l : langs)
        if (l.toMap().value("code") == "xr") {
            found = true;
            EXPECT_EQ(l.toMap().value("nativeName").toString(), "Righty");
        }
    EXPECT_TRUE(found);
    // Switching back changes every bound text at once.
    call(i18n, "load", {"en", true});
    EXPECT_EQ(obj("nav_about")->property("text").toString(), "About");
    EXPECT_FALSE(i18n->property("rtl").toBool());
}

TEST_F(Window, FormatHelpers)
{
    load();
    struct B {
        QVariant in;
        const char* want;
    };
    const double TB = 1024.0 * 1024 * 1024 * 1024;
    // Units step at 1024, so 1023 is still bytes and 1536 gives 1536 / 1024 = 1.5 KB. Sizes below
    // a TB show one decimal, from TB on two. PB is the last unit, so larger sizes keep growing in
    // it. Zero, negative, invalid and non-numeric input share the plain "0 B".
    const B bytes[] = {{0, "0 B"},
                       {QVariant(), "0 B"},
                       {-5, "0 B"},
                       {512, "512.0 B"},
                       {1023, "1023.0 B"},
                       {1024, "1.0 KB"},
                       {1536, "1.5 KB"},
                       {1024.0 * 1024 * 1024, "1.0 GB"},
                       {TB, "1.00 TB"},
                       {TB * 1024, "1.00 PB"},
                       {TB * 1024 * 2048, "2048.00 PB"},
                       {"abc", "0 B"}};
    for (const auto& b : bytes)
        EXPECT_EQ(call(root, "formatBytes", {b.in}).toString(), b.want) << b.in.toString().toStdString();

    struct T {
        QVariant in;
        const char* want;
    };
    // Input is in milliseconds and part seconds are cut, not rounded: 59999 stays at 0:59. Hours
    // appear only once there is one, and the minutes then get two digits: 3725000 is 3725 s, or 1
    // h, 2 min and 5 s.
    const T times[] = {{0, "0:00"},          {59999, "0:59"}, {65000, "1:05"},     {3600000, "1:00:00"},
                       {3725000, "1:02:05"}, {-10, "0:00"},   {QVariant(), "0:00"}};
    for (const auto& t : times)
        EXPECT_EQ(call(root, "formatTime", {t.in}).toString(), t.want) << t.in.toString().toStdString();

    // Both parsers give bytes. Text and numbers are accepted, and what cannot be read as a number
    // counts as 0.
    EXPECT_DOUBLE_EQ(call(root, "parseGb", {"2"}).toDouble(), 2.0 * 1024 * 1024 * 1024);
    EXPECT_DOUBLE_EQ(call(root, "parseTb", {1.5}).toDouble(), 1.5 * TB);
    EXPECT_DOUBLE_EQ(call(root, "parseGb", {"n/a"}).toDouble(), 0);
    EXPECT_DOUBLE_EQ(call(root, "parseGb", {QVariant()}).toDouble(), 0);

    // Only a percent that ends the text as "word number%" is dropped; a space before the sign or a
    // longer line leaves the text whole. What remains is still translated, hence "On".
    const std::pair<const char*, const char*> texts[] = {{"Uploading 42%", "Uploading"},
                                                         {"Encrypting 7%", "Encrypting"},
                                                         {"Uploading 42 %", "Uploading 42 %"},
                                                         {"Transferred: 1 / 3, 33%", "Transferred: 1 / 3, 33%"},
                                                         {"Switched on", "On"}};
    for (const auto& [in, want] : texts)
        EXPECT_EQ(call(root, "transferText", {in}).toString(), want) << in;
}

TEST_F(Window, TransferRowsKeepPlaceCapAndRefreshUsage)
{
    load();
    // Reads the property anew on each call, because toList() returns a copy that would not follow
    // later signals.
    auto rows = [&] { return prop("transfers", "rows").toList(); };
    for (int i = 0; i < 25; ++i)
        emit engine->qmlTransferStarted(QString("t%1").arg(i));
    // New rows go in at the front, so after t0 to t24 the newest is first and row tN sits at index
    // 24 - N. That puts t10 at 14.
    ASSERT_EQ(rows().size(), 25);
    EXPECT_EQ(rows().first().toMap().value("name").toString(), "t24");
    EXPECT_EQ(rows().first().toMap().value("message").toString(), "Starting");

    emit engine->qmlTransferProgress("t10", 0.5, 1, 4, "Uploading 50%");
    EXPECT_EQ(rows().at(14).toMap().value("name").toString(), "t10") << "an update keeps its place";
    EXPECT_DOUBLE_EQ(rows().at(14).toMap().value("progress").toDouble(), 0.5);
    EXPECT_EQ(rows().at(14).toMap().value("filesTotal").toInt(), 4);

    emit engine->qmlTransferStarted("t25");
    ASSERT_EQ(rows().size(), 25);
    EXPECT_EQ(rows().first().toMap().value("name").toString(), "t25");
    EXPECT_EQ(rows().last().toMap().value("name").toString(), "t1") << "the oldest row is pushed out";

    emit engine->qmlTransferFinished("t25", false, "Upload failed");
    // Another copy, so it has to be taken after the finish signal to show the failed state.
    auto top = rows().first().toMap();
    EXPECT_EQ(top.value("state").toString(), "failed");
    EXPECT_DOUBLE_EQ(top.value("progress").toDouble(), 0);
    emit engine->qmlTransferFinished("t24", true, "Done");
    EXPECT_EQ(rows().at(1).toMap().value("state").toString(), "done");
    EXPECT_DOUBLE_EQ(rows().at(1).toMap().value("progress").toDouble(), 1);
    // One refresh for each finished transfer, the failed one included.
    EXPECT_EQ(engine->calls_named("refresh_usage").size(), 2);

    call(obj("transfers"), "clear");
    EXPECT_TRUE(rows().isEmpty());
}

TEST_F(Window, AccountAndUsageAnswers)
{
    load();
    auto* status = obj("status");
    const double GB = 1024.0 * 1024 * 1024;
    emit engine->qmlUsageReady(R"({"used": 1000, "total": 4000})");
    EXPECT_DOUBLE_EQ(status->property("storagePercent").toDouble(), 25);

    // Without a storage field the last usage answer stands; bandwidth falls back to the TB limit.
    emit engine->qmlAccountInfoReady(R"({"result":{"email":"e@x","utype":"free","premium_expire":"2999-01-01 00:00:00",
        "bandwidth_usage_gb":"512","bandwidth_limit_gb":0,"bandwidth_limit_tb":"1","twofa_enabled":"1",
        "avatar_url":"https://127.0.0.1:9/a.png","files_count":"5","total_size_music":"2","total_music":3}})");
    EXPECT_DOUBLE_EQ(status->property("storageUsed").toDouble(), 1000);
    EXPECT_TRUE(status->property("premium").toBool()) << "a future expiry makes the account premium";
    EXPECT_TRUE(status->property("twofaEnabled").toBool());
    EXPECT_EQ(status->property("avatarUrl").toString(), "https://127.0.0.1:9/a.png");
    EXPECT_EQ(status->property("filesCount").toInt(), 5);
    // A GB limit of 0 counts as not given, so the limit of 1 TB is used as 1024 GB. The 512 GB
    // used are then 50 percent.
    EXPECT_DOUBLE_EQ(status->property("bandwidthTotal").toDouble(), 1024 * GB);
    EXPECT_DOUBLE_EQ(status->property("bandwidthPercent").toDouble(), 50);
    auto types = status->property("typeUsage").toList();
    // All six types are listed even though the answer names only music, so a type keeps its index.
    // The sizes arrive in GB and are held in bytes.
    ASSERT_EQ(types.size(), 6);
    EXPECT_EQ(types[4].toMap().value("label").toString(), "Music");
    EXPECT_EQ(types[4].toMap().value("color").toString(), "#ec4899");
    EXPECT_DOUBLE_EQ(types[4].toMap().value("size").toDouble(), 2 * GB);
    EXPECT_EQ(types[4].toMap().value("count").toInt(), 3);

    emit engine->qmlAccountInfoReady(R"({"result":{"utype":"PREM","premium_expire":"2001-01-01 00:00:00",
        "storage":"10","storage_used":"2.5","avatar_local_url":"file:///tmp/a.png","avatar_url":"https://127.0.0.1:9/b.png"}})");
    // The account type is enough by itself, whatever its letter case: the expiry date in this
    // answer is long past.
    EXPECT_TRUE(status->property("premium").toBool());
    EXPECT_DOUBLE_EQ(status->property("storagePercent").toDouble(), 25);
    // The percent is 25 here as it was after the first usage answer (2.5 of 10, then 1000 of
    // 4000), so it is the total that shows the new storage values were taken.
    EXPECT_DOUBLE_EQ(status->property("storageTotal").toDouble(), 10 * GB);
    // When both avatar addresses are given, the local file wins.
    EXPECT_EQ(status->property("avatarUrl").toString(), "file:///tmp/a.png");

    emit engine->qmlAccountInfoReady(R"({"result":{"utype":"free","premium_expire":"2001-01-01 00:00:00"}})");
    EXPECT_FALSE(status->property("premium").toBool()) << "a past expiry is not premium";

    // Unreadable: account fields back to their start values, storage kept.
    emit engine->qmlAccountInfoReady("not json");
    EXPECT_EQ(status->property("email").toString(), "");
    EXPECT_TRUE(status->property("typeUsage").toList().isEmpty());
    EXPECT_DOUBLE_EQ(status->property("storageTotal").toDouble(), 10 * GB);
    emit engine->qmlUsageReady("{oops");
    // Unlike an unreadable account answer, an unreadable usage answer does reset the storage
    // values.
    EXPECT_DOUBLE_EQ(status->property("storageTotal").toDouble(), 0);
    EXPECT_DOUBLE_EQ(status->property("storagePercent").toDouble(), 0);
    EXPECT_EQ(obj("usageText")->property("text").toString(), "Usage unavailable");
}

TEST_F(Window, ActiveJobsBadge)
{
    load();
    auto* sync = obj("nav_sync");
    emit engine->qmlSyncJobsChanged(R"([{"state":"syncing"},{"state":"queued"},{"state":"error"}])");
    // Syncing and queued jobs count as active, the one in error does not.
    EXPECT_EQ(prop("status", "activeJobs").toInt(), 2);
    EXPECT_EQ(sync->property("badge").toString(), "2");
    auto* pill = sync->findChild<QObject*>("badgePill");
    ASSERT_NE(pill, nullptr);
    EXPECT_TRUE(pill->property("visible").toBool());
    // Collapsed while two jobs are still active, so that the collapse alone accounts for the
    // hidden pill.
    call(root, "toggleSidebar");
    EXPECT_FALSE(pill->property("visible").toBool()) << "no badge while collapsed";
    EXPECT_EQ(engine->settings.value("sidebar_collapsed").toString(), "1");
    emit engine->qmlSyncJobsChanged("[]");
    // A count of zero gives an empty badge text, not "0".
    EXPECT_EQ(sync->property("badge").toString(), "");
    emit engine->qmlSyncJobsChanged("garbage");
    EXPECT_EQ(prop("status", "activeJobs").toInt(), 0);
}
