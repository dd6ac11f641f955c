/*
 * Creates Vault folders, turns existing folders into Vaults and tells whether a path lies in one,
 * through the folder calls of the service. A plain success answer is not enough: both changing
 * methods look for a Vault flag in the answer itself and, where that can't settle it, in a fresh
 * listing of the parent folder. When a new folder turns out not to be a Vault, _take_back tries to
 * delete it and supplies the text of the error. The class works on normalised paths, split into
 * names and walked from the root down.
 */
#include "vault/folders.h"

#include "corvane_vault/policy.h"

#include <unicode/unistr.h>

namespace cor_vault {
namespace {

// Empty pieces are dropped, so "a//b" gives "a" and "b", and an empty path gives no parts.
std::vector<std::string> split_path(const std::string& normalised)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= normalised.size() && !normalised.empty()) {
        const std::size_t slash = normalised.find('/', start);
        std::string piece = normalised.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!piece.empty())
            parts.push_back(piece);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

// Joins the first count names: of "a", "b", "c", a count of 2 gives "a/b" and 0 gives the empty
// root path. Callers use this to get the parent of part i.
std::string join(const std::vector<std::string>& parts, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count && i < parts.size(); ++i)
        out += (i ? "/" : "") + parts[i];
    return out;
}

std::string lower(const std::string& s)
{
    std::string out;
    icu::UnicodeString::fromUTF8(s).toLower().toUTF8String(out);
    return out;
}

// A status sent as text, such as "200", doesn't match; a missing one doesn't either.
bool status_is(const Json& answer, int code)
{
    const Json* st = field(answer, "status");
    return st && st->is_number() && *st == code;
}

bool result_is_map(const Json& answer)
{
    const Json* r = field(answer, "result");
    return r && r->is_object();
}

// The pointer refers into rows, so the caller must keep that vector alive and unchanged while
// using it.
const Json* name_match(const std::vector<Json>& rows, const std::string& name)
{
    for (const Json& row : rows)
        if (_same_name(field_text(row, "name"), name))
            return &row;
    return nullptr;
}

}  // namespace

std::string to_string(const FolderResult& r)
{
    return "FolderResult(fld_id=" + r.fld_id + ", is_vault=" + (r.is_vault ? "True" : "False") +
           ", verified_by=" + r.verified_by + ")";
}

Json CorVaultFolders::api(std::string_view op, const Params& params) const
{
    return _api_answer(_api_get, op, params);
}

std::optional<std::vector<Json>> CorVaultFolders::list_subfolders(const std::string& parent_path) const
{
    Json answer = api(OP_FOLDER_LIST, {{"folder_path", _norm_path(parent_path)}, {"page", "1"}, {"per_page", "1"}});
    // A missing parent is an ordinary result and gives nullopt, different from an existing folder
    // without sub-folders, which gives an empty list. Other failures throw.
    if (status_is(answer, 404))
        return std::nullopt;
    if (!status_is(answer, 200) || !result_is_map(answer))
        throw CorVaultError(std::string(Problem::FAILED),
                            "folder/list: " + field_text(answer, "status") + " " + field_text(answer, "msg"));
    std::vector<Json> rows;
    const Json* folders = field(answer["result"], "folders");
    if (folders && folders->is_array())
        for (const Json& row : *folders)
            rows.push_back(row);
    return rows;
}

std::optional<Json> CorVaultFolders::_find(const std::string& path, std::optional<std::string> fld_id) const
{
    auto parts = split_path(_norm_path(path));
    if (parts.empty())
        return std::nullopt;
    // A parent that doesn't exist is treated as having no rows, so the search simply finds
    // nothing.
    auto rows = list_subfolders(join(parts, parts.size() - 1)).value_or(std::vector<Json>{});
    // The id is compared as text, so it matches whether the server sends a number or a string. All
    // rows are tried by id before the name is used.
    if (fld_id)
        for (const Json& row : rows)
            if (field(row, "fld_id") && text_form(row["fld_id"]) == *fld_id)
                return row;
    if (const Json* row = name_match(rows, parts.back()))
        return *row;
    return std::nullopt;
}

bool CorVaultFolders::path_in_vault(const std::string& path) const
{
    auto parts = split_path(_norm_path(path));
    std::vector<Json> flags;
    // For "a/b/c" this lists the root, "a" and "a/b", and notes the flag of each name found. The
    // walk ends at the first name that doesn't exist, so a path still to be created is judged by
    // its existing parents.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto rows = list_subfolders(join(parts, i)).value_or(std::vector<Json>{});
        const Json* row = name_match(rows, parts[i]);
        if (!row)
            break;
        const Json* flag = field(*row, "fld_vault");
        // A row without the flag adds a null, which keeps the flags in step with the levels of the
        // path.
        flags.push_back(flag ? *flag : Json());
    }
    return corvane_vault::folder_in_vault(flags);
}

