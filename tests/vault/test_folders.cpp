/*
 * Tests creating, converting and looking up Vault folders through CorVaultFolders, with an
 * in-memory folder tree in place of the service. Each test builds a Tree, sets the canned answers
 * or listings it needs, then makes a call through folders(). The calls recorded in api.calls are
 * checked along with the results, since which requests are sent, and how many, is part of what is
 * tested. Failures go through folder_error when the reason or wording matters, and through
 * problem_of or error_of for the general problem code.
 */
#include "fixture.h"

#include "vault/folders.h"

using namespace vtest;
using cor_vault::CorVaultFolderError;
using cor_vault::CorVaultFolders;

namespace {

// A service with a tree of folders: path -> rows of its sub-folders.
struct Tree {
    FakeApi api;
    // A path answers folder/list only if it is a key here. A row in its parent's array makes it
    // visible there but not listable, so a test that needs both must set both.
    std::map<std::string, Json> subfolders;  // "" is the top
    std::map<std::string, Json> totals;      // path -> {"files_total": n}
    Json create_answer = ok(Json{{"fld_id", 77}, {"fld_vault", 1}});
    Json vault_answer = ok(Json{{"fld_vault", 1}});
    Json delete_answer = ok(Json::object());
    Tree()
    {
        // The handler captures this, so a Tree has to stay where it was built; a copied handler
        // would still read the first object's maps.
        api.handler = [this](const std::string& op, const Params& p) -> std::optional<Json> {
            // A missing parameter reads as an empty string, so a folder/list without folder_path
            // gets the top listing.
            auto param = [&](const std::string& k) {
                for (auto& [a, b] : p)
                    if (a == k)
                        return b;
                return std::string();
            };
            if (op == "folder/list") {
                // The lookup is exact and case-sensitive. Matching names regardless of case is
                // therefore left to the code under test, which must ask with the spelling from the
                // listing.
                auto it = subfolders.find(param("folder_path"));
                if (it == subfolders.end())
                    return Json{{"status", 404}, {"msg", "no such folder"}};
                Json result{{"folders", it->second}};
                if (auto t = totals.find(it->first); t != totals.end())
                    result.update(t->second);
                return ok(result);
            }
            if (op == "folder/create")
                return create_answer;
            if (op == "folder/vault")
                return vault_answer;
            if (op == "folder/delete")
                return delete_answer;
            return std::nullopt;
        };
        subfolders[""] = Json::array({Json{{"name", "Docs"}, {"fld_id", 1}, {"fld_vault", 0}},
                                      Json{{"name", "V"}, {"fld_id", 2}, {"fld_vault", 1}}});
        subfolders["Docs"] = Json::array();
        subfolders["V"] = Json::array();
    }
    CorVaultFolders folders() { return CorVaultFolders(api.fn()); }
    // nth counts from zero among calls of the same op; the && keeps n from advancing on other ops.
    // With no match the test is marked failed and empty Params come back, so the caller's
    // comparison still runs.
    Params params_of(const std::string& op, std::size_t nth = 0)
    {
        std::size_t n = 0;
        for (auto& c : api.calls)
            if (c.first == op && n++ == nth)
                return c.second;
        ADD_FAILURE() << "no call " << op;
        return {};
    }
};

// Returns the error so that a test can check several of its fields. The folder error is caught
// first, so only other kinds reach the second handler. The "(none)" result lets the caller carry
// on after a recorded failure.
CorVaultFolderError folder_error(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const CorVaultFolderError& e) {
        return e;
    } catch (const CorVaultError& e) {
        ADD_FAILURE() << "not a folder error: " << e.problem();
    }
    ADD_FAILURE() << "no error";
    return CorVaultFolderError("(none)");
}

}  // namespace

TEST(Folders, CreateConfirmations)
{
    // Three ways a create is confirmed: the answer's own flag, its in_vault flag (inside a Vault
    // without being one), or, when the answer has no flag at all, the new row in the parent's
    // listing.
    struct Case {
        Json result;
        Json row_flag;  // flag of the new folder in its parent's listing; null: no row
        std::string verified;
        bool is_vault;
    } cases[] = {
        {Json{{"fld_id", 7}, {"fld_vault", 1}}, nullptr, "echo", true},
        {Json{{"fld_id", 7}, {"fld_vault", 0}, {"in_vault", 1}}, nullptr, "inside", false},
        {Json{{"fld_id", 7}}, 1, "listing", true},
    };
    for (const auto& c : cases) {
        Tree t;
        t.create_answer = ok(c.result);
        // the folder shows up in the top listing only after the create
        auto base = t.api.handler;
        // base is captured by value because the assignment replaces the handler it was copied
        // from. The row is added before base answers, so the listing before the create lacks "New"
        // and the one after it has it.
        t.api.handler = [&, base](const std::string& op, const Params& p) {
            if (op == "folder/create" && !c.row_flag.is_null())
                t.subfolders[""].push_back(Json{{"name", "New"}, {"fld_id", 7}, {"fld_vault", c.row_flag}});
            return base(op, p);
        };
        auto r = t.folders().create_vault_folder("/New/");
        EXPECT_EQ(r.verified_by, c.verified);
        EXPECT_EQ(r.is_vault, c.is_vault);
        EXPECT_TRUE(r.inside_vault);
        EXPECT_EQ(r.fld_id, "7");
        EXPECT_EQ(r.message, "");
        // One listing comes before the create; a second is made only when the answer carries no
        // flag.
        EXPECT_EQ(t.api.count("folder/list"), c.verified == "listing" ? 2u : 1u);
        EXPECT_EQ(t.params_of("folder/create"), (Params{{"folder_path", "New"}, {"fld_vault", "1"}}));
    }
}

