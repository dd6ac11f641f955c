// Reports, local names and the download plan of the batch module.
#include "vault/batch.h"
#include "base/service_row.h"

#include "base/json_truthy.h"

#include <algorithm>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <chrono>
#include <deque>
#include <thread>

namespace cor_vault {

namespace {

std::string first_set(const Json& row, std::initializer_list<std::string_view> keys)
{
    // A key that is present but not truthy is passed over like a missing one, so a later key can
    // still supply the value. No hit gives an empty string, which the callers test before they try
    // their next fallback.
    for (auto k : keys) {
        const Json* v = field(row, k);
        if (v && crv::json_truthy(*v))
            return text_form(*v);
    }
    return {};
}

icu::UnicodeString u(std::string_view s)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string utf8(const icu::UnicodeString& s)
{
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

bool is_retry_problem(std::string_view problem)
{
    // _list asks this to tell a passing trouble, worth another try, from an error it must hand on
    // at once.
    for (auto p : RETRY_PROBLEMS)
        if (p == problem)
            return true;
    return false;
}

void batch_log(LogLevel level, std::string_view message)
{
    log(level, "cor_vault_batch", message);
}

// ---- reports ----

void add_reason(Reasons& reasons, std::string name, std::string text)
{
    // The first REASONS_KEPT reasons stay and later ones are dropped, so the front of the list is
    // the earliest failure, which first_reason shows.
    if (reasons.size() < REASONS_KEPT)
        reasons.emplace_back(std::move(name), std::move(text));
}

std::string first_reason(const BatchReport& r)
{
    // The order is a ranking: a run that was both locked and cancelled reports the lock, and
    // either one hides the reasons of single files.
    if (r.locked)
        return problem_text(Problem::LOCKED).first;
    if (r.cancelled)
        return problem_text(Problem::CANCELLED).first;
    return r.reasons.empty() ? std::string() : r.reasons.front().second;
}

Json as_dict(const BatchReport& r)
{
    Json list = Json::array();
    for (const auto& [name, text] : r.reasons)
        list.push_back(Json{{"name", name}, {"text", text}});
    return Json{{"total", r.total},         {"saved", r.saved},         {"existing", r.existing},
                {"shared", r.shared},       {"failed", r.failed},       {"notStarted", r.not_started},
                {"notSaved", not_saved(r)}, {"cancelled", r.cancelled}, {"locked", r.locked},
                {"reasons", list},          {"folders", r.folders}};
}

std::string first_reason(const UploadReport& r)
{
    // A fatal error outranks the reasons of single files, even when those were recorded earlier.
    if (r.fatal)
        return r.fatal->message();
    return r.reasons.empty() ? std::string() : r.reasons.front().second;
}

// ---- local names ----

std::string local_name(std::string_view name)
{
    // Turns a remote name into one path component: separators and control bytes become "_", so
    // "a/b" gives "a_b". Working byte by byte does not harm UTF-8, because the bytes of a
    // multi-byte character are all 0x80 or above.
    std::string s;
    s.reserve(name.size());
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        s += (c == '/' || c == '\\' || b < 0x20) ? '_' : c;
    }
    if (_WINDOWS) {
        for (char& c : s)
            if (std::string_view(":*?\"<>|").find(c) != std::string_view::npos)
                c = '_';
        // Windows drops trailing spaces and dots by itself, so "a." and "a" would be the same file
        // there. Removing them here lets _Names::take see that clash.
        while (!s.empty() && (s.back() == ' ' || s.back() == '.'))
            s.pop_back();
    }
    // The trimmed copy serves only this test. A name that passes keeps its outer spaces, while
    // blank, "." and ".." become "_" because they would name no file or a directory.
    const std::string t = trim_space(s);
    if (t.empty() || t == "." || t == "..")
        return "_";
    // Counted in UTF-8 bytes, not characters. The " (2)" that _Names::take may add comes on top of
    // this limit.
    constexpr std::size_t LIMIT = 240;
    if (s.size() <= LIMIT)
        return s;
    auto [stem, ext] = split_ext(s);
    icu::UnicodeString e = u(ext);
    // At most 20 code points of the extension are kept, which is 80 bytes at worst, so at least
    // 160 bytes remain for the stem. moveIndex32 steps by code points and does not split a
    // surrogate pair.
    if (e.countChar32() > 20)
        e.truncate(e.moveIndex32(0, 20));
    ext = utf8(e);
    icu::UnicodeString st = u(stem);
    // Drops one code point at a time and measures the bytes again, so no character is cut in half.
    // With a 300-letter ASCII stem and ".txt" the loop ends at 236 + 4 = 240.
    while (!st.isEmpty() && utf8(st).size() + ext.size() > LIMIT)
        st.truncate(st.moveIndex32(st.length(), -1));
    stem = utf8(st);
    return (stem.empty() ? std::string("_") : stem) + ext;
}

std::string _fold(std::string_view text)
{
    // Gives the key under which names and paths are compared, not a text to show. Composing first
    // makes "e" plus a combining accent equal to the single accented letter. If ICU reports an
    // error, the text is case-folded without being composed.
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(err);
    icu::UnicodeString s = u(text);
    if (U_SUCCESS(err)) {
        UErrorCode e2 = U_ZERO_ERROR;
        icu::UnicodeString n = nfc->normalize(s, e2);
        if (U_SUCCESS(e2))
            s = n;
    }
    s.foldCase(U_FOLD_CASE_DEFAULT);  // full folding: "ß" becomes "ss"
    return utf8(s);
}

std::string _Names::take(const RelDir& rel_dir, std::string_view name)
{
    // Each directory has its own set, shared by its files and subfolders, so a file and a folder
    // cannot get the same name there. The first use of a directory creates its empty set.
    auto& used = _used[rel_dir];
    std::string candidate = local_name(name);
    // Split once, before the loop, so numbers do not pile up. After "A.txt", the name "a.TXT"
    // becomes "a (2).TXT", and a third one gets "(3)".
    const auto [stem, ext] = split_ext(candidate);
    for (int n = 2; used.count(_fold(candidate)); ++n)
        candidate = stem + " (" + std::to_string(n) + ")" + ext;
    used.insert(_fold(candidate));
    return candidate;
}

// ---- download plan ----

void _wait(double seconds, const Cancelled& cancelled)
{
    using clock = std::chrono::steady_clock;
    // A steady clock keeps the pause the same length when the system time is changed.
    const auto end = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
    while (clock::now() < end) {
        if (cancelled && cancelled())
            return;
        // Sleeps in slices of at most 200 ms so that a cancel is noticed soon. The deadline can
        // pass after the loop test, hence the lower bound of zero. A cancel just returns; _list
        // throws at its next turn.
        const auto left = end - clock::now();
        std::this_thread::sleep_for(
            std::min<clock::duration>(std::chrono::milliseconds(200), std::max(left, clock::duration::zero())));
    }
}

Json _list(CorVault& vault, const std::string& path, const Cancelled& cancelled, const std::vector<double>& waits)
{
    for (std::size_t attempt = 0;; ++attempt) {
        if (cancelled && cancelled())
            throw CorVaultError(std::string(Problem::CANCELLED));
        try {
            return vault.list_folder(path);
        } catch (const CorVaultError& e) {
            // Every entry of waits allows one more try: {1, 3} means up to three calls with pauses
            // of 1 and 3 seconds. After the last one the service's own error goes to the caller.
            if (!is_retry_problem(e.problem()) || attempt >= waits.size())
                throw;
            _wait(waits[attempt], cancelled);
        }
    }
}

Entry _entry_for(const RelDir& rel, _Names& names, const Json& row, const std::string& name,
                 const std::string& parent_path)
{
    Json slim = Json::object();
    std::string code = first_set(row, {crv::service_keys::FILE_CODE});
    if (code.empty())
        code = first_set(row, {"filecode"});
    slim[crv::service_keys::FILE_CODE] = code;
    slim["file_key"] = wrapped_key_of(row);
    // Both spellings are filled, so code that reads either "name" or "Name" finds the remote name.
    // The local name goes only into the Entry.
    slim["name"] = name;
    slim["Name"] = name;
    std::string full = first_set(row, {crv::row_keys::FULL_PATH});
    if (full.empty())
        full = parent_path.empty() ? name : parent_path + "/" + name;
    slim[crv::row_keys::FULL_PATH] = _norm_path(full);
    const Json* size = field(row, "size");
    if (!size || size->is_null())
        size = field(row, "Size");
    // The row keeps the size as the service sent it; the number parsed below goes into the Entry
    // alone.
    slim["size"] = size ? *size : Json();
    slim["direct_link"] = first_set(row, {"direct_link"});

    std::int64_t n = 0;
    if (size && !size->is_null() && !size->is_number_float()) {
        const std::string t = trim_space(text_form(*size));
        std::string_view v = t;
        std::string_view digits = (!v.empty() && (v[0] == '+' || v[0] == '-')) ? v.substr(1) : v;
        // The whole text must be digits after an optional sign, because stoll alone would read
        // "12abc" as 12. Text that fails the test, a fraction or an overflow leaves 0.
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
            try {
                n = std::stoll(t);
            } catch (const std::exception&) {
                n = 0;
            }
        }
    }
    // take reserves the name in rel, so entries must be built in listing order for stable
    // numbering. A negative size such as "-5" is raised to 0.
    return Entry{rel, names.take(rel, name), std::move(slim), std::max<std::int64_t>(0, n)};
}

DownloadPlan plan_download(CorVault& vault, const std::vector<Json>& items, const Cancelled& cancelled,
                           const std::vector<double>& waits,
                           const std::function<void(std::size_t, std::size_t)>& on_folder,
                           std::optional<std::string> contents_of)
{
    _Names names;
    DownloadPlan plan;
    std::unordered_set<std::string> seen;
    std::deque<std::pair<std::string, RelDir>> queue;

    // With contents_of, items is ignored and the folder's contents land directly in the target, so
    // the root adds nothing to plan.dirs.
    if (contents_of) {
        const std::string root = _norm_path(*contents_of);
        seen.insert(_fold(root));
        queue.emplace_back(root, RelDir{});
    } else {
        for (const Json& row : items) {
            if (!row.is_object())
                continue;
            std::string label = first_set(row, {"Name"});
            if (label.empty())
                label = first_set(row, {"name"});
            const Json* is_dir = field(row, "IsDir");
            if (is_dir && crv::json_truthy(*is_dir)) {
                std::string path = first_set(row, {crv::row_keys::FULL_PATH});
                if (path.empty())
                    path = first_set(row, {"path"});
                if (path.empty())
                    path = label;
                path = _norm_path(path);
                // A repeated path is skipped before names.take runs, so it does not use up a name
                // and leave a needless " (2)".
                if (path.empty() || !seen.insert(_fold(path)).second)
                    continue;
                const std::string shown = label.empty() ? path.substr(path.rfind('/') + 1) : label;
                queue.emplace_back(path, RelDir{names.take({}, shown)});
            } else {
                plan.entries.push_back(_entry_for({}, names, row, label, ""));
            }
        }
        for (const auto& [path, rel] : queue)
            plan.dirs.push_back(rel);
    }

    // Breadth first: a folder enters plan.dirs before its subfolders do, so the list can be
    // created from front to back. A cancel or a failed listing throws, and the caller gets no
    // partial plan.
    while (!queue.empty()) {
        auto [path, rel] = std::move(queue.front());
        queue.pop_front();
        if (cancelled && cancelled())
            throw CorVaultError(std::string(Problem::CANCELLED));
        const Json listing = _list(vault, path, cancelled, waits);
        // Reports the totals reached before this folder's own rows are added.
        if (on_folder)
            on_folder(plan.dirs.size(), plan.entries.size());
        const Json* files = field(listing, "files");
        if (files && files->is_array())
            for (const Json& row : *files) {
                std::string name = first_set(row, {"name"});
                if (name.empty())
                    name = first_set(row, {"Name"});
                plan.entries.push_back(_entry_for(rel, names, row, name, path));
            }
        const Json* folders = field(listing, "folders");
        if (folders && folders->is_array())
            for (const Json& row : *folders) {
                std::string name = first_set(row, {"name"});
                if (name.empty())
                    name = first_set(row, {"Name"});
                std::string sub = first_set(row, {"path"});
                if (sub.empty())
                    sub = first_set(row, {crv::row_keys::FULL_PATH});
                if (sub.empty())
                    sub = path + "/" + name;
                sub = _norm_path(sub);
                // The check on seen also ends loops: a listing that points back to a folder
                // already queued adds nothing.
                if (sub.empty() || !seen.insert(_fold(sub)).second)
                    continue;
                RelDir child = rel;
                child.push_back(names.take(rel, name));
                plan.dirs.push_back(child);
                queue.emplace_back(sub, std::move(child));
            }
    }
    return plan;
}

}  // namespace cor_vault
