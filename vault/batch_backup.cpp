// Skip patterns, the local walk, remote folder names and the upload-only
// backup run of the batch module.
#include "vault/batch.h"
#include "vault/uploader.h"

#include "base/atomic_file.h"
#include "corvane_vault/cipher.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>

namespace cor_vault {

namespace fs = std::filesystem;

namespace {

// FNM_NOESCAPE makes a backslash an ordinary character. FNM_PATHNAME is not set, so "*" also
// crosses slashes: "*.tmp" matches "a/b.tmp".
bool matches(const std::string& pat, const std::string& text)
{
    return ::fnmatch(pat.c_str(), text.c_str(), FNM_NOESCAPE) == 0;
}

std::string replace_all(std::string s, const std::string& what)
{
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what))
        s.erase(at, what.size());
    return s;
}

std::string join(const RelDir& rel, const std::string& sep = "/")
{
    std::string out;
    for (const auto& n : rel)
        out += (out.empty() ? "" : sep) + n;
    return out;
}

// A name the remote path form would turn into other segments: a backslash
// becomes "/" there, and ".." would leave the Vault folder.
bool unsafe_remote_name(const std::string& name)
{
    return name.find('\\') != std::string::npos || name == "." || name == "..";
}

}  // namespace

// Decides for one file or folder. rel_path is the slash-joined path below the walked folder and
// name is its last part; walk_local passes both.
bool excluded(const std::string& rel_path, const std::string& name, const std::vector<std::string>& patterns)
{
    // Only the bare name is compared, so these names are skipped at every depth.
    for (auto skip : TOP_SKIP)
        if (name == skip)
            return true;
    for (const std::string& raw : patterns) {
        std::string pat = trim_space(raw);
        // Leading slashes don't anchor a pattern: "/build" acts like "build" and matches at any
        // depth. A pattern made only of slashes becomes empty and is passed over.
        pat.erase(0, pat.find_first_not_of('/') == std::string::npos ? pat.size() : pat.find_first_not_of('/'));
        if (pat.empty())
            continue;
        pat = replace_all(pat, "**/");
        while (!pat.empty() && pat.back() == '/')
            pat.pop_back();
        if (pat.empty())
            continue;
        if (matches(pat, name) || matches(pat, rel_path) || matches(pat + "/*", rel_path))
            return true;
    }
    return false;
}

// Lists a folder depth first, adding each folder before the ones inside it. BackupRun needs that
// order, both to drop whole subtrees and to make parents before children.
LocalTree walk_local(const fs::path& local_folder, const std::vector<std::string>& patterns)
{
    LocalTree out;
    // The paths kept in LocalFile come from this absolute form, so a later change of the working
    // directory doesn't affect them.
    const fs::path top = fs::absolute(local_folder).lexically_normal();
    std::function<void(const fs::path&, const RelDir&)> walk = [&](const fs::path& root, const RelDir& rel) {
        std::vector<std::string> folders, others;
        std::error_code ec;
        // A folder that can't be opened is left out of out.dirs as well, because the return comes
        // before rel is added.
        fs::directory_iterator it(root, ec);
        if (ec)
            return;
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec)
                return;
            const std::string name = it->path().filename().string();
            const auto st = it->symlink_status(ec);
            if (ec || fs::is_symlink(st))
                continue;  // links are never listed nor followed
            (fs::is_directory(st) ? folders : others).push_back(name);
        }
        auto rel_of = [&](const std::string& n) { return rel.empty() ? n : join(rel) + "/" + n; };
        std::vector<std::string> kept;
        // Filtering happens before the descent, so nothing below an excluded folder is read or
        // tested.
        for (const auto& n : folders)
            if (!excluded(rel_of(n), n, patterns))
                kept.push_back(n);
        // Directory order is unspecified; sorting makes runs over the same tree go in the same
        // order.
        std::sort(kept.begin(), kept.end());
        std::sort(others.begin(), others.end());
        // The top folder itself has an empty rel and isn't listed. BackupRun adds it by starting
        // _dirs with one empty RelDir.
        if (!rel.empty())
            out.dirs.push_back(rel);
        for (const auto& n : others) {
            const fs::path full = root / n;
            struct stat st {};
            // The entry may have vanished or turned into a link since the listing, so it is looked
            // at again without following links. The same call gives the size and the time.
            if (::lstat(full.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || excluded(rel_of(n), n, patterns))
                continue;
            // Seconds and nanoseconds are joined in one number: 2 s and 5 ns give 2000000005.
            // SentLedger compares this value exactly.
            out.files.push_back(LocalFile{full.string(), rel, static_cast<std::int64_t>(st.st_size),
                                          st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec});
        }
        for (const auto& n : kept) {
            RelDir child = rel;
            child.push_back(n);
            walk(root / n, child);
        }
    };
    walk(top, {});
    return out;
}

