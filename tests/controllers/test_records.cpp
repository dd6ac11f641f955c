/*
 * Checks the helpers that turn loosely typed server replies into fixed records, error sentences
 * and file names. Most tests run a table of raw JSON values through one function and compare the
 * outcome, with missing, oddly typed and out-of-range values among them. The last test works on a
 * temporary folder, where the files created at each step decide which name is free at the next, so
 * its steps depend on their order.
 */
#include "controllers/plain_download.h"
#include "controllers/setting_answers.h"
#include "controllers/version_records.h"
#include "controllers/versions_controller.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

using Json = nlohmann::ordered_json;
using namespace cor_folder_settings;
using namespace cor_versions;

TEST(AnswerHelpers, ApiResultTurnsEveryFailureIntoItsSentence)
{
    struct Case {
        std::optional<Json> answer;
        std::string text;
        std::optional<Json> status;
    };
    // Only a numeric 200 is a success; the text "200" is an error. The server's message is trimmed
    // and shown, except that an invalid operation, in upper or lower case, gets the not-yet
    // sentence. No reply at all means offline, and a blank or non-text message falls back to
    // T_NOT_SAVED.
    const std::vector<Case> cases = {
        {std::nullopt, T_OFFLINE, std::nullopt},
        {Json::array({1, 2}), T_NOT_SAVED, std::nullopt},
        {Json{{"status", "200"}, {"result", Json::object()}}, T_NOT_SAVED, Json("200")},
        {Json{{"status", 400}, {"msg", "INVALID Operation: folder/versions unknown"}}, T_NOT_YET, Json(400)},
        {Json{{"status", 500}, {"msg", "  Quota reached now  "}}, "Quota reached now", Json(500)},
        {Json{{"status", 500}, {"msg", "   "}}, T_NOT_SAVED, Json(500)},
        {Json{{"status", 500}, {"msg", 0}}, T_NOT_SAVED, Json(500)},
        {Json{{"msg", "no status"}}, "no status", std::nullopt},
    };
    for (const auto& c : cases) {
        try {
            api_result(c.answer);
            // Reached only if api_result returned instead of throwing, which would otherwise let
            // the case pass unnoticed.
            ADD_FAILURE() << "no error for " << (c.answer ? c.answer->dump() : "none");
        } catch (const SettingError& e) {
            EXPECT_EQ(e.text, c.text);
            EXPECT_EQ(std::string(e.what()), c.text);
            EXPECT_EQ(e.status.has_value(), c.status.has_value());
            // The expectation above does not stop the test, so both have to be checked before they
            // are dereferenced.
            if (e.status && c.status) {
                EXPECT_EQ(*e.status, *c.status);
            }
        }
    }
    EXPECT_EQ(api_result(Json{{"status", 200}}), Json::object());
    // On success the caller can count on an object, as a missing result or a list becomes an empty
    // one.
    EXPECT_EQ(api_result(Json{{"status", 200}, {"result", Json::array({1})}}), Json::object());
    EXPECT_EQ(api_result(Json{{"status", 200}, {"result", {{"a", 1}}}}), (Json{{"a", 1}}));
}

TEST(AnswerHelpers, FlagReadsServerTruthValues)
{
    // Text is trimmed before it is compared, so " 0 " is false. It is not read as a number, which
    // is why "0.0" is true below.
    for (const Json& v : {Json(nullptr), Json(""), Json(" 0 "), Json("NULL"), Json("no"), Json("false"), Json(false),
                          Json(0), Json("None")})
        EXPECT_FALSE(flag(v)) << v.dump();
    for (const Json& v : {Json("1"), Json("yes"), Json(2), Json("0.0"), Json(true)})
        EXPECT_TRUE(flag(v)) << v.dump();
}

TEST(VersionRecords, ToIntAndCountOf)
{
    EXPECT_EQ(to_int(Json("12.9")), 12);
    EXPECT_EQ(to_int(Json(-3.5)), -3);
    EXPECT_EQ(to_int(Json(" 7 ")), 7);
    EXPECT_EQ(to_int(Json("1e3")), 1000);
    // The fallback of 42 tells a value that could not be read from one that was read as 0.
    for (const Json& v :
         {Json(true), Json(nullptr), Json("abc"), Json("inf"), Json("0x10"), Json(""), Json::array(), Json::object()})
        EXPECT_EQ(to_int(v, 42), 42) << v.dump();
    // Counts can't be negative, so -3 is raised to 0. The fallback applies only to values that
    // can't be read.
    EXPECT_EQ(VersionsController::count_of(Json("-3")), 0);
    EXPECT_EQ(VersionsController::count_of(Json("abc"), 1), 1);
    EXPECT_EQ(VersionsController::count_of(Json(nullptr)), 0);
    EXPECT_EQ(VersionsController::count_of(Json(4.7)), 4);
}

