// The plain rules about the file page's rows: where dragged rows may go, and how a
// shared link runs out and is read again.
#include "engine/file_row.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rules = crv::engine::row_rules;
using crv::engine::FileRow;

namespace {

// Checks the row rules as plain functions, with no engine or window. Rows start as window maps or
// JSON, become service rows, and make_row derives a FileRow from them for the sharing and expiry
// checks; window_map leads back to what the window reads. Times are passed in as milliseconds, so
// countdowns are tested without a clock, while the remaining link time is in whole seconds.
FileRow shared_row(const QVariantMap& extra, bool dir = false)
{
    // The flag has opposite senses: 0 marks a file as shared, while a folder uses 1.
    QVariantMap m{{"Name", "x"}, {"FullPath", "x"}, {"IsDir", dir}, {"public", dir ? 1 : 0}};
    // The extra members go in last, and insert replaces an existing key, so a case can override
    // the defaults, public included.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        m.insert(it.key(), it.value());
    return rules::make_row(rules::row_of_map(m), "/");
}

// A change to the row as the window reads it afterwards.
QVariantMap shown(const QVariantMap& m, crv::ServiceRow (*change)(crv::ServiceRow))
{
    return rules::window_map(change(rules::row_of_map(m)));
}

}  // namespace

TEST(RowRules, DraggedRowsGoOnlyIntoOtherFolders)
{
    // These two have no FullPath, so their place comes from the folder passed to can_drop_into:
    // Sub in Docs stands for Docs/Sub.
    const QVariantMap sub{{"Name", "Sub"}, {"IsDir", true}}, file{{"Name", "f.txt"}, {"IsDir", false}};
    const QVariantMap inner{{"FullPath", "Docs/Sub/In"}, {"IsDir", true}};
    // Docs/Subway begins with the text Docs/Sub but is not below it, so a bare prefix comparison
    // would refuse a valid drop.
    const QVariantMap subway{{"FullPath", "Docs/Subway"}, {"IsDir", true}};
    const struct {
        QVariantMap folder;
        QVariantList rows;
        bool ok;
        const char* why;
    } cases[] = {
        {sub, {file}, true, "a file into a folder"}, {subway, {sub}, true, "a name that only starts alike"},
        {sub, {file, sub}, false, "into itself"},    {inner, {sub}, false, "into a folder inside it"},
        {file, {sub}, false, "into a file"},         {sub, {}, false, "nothing dragged"},
    };
    // One unfit row refuses the whole drop: the file alone may go into Sub, but not together with
    // Sub itself.
    for (const auto& c : cases)
        EXPECT_EQ(rules::can_drop_into(c.folder, c.rows, "Docs"), c.ok) << c.why;
}

