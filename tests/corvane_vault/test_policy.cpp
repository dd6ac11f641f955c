/*
 * Checks three decisions: whether any flag along a folder path puts it in the vault, how an upload
 * is to be handled, and whether a stored row matches what was sent. Each is a plain function from
 * values to a verdict, so the tests are tables of inputs and wanted results. Several rows break
 * more than one condition at once, which pins the order in which the conditions are judged.
 */
#include "helpers.h"

#include "corvane_vault/policy.h"

#include <gtest/gtest.h>

using namespace corvane_vault;
using namespace vt;

TEST(Policy, FolderInVaultReadsFlagsAlongThePath)
{
    // Zero counts as unset as a number or as text, even with spaces around it. Other text counts
    // as set, so the words "false", "no" and "null" below put a folder in the vault.
    const std::vector<Json> unset = {"0", "", " 0 ", 0, false, nullptr, 0.0};
    EXPECT_FALSE(folder_in_vault({}));
    EXPECT_FALSE(folder_in_vault(unset));
    for (const Json& set : std::vector<Json>{"1", " 1 ", "2", 1, true, "yes", "false", "no", "none", "null"}) {
        // One set flag among the seven unset ones must win at index 0, 3 or 7, so neither the
        // first nor the last folder decides alone.
        for (std::size_t at : {std::size_t{0}, unset.size() / 2, unset.size()}) {
            std::vector<Json> flags = unset;
            flags.insert(flags.begin() + static_cast<std::ptrdiff_t>(at), set);
            EXPECT_TRUE(folder_in_vault(flags)) << set.dump() << " at " << at;
        }
    }
}

TEST(Policy, DecideUploadFirstMatchingRowWins)
{
    auto keys = [](Json enabled, Json pub, Json cipher, Json device) {
        return VaultKeys(enabled, 2, pub, "V2:00", "00", 60, cipher, device);
    };
    const Json pub = account_2048().public_jwk;
    EXPECT_EQ(decide_upload(nullptr, false), PLAIN);
    EXPECT_EQ(decide_upload(nullptr, true), VAULT_NOT_SET_UP);
    struct Row {
        VaultKeys k;
        std::string_view want;
    };
    // The last row has both a disabled vault and an unknown cipher: the disabled vault is
    // reported, so that check comes before the cipher check. Cipher names are compared with case.
    for (const Row& row : std::vector<Row>{{keys(true, pub, "AES-128-CBC", true), ENCRYPT_ON_DEVICE},
                                           {keys(true, pub, "AES-128-CBC", false), SERVER_ENCRYPTS},
                                           {keys(true, "", "AES-128-CBC", true), VAULT_NOT_SET_UP},
                                           {keys(false, pub, "AES-128-CBC", true), VAULT_NOT_SET_UP},
                                           {keys(true, pub, "AES-256-GCM", true), UPDATE_APP},
                                           {keys(true, pub, "aes-128-cbc", true), UPDATE_APP},
                                           {keys(false, pub, "AES-256-GCM", true), VAULT_NOT_SET_UP}}) {
        EXPECT_EQ(decide_upload(row.k, true), row.want);
        EXPECT_EQ(decide_upload(row.k, false), PLAIN);
    }
}

TEST(Policy, SelfCheckComparesKeyThenSize)
{
    const std::string sent = "ABCDEF0123";
    struct Row {
        std::optional<Json> row;
        std::optional<std::int64_t> expected;
        std::string_view want;
    };
    // Keys match after trimming the ends and ignoring case, but an inner space still differs. Size
    // counts only when both sides have one and the row's is a JSON integer, so "4096" and 4096.0
    // pass against 4112. The row with a wrong key and size 1 reports the key.
    for (const Row& r : std::vector<Row>{
             {std::nullopt, std::nullopt, KEY_MISSING},
             {Json::object(), 4112, KEY_MISSING},
             {Json{{"file_key", "  \n"}}, std::nullopt, KEY_MISSING},
             {Json{{"file_key", nullptr}, {"size", 4112}}, 4112, KEY_MISSING},
             {Json{{"file_key", "abcdef0123\n"}, {"size", 4112}}, 4112, OK},
             {Json{{"file_key", "ABCDEF0123"}, {"size", 4096}}, 4112, SIZE_DIFFERENT},
             {Json{{"file_key", "ABCDEF0123"}, {"size", "4096"}}, 4112, OK},
             {Json{{"file_key", "ABCDEF0123"}, {"size", 4096.0}}, 4112, OK},
             {Json{{"file_key", "ABCDEF0123"}}, 4112, OK},
             {Json{{"file_key", "ABCDEF0123"}, {"size", 4096}}, std::nullopt, OK},
             {Json{{"file_key", "ABCDEF0124"}, {"size", 1}}, 4112, KEY_DIFFERENT},
             {Json{{"file_key", "ABCDEF01 23"}}, std::nullopt, KEY_DIFFERENT},
         }) {
        std::string_view got =
            r.row ? self_check(*r.row, " " + sent + " ", r.expected) : self_check(nullptr, sent, r.expected);
        EXPECT_EQ(got, r.want) << (r.row ? r.row->dump() : "(absent)");
    }
    // The row's size parsed from the service's JSON text: "4096.0" and "4e3" are not integers.
    EXPECT_EQ(self_check(Json::parse(R"({"file_key":"ABCDEF0123","size":4.096e3})"), sent, 4112), OK);
    EXPECT_EQ(self_check(Json::parse(R"({"file_key":"ABCDEF0123","size":4096})"), sent, 4112), SIZE_DIFFERENT);
}
