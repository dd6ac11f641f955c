/*
 * Keeps an account's folders, files and trash in memory and answers the drive calls of a
 * FakeService from them. A request finds its folder by trimmed path, or its item by id, code or
 * path, changes the listing entry in place, and a later listing shows the result. The handlers and
 * the public methods share one State behind one mutex, so a test can add or remove entries while
 * requests run. Deletions move entries and whole subtrees aside under their old path, and a
 * restore puts them back from there.
 */
#include "support/fake_service/fake_drive.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

namespace crvtest {

// Gives the spelling of a path that the folder map uses as its key: "/a/b/" becomes "a/b", and "/"
// becomes "", the root. Slashes inside the path stay, so "a//b" and "a/b" remain different keys.
std::string trim_slashes(std::string p)
{
    while (!p.empty() && p.front() == '/')
        p.erase(p.begin());
    while (!p.empty() && p.back() == '/')
        p.pop_back();
    return p;
}

namespace {

// Parent folder and last name of a path, both without outer slashes. "/a/b/c.txt" gives {"a/b",
// "c.txt"}, "c.txt" gives {"", "c.txt"} with the root as parent, and the root itself gives two
// empty strings, which callers can tell by the empty name.
std::pair<std::string, std::string> split(const std::string& path)
{
    const std::string p = trim_slashes(path);
    const auto cut = p.rfind('/');
    if (cut == std::string::npos)
        return {"", p};
    return {p.substr(0, cut), p.substr(cut + 1)};
}

// Request numbers arrive as text. Empty text, text that does not start with a number and a number
// too large for long long all give `def`, so a bad parameter never throws out of a handler.
// Trailing text is ignored: "12x" reads as 12.
long long to_int(const std::string& s, long long def)
{
    try {
        return s.empty() ? def : std::stoll(s);
    } catch (...) {
        return def;
    }
}

}  // namespace

// Everything the handlers work on. None of the helpers here takes the mutex, so the caller must
// hold it, and must keep holding it while it uses a pointer, reference or iterator they return.
// The mutex is not recursive: calling a public FakeDrive method with the lock held would deadlock.
struct FakeDrive::State {
    std::mutex mutex;
    // Keys are trimmed paths, "" for the root. A folder lives in two places, as an entry in its
    // parent's "folders" list and as its own key here, and code that adds, removes or renames one
    // has to change both.
    std::map<std::string, Json> folders;  // path -> {"folders": [...], "files": [...]}
    Json trash = Json::array();

    // The listing of a folder, created empty when the path is new. It adds only the key and no
    // entry in the parent's list. Since std::map keeps its elements in place, the reference
    // survives the insertion of other folders.
    Json& ensure(const std::string& path)
    {
        auto it = folders.find(path);
        if (it == folders.end())
            it = folders.emplace(path, Json{{"folders", Json::array()}, {"files", Json::array()}}).first;
        return it->second;
    }

    // Removes the trash entry whose `key` (slashes trimmed) is `value`; true when one was there.
    bool erase_trashed(const char* key, const std::string& value)
    {
        for (auto it = trash.begin(); it != trash.end(); ++it)
            if (trim_slashes(it->value(key, std::string())) == value) {
                // The kept data is found through the item's path, whichever key matched, so this
                // has to run before the item itself is erased. After it a restore of that path has
                // nothing left to put back.
                trashed.erase(trim_slashes(it->value("path", std::string())));
                trash.erase(it);
                return true;
            }
        return false;
    }

