#include "support/fake_service/fake_drive.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace crvtest {

std::string trim_slashes(std::string p)
{
    while (!p.empty() && p.front() == '/')
        p.erase(p.begin());
    while (!p.empty() && p.back() == '/')
        p.pop_back();
    return p;
}

namespace {

std::pair<std::string, std::string> split(const std::string& path)
{
    const std::string p = trim_slashes(path);
    const auto cut = p.rfind('/');
    if (cut == std::string::npos)
        return {"", p};
    return {p.substr(0, cut), p.substr(cut + 1)};
}

long long to_int(const std::string& s, long long def)
{
    try {
        return s.empty() ? def : std::stoll(s);
    } catch (...) {
        return def;
    }
}

}  // namespace

struct FakeDrive::State {
    std::mutex mutex;
    std::map<std::string, Json> folders;  // path -> {"folders": [...], "files": [...]}
    Json trash = Json::array();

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
                trash.erase(it);
                return true;
            }
        return false;
    }

    // Removes the entry named `name` from `list`; true when one was there.
    static bool erase_named(Json& list, const std::string& name)
    {
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->value("name", std::string()) == name) {
                list.erase(it);
                return true;
            }
        return false;
    }
};

FakeDrive::FakeDrive(FakeService& service, bool folders_first) : _state(std::make_shared<State>())
{
    auto st = _state;
    st->ensure("");
    const auto ok = [] { return FakeService::api(200, "OK"); };

    service.on_authed("folder/list", [st, folders_first](FakeService&, const RecordedRequest& r, const std::string&) {
        std::lock_guard lock(st->mutex);
        auto it = st->folders.find(trim_slashes(r.param("folder_path")));
        if (it == st->folders.end())
            return FakeService::api(404, "Folder not found");
        const Json& f = it->second;
        const long long page = std::max(1LL, to_int(r.param("page"), 1));
        const long long per = std::max(1LL, to_int(r.param("per_page"), 200));
        const long long nf = static_cast<long long>(f["folders"].size());
        const long long total = nf + static_cast<long long>(f["files"].size());
        Json folders = Json::array(), files = Json::array();
        bool more = false;
        if (folders_first) {
            if (page == 1)
                folders = f["folders"];
            const long long n = static_cast<long long>(f["files"].size());
            for (long long i = (page - 1) * per; i < std::min(n, page * per); ++i)
                files.push_back(f["files"][i]);
            more = page * per < n;
        } else {
            for (long long i = (page - 1) * per; i < std::min(total, page * per); ++i) {
                if (i < nf)
                    folders.push_back(f["folders"][i]);
                else
                    files.push_back(f["files"][i - nf]);
            }
            more = page * per < total;
        }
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
        if (name.empty() || st->folders.count(path))
            return FakeService::api(400, "Folder already exists");
        st->ensure(parent)["folders"].push_back(Json{{"name", name}, {"fld_id", st->folders.size() + 100}});
        st->ensure(path);
        return FakeService::api(200, "OK", Json{{"fld_id", st->folders.size() + 99}});
    });
    service.on_authed("folder/delete", [st](FakeService&, const RecordedRequest& r, const std::string&) {
        const std::string path = trim_slashes(r.param("folder_path"));
        const auto [parent, name] = split(path);
        std::lock_guard lock(st->mutex);
        if (r.param("remove") == "1")
            return st->erase_trashed("path", path) ? FakeService::api(200, "OK")
                                                   : FakeService::api(404, "Folder not found in the trash");
        if (!State::erase_named(st->ensure(parent)["folders"], name))
            return FakeService::api(404, "Folder not found");
        st->folders.erase(path);
        return FakeService::api(200, "OK");
    });
    service.on_authed("file/remove", [st](FakeService&, const RecordedRequest& r, const std::string&) {
        const auto [parent, name] = split(r.param("file_path"));
        std::lock_guard lock(st->mutex);
        // Removing for good takes a trashed file by its code, or by its path.
        if (!r.param("file_code").empty())
            return st->erase_trashed("file_code", r.param("file_code")) ? FakeService::api(200, "OK")
                                                                        : FakeService::api(404, "File not found");
        if (st->erase_trashed("path", trim_slashes(r.param("file_path"))))
            return FakeService::api(200, "OK");
        if (!State::erase_named(st->ensure(parent)["files"], name))
            return FakeService::api(404, "File not found");
        return FakeService::api(200, "OK");
    });
    service.on_authed("file/delete", [st](FakeService&, const RecordedRequest& r, const std::string&) {
        const std::string code = r.param("file_code");
        std::lock_guard lock(st->mutex);
        for (auto& [path, f] : st->folders)
            for (auto it = f["files"].begin(); it != f["files"].end(); ++it)
                if (it->value("file_code", std::string()) == code) {
                    f["files"].erase(it);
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
        for (auto& e : st->ensure(parent)["files"])
            if (e.value("name", std::string()) == name) {
                e["name"] = r.param("name");
                return FakeService::api(200, "OK");
            }
        return FakeService::api(404, "File not found");
    });
    for (const char* op : {"file/clone", "file/set_folder", "folder/restore", "file/restore", "folder/setting",
                           "file/only_me", "folder/set_password", "file/set_password", "folder/encrypt", "file/encrypt",
                           "folder/decrypt", "file/decrypt"})
        service.on_authed(op, [ok](FakeService&, const RecordedRequest&, const std::string&) { return ok(); });
}

void FakeDrive::add_folder(const std::string& parent, Json entry)
{
    std::lock_guard lock(_state->mutex);
    const std::string p = trim_slashes(parent);
    const std::string name = entry.value("name", std::string());
    _state->ensure(p)["folders"].push_back(std::move(entry));
    _state->ensure(p.empty() ? name : p + "/" + name);
}

void FakeDrive::add_file(const std::string& parent, Json entry)
{
    std::lock_guard lock(_state->mutex);
    _state->ensure(trim_slashes(parent))["files"].push_back(std::move(entry));
}

void FakeDrive::add_trash(Json item)
{
    std::lock_guard lock(_state->mutex);
    _state->trash.push_back(std::move(item));
}

Json FakeDrive::folder(const std::string& path) const
{
    std::lock_guard lock(_state->mutex);
    auto it = _state->folders.find(trim_slashes(path));
    return it == _state->folders.end() ? Json() : it->second;
}

}  // namespace crvtest
