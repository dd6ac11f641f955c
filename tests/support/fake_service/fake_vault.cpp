/*
 * Plays a small file store behind the fake service: folders with a Vault flag, files with a code
 * and key, downloads by byte range and uploads in parts. The constructor registers handlers that
 * share one State, and its mutex, with the test-side methods. An upload goes from multipart/init
 * through PUTs to /vupload and becomes a file only when a request with another method ends it. A
 * download starts at file/direct_link, whose URL leads to /vfile through the file's code.
 */
#include "support/fake_service/fake_vault.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

namespace crvtest {

namespace fs = std::filesystem;

namespace {

// Brings a path into the form used as a map key: backslashes count as slashes, repeated ones
// collapse and none stay at the ends. "/a//b/" becomes "a/b", and "/" becomes "", the root.
std::string norm(std::string p)
{
    std::string out;
    for (char c : p) {
        if (c == '\\')
            c = '/';
        if (c == '/' && (out.empty() || out.back() == '/'))
            continue;
        out += c;
    }
    while (!out.empty() && out.back() == '/')
        out.pop_back();
    return out;
}

// Gives "a/b" for "a/b/c" and "" for "a", so loops that climb with it end at the root.
std::string parent_of(const std::string& p)
{
    const auto at = p.rfind('/');
    return at == std::string::npos ? std::string() : p.substr(0, at);
}

std::string base_of(const std::string& p)
{
    return p.substr(p.rfind('/') + 1);
}

}  // namespace

// Held by shared_ptr, so the registered handlers keep it alive after the FakeVault is gone. Its
// methods do not lock; callers hold `m`.
struct FakeVault::State {
    mutable std::mutex m;
    Json keys;
    std::string site;
    struct File {
        std::string code, bytes, key;
    };
    std::map<std::string, bool> folders;  // path -> Vault flag ("" is the root)
    std::map<std::string, File> files;    // path -> file
    std::map<std::string, std::string> by_code;
    std::map<std::string, std::pair<std::string, std::string>> pending;  // upload id -> (path, bytes)
    std::filesystem::path spool;                                         // parts on disk when set
    Uploaded uploaded;
    int next_code = 1;
    int uploads = 0;