    // The entry a settings call names: by id (`id_key`) when it gives one, else by path.
    Json* entry(const RecordedRequest& r, const char* kind, const char* id_key, const char* path_key)
    {
        // An id that is given decides alone: when no entry has it the answer is null, even if the
        // path in the same call would match. The search covers all folders, since an id says
        // nothing about where the item is.
        if (const std::string id = r.param(id_key); !id.empty()) {
            for (auto& [path, f] : folders)
                for (auto& e : f[kind])
                    if (e.contains(id_key) && id_text(e[id_key]) == id)
                        return &e;
            return nullptr;
        }
        const auto [parent, name] = split(r.param(path_key));
        auto it = folders.find(parent);
        if (it == folders.end())
            return nullptr;
        for (auto& e : it->second[kind])
            if (e.value("name", std::string()) == name)
                return &e;
        return nullptr;
    }
    // An item the drive does not hold takes the call on `scratch`, so nothing is kept of it.
    Json* folder_entry(const RecordedRequest& r, Json& scratch)
    {
        // The returned pointer goes into a JSON array, so it holds only until that array grows or
        // shrinks. The scratch entry carries "fld_id" because that key is what marks an entry as a
        // folder for the sharing functions.
        Json* e = entry(r, "folders", "fld_id", "folder_path");
        scratch = Json{{"fld_id", r.param("fld_id")}};
        return e ? e : &scratch;
    }
    Json* file_entry(const RecordedRequest& r, Json& scratch)
    {
        // The scratch entry has no "fld_id", so the sharing functions treat it as a file and set
        // the file fields on it.
        Json* e = entry(r, "files", "file_code", "file_path");
        scratch = Json{{"file_code", r.param("file_code")}};
        return e ? e : &scratch;
    }

    // Ids may be stored as numbers or as strings while a request always brings text, so both are
    // compared as text: 101 and "101" match. Any other JSON type gives an empty string.
    static std::string id_text(const Json& v)
    {
        if (v.is_string())
            return v.get<std::string>();
        return v.is_number() ? std::to_string(v.get<long long>()) : std::string();
    }

    // Counts the copies made so far and never goes down, so two copies of one file get different
    // codes: "ab" gives "abc1" first and "abc2" next.
    int copies = 0;
    // The file entry named by its code, else by its path, and the list that holds it (null: none).
    Json::iterator find_file(const std::string& code, const std::string& path, Json** list)
    {
        *list = nullptr;
        // With an empty code the full path is rebuilt from the folder key and the entry's name,
        // "Docs" and "a.txt" giving "Docs/a.txt", and a root file is its bare name. A code that is
        // given is compared alone. Callers must test `*list` before they use the iterator, since a
        // default iterator belongs to no array.
        for (auto& [folder, f] : folders)
            for (auto it = f["files"].begin(); it != f["files"].end(); ++it)
                if (code.empty()
                        ? trim_slashes(path) == (folder.empty() ? "" : folder + "/") + it->value("name", std::string())
                        : it->value("file_code", std::string()) == code) {
                    *list = &f["files"];
                    return it;
                }
        return Json::iterator();
    }

    std::map<std::string, std::vector<std::string>> people;  // fld_id -> user names
    // What a restore puts back, by trashed path: the listing entry and, for a folder, its own
    // listings (its path and every path below it), out of the way meanwhile.
    struct Trashed {
        Json entry;
        std::map<std::string, Json> tree;
    };
    // The second half of the trash: `trash` is what a listing shows, this is what a restore needs.
    // Both use the item's path, and erase_trashed() clears them together. An item put in by
    // add_trash() has no record here.
    std::map<std::string, Trashed> trashed;

