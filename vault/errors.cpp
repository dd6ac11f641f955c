/*
 * Maps problem codes to the texts a person sees and builds the Vault's exceptions from them. Both
 * problem_text and the CorVaultError constructor go through find, which scans one constant table,
 * so a code has the same title and message wherever it is shown. A caller's own text can replace
 * the message, but the title still comes from the code.
 */
#include "vault/errors.h"

#include <array>

namespace cor_vault {

namespace {

struct Text {
    std::string_view code, title, message;
};

// The FAILED row has to stay last, because find returns the last row for a code it doesn't know. A
// new code needs its own row and a larger array size, or it will read as FAILED.
constexpr std::array<Text, 19> TEXTS = {{
    {Problem::LOCKED, "Your Vault is locked", "Unlock it to see what is inside."},
    {Problem::WRONG_KEY, "Wrong key", "That key doesn't open your Vault."},
    {Problem::NOT_SET_UP, "No Vault yet", "Set up your Vault on Corvane first."},
    {Problem::UPDATE_APP, "Update the app", "Your Vault uses a newer format. Update the app to open it."},
    {Problem::SHARED, "Shared by someone else",
     "This file is encrypted and was shared by someone else, it can't be opened here."},
    {Problem::PRIVATE_FILE, "Private file", "This file is set to \"Only me\". Share it first, then copy the link."},
    {Problem::PRIVATE_FOLDER, "Private folder", "This folder is private. Share it first, then copy the link."},
    {Problem::TOO_LARGE, "Too large to open", "Too large to open here. Save a decrypted copy instead."},
    {Problem::DAMAGED, "File damaged", "The file didn't decrypt cleanly. Nothing was saved."},
    {Problem::BUSY, "Too busy right now", "Try again in a moment."},
    {Problem::OFFLINE, "No connection", "Check your connection and try again."},
    {Problem::EXPIRED, "Couldn't open the file", "The link expired. Try again."},
    {Problem::NO_RANGE, "Couldn't open the file", "Something went wrong. Try again."},
    {Problem::CANCELLED, "Cancelled", "Cancelled. Nothing was saved."},
    {Problem::SOURCE_CHANGED, "The file changed",
     "The file changed while it was being encrypted. Nothing was uploaded. Try again."},
    {Problem::SERVER_CANNOT, "Not kept", "Your server can't take encrypted uploads yet. Nothing was kept."},
    {Problem::INSECURE, "Couldn't open the file",
     "The server gave a link that is not secure (https). Nothing was sent."},
    {Problem::FOLDER, "Couldn't make the Vault", "Something went wrong. Nothing was changed."},
    {Problem::FAILED, "Couldn't open the file", "Something went wrong. Try again."},
}};

const Text& find(std::string_view code)
{
    for (const auto& t : TEXTS)
        if (t.code == code)
            return t;
    return TEXTS.back();
}

}  // namespace

std::pair<std::string, std::string> problem_text(std::string_view problem)
{
    const Text& t = find(problem);
    return {std::string(t.title), std::string(t.message)};
}

static std::string message_for(std::string_view problem, const std::optional<std::string>& text)
{
    if (text && !text->empty())
        return *text;
    return std::string(find(problem).message);
}

// The base class is built first, so message_for reads the problem parameter before it is moved
// away. From then on the title lookup must use the _problem member, and _message copies the text
// already chosen for what().
CorVaultError::CorVaultError(std::string problem, std::optional<std::string> detail, std::optional<std::string> text,
                             std::optional<std::string> hint)
    : std::runtime_error(message_for(problem, text))
    , _problem(std::move(problem))
    , _detail(std::move(detail))
    , _hint(std::move(hint))
    , _title(find(_problem).title)
    , _message(what())
{}

// Decided by the code alone: an error with its own text or hint is judged the same way. A code not
// named here, such as DAMAGED or LOCKED, gives false.
bool CorVaultError::can_retry() const
{
    return _problem == Problem::BUSY || _problem == Problem::OFFLINE || _problem == Problem::EXPIRED ||
           _problem == Problem::FAILED;
}

std::string CorVaultError::debug() const
{
    std::string out = "CorVaultError(" + _problem;
    if (_detail && !_detail->empty())
        out += ": " + *_detail;
    return out + ")";
}

// A non-empty text becomes both what() and message(); an empty one falls back to the FOLDER
// message.
CorVaultFolderError::CorVaultFolderError(std::string text, std::optional<std::string> reason,
                                         std::optional<std::string> detail)
    : CorVaultError(std::string(Problem::FOLDER), std::move(detail), std::move(text))
    , _reason(std::move(reason))
{}

}  // namespace cor_vault