TEST(VersionRecords, VersionedName)
{
    // The version goes before the last dot, so archive.tar.gz becomes archive.tar (v2).gz. Leading
    // dots do not start an extension, which keeps .bashrc and ..x whole. An empty name becomes
    // "file", and a version that can't be read counts as 1.
    const std::vector<std::tuple<std::string, Json, std::string>> cases = {
        {"Budget.xlsx", 3, "Budget (v3).xlsx"},
        {"notes", 3, "notes (v3)"},
        {".bashrc", 3, ".bashrc (v3)"},
        {"archive.tar.gz", 2, "archive.tar (v2).gz"},
        {"", 3, "file (v3)"},
        {"a.txt", "x", "a (v1).txt"},
        {"name.", 4, "name (v4)."},
        {"..x", 2, "..x (v2)"},
        {"", "7", "file (v7)"},
    };
    for (const auto& [name, n, want] : cases)
        EXPECT_EQ(versioned_name(name, n), want);
}

TEST(VersionRecords, TidyHistory)
{
    // The entries are out of order on purpose. Those whose code is the number 0, empty or null are
    // dropped, since nothing could be fetched by them, but the text "0" is a valid code and stays.
    const Json r = {{"file_code", "abc"},
                    {"name", "a.txt"},
                    {"versions",
                     {{{"code", "c2"}, {"version", 2}, {"size", "10"}},
                      {{"code", "c5"}, {"version", "5"}, {"uploaded", "2025-01-02 10:00:00"}, {"source", "web"}},
                      {{"code", 0}, {"version", 9}},
                      {{"code", ""}, {"version", 8}},
                      {{"code", nullptr}, {"version", 7}},
                      {{"code", "0"}, {"version", 3}, {"replaced", false}},
                      {{"code", "nover"}}}},
                    {"used_bytes", "2048"}};
    const Json h = tidy_history(r);
    std::vector<std::string> codes;
    for (const auto& v : h["versions"])
        codes.push_back(v["code"]);
    // Newest first by numeric version, with "5" read as 5: 5, 3, 2, and the entry without a
    // version last.
    EXPECT_EQ(codes, (std::vector<std::string>{"c5", "0", "c2", "nover"}));
    EXPECT_EQ(h["versions"][0]["uploaded"], "2025-01-02 10:00:00");
    // A field that should hold text becomes empty when it holds false, so it never shows as the
    // word false.
    EXPECT_EQ(h["versions"][1]["replaced"], "");
    EXPECT_EQ(h["versions"][2]["size"], 10);
    // The reply has no current entry, so the record is filled with defaults, starting at version
    // 1.
    EXPECT_EQ(h["current"], (Json{{"version", 1}, {"size", 0}, {"uploaded", ""}, {"source", ""}}));
    EXPECT_EQ(h["used_bytes"], 2048);
    EXPECT_EQ(h["keep"], 0);
    const Json empty = tidy_history(Json("odd"));
    EXPECT_EQ(empty["versions"], Json::array());
    EXPECT_EQ(empty["file_code"], "");
}

