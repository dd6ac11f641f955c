/*
 * Unwraps file keys and puts them into share links, for one file or for a whole folder tree. A
 * folder link is made in two passes: the tree is listed and codes and wrapped keys are gathered in
 * two parallel vectors, then unwrap_many opens the keys and the usable pairs are packed into the
 * link's fragment. Each key goes through file_key_plain, which turns the crypto library's
 * exceptions into problem codes. A lock stops the work, while a single key that doesn't fit just
 * leaves its file out.
 */
#include "vault/cor_vault.h"
#include "base/service_row.h"

#include "corvane_vault/errors.h"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace cor_vault {

namespace cv = corvane_vault;

namespace {

// Two digits a byte, high half first: the byte 0x0A gives "0A", so a leading zero is kept and the
// text is always twice the key's length.
std::string upper_hex(const Bytes& b)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (auto c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string first_text(const Json& row, std::initializer_list<std::string_view> names)
{
    for (auto n : names) {
        std::string t = field_text(row, n);
        if (!t.empty())
            return t;
    }
    return {};
}

// The length is fixed because the codes are packed into the folder link without separators. The
// ASCII test rules out multi-byte characters, so 12 bytes are also 12 characters.
bool ascii_code(const std::string& code)
{
    return code.size() == 12 &&
           std::all_of(code.begin(), code.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The encrypted files of a folder listing that a share link may carry: each file code once,
// no private file, at most max_files. Returns false when the bound cut the listing short.
bool take_shared_files(const Json& listing, int max_files, std::vector<std::string>& codes,
                       std::vector<std::string>& wrapped, std::set<std::string>& taken)
{
    const Json* files = field(listing, "files");
    if (!files || !files->is_array())
        return true;
    for (const auto& row : *files) {
        std::string key = wrapped_key_of(row);
        std::string code = field_text(row, crv::service_keys::FILE_CODE);
        // Skipped rows don't use up the bound. The same code can turn up in several listings of
        // one run, and taken carries over between them.
        if (key.empty() || !ascii_code(code) || taken.count(code))
            continue;
        if (is_private_file(row))
            continue;
        // Tested only once another file qualifies: with max_files 2, a listing with exactly two
        // such files still returns true and a third makes it false.
        if (static_cast<int>(codes.size()) >= max_files)
            return false;
        taken.insert(code);
        // Both vectors must grow together, since the link builder pairs a code with its key by
        // index.
        codes.push_back(code);
        wrapped.push_back(key);
    }
    return true;
}

// The sub-folders of a listing of path, by their own path or by name below it.
void queue_subfolders(const Json& listing, const std::string& path, std::vector<std::string>& todo)
{
    const Json* subs = field(listing, "folders");
    if (!subs || !subs->is_array())
        return;
    for (const auto& row : *subs) {
        // The row's own path wins. Without one, a row named "b" in a listing of "a" is queued as
        // "a/b"; a row with neither is dropped.
        std::string sub = _norm_path(first_text(row, {"path", crv::row_keys::FULL_PATH}));
        if (sub.empty()) {
            std::string name = first_text(row, {"name", "Name"});
            if (!name.empty())
                sub = _norm_path(path + "/" + name);
        }
        if (!sub.empty())
            todo.push_back(sub);
    }
}

}  // namespace

std::string to_string(const ShareLinkResult& r)
{
    return "ShareLinkResult(files=" + std::to_string(r.files) + ", truncated=" + (r.truncated ? "True" : "False") + ")";
}

Bytes CorVault::file_key_plain(std::string_view wrapped_hex) const
{
    // Holding the shared pointer keeps this vault object alive through the unwrap, even if the
    // CorVault lets go of it meanwhile.
    std::shared_ptr<const UnlockedVault> vault = vault_ref();
    if (!vault || vault->locked())
        throw CorVaultError(std::string(Problem::LOCKED));
    try {
        return vault->unwrap_file_key(wrapped_hex);
    } catch (const cv::FormatError& e) {
        throw CorVaultError(std::string(Problem::UPDATE_APP), std::string(e.what()));
    } catch (const cv::WrongMasterKeyError&) {
        // A wrong master key is reported as LOCKED, which unwrap_many passes on; the SHARED and
        // UPDATE_APP cases beside it only cost one file.
        throw CorVaultError(std::string(Problem::LOCKED));
    } catch (const cv::DamagedFileError&) {
        throw CorVaultError(std::string(Problem::SHARED), "key does not fit this Vault");
    }
}

std::vector<std::optional<Bytes>> CorVault::unwrap_many(const std::vector<std::string>& wrapped_keys,
                                                        const Progress& progress, const Cancelled& cancelled) const
{
    // Keeps one slot per input, in the same order. A key that can't be opened gives an empty slot
    // rather than being left out, because callers match results to their own lists by index.
    std::vector<std::optional<Bytes>> out;
    const double n = wrapped_keys.empty() ? 1.0 : static_cast<double>(wrapped_keys.size());
    for (std::size_t i = 0; i < wrapped_keys.size(); ++i) {
        if (cancelled && cancelled())
            throw CorVaultError(std::string(Problem::CANCELLED));
        try {
            out.emplace_back(file_key_plain(wrapped_keys[i]));
        } catch (const CorVaultError& e) {
            if (e.problem() == Problem::LOCKED)
                throw;
            out.emplace_back(std::nullopt);
        }
        if (progress)
            progress(static_cast<double>(i + 1) / n);
    }
    return out;
}

Json CorVault::list_folder(std::string_view path, int per_page, int max_pages) const
{
    Json folders = Json::array();
    Json files = Json::array();
    const std::string norm = _norm_path(path);
    std::unordered_set<std::string> seen_folders;
    for (int page = 1;; ++page) {
        Json answer =
            api(OP_FOLDER_LIST,
                {{"folder_path", norm}, {"page", std::to_string(page)}, {"per_page", std::to_string(per_page)}});
        const Json* status = field(answer, "status");
        const Json* result = field(answer, "result");
        if (!status || !status->is_number() || *status != 200 || !result || !result->is_object()) {
            throw CorVaultError(std::string(Problem::FAILED), "folder/list: " + text_form(status ? *status : Json()) +
                                                                  " " + text_form(answer.value("msg", Json())));
        }
        // Every page counts, folders too (a listing read in part would pass for
        // the whole folder); a folder that a later page repeats is taken once.
        if (const Json* f = field(*result, "folders"); f && f->is_array())
            for (const auto& row : *f)
                if (seen_folders.insert(row.dump()).second)
                    folders.push_back(row);
        if (const Json* f = field(*result, "files"); f && f->is_array())
            for (const auto& row : *f)
                files.push_back(row);
        if (!_flag(field(*result, "has_more")))
            break;
        // Reached only when the server says there is more, so a folder that fits exactly into
        // max_pages pages succeeds. One page more throws instead of returning a partial list.
        if (page >= max_pages)
            throw CorVaultError(std::string(Problem::FAILED),
                                "folder/list: more than " + std::to_string(max_pages) + " pages");
    }
    Json out = Json::object();
    out["folders"] = std::move(folders);
    out["files"] = std::move(files);
    return out;
}

std::string CorVault::share_link_for_file(const Json& item) const
{
    std::string wrapped = wrapped_key_of(item);
    if (wrapped.empty())
        throw CorVaultError(std::string(Problem::SHARED), "no file_key");
    // Comes before the unwrap, so a private file is refused without its key being opened.
    if (is_private_file(item))
        throw CorVaultError(std::string(Problem::PRIVATE_FILE));
    Bytes key = file_key_plain(wrapped);
    std::string code = first_text(item, {crv::service_keys::FILE_CODE, "filecode"});
    std::string page = trim_space(field_text(item, "link"));
    if (page.empty() && !code.empty())
        page = SITE() + "/" + code;
    if (page.empty())
        throw CorVaultError(std::string(Problem::FAILED), "no page link");
    // An older fragment is cut off before the key is added: "x/y#old" becomes "x/y#" plus the hex
    // key. Without a '#', find gives npos and substr keeps the whole page link. Browsers don't
    // send the fragment to the server.
    return page.substr(0, page.find('#')) + "#" + upper_hex(key);
}

ShareLinkResult CorVault::share_link_for_folder(const Json& folder, FolderLister lister, const Progress& progress,
                                                const Cancelled& cancelled, int max_files, int max_folders) const
{
    if (!is_unlocked())
        throw CorVaultError(std::string(Problem::LOCKED));
    if (is_private_folder(folder))
        throw CorVaultError(std::string(Problem::PRIVATE_FOLDER));
    std::string token = trim_space(first_text(folder, {"fld_token", "token"}));
    std::string start = _norm_path(first_text(folder, {"path", crv::row_keys::FULL_PATH}));
    if (token.empty() || start.empty())
        throw CorVaultError(std::string(Problem::FAILED), "folder row without token or path");
    if (!lister)
        lister = [this](const std::string& p) { return list_folder(p); };

    std::vector<std::string> codes, wrapped;
    std::set<std::string> taken, seen;
    bool truncated = false;
    // Used as a stack, so the folder queued last is listed next. seen keeps a folder that is
    // reachable twice, or a loop in the listings, from being read again.
    std::vector<std::string> todo{start};
    int listed = 0;
    while (!todo.empty() && !truncated) {
        if (cancelled && cancelled())
            throw CorVaultError(std::string(Problem::CANCELLED));
        std::string path = todo.back();
        todo.pop_back();
        if (seen.count(path))
            continue;
        seen.insert(path);
        // With max_folders 2, the third distinct folder sets truncated without being listed; what
        // was gathered so far still goes into the link.
        if (++listed > max_folders) {
            truncated = true;
            break;
        }
        Json listing = lister(path);
        if (!take_shared_files(listing, max_files, codes, wrapped, taken))
            truncated = true;
        queue_subfolders(listing, path, todo);
        if (progress) {
            double s = static_cast<double>(seen.size());
            // Listing fills the first half of the progress and unwrapping the second. With one
            // folder seen and three waiting, this reports 0.5 * 1 / 4 = 0.125.
            progress(0.5 * s / std::max(1.0, s + static_cast<double>(todo.size())));
        }
    }

    Progress unwrap_progress;
    if (progress)
        unwrap_progress = [&progress](double f) { progress(0.5 + 0.5 * f); };
    auto plain = unwrap_many(wrapped, unwrap_progress, cancelled);
    std::string records;
    int count = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // Files whose key didn't open, or isn't 16 bytes, are left out, so count can be lower than
        // the number of codes.
        if (!plain[i] || plain[i]->size() != 16)
            continue;
        // Each record is 12 bytes of code and 16 of key, 28 in all, so a reader can split them by
        // length alone. One record makes 38 base64url characters without padding.
        records += codes[i];
        records.append(reinterpret_cast<const char*>(plain[i]->data()), 16);
        ++count;
    }
    std::string link = SITE() + "/f/" + token;
    if (count > 0)
        link += "#vk=" + b64url_nopad(records);
    std::fill(records.begin(), records.end(), '\0');
    return ShareLinkResult{link, count, truncated};
}

}  // namespace cor_vault