// Reads a Vault folder page by page into a map from folded name to listed size. The bool is false
// when the service answers 404, that is, when the folder has yet to be made.
std::pair<bool, RemoteNames> _remote_names(CorVault& vault, const std::string& path)
{
    RemoteNames names;
    for (int page = 1;; ++page) {
        const Json a = vault.api(
            OP_FOLDER_LIST, {{"folder_path", _norm_path(path)}, {"page", std::to_string(page)}, {"per_page", "1000"}});
        const Json* status = field(a, "status");
        if (status && status->is_number() && *status == 404)
            return {false, names};
        const Json* result = field(a, "result");
        // Any other answer throws instead of returning an empty map, since an empty map would make
        // every file in the folder look new.
        if (!status || !status->is_number() || *status != 200 || !result || !result->is_object())
            throw CorVaultError(std::string(Problem::FAILED), "folder/list: " + text_form(status ? *status : Json()));
        if (const Json* files = field(*result, "files"); files && files->is_array())
            for (const Json& row : *files) {
                const Json* size = field(row, "size");
                // Keys go through _fold, so lookups must fold the name too, as _changed does. The
                // size may be empty when the row has no usable one.
                names[_fold(field_text(row, "name"))] = _truthy_int(size);
            }
        if (!_flag(field(*result, "has_more")))
            return {true, names};
        // Names beyond the last page read would be sent again as new files.
        if (page >= 200)
            throw CorVaultError(std::string(Problem::FAILED), "folder/list: more than 200 pages");
    }
}

void make_remote_dir(CorVault& vault, const std::string& path)
{
    const std::string p = _norm_path(path);
    // An empty normalized path stands for the top of the Vault, where there is nothing to make.
    if (p.empty())
        return;
    const Json a = vault.api(OP_FOLDER_CREATE, {{"folder_path", p}});
    const Json* status = field(a, "status");
    if (status && status->is_number() && (*status == 200 || *status == 201))
        return;
    // The service's own msg is preferred for the error; the fixed sentence is used only when it is
    // empty.
    const std::string msg = field_text(a, "msg");
    throw CorVaultError(std::string(Problem::FAILED), "folder/create: " + text_form(status ? *status : Json()),
                        msg.empty() ? std::string("The folder couldn't be made.") : msg);
}

// ---- what a backup job sent ----

SentLedger::SentLedger(fs::path file) : _file(std::move(file))
{
    // With an empty path the ledger lives in memory only: nothing is read here, and save() reports
    // success without writing.
    if (_file.empty())
        return;
    std::ifstream in(_file);
    if (!in)
        return;
    // Exceptions are turned off, so a damaged file parses to a discarded value, fails the object
    // test and leaves an empty ledger. The backup then falls back on the sizes the Vault lists.
    const Json j = Json::parse(in, nullptr, false);
    if (!j.is_object())
        return;
    // Each entry must look like "docs/a.txt": [120, 2000000005], size then time. Entries of
    // another shape are dropped one by one and the rest are kept.
    for (const auto& [k, v] : j.items())
        if (v.is_array() && v.size() == 2 && v[0].is_number_integer() && v[1].is_number_integer())
            _sent[k] = {v[0].get<std::int64_t>(), v[1].get<std::int64_t>()};
}