    void make_folder(const std::string& path, bool flag)
    {
        // emplace() leaves an existing folder untouched, so creating "a/b" again never clears a
        // Vault flag on "a" or "a/b".
        for (std::string p = path; !p.empty(); p = parent_of(p))
            folders.emplace(p, false);
        if (flag)
            folders[path] = true;
    }
    void put(const std::string& path, std::string bytes, std::string key)
    {
        make_folder(parent_of(path), false);
        auto it = files.find(path);
        // A file written again gets a new code, and the old one is dropped so that links made with
        // it answer 404.
        if (it != files.end())
            by_code.erase(it->second.code);
        const std::string code = "vf" + std::to_string(next_code++);
        files[path] = File{code, std::move(bytes), std::move(key)};
        by_code[code] = path;
    }
};

FakeVault::FakeVault(FakeService& service, Json keys) : _state(std::make_shared<State>())
{
    _state->keys = std::move(keys);
    _state->site = service.site_root();
    _state->folders[""] = false;
    auto st = _state;
    // folder/list reads the member through this pointer on each call, so a test can change the
    // page size between listings, but the FakeVault must stay in place as long as listings are
    // served.
    std::atomic<int>* page_size = &this->page_size;

    service.on("vault/keys", [st](FakeService&, const RecordedRequest&) {
        std::lock_guard g(st->m);
        return FakeService::api(200, "OK", st->keys);
    });
    service.on("folder/list", [st, page_size](FakeService&, const RecordedRequest& r) {
        std::lock_guard g(st->m);
        const std::string path = norm(r.param("folder_path"));
        if (!st->folders.count(path))
            return FakeService::api(404, "Folder not found");
        int page = 1, per = 1000;
        // std::stoi throws on a missing or non-numeric value, and whatever was set so far then
        // stands. A bad `page` also skips `per_page`, giving page 1 and 1000 rows before the cap
        // below.
        try {
            page = std::max(1, std::stoi(r.param("page")));
            per = std::stoi(r.param("per_page"));
        } catch (const std::exception&) {
        }
        per = std::max(1, std::min(per, page_size->load()));
        // As the service does: every sub-folder on the first page, files paged.
        Json folders = Json::array(), files = Json::array();
        // The root is a key of the map and its parent is "" as well, so without the empty check it
        // would list itself.
        if (page == 1)
            for (const auto& [p, flag] : st->folders)
                if (!p.empty() && parent_of(p) == path)
                    folders.push_back(Json{{"name", base_of(p)},
                                           {"fld_id", p},
                                           {"path", p},
                                           {"FullPath", p},
                                           {"IsDir", true},
                                           {"fld_vault", flag ? 1 : 0}});
        std::vector<Json> rows;
        for (const auto& [p, f] : st->files)
            if (parent_of(p) == path)
                rows.push_back(Json{{"name", base_of(p)},
                                    {"file_code", f.code},
                                    {"size", std::to_string(f.bytes.size())},
                                    {"FullPath", p},
                                    {"file_key", f.key.empty() ? Json(nullptr) : Json(f.key)}});
        // With five files and `per` 2, page 2 starts at row 2, sends rows 2 and 3, and 4 < 5 sets
        // `has_more`; page 3 sends row 4 and clears it.
        const std::size_t from = static_cast<std::size_t>(page - 1) * static_cast<std::size_t>(per);
        for (std::size_t i = from; i < rows.size() && i < from + static_cast<std::size_t>(per); ++i)
            files.push_back(rows[i]);
        const bool more = from + static_cast<std::size_t>(per) < rows.size();
        return FakeService::api(200, "OK",
                                Json{{"folders", folders}, {"files", files}, {"has_more", more ? "1" : "0"}});
    });
    service.on("folder/create", [st](FakeService&, const RecordedRequest& r) {
        std::lock_guard g(st->m);
        const std::string path = norm(r.param("folder_path"));
        if (path.empty())
            return FakeService::api(400, "No folder given");
        // As the service does: a Vault asked for inside a Vault is made plain and said to lie in one.
        bool inside = false;
        // Climbs the ancestors up to the root. With "a" a Vault, one asked for at "a/b/c" becomes
        // a plain folder and the reply says `in_vault`. count() comes first because operator[]
        // would add missing folders.
        for (std::string p = parent_of(path); !p.empty(); p = parent_of(p))
            inside = inside || (st->folders.count(p) && st->folders[p]);
        const bool vault = r.param("fld_vault") == "1" && !inside;
        st->make_folder(path, vault);
        Json result{{"fld_id", path}};
        if (vault)
            result["fld_vault"] = 1;
        else if (r.param("fld_vault") == "1")
            result["in_vault"] = 1;
        return FakeService::api(200, "OK", result);
    });
    service.on("folder/vault", [st](FakeService&, const RecordedRequest& r) {
        std::lock_guard g(st->m);
        const std::string id = r.param("fld_id");
        // The id is the folder's path as folder/list gives it. The root is a known folder too,
        // hence the separate test for an empty id.
        if (!st->folders.count(id) || id.empty())
            return FakeService::api(404, "Folder not found");
        st->folders[id] = true;
        return FakeService::api(200, "OK", Json{{"fld_id", id}, {"fld_vault", 1}});
    });
    service.on("file/direct_link", [st](FakeService&, const RecordedRequest& r) {
        std::lock_guard g(st->m);
        std::string code = r.param("file_code");
        if (code.empty()) {
            auto it = st->files.find(norm(r.param("file_path")));
            if (it == st->files.end())
                return FakeService::api(404, "File not found");
            code = it->second.code;
        }
        if (!st->by_code.count(code))
            return FakeService::api(404, "File not found");
        return FakeService::api(200, "OK", Json{{"url", st->site + "/vfile?code=" + code}});
    });
    service.on("/vfile", [st](FakeService&, const RecordedRequest& r) {
        std::lock_guard g(st->m);
        auto c = st->by_code.find(r.param("code"));
        if (c == st->by_code.end())
            return HttpResponse::text("", 404);
        const std::string& data = st->files[c->second].bytes;
        const std::string range = r.header("Range");
        // Both ends are inclusive. For ten bytes, "bytes=2-5" sends 4 bytes, "bytes=4-" runs to
        // byte 9, and an end past the file is cut to 9. Without a Range header the whole file goes
        // out, still as 206.
        long long first = 0, last = static_cast<long long>(data.size()) - 1;
        if (range.rfind("bytes=", 0) == 0) {
            const auto dash = range.find('-');
            first = std::stoll(range.substr(6, dash - 6));
            if (dash + 1 < range.size())
                last = std::min(last, std::stoll(range.substr(dash + 1)));
        }
        // An empty file has `last` at -1, so it is let through here to get an empty body rather
        // than 416.
        if (first > last && !data.empty())
            return HttpResponse::text("", 416);
        HttpResponse resp = HttpResponse::text(
            data.empty() ? std::string()
                         : data.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1)),
            206, "application/octet-stream");
        resp.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                       std::to_string(data.size()));
        return resp;
    });
    service.on("multipart/init", [st](FakeService&, const RecordedRequest& r) {
        std::lock_guard g(st->m);
        const std::string folder = norm(r.param("folder_path"));
        if (!st->folders.count(folder))
            return FakeService::api(404, "Folder not found");
        const std::string id = "up" + std::to_string(st->next_code++);
        const std::string path = folder.empty() ? r.param("filename") : folder + "/" + r.param("filename");
        st->pending[id] = {path, std::string()};
        return FakeService::api(200, "OK",
                                Json{{"upload_id", id}, {"server", st->site + "/vupload"}, {"sess_id", "fake"}});
    });
    service.on("/vupload", [st](FakeService&, const RecordedRequest& r) {
        std::unique_lock g(st->m);
        auto it = st->pending.find(r.header("X-Rc-Upload-Id"));
        if (it == st->pending.end())
            return HttpResponse::text("no such upload", 404);
        const fs::path part = st->spool / (it->first + ".part");
        if (r.method == "PUT") {
            // Parts are appended in the order they arrive, so the client has to send them in
            // sequence.
            if (st->spool.empty()) {
                it->second.second += r.body;
            } else {
                std::ofstream out(part, std::ios::binary | std::ios::app);
                out.write(r.body.data(), static_cast<std::streamsize>(r.body.size()));
                if (!out)
                    return HttpResponse::text("disk full", 500);
            }
            return HttpResponse::text("", 200);
        }
        // Any method other than PUT ends the upload. With a spool folder the bytes come from the
        // part file instead; if no part was sent, the file is stored empty.
        std::string bytes = std::move(it->second.second);
        if (!st->spool.empty()) {
            std::ifstream in(part, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        const std::string path = it->second.first, key = r.header("X-File-Key");
        st->put(path, std::move(bytes), key);
        st->pending.erase(it);
        ++st->uploads;
        const std::string code = st->files[path].code;
        const Uploaded told = st->uploaded;
        const bool spooled = !st->spool.empty();
        // The callback may call FakeVault methods, which lock the same mutex, so it has to run
        // unlocked, on a copy taken under the lock. The part file is deleted only after it
        // returns, so it can still be read there.
        g.unlock();
        if (told)
            told(path, code, key, part);
        std::error_code ec;
        if (spooled)
            fs::remove(part, ec);
        return HttpResponse::text("", 200);
    });
}

void FakeVault::add_folder(const std::string& path, bool vault_flag)
{
    std::lock_guard g(_state->m);
    _state->make_folder(norm(path), vault_flag);
}

void FakeVault::add_file(const std::string& path, std::string bytes, std::string file_key)
{
    std::lock_guard g(_state->m);
    _state->put(norm(path), std::move(bytes), std::move(file_key));
}

// Nothing means no such file, while an existing empty file gives an empty string.
std::optional<std::string> FakeVault::bytes(const std::string& path) const
{
    std::lock_guard g(_state->m);
    auto it = _state->files.find(norm(path));
    if (it == _state->files.end())
        return std::nullopt;
    return it->second.bytes;
}

// Changes the content in place: code and key stay, so links already handed out serve the new
// bytes, unlike add_file(), which issues a new code.
bool FakeVault::replace_bytes(const std::string& path, std::string bytes)
{
    std::lock_guard g(_state->m);
    auto it = _state->files.find(norm(path));
    if (it == _state->files.end())
        return false;
    it->second.bytes = std::move(bytes);
    return true;
}

std::string FakeVault::file_key(const std::string& path) const
{
    std::lock_guard g(_state->m);
    auto it = _state->files.find(norm(path));
    return it == _state->files.end() ? std::string() : it->second.key;
}

std::string FakeVault::code(const std::string& path) const
{
    std::lock_guard g(_state->m);
    auto it = _state->files.find(norm(path));
    return it == _state->files.end() ? std::string() : it->second.code;
}

std::vector<std::string> FakeVault::files() const
{
    std::lock_guard g(_state->m);
    std::vector<std::string> out;
    for (const auto& [p, f] : _state->files)
        out.push_back(p);
    return out;
}

std::vector<std::string> FakeVault::folders() const
{
    std::lock_guard g(_state->m);
    std::vector<std::string> out;
    for (const auto& [p, f] : _state->folders)
        if (!p.empty())
            out.push_back(p);
    return out;
}

bool FakeVault::move_file(const std::string& from, const std::string& to)
{
    std::lock_guard g(_state->m);
    auto it = _state->files.find(norm(from));
    if (it == _state->files.end())
        return false;
    // The code travels with the file, so links made before the move still work. `by_code` has to
    // be written before `f` is moved from, as it needs the code.
    State::File f = std::move(it->second);
    _state->files.erase(it);
    _state->make_folder(parent_of(norm(to)), false);
    _state->by_code[f.code] = norm(to);
    _state->files[norm(to)] = std::move(f);
    return true;
}

// Call it between uploads: a finishing request reads from whichever place is set at that moment,
// memory or folder.
void FakeVault::keep_uploads_in(const std::filesystem::path& folder, Uploaded done)
{
    std::error_code ec;
    // A failure here is not reported; a later PUT answers 500 when its part file cannot be opened.
    std::filesystem::create_directories(folder, ec);
    std::lock_guard g(_state->m);
    _state->spool = folder;
    _state->uploaded = std::move(done);
}

int FakeVault::uploads() const
{
    std::lock_guard g(_state->m);
    return _state->uploads;
}

}  // namespace crvtest
