// Advanced settings into rclone flags, and the option texts handed to the rclone worker.
#include "engine/engine_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace enginetest;

namespace {
// Saves the settings and returns the flag text the engine made of them. The cases share one
// engine, so each save must replace the flags of the one before; a leftover would show in the next
// case.
QString flags_for(FTPEngine& e, const QString& json)
{
    e.save_advanced_settings(json);
    return FTPEngineTestAccess::rclone_extra_args(e);
}
}  // namespace

TEST_F(EngineTest, AdvancedSettingsBecomeFlags)
{
    auto& e = make_engine();
    // flags is compared as a whole, so the order of the flags counts as well as their values.
    struct Case {
        const char* json;
        const char* flags;
    };
    // Numbers are held to a range: transfers 0 becomes 1 and 100 becomes 32, checkers 65 becomes
    // 64. Text counts if it is a number after trimming, fractions are cut (7.9 gives 7) and true
    // is 1; other text adds no flag. A value equal to the default adds none either, as with
    // checkers "16". Switches go by content: "yes" and [1] turn one on, an empty object does not,
    // and a limit of 0 adds nothing even when switched on.
    const Case cases[] = {
        // The defaults are what every rclone call carries: nothing to add.
        {R"({"transfers":8,"checkers":16,"retries":5,"limit_enabled":false,"optimize_large":false,
             "max_size_enabled":false,"ignore_existing":false})",
         ""},
        {R"({"transfers":4,"checkers":8,"retries":3})", "--transfers 4 --checkers 8 --retries 3"},
        {R"({"transfers":5})", "--transfers 5"},
        {R"({"transfers":0})", "--transfers 1"},
        {R"({"transfers":100})", "--transfers 32"},
        {R"({"checkers":65})", "--checkers 64"},
        {R"({"retries":0})", "--retries 1"},
        {R"({"checkers":"16"})", ""},
        {R"({"transfers":"12"})", "--transfers 12"},
        {R"({"transfers":" 12 "})", "--transfers 12"},
        {R"({"transfers":"abc"})", ""},
        {R"({"transfers":"12abc"})", ""},
        {R"({"transfers":7.9})", "--transfers 7"},
        {R"({"transfers":true})", "--transfers 1"},
        {R"({"limit_enabled":true,"limit_mbps":0})", ""},
        {R"({"limit_enabled":false,"limit_mbps":50})", ""},
        {R"({"limit_enabled":"yes","limit_mbps":50000})", "--bwlimit 50000M"},
        {R"({"max_size_enabled":[1],"max_size_mb":250})", "--max-size 250M"},
        {R"({"ignore_existing":{}})", ""},
        {R"({"transfers":6,"limit_enabled":true,"limit_mbps":10,"optimize_large":true,"checkers":12,"retries":2,
             "max_size_enabled":true,"max_size_mb":1000,"ignore_existing":true})",
         "--transfers 6 --bwlimit 10M --multi-thread-streams 8 --buffer-size 64M --checkers 12 --retries 2 "
         "--max-size 1000M --ignore-existing"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(flags_for(e, c.json).toStdString(), c.flags) << c.json;
}

TEST_F(EngineTest, AdvancedSettingsAreStoredAndAnswered)
{
    auto& e = make_engine();
    EXPECT_EQ(e.get_advanced_settings(), "{}");
    QSignalSpy answers(&e, &FTPEngine::qmlFileActionFinished);
    QSignalSpy args(&e, &FTPEngine::rclone_request_extra_args);

    e.save_advanced_settings(R"({"transfers":6,"extra":"kept"})");
    // A key that makes no flag is still stored with the settings.
    EXPECT_EQ(QJsonDocument::fromJson(e.get_advanced_settings().toUtf8()).object().value("extra").toString(), "kept");
    // The flags are stored under their own key, beside the settings they came from.
    EXPECT_EQ(FTPEngineTestAccess::db(e).read("rclone_extra_args").toString(), "--transfers 6");
    ASSERT_EQ(args.size(), 1);
    EXPECT_EQ(args.at(0).at(0).toString(), "--transfers 6");
    ASSERT_EQ(answers.size(), 1);
    // An answer carries the action's name, whether it worked and a message.
    EXPECT_EQ(answers.at(0).at(0).toString(), "Advanced settings");
    EXPECT_TRUE(answers.at(0).at(1).toBool());
    EXPECT_EQ(answers.at(0).at(2).toString(), "Saved");

    // Not JSON: everything back to defaults, still answered.
    e.save_advanced_settings("{broken");
    EXPECT_EQ(e.get_advanced_settings(), "{}");
    EXPECT_EQ(FTPEngineTestAccess::rclone_extra_args(e), "");
    EXPECT_EQ(answers.size(), 2);

    // JSON but no object: kept as received, nothing else happens.
    e.save_rclone_extra_args("--transfers 9");
    e.save_advanced_settings("[1,2]");
    EXPECT_EQ(e.get_advanced_settings(), "[1,2]");
    EXPECT_EQ(FTPEngineTestAccess::rclone_extra_args(e), "--transfers 9");
    // Still the two answers from before: neither of these two saves sent one.
    EXPECT_EQ(answers.size(), 2);
}

TEST_F(EngineTest, OptionTextsReachTheStoreAndTheWorker)
{
    auto& e = make_engine();
    EXPECT_EQ(
        e.get_rclone_mount_options(),
        R"({"cacheSize":"10G","dirCacheTime":"10s","pollInterval":"15s","writeBack":"1s","cacheMaxAge":"5m","compatibilityMode":true})");
    QSignalSpy patterns(&e, &FTPEngine::rclone_request_exclude_patterns);
    QSignalSpy mount(&e, &FTPEngine::rclone_request_mount_options);
    // The blanks, the empty line and the note are there to show that the text is stored as typed,
    // with no trimming or filtering on the way.
    e.save_rclone_exclude_patterns("  *.tmp \n\n# note\nCache/**");
    EXPECT_EQ(e.get_rclone_exclude_patterns(), "  *.tmp \n\n# note\nCache/**");
    EXPECT_EQ(FTPEngineTestAccess::db(e).read("rclone_exclude_patterns").toString(), "  *.tmp \n\n# note\nCache/**");
    ASSERT_EQ(patterns.size(), 1);
    // An empty text becomes an empty object, both in the store and in the signal to the worker.
    e.save_rclone_mount_options("");
    EXPECT_EQ(e.get_rclone_mount_options(), "{}");
    EXPECT_EQ(FTPEngineTestAccess::db(e).read("rclone_mount_options").toString(), "{}");
    ASSERT_EQ(mount.size(), 1);
    EXPECT_EQ(mount.at(0).at(0).toString(), "{}");
    e.save_rclone_mount_options("not json");
    EXPECT_EQ(e.get_rclone_mount_options(), "not json") << "the text is kept as it was saved";

    // A new engine on the same store starts from the saved texts.
    engine.reset();
    auto& again = make_engine();
    EXPECT_EQ(again.get_rclone_exclude_patterns(), "  *.tmp \n\n# note\nCache/**");
    EXPECT_EQ(again.get_rclone_mount_options(), "not json");
}