TEST(RowRules, SharedLinksRunDownFromWhenTheyWereCounted)
{
    const FileRow none = shared_row({});
    EXPECT_EQ(rules::seconds_left(none, 0), -1) << "no end";
    const FileRow counted = shared_row({{"link_expires_in", 90}, {"link_expiry_t0", 1000}});
    EXPECT_EQ(rules::seconds_left(counted, 1000), 90);
    // 999 ms have passed since the count at 1000, which is no full second, so 90 remain; at 31,000
    // it is 30 seconds and 60 remain.
    EXPECT_EQ(rules::seconds_left(counted, 1999), 90) << "whole seconds only";
    EXPECT_EQ(rules::seconds_left(counted, 31'000), 60);
    EXPECT_EQ(rules::seconds_left(counted, 500'000), 0) << "never below 0";
    EXPECT_EQ(rules::seconds_left(shared_row({{"link_expires_in", "30"}}), 99'999), 30)
        << "without the moment it was counted it does not run down";
    // Empty text means no end, like a missing member, and is not read as 0 seconds.
    EXPECT_EQ(rules::seconds_left(shared_row({{"link_expires_in", ""}}), 0), -1);

    // The next end: the soonest shared link, a little after it; private rows and links
    // that cannot run down do not count.
    const QList<FileRow> rows = {
        counted, shared_row({{"link_expires_in", 10}, {"link_expiry_t0", 1000}}),
        rules::make_row(
            rules::row_of_map({{"Name", "p"}, {"public", 1}, {"link_expires_in", 1}, {"link_expiry_t0", 1000}}), "/"),
        shared_row({{"link_expires_in", 5}})};
    // The second row ends 10 seconds after 1000, and 20 ms are added: 10,020. The private row
    // would have given 1,020 and the row without a counting moment 5,020, so counting either would
    // show.
    EXPECT_DOUBLE_EQ(rules::next_expiry_in(rows, 1000), 10'020);
    // A link already at 0 is due at once, even without a counting moment, which leaves just the
    // added 20 ms.
    EXPECT_DOUBLE_EQ(rules::next_expiry_in({shared_row({{"link_expires_in", 0}})}, 0), 20);
    EXPECT_EQ(rules::next_expiry_in({none}, 0), -1);
}

TEST(RowRules, ARowThatRanOutIsPrivateAndAQuietReadTakesOnlySharing)
{
    const QVariantMap file = shown({{"public", 0}, {"only_me", 0}, {"link_expires_in", 5}}, rules::made_private);
    EXPECT_EQ(file.value("public").toInt(), 1);
    EXPECT_EQ(file.value("only_me").toInt(), 1);
    EXPECT_EQ(file.value("file_public").toString(), "");
    // The key must be present with a null value; a missing key would give an invalid QVariant with
    // another type id.
    EXPECT_EQ(file.value("link_expires_in").metaType().id(), QMetaType::Nullptr);
    const QVariantMap dir = shown({{"IsDir", true}, {"fld_public", 1}, {"public", 1}}, rules::made_private);
    EXPECT_EQ(dir.value("fld_public").toInt(), 0);
    EXPECT_EQ(dir.value("public").toInt(), 0);
    // only_me belongs to files, so making a folder private must not add it.
    EXPECT_FALSE(dir.contains("only_me"));

    const QVariantMap held{{"Name", "D"},        {"IsDir", true},          {"fld_public", 0},
                           {"fld_token", "t1"},  {"fld_color", "#E5484D"}, {"link_expires_in", 60},
                           {"link_expiry_t0", 5}};
    // The reread brings a new name, a share flag and no token, colour or end date, so each kind of
    // member shows whether it is taken, kept or cleared.
    const QVariantMap fresh = rules::window_map(rules::quiet_update(
        rules::row_of_map(held),
        rules::row_of_map({{"Name", "renamed"}, {"IsDir", true}, {"fld_public", 1}, {"public", 1}})));
    EXPECT_EQ(fresh.value("Name").toString(), "D") << "only the sharing fields";
    EXPECT_EQ(fresh.value("fld_color").toString(), "#E5484D");
    EXPECT_EQ(fresh.value("fld_public").toInt(), 1);
    EXPECT_EQ(fresh.value("fld_token").toString(), "t1") << "kept when the reread has none";
    // Unlike the token, an end date missing from the reread is not kept, otherwise the old 60
    // seconds would go on running.
    EXPECT_EQ(fresh.value("link_expires_in").metaType().id(), QMetaType::Nullptr) << "the end date went";
    EXPECT_EQ(fresh.value("link_expiry_t0").toInt(), 0);
}

// A row rclone listed carries none of the service's sharing members: it must not read as
// shared (a file's `public` 0 is "shared"), and the Vault marker it was given stays.
TEST(RowRules, ARowWithoutSharingMembersIsNotShared)
{
    const struct {
        const char* row;
        bool shared;
    } cases[] = {
        {R"({"Name":"a.txt","FullPath":"D/a.txt","IsDir":false,"Size":3})", false},
        {R"({"Name":"D","FullPath":"D","IsDir":true})", false},
        {R"({"Name":"a.txt","FullPath":"D/a.txt","public":0})", true},
        {R"({"Name":"D","FullPath":"D","IsDir":true,"fld_public":1})", true},
    };
    for (const auto& c : cases) {
        const FileRow r = rules::make_row(crv::row_of_window(crv::RowJson::parse(c.row)), "/");
        EXPECT_EQ(r.shared, c.shared) << c.row;
        // The trip through the window's map must not turn an absent flag into 0, because a file
        // would then come back as shared.
        const QVariantMap shown = rules::window_map(*r.row);
        EXPECT_EQ(rules::make_row(rules::row_of_map(shown), "/").shared, c.shared) << "read back: " << c.row;
    }
    crv::ServiceRow unknown = crv::row_of_window(crv::RowJson::parse(R"({"Name":"x","FullPath":"Q/x"})"));
    unknown.vault_unknown = true;
    const QVariantMap stored = rules::window_map(unknown);
    EXPECT_EQ(stored.value("vault_unknown").toInt(), 1);
    EXPECT_TRUE(rules::row_of_map(stored).vault_unknown) << "a stored row keeps its marker";
}