    // Takes the entry `name` out of `list` and returns it; null when there is none.
    static Json take_named(Json& list, const std::string& name)
    {
        // Only the first entry with the name is taken. It is copied out before the erase, because
        // erasing destroys the element the iterator points to, and the null result lets callers
        // tell a missing name from a removed one.
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->value("name", std::string()) == name) {
                Json e = *it;
                list.erase(it);
                return e;
            }
        return Json();
    }
    // A deletion, as the service keeps it for a while in the trash.
    void to_trash(const std::string& path, Json entry, bool folder)
    {
        // The item is built before `entry` is moved from further down. Size, code and id are read
        // with Json defaults, so each keeps the type it was stored with, number or string, and no
        // conversion can throw.
        Json item = {{"is_folder", folder ? 1 : 0},
                     {"type", folder ? "folder" : "file"},
                     {"name", entry.value("name", std::string())},
                     {"path", path},
                     {"size", entry.value("size", Json(0))},
                     {"deleted", deleted_now()},
                     {"file_code", entry.value("file_code", Json(""))},
                     {"fld_id", entry.value("fld_id", Json(0))}};
        trash.push_back(item);
        Trashed& kept = trashed[path];
        kept.entry = std::move(entry);
        // A folder's own listings go with it.
        for (auto it = folders.begin(); folder && it != folders.end();) {
            // The slash in the prefix keeps neighbours out: for "Docs" this takes "Docs" and
            // "Docs/a" but not "Docs2". Moving the keys away makes a listing of the deleted folder
            // answer 404 while the contents wait for a restore.
            if (it->first == path || it->first.rfind(path + "/", 0) == 0) {
                kept.tree[it->first] = std::move(it->second);
                it = folders.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The deletion time in UTC, such as "2024-01-31 08:05:00". That is 19 characters and the end
    // mark, so the buffer has room to spare.
    static std::string deleted_now()
    {
        const std::time_t t = std::time(nullptr);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::gmtime(&t));
        return text;
    }
};

namespace {

long long now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Entries carry no type field of their own, so the presence of "fld_id" decides. A file entry that
// had this key would be given folder fields by the functions below.
bool is_folder_entry(const Json& e)
{
    return e.contains("fld_id");
}

// Private again, as the service makes an item whose link has ended.
void make_private(Json& e)
{
    if (is_folder_entry(e)) {
        e["fld_public"] = 0;
        e["public"] = 0;
    } else {
        // In a file entry `public` moves together with `only_me`, so 1 means private here, while
        // in a folder entry 1 means shared. make_public() follows the same rule with the values
        // turned round.
        e["only_me"] = 1;
        e["public"] = 1;
        e["file_public"] = 0;
    }
    // The end time goes too. If it stayed, the next listing would find it in the past and make the
    // item private again, even after someone had shared it anew.
    e.erase("link_expires_at");
}

// Shared, folder or file.
void make_public(Json& e)
{
    if (is_folder_entry(e)) {
        e["fld_public"] = 1;
        e["public"] = 1;
    } else {
        e["only_me"] = 0;
        e["public"] = 0;
        e["file_public"] = 1;
    }
}

// A missing field counts as private for both kinds: a folder needs fld_public 1 and a file needs
// only_me 0 to be shared.
bool is_shared(const Json& e)
{
    if (is_folder_entry(e))
        return e.value("fld_public", 0) == 1;
    return e.value("only_me", 1) == 0;
}

// An entry as a listing shows it: the seconds its link has left, counted from its end.
Json listed(Json& e, long long now)
{
    // There is no timer: a link ends when its entry is next looked at. The change is made on the
    // stored entry, so it lasts, which is why this takes a reference and needs the lock. An end
    // equal to `now` has already passed.
    if (e.contains("link_expires_at") && e["link_expires_at"].is_number() &&
        e["link_expires_at"].get<long long>() <= now)
        make_private(e);
    // The seconds left go into a copy only, since they would be stale by the next call. With an
    // end at 1000 and `now` at 940 the copy shows 60, and the stored entry keeps just the end
    // time.
    Json out = e;
    if (out.contains("link_expires_at") && out["link_expires_at"].is_number())
        out["link_expires_in"] = out["link_expires_at"].get<long long>() - now;
    return out;
}

}  // namespace

FakeDrive::FakeDrive(FakeService& service, bool folders_first) : _state(std::make_shared<State>())
{
    // The handlers hold this shared pointer and not the FakeDrive, so the state stays alive for as
    // long as the service keeps a handler, even after the drive object is gone.
    auto st = _state;
    // The root exists from the start, so listing an empty drive answers with empty lists and not
    // with 404.
    st->ensure("");
    const auto ok = [] { return FakeService::api(200, "OK"); };

    service.on_authed("folder/list", [st, folders_first](FakeService&, const RecordedRequest& r, const std::string&) {
        std::lock_guard lock(st->mutex);
        auto it = st->folders.find(trim_slashes(r.param("folder_path")));
        if (it == st->folders.end())
            return FakeService::api(404, "Folder not found");
        // A reference, since listed() may end links on the stored entries while the page is built.
        Json& f = it->second;
        const long long now = now_seconds();
        // Pages count from 1. Zero, negative and unreadable values are brought to at least 1, so
        // the start index below cannot be negative.
        const long long page = std::max(1LL, to_int(r.param("page"), 1));
        const long long per = std::max(1LL, to_int(r.param("per_page"), 200));
        const long long nf = static_cast<long long>(f["folders"].size());
        const long long total = nf + static_cast<long long>(f["files"].size());
        Json folders = Json::array(), files = Json::array();
        bool more = false;
        // Here page 1 carries every folder and the page size applies to files alone. With 3
        // folders, 250 files and 200 per page, page 1 has 3 folders and files 0 to 199, and page 2
        // has files 200 to 249 with no more to come.
        if (folders_first) {
            if (page == 1)
                for (auto& e : f["folders"])
                    folders.push_back(listed(e, now));
            const long long n = static_cast<long long>(f["files"].size());
            for (long long i = (page - 1) * per; i < std::min(n, page * per); ++i)
                files.push_back(listed(f["files"][i], now));
            more = page * per < n;
        } else {
            // Here folders and files form one row with the folders in front, and `i` runs over
            // both. With the same 3 folders and 250 files, page 2 covers positions 200 to 252,
            // which are files 197 to 249 after `nf` is taken off.
            for (long long i = (page - 1) * per; i < std::min(total, page * per); ++i) {
                if (i < nf)
                    folders.push_back(listed(f["folders"][i], now));
                else
                    files.push_back(listed(f["files"][i - nf], now));
            }
            more = page * per < total;
        }
        // The totals describe the whole folder and not the page, and are the same in both paging
        // modes.
        Json result = {{"folders", folders},
                       {"files", files},
                       {"results_total", total},
                       {"has_more", more ? 1 : 0},
                       {"files_total", f["files"].size()},
                       {"folders_total", nf}};
        return FakeService::api(200, "OK", result);
    });
    service.on_authed("trash/list", [st](FakeService&, const RecordedRequest&, const std::string&) {
        std::lock_guard lock(st->mutex);
        return FakeService::api(200, "OK", Json{{"items", st->trash}});
    });
    service.on_authed("folder/create", [st](FakeService&, const RecordedRequest& r, const std::string&) {
        const std::string path = trim_slashes(r.param("folder_path"));
        const auto [parent, name] = split(path);
        std::lock_guard lock(st->mutex);
        // An empty name means the path was the root, which cannot be created. The lock has to
        // cover this test and the insertion, or two equal requests could both pass it.
        if (name.empty() || st->folders.count(path))
            return FakeService::api(400, "Folder already exists");
        // The id comes from the number of listings before the new one is added, and the answer
        // below counts it again afterwards, hence 100 here and 99 there. With only the root
        // present the entry gets 1 + 100 = 101 and the answer says 2 + 99 = 101.
        st->ensure(parent)["folders"].push_back(Json{{"name", name}, {"fld_id", st->folders.size() + 100}});
        st->ensure(path);
        return FakeService::api(200, "OK", Json{{"fld_id", st->folders.size() + 99}});
    });
    service.on_authed("folder/delete", [st](FakeService&, const RecordedRequest& r, const std::string&) {
        const std::string path = trim_slashes(r.param("folder_path"));
        const auto [parent, name] = split(path);
        std::lock_guard lock(st->mutex);
        // With remove=1 the call is about the trash only: the folder is dropped for good, together
        // with its kept contents, and live folders are not touched.
        if (r.param("remove") == "1")
            return st->erase_trashed("path", path) ? FakeService::api(200, "OK")
                                                   : FakeService::api(404, "Folder not found in the trash");
        Json entry = State::take_named(st->ensure(parent)["folders"], name);
        if (entry.is_null())
            return FakeService::api(404, "Folder not found");
        // Its contents stay with it, for a restore.
        st->to_trash(path, std::move(entry), true);
        return FakeService::api(200, "OK");
    });
    // A trashed item comes back where it was.
    for (const bool folder : {true, false})
        service.on_authed(folder ? "folder/restore" : "file/restore",
                          [st, folder](FakeService&, const RecordedRequest& r, const std::string&) {
                              const std::string path = trim_slashes(r.param(folder ? "folder_path" : "file_path"));
                              std::lock_guard lock(st->mutex);
                              // An item known to the trash listing only has nothing to put back.
                              State::Trashed kept;
                              // The kept data is moved out first, because erase_trashed() on the
                              // next step destroys the record it lives in.
                              if (const auto it = st->trashed.find(path); it != st->trashed.end())
                                  kept = std::move(it->second);
                              if (!st->erase_trashed("path", path))
                                  return FakeService::api(404, "Not found in the trash");
                              // The entry goes to the end of its parent's list, not to its old
                              // position. If the parent has no listing any more, ensure() makes
                              // one so that there is a place to put it.
                              if (!kept.entry.is_null())
                                  st->ensure(split(path).first)[folder ? "folders" : "files"].push_back(kept.entry);
                              for (auto& [p, listing] : kept.tree)
                                  st->folders[p] = std::move(listing);
                              return FakeService::api(200, "OK");
                          });
    service.on_authed("file/remove", [st](FakeService&, const RecordedRequest& r, const std::string&) {
        const auto [parent, name] = split(r.param("file_path"));
        std::lock_guard lock(st->mutex);
        // Removing for good takes a trashed file by its code, or by its path.
        if (!r.param("file_code").empty())
            return st->erase_trashed("file_code", r.param("file_code")) ? FakeService::api(200, "OK")
                                                                        : FakeService::api(404, "File not found");
        // A trashed file at this path is taken before a live one. Only when the trash has none is
        // the live file removed, and then it skips the trash and cannot be restored.
        if (st->erase_trashed("path", trim_slashes(r.param("file_path"))))
            return FakeService::api(200, "OK");
        if (State::take_named(st->ensure(parent)["files"], name).is_null())
            return FakeService::api(404, "File not found");
        return FakeService::api(200, "OK");
    });
    service.on_authed("file/delete", [st](FakeService&, const RecordedRequest& r, const std::string&) {
        const std::string code = r.param("file_code");
        std::lock_guard lock(st->mutex);
        for (auto& [path, f] : st->folders)
            for (auto it = f["files"].begin(); it != f["files"].end(); ++it)
                if (it->value("file_code", std::string()) == code) {
                    // Copied before the erase, which destroys the element. The name is then read
                    // into its own variable, because the order in which call arguments are
                    // evaluated is not fixed and the entry is moved in the same call. Returning at
                    // once matters too, as the loop's iterators no longer hold.
                    Json entry = *it;
                    f["files"].erase(it);
                    const std::string name = entry.value("name", std::string());
                    st->to_trash(path.empty() ? name : path + "/" + name, std::move(entry), false);
                    return FakeService::api(200, "OK");
                }
        return FakeService::api(404, "File not found");
    });
    service.on_authed("folder/rename", [st](FakeService&, const RecordedRequest& r, const std::string&) {
        const std::string path = trim_slashes(r.param("folder_path"));
        const auto [parent, name] = split(path);
        std::lock_guard lock(st->mutex);
        for (auto& e : st->ensure(parent)["folders"])
            if (e.value("name", std::string()) == name) {
                e["name"] = r.param("name");
                const std::string to = parent.empty() ? r.param("name") : parent + "/" + r.param("name");
                if (auto it = st->folders.find(path); it != st->folders.end()) {
                    // The listing is copied out before its key is erased, since a map key cannot
                    // be changed in place and the erase destroys the value.
                    Json moved = it->second;
                    st->folders.erase(it);
                    st->folders[to] = moved;
                }
                return FakeService::api(200, "OK");
            }
        return FakeService::api(404, "Folder not found");
    });
    service.on_authed("file/rename", [st](FakeService&, const RecordedRequest& r, const std::string&) {
        const auto [parent, name] = split(r.param("file_path"));
        std::lock_guard lock(st->mutex);
        // Files have no key of their own in the folder map, so changing the name in the entry is
        // the whole rename; the code and the other fields stay.
        for (auto& e : st->ensure(parent)["files"])
            if (e.value("name", std::string()) == name) {
                e["name"] = r.param("name");
                return FakeService::api(200, "OK");
            }
        return FakeService::api(404, "File not found");
    });
    // A file moved or copied into another folder: by its code, else by its path.
    for (const bool move : {true, false})
        service.on_authed(move ? "file/set_folder" : "file/clone", [st, move](FakeService&, const RecordedRequest& r,
                                                                              const std::string&) {
            const std::string to = trim_slashes(r.param("destination_folder_path"));
            std::lock_guard lock(st->mutex);
            Json* list = nullptr;
            auto at = st->find_file(r.param("file_code"), r.param("file_path"), &list);
            // As with the settings: a file the drive does not hold is answered and kept nowhere.
            if (!list)
                return FakeService::api(200, "OK");
            // The destination is checked before anything changes, so a refused call leaves the
            // file where it was. Unlike folder/create, this makes no missing folder.
            const auto dest = st->folders.find(to);
            if (dest == st->folders.end())
                return FakeService::api(404, "Folder not found");
            Json entry = *at;
            const std::string name = entry.value("name", std::string());
            // A file sent to the folder it is already in meets its own name here, so both moving
            // and copying it there answer 400.
            for (const auto& e : dest->second["files"])
                if (e.value("name", std::string()) == name)
                    return FakeService::api(400, "A file with this name is already there");
            if (move) {
                list->erase(at);
            } else {
                // A copy is a file of its own: it needs a new code, or calls by code would find
                // whichever of the two comes first, and it starts without the version fields of
                // its source.
                entry["file_code"] = entry.value("file_code", std::string()) + "c" + std::to_string(++st->copies);
                entry.erase("versions");
                entry.erase("version_no");
            }
            st->folders[to]["files"].push_back(entry);
            return FakeService::api(200, "OK", Json{{"file_code", entry["file_code"]}});
        });
    // These calls are only acknowledged. No entry changes, so they succeed for any path and need
    // no lock.
    for (const char* op : {"folder/encrypt", "file/encrypt", "folder/decrypt", "file/decrypt"})
        service.on_authed(op, [ok](FakeService&, const RecordedRequest&, const std::string&) { return ok(); });
    install_settings(service);
}

// Sharing, links, colours, people and versions, kept on the entries so a later listing shows them.
// A call about an item the drive does not hold succeeds and keeps nothing.
void FakeDrive::install_settings(FakeService& service)
{
    auto st = _state;
    service.on_authed("folder/setting", [st](FakeService&, const RecordedRequest& r, const std::string&) {
        std::lock_guard lock(st->mutex);
        Json scratch;
        Json* e = st->folder_entry(r, scratch);
        // Three cases: "1" shares the folder, any other value that was sent makes it private, and
        // a call without the field leaves sharing alone, so filedrop can be set by itself.
        if (r.param("fld_public") == "1")
            make_public(*e);
        else if (r.has_param("fld_public"))
            make_private(*e);
        if (r.has_param("filedrop"))
            (*e)["filedrop"] = (*e)["fld_filedrop"] = r.param("filedrop") == "1" ? 1 : 0;
        return FakeService::api(200, "OK");
    });
    service.on_authed("file/only_me", [st](FakeService&, const RecordedRequest& r, const std::string&) {
        std::lock_guard lock(st->mutex);
        Json scratch;
        Json* e = st->file_entry(r, scratch);
        // Unlike folder/setting there is no case that leaves sharing as it is: everything but "1"
        // shares the file.
        if (r.param("only_me") == "1")
            make_private(*e);
        else
            make_public(*e);
        return FakeService::api(200, "OK");
    });
    for (const bool folder : {true, false}) {
        service.on_authed(folder ? "folder/set_password" : "file/set_password",
                          [st, folder](FakeService&, const RecordedRequest& r, const std::string&) {
                              std::lock_guard lock(st->mutex);
                              Json scratch;
                              Json* e = folder ? st->folder_entry(r, scratch) : st->file_entry(r, scratch);
                              // A listing says only whether there is one.
                              (*e)[folder ? "fld_password" : "password"] = r.param("password").empty() ? "" : "set";
                              return FakeService::api(200, "OK");
                          });
        service.on_authed(folder ? "folder/link_expiry" : "file/link_expiry",
                          [st, folder](FakeService&, const RecordedRequest& r, const std::string&) {
                              std::lock_guard lock(st->mutex);
                              Json scratch;
                              Json* e = folder ? st->folder_entry(r, scratch) : st->file_entry(r, scratch);
                              const long long now = now_seconds();
                              // When several are sent, `never` wins over `minutes` and `minutes`
                              // over `at`. 30 minutes store now + 1800, while `at` is taken as
                              // seconds since the epoch. Unreadable minutes count as 0, so the
                              // link ends at once; an unreadable `at` gives `now` with the same
                              // effect.
                              if (r.has_param("never"))
                                  e->erase("link_expires_at");
                              else if (r.has_param("minutes"))
                                  (*e)["link_expires_at"] = now + 60 * to_int(r.param("minutes"), 0);
                              else if (r.has_param("at"))
                                  (*e)["link_expires_at"] = to_int(r.param("at"), now);
                              if (r.param("share") == "1")
                                  make_public(*e);
                              // Sharing comes first and listed() second, so a link shared with an
                              // end already past turns private within this call. The answer is
                              // read from the entry only afterwards and so reports the state after
                              // that, with null for both times when no end is set.
                              Json out = listed(*e, now);
                              Json result{{"shared", is_shared(*e) ? 1 : 0},
                                          {"link_expires_in", out.value("link_expires_in", Json())},
                                          {"link_expires_at", e->value("link_expires_at", Json())}};
                              if (folder) {
                                  result["fld_id"] = e->value("fld_id", Json());
                                  // The token is made once and then kept on the entry, so repeated
                                  // calls return the same one: id 101 gives "t101".
                                  if (!e->contains("fld_token"))
                                      (*e)["fld_token"] = "t" + State::id_text((*e)["fld_id"]);
                                  result["fld_token"] = (*e)["fld_token"];
                              } else {
                                  result["file_code"] = e->value("file_code", Json());
                              }
                              return FakeService::api(200, "OK", result);
                          });
    }
    service.on_authed("folder/color", [st](FakeService&, const RecordedRequest& r, const std::string&) {
        std::lock_guard lock(st->mutex);
        Json scratch;
        Json* e = st->folder_entry(r, scratch);
        // Sent without its number sign; stored and listed with it.
        const std::string color = r.param("color").empty() ? "" : "#" + r.param("color");
        (*e)["fld_color"] = color;
        return FakeService::api(200, "OK", Json{{"fld_color", color}});
    });
    service.on_authed("folder/versions", [st](FakeService&, const RecordedRequest& r, const std::string&) {
        std::lock_guard lock(st->mutex);
        Json scratch;
        Json* e = st->folder_entry(r, scratch);
        const int on = r.param("enabled") == "1" ? 1 : 0;
        (*e)["versions_enabled"] = on;
        return FakeService::api(200, "OK", Json{{"enabled", on}});
    });
    // People: the answer is the folder's whole list after the call.
    for (const char* op : {"folder/people", "folder/people_add", "folder/people_remove"}) {
        // Held as a std::string so that the comparisons in the handler compare text and not
        // pointers, and so that each handler has its own copy.
        const std::string name = op;
        service.on_authed(op, [st, name](FakeService&, const RecordedRequest& r, const std::string& owner) {
            constexpr size_t most = 3;
            std::lock_guard lock(st->mutex);
            Json scratch;
            Json* e = st->folder_entry(r, scratch);
            // The list is kept by folder id and not by path, so it stays with a folder that is
            // renamed.
            auto& list = st->people[State::id_text((*e)["fld_id"])];
            const std::string who = r.param("username");
            if (name == "folder/people_add") {
                if (who.empty())
                    return FakeService::api(400, "Enter a username");
                if (who == owner)
                    return FakeService::api(400, "You can't share a folder with yourself");
                // A name already on the list succeeds without being added twice, and this is
                // tested before the limit. With a, b and c on the list, adding b again is fine
                // while adding d answers 400.
                if (std::find(list.begin(), list.end(), who) == list.end()) {
                    if (list.size() >= most)
                        return FakeService::api(400, "This folder is shared with the most people allowed");
                    list.push_back(who);
                }
            } else if (name == "folder/people_remove") {
                if (r.param("all") == "1")
                    list.clear();
                else
                    list.erase(std::remove(list.begin(), list.end(), who), list.end());
            }
            (*e)["shared_with"] = list.size();
            return FakeService::api(200, "OK", Json{{"users", list}, {"max", most}});
        });
    }
}

void FakeDrive::add_folder(const std::string& parent, Json entry)
{
    std::lock_guard lock(_state->mutex);
    const std::string p = trim_slashes(parent);
    // The name is read before the entry is moved into the parent's list, because the folder's own
    // key is built from it. Adding that key is what lets a listing of the still empty folder
    // succeed.
    const std::string name = entry.value("name", std::string());
    _state->ensure(p)["folders"].push_back(std::move(entry));
    _state->ensure(p.empty() ? name : p + "/" + name);
}

void FakeDrive::add_file(const std::string& parent, Json entry)
{
    std::lock_guard lock(_state->mutex);
    _state->ensure(trim_slashes(parent))["files"].push_back(std::move(entry));
}

// Merges `fields` into each file of that name: given keys are replaced or added and the rest stay.
// When no file matches, no entry changes.
void FakeDrive::update_file(const std::string& parent, const std::string& name, const Json& fields)
{
    std::lock_guard lock(_state->mutex);
    for (auto& e : _state->ensure(trim_slashes(parent))["files"])
        if (e.value("name", std::string()) == name)
            e.update(fields);
}

// For items that are simply gone, with no way back: nothing goes to the trash. A file is looked
// for before a folder of the same name, and only one of them is removed per call.
bool FakeDrive::remove_entry(const std::string& parent, const std::string& name)
{
    std::lock_guard lock(_state->mutex);
    const std::string p = trim_slashes(parent);
    Json& f = _state->ensure(p);
    if (!State::take_named(f["files"], name).is_null())
        return true;
    if (State::take_named(f["folders"], name).is_null())
        return false;
    const std::string path = p.empty() ? name : p + "/" + name;
    // A folder takes its own listing and every listing below it along. Both branches yield the
    // next valid iterator, since erase() invalidates the one it was given.
    for (auto it = _state->folders.begin(); it != _state->folders.end();)
        it = it->first == path || it->first.rfind(path + "/", 0) == 0 ? _state->folders.erase(it) : std::next(it);
    return true;
}

// Puts an item straight into the trash listing with no entry behind it, so restoring it only takes
// it off that list. It needs the "path" or "file_code" by which later calls are to find it.
void FakeDrive::add_trash(Json item)
{
    std::lock_guard lock(_state->mutex);
    _state->trash.push_back(std::move(item));
}

// Returns a copy, so the caller can read it without the lock while requests go on. A missing
// folder gives null, an empty one an object with two empty lists. Entries come as stored, without
// the check for ended links that a listing makes.
Json FakeDrive::folder(const std::string& path) const
{
    std::lock_guard lock(_state->mutex);
    auto it = _state->folders.find(trim_slashes(path));
    return it == _state->folders.end() ? Json() : it->second;
}

}  // namespace crvtest
