/*
 * Checks the plain functions that turn the service's JSON entries into the rows a window shows.
 * Each test feeds literal entries, odd ones on purpose, and compares single fields of the result,
 * so no service and no event loop are needed. Paths and names come first, then folder, file and
 * trash rows, then sorting and the number readers behind counts and link expiries. The tests share
 * no state and can run in any order.
 */
#include "engine/engine_files.h"

#include <gtest/gtest.h>

#include <limits>

using crv::engine::Json;
namespace f = crv::engine::files;

TEST(FilesPaths, NormalizedAndJoinedForms)
{
    // Slashes go from both ends, however many, but a doubled one inside stays. Spaces are not
    // trimmed, so " /a/" keeps its first slash: the text begins with a space.
    const std::vector<std::pair<QString, QString>> normal = {
        {"/Docs/2024/", "Docs/2024"}, {"/", ""}, {"", ""}, {"///a//b///", "a//b"}, {" /a/", " /a"}};
    for (const auto& [in, out] : normal)
        EXPECT_EQ(f::normalize_api_path(in), out) << in.toStdString();

    // An empty side adds no separator. "Docs" with "/a/" gives "Docs//a": the slash at the end
    // goes, the one before the name stays beside the separator.
    const std::vector<std::tuple<QString, QString, QString>> joined = {
        {"", "x", "x"},       {"/", "x", "x"}, {"/Docs/", "a.txt", "Docs/a.txt"},
        {"Docs", "", "Docs"}, {"", "", ""},    {"Docs", "/a/", "Docs//a"}};
    for (const auto& [base, name, out] : joined)
        EXPECT_EQ(f::make_full_path(base, name), out) << base.toStdString() << " + " << name.toStdString();
}

TEST(FilesPaths, RemoteAndLocalNameChecks)
{
    EXPECT_FALSE(f::is_valid_remote_name(QString()));
    EXPECT_FALSE(f::is_valid_remote_name(QStringLiteral("a\nb")));
    EXPECT_FALSE(f::is_valid_remote_name(QStringLiteral("a\tb")));
    EXPECT_FALSE(f::is_valid_remote_name(Json(nullptr)));
    // A slash passes the remote check and fails the local one below, so the first cannot stand in
    // for the second. Character 127 passes too, while tab and newline do not.
    EXPECT_TRUE(f::is_valid_remote_name(QStringLiteral("a/b")));
    EXPECT_TRUE(f::is_valid_remote_name(QString("x") + QChar(127)));
    EXPECT_TRUE(f::is_valid_remote_name(QStringLiteral("Caf\u00e9")));

    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "/abs"})
        EXPECT_FALSE(f::is_safe_local_name(QString::fromUtf8(bad))) << bad;
    // The zero character is added as a QChar because a C string would end at it and test a plain
    // "a".
    EXPECT_FALSE(f::is_safe_local_name(QString("a") + QChar(0)));
    EXPECT_TRUE(f::is_safe_local_name(QStringLiteral("..hidden")));
}

TEST(FilesRows, FolderRowFallbacks)
{
    // A null under one key is not filled from its sister key: fld_public stays null beside public
    // 1. An empty token does fall back to code, and the padded text " 120 " is read as 120.
    const Json e = {{"name", "P"},          {"fld_public", nullptr},     {"public", 1},
                    {"fld_color", nullptr}, {"shared_with", nullptr},    {"token", ""},
                    {"code", "abc1"},       {"link_expires_in", " 120 "}};
    const Json r = f::folder_row(e, "P", "Docs/P");
    EXPECT_EQ(r.size(), 27u);
    EXPECT_EQ(r["fld_password"], r["password"]) << "the window reads a folder's password by either key";
    EXPECT_TRUE(r["fld_public"].is_null());
    EXPECT_EQ(r["public"], 1);
    EXPECT_EQ(r["fld_color"], "");
    EXPECT_EQ(r["shared_with"], 0);
    EXPECT_EQ(r["fld_token"], "abc1");
    EXPECT_EQ(r["link_expires_in"], 120);
    EXPECT_GT(r["link_expiry_t0"].get<long long>(), 0);
    EXPECT_TRUE(r["versions_enabled"].is_null());
    EXPECT_EQ(r.begin().key(), "Name");
    // Sorted by name, versions_enabled would come after permalink, so this holds the keys to the
    // order in which they were put in.
    EXPECT_EQ((--r.end()).key(), "permalink");
}