FolderResult CorVaultFolders::create_vault_folder(const std::string& path) const
{
    const std::string norm = _norm_path(path);
    if (norm.empty())
        throw CorVaultFolderError("Give the Vault a name.", "name");
    const auto parts = split_path(norm);
    // Starts past the end, meaning that every level exists. The walk lowers it to the first
    // missing level, which _take_back later needs to know where the new folders begin: for "a/b/c"
    // with only "a" present it is 1.
    std::size_t first_new = parts.size();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto rows = list_subfolders(join(parts, i));
        if (!rows || !name_match(*rows, parts[i])) {
            first_new = i;
            break;
        }
    }
    if (first_new == parts.size())
        throw CorVaultFolderError(
            "A folder with that name already exists. Choose another name, or use \"Encrypt folder\" on it.", "exists");

    Json answer = api(OP_FOLDER_CREATE, {{"folder_path", norm}, {"fld_vault", "1"}});
    const std::string msg = field_text(answer, "msg");
    const Json* result = field(answer, "result");
    log(LogLevel::info, "Vault folder create answer: status=" + field_text(answer, "status") +
                            " result=" + (result ? text_form(*result) : std::string("None")));
    // Tested before the status, so an account without a Vault gets its own problem code instead of
    // a general refusal.
    if (_not_set_up(msg))
        throw CorVaultError(std::string(Problem::NOT_SET_UP));
    if (!status_is(answer, 200) || !result_is_map(answer)) {
        const std::string low = lower(msg);
        // "free accounts" is looked for first, so a message that holds both phrases gives "limit".
        const std::string reason = low.find("free accounts") != std::string::npos ? "limit"
                                   : low.find("shared") != std::string::npos      ? "shared"
                                                                                  : "refused";
        // On a 403 the server's own message is shown as it is; otherwise it follows a general
        // lead-in.
        const std::string text =
            status_is(answer, 403) && !msg.empty()
                ? msg
                : "Failed to create the folder: " + (msg.empty() ? std::string("no reason given") : msg);
        throw CorVaultFolderError(text, reason);
    }
    FolderResult r;
    const Json* id = field(*result, "fld_id");
    r.fld_id = id && !id->is_null() ? text_form(*id) : std::string();
    r.path = norm;
    const Json* vault_flag = field(*result, "fld_vault");
    // The proofs are tried from cheapest to dearest, and verified_by records which one held: the
    // flag in the answer, then in_vault, then a new listing.
    if (_flag(vault_flag)) {
        r.is_vault = r.inside_vault = true;
        r.verified_by = "echo";
        return r;
    }
    if (_flag(field(*result, "in_vault"))) {
        r.inside_vault = true;
        r.verified_by = "inside";
        return r;
    }
    // The listing is asked only when the answer said nothing about the flag. An explicit false is
    // taken at its word and goes straight to the take-back.
    if (!vault_flag || vault_flag->is_null()) {
        auto row = _find(norm, r.fld_id.empty() ? std::nullopt : std::optional<std::string>(r.fld_id));
        if (row && _flag(field(*row, "fld_vault"))) {
            r.is_vault = r.inside_vault = true;
            r.verified_by = "listing";
            return r;
        }
    }
    throw CorVaultFolderError(_take_back(parts, first_new), "ignored");
}

std::string CorVaultFolders::_take_back(const std::vector<std::string>& parts, std::size_t first_new) const
{
    const std::string whole = join(parts, parts.size());
    // With "a/b/c" and first_new 1, whole is "a/b/c" but top is "a/b": the emptiness test looks at
    // the deepest folder, and the delete names the highest one that was missing before.
    const std::string top = join(parts, first_new + 1);
    try {
        Json listing = api(OP_FOLDER_LIST, {{"folder_path", whole}, {"page", "1"}, {"per_page", "1"}});
        if (status_is(listing, 200) && result_is_map(listing)) {
            const Json& res = listing["result"];
            const bool empty = _truthy_int(field(res, "files_total")).value_or(0) == 0 &&
                               _truthy_int(field(res, "folders_total")).value_or(0) == 0;
            if (empty) {
                Json del = api(OP_FOLDER_DELETE, {{"folder_path", top}});
                if (status_is(del, 200) || status_is(del, 202))
                    return NOT_CREATED_TEXT;
            }
        }
    } catch (const CorVaultError&) {
    }
    return "Your server can't create Vault folders yet. A normal folder called \"" + top +
           "\" was made by mistake and could not be removed: please delete it.";
}

FolderResult CorVaultFolders::encrypt_existing_folder(const std::string& folder_id,
                                                      std::optional<std::string> folder_path) const
{
    Json answer = api(OP_FOLDER_VAULT, {{"fld_id", folder_id}, {"fld_vault", "1"}});
    const std::string msg = field_text(answer, "msg");
    if (_not_set_up(msg))
        throw CorVaultError(std::string(Problem::NOT_SET_UP));
    // Matched by message and before the status test, so this answer gives "unsupported" rather
    // than "refused".
    if (lower(msg).find("invalid operation") != std::string::npos)
        throw CorVaultFolderError(NOT_ENCRYPTED_TEXT, "unsupported");
    if (!status_is(answer, 200))
        throw CorVaultFolderError(
            "Failed to encrypt the folder: " + (msg.empty() ? std::string("no reason given") : msg), "refused");
    const Json* result = field(answer, "result");
    std::string verified;
    if (result && result->is_object() && _flag(field(*result, "fld_vault"))) {
        verified = "echo";
    } else if (folder_path && !_norm_path(*folder_path).empty()) {
        auto row = _find(*folder_path, folder_id);
        if (row && _flag(field(*row, "fld_vault")))
            verified = "listing";
    }
    // Reached after a 200 answer without proof; the error keeps an unconfirmed folder from being
    // reported as a Vault.
    if (verified.empty())
        throw CorVaultFolderError("The server did not confirm that the folder is a Vault. Nothing was changed here.",
                                  "unconfirmed");
    FolderResult r;
    r.fld_id = folder_id;
    r.path = folder_path ? _norm_path(*folder_path) : std::string();
    r.is_vault = r.inside_vault = true;
    r.verified_by = verified;
    r.message =
        "The folder is now a Vault. Our server is encrypting the files that are already in it, in the background; "
        "this can take a while. Nothing was changed on this computer.";
    return r;
}

}  // namespace cor_vault
