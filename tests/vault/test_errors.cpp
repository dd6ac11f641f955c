/*
 * Checks what the Vault's error type tells the user and the log. A problem code selects title,
 * message and retryability; an override replaces the message, while the detail shows up in the
 * debug form. The folder error carries its own text and an optional reason, and still reaches
 * handlers of the base type.
 */
#include "vault/errors.h"

#include <gtest/gtest.h>

using namespace cor_vault;

TEST(Problems, TextsOfCodesAndUnknownWords)
{
    const std::pair<std::string, std::string> failed{"Couldn't open the file", "Something went wrong. Try again."};
    EXPECT_EQ(problem_text("failed"), failed);
    EXPECT_EQ(problem_text("no_range"), failed);
    // An unknown code takes the whole pair of "failed", so a title and a message are there to
    // show.
    EXPECT_EQ(problem_text("not-a-code"), failed);
    EXPECT_EQ(problem_text("private_file").second,
              "This file is set to \"Only me\". Share it first, then copy the link.");
    EXPECT_EQ(problem_text("server_cannot_take").first, "Not kept");
    EXPECT_EQ(problem_text("locked"),
              (std::pair<std::string, std::string>{"Your Vault is locked", "Unlock it to see what is inside."}));
}

TEST(Problems, RetryableCodes)
{
    for (std::string code : {"busy", "offline", "expired", "failed"})
        EXPECT_TRUE(CorVaultError(code).can_retry()) << code;
    // "no_range" and "whatever" read like "failed" but can't be retried, so retryability must come
    // from the code and not from the text.
    for (std::string code : {"wrong_key", "cancelled", "locked", "no_range", "whatever"})
        EXPECT_FALSE(CorVaultError(code).can_retry()) << code;
}

TEST(Problems, OverrideDetailAndDebugForm)
{
    CorVaultError plain("damaged", "");
    EXPECT_EQ(plain.message(), "The file didn't decrypt cleanly. Nothing was saved.");
    EXPECT_STREQ(plain.what(), plain.message().c_str());
    EXPECT_EQ(plain.debug(), "CorVaultError(damaged)");
    EXPECT_FALSE(plain.hint());

    // An empty override counts as none: the text of "busy" stays.
    CorVaultError empty_override("busy", std::nullopt, "");
    EXPECT_EQ(empty_override.message(), "Try again in a moment.");

    CorVaultError custom("offline", "no answer", "Custom words.");
    EXPECT_EQ(custom.message(), "Custom words.");
    EXPECT_STREQ(custom.what(), "Custom words.");
    EXPECT_EQ(custom.title(), "No connection");
    // The detail follows the code after a colon; without one, or with an empty one as in `plain`,
    // the colon goes too.
    EXPECT_EQ(custom.debug(), "CorVaultError(offline: no answer)");
    EXPECT_EQ(CorVaultError("locked").debug(), "CorVaultError(locked)");
}

TEST(Problems, FolderError)
{
    CorVaultFolderError empty("");
    EXPECT_EQ(empty.problem(), "folder");
    EXPECT_EQ(empty.title(), "Couldn't make the Vault");
    EXPECT_EQ(empty.message(), "Something went wrong. Nothing was changed.");
    EXPECT_EQ(empty.text(), empty.message());
    EXPECT_FALSE(empty.can_retry());
    EXPECT_FALSE(empty.reason());

    CorVaultFolderError named("Give the Vault a name.", "name", "no name");
    EXPECT_EQ(named.message(), "Give the Vault a name.");
    EXPECT_EQ(named.reason(), "name");
    EXPECT_EQ(named.debug(), "CorVaultError(folder: no name)");
    // Handlers of the base type catch it.
    EXPECT_THROW(throw named, CorVaultError);
}