std::optional<std::pair<std::int64_t, std::int64_t>> SentLedger::get(const std::string& rel_key) const
{
    auto it = _sent.find(rel_key);
    if (it == _sent.end())
        return std::nullopt;
    return it->second;
}

// Replaces an earlier record in memory; nothing reaches the disk before save().
void SentLedger::put(const std::string& rel_key, std::int64_t size, std::int64_t mtime_ns)
{
    _sent[rel_key] = {size, mtime_ns};
}

bool SentLedger::save() const
{
    if (_file.empty())
        return true;
    Json j = Json::object();
    for (const auto& [k, v] : _sent)
        j[k] = Json::array({v.first, v.second});
    std::error_code ec;
    // The error code isn't examined, since the result of the write below is what the caller gets.
    fs::create_directories(_file.parent_path(), ec);
    std::string error;
    return crv::write_file_atomically(_file.string(), j.dump(), error);
}

// ---- the backup run ----

namespace {

// One backup of a local folder into a Vault folder: what to leave out, what the Vault holds,
// what to send, then each file in turn with its progress.
class BackupRun {
public:
    // The callbacks are kept as references, so they must outlive the object. run_upload_job builds
    // it and calls run() in one expression, which holds that.
    BackupRun(CorVault& vault, const std::string& remote_folder, const UploadProgress& progress,
              const Cancelled& cancelled, const ServerUpload& server_upload, SentLedger* ledger)
        : _vault(vault)
        , _root(_norm_path(remote_folder))
        , _progress(progress)
        , _cancelled(cancelled)
        , _server_upload(server_upload)
        , _ledger(ledger)
    {}

    // The steps depend on each other: _keep_safe_dirs fills _dirs, _list_remote fills the maps for
    // those folders, _choose reads the maps to fill _pending, and _make_dirs creates missing
    // folders before _send_all uploads into them.
    UploadReport run(const fs::path& local_folder, const std::vector<std::string>& patterns)
    {
        _keys = _vault.load_keys();
        const UploadPlan plan = _vault.uploader().plan_upload(*_keys, true);
        // A problem with keys or plan is thrown before the disk is walked or a remote folder is
        // touched.
        if (auto problem = upload_problem(plan))
            throw *problem;
        _report.mode = upload_mode(plan).value_or("device");
        LocalTree tree = walk_local(local_folder, patterns);
        _keep_safe_dirs(tree);
        if (!_list_remote())
            return _report;
        _choose(tree);
        if (!_make_dirs())
            return _report;
        _send_all();
        // Reached also when sending stopped early, so files already sent are on record and aren't
        // sent again next time.
        if (_ledger)
            _ledger->save();
        if (_progress)
            _progress(_n(), _n(), 1.0, "");
        return _report;
    }

private:
    std::string _dest_of(const RelDir& rel) const { return _norm_path(_root + (rel.empty() ? "" : "/" + join(rel))); }
    // The ledger key is the folded path below the backup folder, for example the folded form of
    // "docs/a.txt". _changed, _choose and _send must all build it here, or records wouldn't be
    // found.
    static std::string _key_of(const RelDir& rel, const std::string& name)
    {
        return _fold(rel.empty() ? name : join(rel) + "/" + name);
    }
    bool _is_cancelled() const { return _cancelled && _cancelled(); }
    int _n() const { return static_cast<int>(_pending.size()); }
    // An empty file weighs 1, so it still moves the progress bar.
    static double _weight(const LocalFile& f) { return static_cast<double>(std::max<std::int64_t>(1, f.size)); }

    // Folders whose names the remote path would change are left out, with all below them.
    void _keep_safe_dirs(const LocalTree& tree)
    {
        std::vector<RelDir> bad_dirs;
        for (const auto& rel : tree.dirs) {
            // Compares whole path parts, not text: a bad folder {"x\y"} covers {"x\y", "sub"} but
            // not {"x\yz"}. It relies on parents coming before children in tree.dirs.
            const bool under_bad = std::any_of(bad_dirs.begin(), bad_dirs.end(), [&](const RelDir& b) {
                return rel.size() >= b.size() && std::equal(b.begin(), b.end(), rel.begin());
            });
            if (under_bad)
                continue;
            // back() is valid because walk_local never lists an empty rel. Only the topmost bad
            // folder is counted as failed; those below it are passed over silently.
            if (unsafe_remote_name(rel.back())) {
                bad_dirs.push_back(rel);
                ++_report.failed;
                add_reason(_report.reasons, rel.back(), T_BAD_NAME);
                continue;
            }
            _dirs.push_back(rel);
        }
    }