TEST(Folders, CreateRefusals)
{
    // Nothing is left of these paths once the slashes are gone, so they are refused before any
    // request.
    for (std::string path : {"", "/", "//"}) {
        Tree t;
        EXPECT_EQ(folder_error([&] { t.folders().create_vault_folder(path); }).reason().value_or(""), "name");
        EXPECT_TRUE(t.api.calls.empty());
    }
    {
        Tree t;
        // "docs" collides with the existing "Docs", because names are compared without regard to
        // case.
        auto e = folder_error([&] { t.folders().create_vault_folder("docs"); });
        EXPECT_EQ(e.reason().value_or(""), "exists");
        EXPECT_EQ(t.api.count("folder/create"), 0u);
    }
    // The reason comes from the message: both "Free Accounts" rows give "limit" despite different
    // statuses. The status affects the wording: the 403 texts are shown bare, while the 400 and
    // 500 rows get a prefix, and an empty message becomes "no reason given".
    struct Case {
        int status;
        std::string msg;
        std::string reason, words;
    } cases[] = {
        {403, "Free Accounts may have one Vault", "limit", "Free Accounts may have one Vault"},
        {400, "free accounts may have one Vault", "limit",
         "Failed to create the folder: free accounts may have one Vault"},
        {403, "not in a shared folder", "shared", "not in a shared folder"},
        {500, "", "refused", "Failed to create the folder: no reason given"},
    };
    for (const auto& c : cases) {
        Tree t;
        t.create_answer = Json{{"status", c.status}, {"msg", c.msg}};
        auto e = folder_error([&] { t.folders().create_vault_folder("New"); });
        EXPECT_EQ(e.reason().value_or(""), c.reason) << c.msg;
        EXPECT_EQ(e.message(), c.words);
    }
    // The set-up message counts even under status 200, and in any letter case.
    for (int status : {200, 400}) {
        Tree t;
        t.create_answer =
            Json{{"status", status}, {"msg", "Please SET UP YOUR VAULT first"}, {"result", Json::object()}};
        EXPECT_EQ(problem_of([&] { t.folders().create_vault_folder("New"); }), "not_set_up");
        // The same answer to folder/vault must lead to the same problem code as for a create.
        t.vault_answer = t.create_answer;
        EXPECT_EQ(problem_of([&] { t.folders().encrypt_existing_folder("5"); }), "not_set_up");
    }
}

TEST(Folders, CreateTakesBackAPlainFolder)
{
    {  // A exists, B does not: one create of A/B/C, then A/B goes back to the trash
        Tree t;
        t.subfolders[""].push_back(Json{{"name", "A"}, {"fld_id", 3}});
        t.subfolders["A"] = Json::array();
        t.create_answer = ok(Json{{"fld_id", 9}, {"fld_vault", 0}});
        auto base = t.api.handler;
        // A/B/C becomes listable only with the create, and as an empty folder, which lets the
        // take-back go ahead.
        t.api.handler = [&, base](const std::string& op, const Params& p) {
            if (op == "folder/create")
                t.subfolders["A/B/C"] = Json::array();
            return base(op, p);
        };
        auto e = folder_error([&] { t.folders().create_vault_folder("A/B/C"); });
        EXPECT_EQ(e.reason().value_or(""), "ignored");
        EXPECT_EQ(e.message(), cor_vault::NOT_CREATED_TEXT);
        EXPECT_EQ(t.params_of("folder/create"), (Params{{"folder_path", "A/B/C"}, {"fld_vault", "1"}}));
        // The delete names A/B, the topmost folder this create made; deleting only A/B/C would
        // leave an empty B behind, and A was there before.
        EXPECT_EQ(t.params_of("folder/delete"), (Params{{"folder_path", "A/B"}}));
        // listings: top, A (B missing), then the take-back of A/B/C; no confirming listing for an unset flag
        EXPECT_EQ(t.api.count("folder/list"), 3u);
    }
    {  // the new folder is not empty: it stays, and the words name it
        Tree t;
        t.create_answer = ok(Json{{"fld_id", 9}, {"fld_vault", 0}});
        t.subfolders["New"] = Json::array();
        // The count is given as text, "3", and must still stop the delete.
        t.totals["New"] = Json{{"files_total", "3"}};
        t.subfolders[""].clear();
        auto e = folder_error([&] { t.folders().create_vault_folder("New"); });
        EXPECT_EQ(e.reason().value_or(""), "ignored");
        EXPECT_NE(e.message().find("\"New\" was made by mistake"), std::string::npos);
        EXPECT_EQ(t.api.count("folder/delete"), 0u);
    }
    {  // a delete that fails is reported the same way
        Tree t;
        // A flag of "no" also means the folder is not a Vault. Its listing is empty, so the delete
        // is tried and meets the 500 set below.
        t.create_answer = ok(Json{{"fld_id", 9}, {"fld_vault", "no"}});
        t.subfolders["New"] = Json::array();
        t.delete_answer = Json{{"status", 500}, {"msg", "x"}};
        auto e = folder_error([&] { t.folders().create_vault_folder("New"); });
        EXPECT_NE(e.message().find("could not be removed"), std::string::npos);
    }
}