TEST(FilesRows, FileRowCountsExpiryAndPrivacy)
{
    struct Case {
        Json versions, version_no;
        long long want_versions, want_no;
    };
    // A missing version_no gives 1 and so does an empty text, but a given 0 stays 0. Versions that
    // are no number, negative or a boolean give 0, and "2.9" is cut to 2.
    const std::vector<Case> cases = {{"3", nullptr, 3, 1}, {"x", 0, 0, 0}, {-2, "2.9", 0, 2}, {true, "", 0, 1}};
    for (const auto& c : cases) {
        Json e = {{"name", "a"}, {"public", 1}};
        if (!c.versions.is_null())
            e["versions"] = c.versions;
        if (!c.version_no.is_null())
            e["version_no"] = c.version_no;
        const Json r = f::file_row(e, "a", "a");
        EXPECT_EQ(r["versions"], c.want_versions) << e.dump();
        EXPECT_EQ(r["version_no"], c.want_no) << e.dump();
        EXPECT_EQ(r["only_me"], 1);
        EXPECT_EQ(r.size(), 22u);
    }
    // A video's length: the first of the service's three names given a value.
    const struct {
        // Null and empty text count as not given, so the second entry falls through to 42. A 0
        // counts as given and ends the search, so the third shows an empty text, not 42.
        Json entry;
        const char* want;
    } lengths[] = {{{{"duration", 3725}}, "3725"},
                   {{{"duration", nullptr}, {"file_length", ""}, {"length", 42}}, "42"},
                   {{{"duration", 0}, {"length", 42}}, ""},
                   {{{"file_length", "61"}}, "61"},
                   {Json::object(), ""}};
    for (const auto& c : lengths)
        EXPECT_EQ(f::file_row(c.entry, "v.mp4", "v.mp4")["duration"], c.want) << c.entry.dump();
    // Without a readable expiry the start time is 0 as well; the two fields go together.
    for (const Json& none : {Json("None"), Json(""), Json(nullptr), Json("abc")}) {
        const Json r = f::file_row({{"name", "a"}, {"link_expires_in", none}}, "a", "a");
        EXPECT_TRUE(r["link_expires_in"].is_null()) << none.dump();
        EXPECT_EQ(r["link_expiry_t0"], 0);
    }
    const Json zero = f::file_row({{"name", "a"}, {"link_expires_in", 3600.7}, {"public", 0}}, "a", "a");
    EXPECT_EQ(zero["link_expires_in"], 3600);
    EXPECT_GT(zero["link_expiry_t0"].get<long long>(), 0);
    EXPECT_EQ(zero["only_me"], 0);
}

TEST(FilesRows, TrashRowsAndVaultMarkers)
{
    EXPECT_EQ(f::trash_row({{"name", "d"}, {"type", "folder"}})["IsDir"], true);
    // Either mark is enough for a folder, and is_folder holds even against a type that says file.
    EXPECT_EQ(f::trash_row({{"name", "d"}, {"is_folder", 1}, {"type", "file"}})["IsDir"], true);
    // A tab, which the remote name check refuses, does not keep an entry out of the trash list.
    const Json file = f::trash_row({{"name", "a\tb"}, {"path", "/x/a"}});
    EXPECT_EQ(file["IsDir"], false);
    EXPECT_EQ(file["FullPath"], "/x/a");
    EXPECT_EQ(file["Trashed"], true);

    EXPECT_TRUE(f::wrapped_key_of({{"file_key", "NULL"}}).isEmpty());
    EXPECT_EQ(f::wrapped_key_of({{"file_key", " ab12 "}}), "ab12");
    EXPECT_TRUE(f::is_vault_item({{"fld_vault", 1}}));
    EXPECT_TRUE(f::is_vault_item({{"encrypted", true}}));
    EXPECT_TRUE(f::is_vault_item({{"fld_encrypted", "1"}}));
    // Texts that mean no must not count as set merely because they are not empty.
    EXPECT_FALSE(f::is_vault_item({{"fld_vault", "no"}, {"encrypted", "0"}, {"file_key", "none"}}));
}

TEST(FilesRows, SortingAndIntegers)
{
    // Folders come first, then names without regard to case; by character code Zeta would stand
    // before alpha.
    Json rows = Json::array({{{"Name", "cherry"}, {"IsDir", false}},
                             {{"Name", "Zeta"}, {"IsDir", true}},
                             {{"Name", "Banana"}, {"IsDir", false}},
                             {{"Name", "alpha"}, {"IsDir", true}},
                             {{"Name", "apple"}, {"IsDir", false}}});
    f::sort_rows(rows);
    std::vector<std::string> got;
    for (const auto& r : rows)
        got.push_back(r["Name"]);
    EXPECT_EQ(got, (std::vector<std::string>{"alpha", "Zeta", "apple", "Banana", "cherry"}));

    EXPECT_EQ(f::json_integer(Json(" 57 ")), 57);
    EXPECT_EQ(f::json_integer(Json(12.9)), 12);
    EXPECT_THROW(f::json_integer(Json("12.5")), std::exception);
    EXPECT_THROW(f::json_integer(Json("12abc")), std::exception);
    // Found by fuzzing: a float past the range of long long was cast regardless.
    EXPECT_THROW(f::json_integer(Json(1e300)), std::exception);
    // This is 2^63, one more than long long holds, while -2^63 below is its lowest value and must
    // pass: the two bounds are not alike.
    EXPECT_THROW(f::json_integer(Json(9223372036854775808.0)), std::exception);
    EXPECT_EQ(f::json_integer(Json(-9223372036854775808.0)), std::numeric_limits<long long>::min());
    // The same for the counts and the link expiry of a row.
    const Json huge(1.44e53);
    // A number out of range gives the caller's fallback, the second argument, instead of throwing
    // as json_integer does.
    EXPECT_EQ(f::count_of(&huge, 1), 1);
    EXPECT_EQ(f::count_of(&huge, 0), 0);
    EXPECT_TRUE(f::row_expiry(&huge)["link_expires_in"].is_null());
    const Json text("1e300");
    EXPECT_EQ(f::count_of(&text, 3), 3);
    EXPECT_EQ(f::key_to_hex("ab"), "6162");
    EXPECT_EQ(f::key_to_hex(QStringLiteral("\u00e9")), "c3a9");
    EXPECT_EQ(f::key_to_hex(""), "");
}