    // What each folder holds in the Vault already; false when cancelled.
    bool _list_remote()
    {
        for (const auto& rel : _dirs) {
            if (_is_cancelled()) {
                _report.cancelled = true;
                return false;
            }
            auto [exists, names] = _remote_names(_vault, _dest_of(rel));
            _exists_of[rel] = exists;
            // An entry is stored even when the folder is missing and the map is empty, because
            // _choose takes the presence of a key as the sign that the folder is part of the run.
            _names_of[rel] = std::move(names);
        }
        return true;
    }

    // A file sent before goes again when its size or time changed since; without a record, a
    // listed size that fits neither form tells.
    bool _changed(const LocalFile& f, const std::string& name)
    {
        const auto& names = _names_of[f.rel];
        auto it = names.find(_fold(name));
        if (it == names.end())
            return true;
        // A record outranks the listed size, so an edit that keeps the length is still noticed by
        // its time.
        if (const auto sent = _ledger ? _ledger->get(_key_of(f.rel, name)) : std::nullopt)
            return sent->first != f.size || sent->second != f.mtime_ns;
        // The Vault may list the plain or the encrypted size, so either one counts as unchanged.
        // So does a missing size, as there is nothing to compare with.
        return it->second && *it->second != f.size && *it->second != corvane_vault::encrypted_size(f.size);
    }

    void _choose(const LocalTree& tree)
    {
        for (const auto& f : tree.files) {
            if (!_names_of.count(f.rel))
                continue;  // inside a folder left out above
            const std::string name = fs::path(f.path).filename().string();
            if (unsafe_remote_name(name)) {
                ++_report.failed;
                add_reason(_report.reasons, name, T_BAD_NAME);
            } else if (_changed(f, name)) {
                _pending.push_back(f);
            } else {
                ++_report.existing;
                // Files already in the Vault get a record now, so the next run can compare size
                // and time even if this program never sent them.
                if (_ledger)
                    _ledger->put(_key_of(f.rel, name), f.size, f.mtime_ns);
            }
        }
        _report.total_new = _n();
        for (const auto& f : _pending)
            _total_bytes += _weight(f);
        // Keeps _total_bytes above zero when nothing is pending, as _say divides by it.
        if (_total_bytes <= 0)
            _total_bytes = 1.0;
    }

    // False when cancelled.
    bool _make_dirs()
    {
        // The first entry is the empty rel, so the backup's own root folder is made before those
        // inside it.
        for (const auto& rel : _dirs) {
            if (_exists_of[rel])
                continue;
            if (_is_cancelled()) {
                _report.cancelled = true;
                // _choose has already recorded the existing files, and those records are worth
                // keeping though nothing was sent.
                if (_ledger)
                    _ledger->save();
                return false;
            }
            make_remote_dir(_vault, _dest_of(rel));
        }
        return true;
    }

    // Progress is weighted by bytes. With files of 300 and 100 bytes and the second half done, it
    // is (300 + 50) / 400 = 0.875.
    void _say(int i, double frac)
    {
        const double overall =
            i < _n() ? (_done_bytes + _weight(_pending[static_cast<std::size_t>(i)]) * frac) / _total_bytes : 1.0;
        if (_progress)
            _progress(i, _n(), std::min(1.0, overall), _phase);
    }

    void _send_all()
    {
        for (int i = 0; i < _n(); ++i) {
            if (_is_cancelled()) {
                _report.cancelled = true;
                return;
            }
            if (!_send(i))
                return;
            // Failed files are added as well, so the bar still reaches the end.
            _done_bytes += _weight(_pending[static_cast<std::size_t>(i)]);
            _last = -1;
        }
    }