TEST(VersionRecords, TidyAccountClampsAndChannels)
{
    struct Case {
        Json keep, days;
        int want_keep, want_days;
    };
    // Numbers outside the range move to its nearest end, 1 to 100 for keep and 1 to 365 for days.
    // Values that can't be read or are absent take the defaults 10 and 30 instead.
    for (const auto& c : std::vector<Case>{{0, 0, 1, 1}, {500, 1000, 100, 365}, {"abc", nullptr, 10, 30}}) {
        Json r = {{"keep", c.keep}};
        // A null in the table means that the key is left out of the reply altogether.
        if (!c.days.is_null())
            r["days"] = c.days;
        const Json a = tidy_account(r);
        EXPECT_EQ(a["keep"], c.want_keep);
        EXPECT_EQ(a["days"], c.want_days);
    }
    const Json a = tidy_account(Json{{"channels", {"web", "rclone"}}, {"max_mb", -5}, {"available", "1"}});
    ASSERT_EQ(a["channels"].size(), 9u);
    EXPECT_TRUE(a["available"].get<bool>());
    EXPECT_FALSE(a["on"].get<bool>());
    // Unlike keep and days, max_mb is passed on without a limit.
    EXPECT_EQ(a["max_mb"], -5);
    // Without all_channels the nine built-in channels are listed, and channels only decides which
    // of them are on.
    for (const auto& c : a["channels"])
        EXPECT_EQ(c["on"].get<bool>(), c["key"] == "web" || c["key"] == "rclone") << c.dump();
    // When all_channels is given it sets the list and its order, so zzz, which is switched on but
    // not listed there, disappears.
    const Json b = tidy_account(Json{{"all_channels", {"web", "api"}}, {"channels", {"web", "zzz"}}});
    EXPECT_EQ(b["channels"], (Json{{{"key", "web"}, {"on", true}}, {{"key", "api"}, {"on", false}}}));
    // Present but not lists: the defaults, without failing.
    EXPECT_EQ(tidy_account(Json{{"all_channels", "web"}, {"channels", 3}})["channels"].size(), 9u);
}

TEST(VersionRecords, FreeLocalNames)
{
    QTemporaryDir dir;
    const std::filesystem::path d = dir.path().toStdString();
    // The stream is a temporary, so the file is written and closed by the end of the statement and
    // exists for the next check.
    auto touch = [&](const std::string& n) { std::ofstream(d / n) << "x"; };
    using crv::versions::unique_path;
    EXPECT_EQ(unique_path(d, "Budget (v3).xlsx").filename(), "Budget (v3).xlsx");
    touch("Budget (v3).xlsx.part");
    // A .part file alone already blocks its name, because a download in progress will need it.
    EXPECT_EQ(unique_path(d, "Budget (v3).xlsx").filename(), "Budget (v3) (2).xlsx");
    touch("Budget (v3).xlsx");
    touch("Budget (v3) (2).xlsx");
    // Both the plain name and (2) are taken now, so counting moves on to 3.
    EXPECT_EQ(unique_path(d, "Budget (v3).xlsx").filename(), "Budget (v3) (3).xlsx");
    // Leading dots are removed, so the saved file is not a hidden one. Below, separators and
    // colons become underscores, and a name with nothing left becomes "file".
    EXPECT_EQ(unique_path(d, ".bashrc (v3)").filename(), "bashrc (v3)");
    EXPECT_EQ(unique_path(d, "a/b:c.txt").filename(), "a_b_c.txt");
    EXPECT_EQ(unique_path(d, " .. ").filename(), "file");
    EXPECT_EQ(crv::versions::safe_file_name(std::string(130, 'x') + " (v2).txt"), std::string(120, 'x'));

    // Long characters: cut by bytes on a character boundary, the extension kept.
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    using crv::versions::kMaxNameBytes;
    // Worked sizes: 78 characters of three bytes plus .pdf make 238 bytes, and a 79th would make
    // 241. One a and 119 characters of two bytes make 239. In the last case the 20 long characters
    // after the dot are not kept as an extension, so the name is cut to 79 characters, 237 bytes.
    const struct {
        std::string name, expected;
    } cases[] = {
        {repeat("\u65e5", 130) + ".pdf", repeat("\u65e5", 78) + ".pdf"},
        {repeat("\U0001F600", 100) + ".txt", repeat("\U0001F600", 58) + ".txt"},
        {std::string("a").append(repeat("\u00e9", 130)), std::string("a").append(repeat("\u00e9", 119))},
        {repeat("\u00e9", 119), repeat("\u00e9", 119)},
        {repeat("\u65e5", 90).append(".").append(repeat("\u65e5", 20)), repeat("\u65e5", 79)},
    };
    for (const auto& c : cases) {
        const std::string got = crv::versions::safe_file_name(c.name);
        EXPECT_EQ(got, c.expected);
        EXPECT_LE(got.size(), kMaxNameBytes);
        // Ten more bytes for a counter and .part must still fit into 255, the usual limit for a
        // file name: 239 and 10 make 249.
        const auto longest = unique_path(d, c.name).filename().string() + " (99).part";
        EXPECT_LE(longest.size(), 255u);
    }
}