TEST(Folders, SwitchExistingFolder)
{
    {
        Tree t;
        // With no path given, the result's path stays empty and the id alone identifies the
        // folder.
        auto r = t.folders().encrypt_existing_folder("5");
        EXPECT_EQ(r.verified_by, "echo");
        EXPECT_EQ(r.path, "");
        EXPECT_EQ(r.fld_id, "5");
        EXPECT_NE(r.message.find("The folder is now a Vault."), std::string::npos);
        EXPECT_EQ(t.params_of("folder/vault"), (Params{{"fld_id", "5"}, {"fld_vault", "1"}}));
    }
    {  // confirmed by the listing, matched by id before name
        Tree t;
        t.vault_answer = ok(Json{{"fld_vault", 0}});
        // Id 5 belongs to "Other", flagged 1, while the row named "Photos" has id 6 and flag 0.
        // Matching by name first would find an unflagged folder and fail to confirm.
        t.subfolders["Docs"] = Json::array({Json{{"name", "Other"}, {"fld_id", 5}, {"fld_vault", 1}},
                                            Json{{"name", "Photos"}, {"fld_id", 6}, {"fld_vault", 0}}});
        auto r = t.folders().encrypt_existing_folder("5", "/Docs/Photos/");
        EXPECT_EQ(r.verified_by, "listing");
        EXPECT_EQ(r.path, "Docs/Photos");
    }
    // "Invalid operation" means unsupported under 200 and 400 alike, in any letter case. An answer
    // without a flag is unconfirmed, whether there is no path to check or the listing of Docs has
    // no matching row.
    struct Case {
        Json answer;
        std::optional<std::string> path;
        std::string reason, words;
    } cases[] = {
        {Json{{"status", 200}, {"msg", "INVALID OPERATION"}}, std::nullopt, "unsupported",
         cor_vault::NOT_ENCRYPTED_TEXT},
        {Json{{"status", 400}, {"msg", "Invalid operation"}}, std::nullopt, "unsupported",
         cor_vault::NOT_ENCRYPTED_TEXT},
        {Json{{"status", 500}, {"msg", ""}}, std::nullopt, "refused", "Failed to encrypt the folder: no reason given"},
        {ok(Json::object()), std::nullopt, "unconfirmed",
         "The server did not confirm that the folder is a Vault. Nothing was changed here."},
        {ok(Json::object()), std::string("Docs/Photos"), "unconfirmed",
         "The server did not confirm that the folder is a Vault. Nothing was changed here."},
    };
    for (const auto& c : cases) {
        Tree t;
        t.vault_answer = c.answer;
        auto e = folder_error([&] { t.folders().encrypt_existing_folder("5", c.path); });
        EXPECT_EQ(e.reason().value_or(""), c.reason);
        EXPECT_EQ(e.message(), c.words);
        // The parent can be listed only when a path was given; without one, no listing is
        // requested.
        EXPECT_EQ(t.api.count("folder/list"), c.path ? 1u : 0u);
    }
}

TEST(Folders, PathInVaultAndListings)
{
    Tree t;
    auto f = t.folders();
    EXPECT_FALSE(f.path_in_vault(""));
    EXPECT_EQ(t.api.calls.size(), 0u);
    // The two calls are the top, where "v" matches the Vault "V", and then V itself. The missing x
    // ends the walk, and the path still counts as inside because V is a Vault.
    EXPECT_TRUE(f.path_in_vault("v/x/y"));  // case-insensitive names; x is missing
    EXPECT_EQ(t.api.calls.size(), 2u);
    EXPECT_FALSE(f.path_in_vault("Docs/Sub"));
    // A 404 for a listing is an empty optional, not an error, unlike the 500 below.
    EXPECT_FALSE(f.list_subfolders("Missing").has_value());
    // f was made before this swap, so the checks below rely on it reaching the new handler.
    t.api.handler = [](const std::string&, const Params&) -> std::optional<Json> {
        return Json{{"status", 500}, {"msg", "x"}};
    };
    auto e = error_of([&] { f.list_subfolders(""); });
    EXPECT_EQ(e.problem(), "failed");
    EXPECT_EQ(e.detail().value_or(""), "folder/list: 500 x");
    // A 503 is reported as "busy", apart from the general "failed", even with no msg in the
    // answer.
    t.api.handler = [](const std::string&, const Params&) -> std::optional<Json> { return Json{{"status", 503}}; };
    EXPECT_EQ(problem_of([&] { f.path_in_vault("a"); }), "busy");
}