    // One file; false when the run stops here (cancelled, or a failure no other file would escape).
    bool _send(int i)
    {
        const LocalFile& f = _pending[static_cast<std::size_t>(i)];
        const std::string name = fs::path(f.path).filename().string();
        const std::string dest = _dest_of(f.rel);
        _say(i, 0.0);
        CorVaultUploader::UploadOptions o;
        o.keys = *_keys;
        o.cancelled = _cancelled;
        o.progress = [this, i](double fr) {
            const int pct = static_cast<int>(fr * 100);
            // The callback runs only when the whole percent changes, however often the uploader
            // reports.
            if (pct == _last)
                return;
            _last = pct;
            _say(i, fr);
        };
        o.on_phase = [this, i](const std::string& code) {
            _phase = code == "encrypting" ? "Encrypting"
                     : code == "checking" ? "Checking the upload\u2026"
                                          : "Uploading";
            // Resetting _last lets the new phase report its first percent even if it equals the
            // last one shown.
            _last = -1;
            _say(i, code == "checking" ? 1.0 : 0.0);
        };
        try {
            const UploadResult res = _vault.uploader().upload_file(f.path, dest, "", true, o);
            // Mode "device" means upload_file did the whole job. In other modes the caller's
            // _server_upload has to send the file, and without that callback the file counts as
            // failed.
            const bool sent = res.mode == "device" || (_server_upload && _server_upload(f.path, dest));
            if (!sent) {
                ++_report.failed;
                add_reason(_report.reasons, name, problem_text(Problem::FAILED).second);
                return true;
            }
            ++_report.uploaded;
            // Recorded only after success, and with the size and time from the walk. If the file
            // was edited during the upload, its newer time differs from the record and the next
            // run sends it again.
            if (_ledger)
                _ledger->put(_key_of(f.rel, name), f.size, f.mtime_ns);
        } catch (const CorVaultError& e) {
            if (e.problem() == Problem::CANCELLED) {
                _report.cancelled = true;
                return false;
            }
            ++_report.failed;
            add_reason(_report.reasons, name, e.message());
            const std::string& p = e.problem();
            // These problems would meet every later file too, so the run ends and hands the error
            // on in fatal. Other failures cost only this file.
            if (p == Problem::NOT_SET_UP || p == Problem::UPDATE_APP || p == Problem::SERVER_CANNOT ||
                p == Problem::OFFLINE) {
                _report.fatal = e;
                return false;
            }
        } catch (const std::system_error& e) {
            // The log gets the error category and number but not the file's path.
            batch_log(LogLevel::info, "vault job upload: " + std::string(e.code().category().name()) + ":" +
                                          std::to_string(e.code().value()));
            ++_report.failed;
            add_reason(_report.reasons, name, T_NOT_READ);
        }
        return true;
    }

    CorVault& _vault;
    const std::string _root;
    const UploadProgress& _progress;
    const Cancelled& _cancelled;
    const ServerUpload& _server_upload;
    SentLedger* _ledger;
    // Empty until run() loads it; _send dereferences it and so must not be called earlier.
    std::optional<VaultKeys> _keys;  // loaded when the run starts
    UploadReport _report;
    std::vector<RelDir> _dirs{RelDir{}};
    std::map<RelDir, bool> _exists_of;
    std::map<RelDir, RemoteNames> _names_of;
    std::vector<LocalFile> _pending;
    double _total_bytes = 0;
    double _done_bytes = 0;
    std::string _phase = "Encrypting";
    // -1 equals no real percent, so the next report always gets through.
    int _last = -1;
};

}  // namespace

UploadReport run_upload_job(CorVault& vault, const fs::path& local_folder, const std::string& remote_folder,
                            const std::vector<std::string>& patterns, const UploadProgress& progress,
                            const Cancelled& cancelled, const ServerUpload& server_upload, SentLedger* ledger)
{
    return BackupRun(vault, remote_folder, progress, cancelled, server_upload, ledger).run(local_folder, patterns);
}

}  // namespace cor_vault
