/*
 * Keeps a list of files with their older versions and answers the service's version operations
 * from it. One State, shared by the handlers and the object's own methods, holds the files, the
 * bytes by version code and the restore hook; handlers and methods take its mutex before touching
 * it. add_file fills the list and puts each version's bytes at a download address, and
 * file/version_link later hands out that address. A restore swaps a version with the current file
 * and, when a hook is set and the bytes are known, swaps the bytes as well.
 */
#include "support/fake_service/fake_versions.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace crvtest {

namespace {

// The download address of an older version's bytes.
void serve_body(FakeService& service, const std::string& code, const std::string& body)
{
    // The handler keeps its own copy of the bytes, so it answers without the State or its mutex.
    service.on("/files/" + code, [body](FakeService&, const RecordedRequest&) {
        return HttpResponse::text(body, 200, "application/octet-stream");
    });
}

}  // namespace

// The lookups return pointers into `files`. They hold only while the caller keeps the mutex, since
// a later add_file may move the vector's storage.
struct FakeVersions::State {
    struct File {
        std::string code, path;
        Json current, versions, extra;
    };
    mutable std::mutex mutex;
    std::vector<File> files;
    std::map<std::string, std::string> bodies;  // version code -> bytes
    FakeVersions::RestoreHook restore_hook;

    // As the service counts it: the storage the older versions of a file take.
    static void count_used(File& f)
    {
        // Only a file whose `extra` came with used_bytes reports it, so the field never appears on
        // its own. Versions of 100 and 250 bytes give 350; the current file's size is left out.
        if (!f.extra.contains("used_bytes"))
            return;
        long long used = 0;
        for (const Json& v : f.versions)
            used += v.value("size", 0LL);
        f.extra["used_bytes"] = used;
    }
    File* by_code(const std::string& code)
    {
        for (auto& f : files)
            if (f.code == code)
                return &f;
        return nullptr;
    }
    File* by_path(std::string path)
    {
        // Requests may name "/Docs/a.txt" while the list holds "Docs/a.txt". Only the wanted path
        // is stripped, so add_file has to be given paths without a leading slash.
        while (!path.empty() && path.front() == '/')
            path.erase(path.begin());
        for (auto& f : files)
            if (f.path == path)
                return &f;
        return nullptr;
    }
    // The file holding the older version `code`, and the version's place in its list.
    std::pair<File*, size_t> by_version(const std::string& code)
    {
        for (auto& f : files)
            for (size_t i = 0; i < f.versions.size(); ++i)
                if (f.versions[i].value("code", std::string()) == code)
                    return {&f, i};
        // The index means nothing when the pointer is null; callers test the pointer first.
        return {nullptr, 0};
    }
};

FakeVersions::FakeVersions(FakeService& service) : _state(std::make_shared<State>()), _service(service)
{
    auto st = _state;
    service.on_authed("file/versions", [st](FakeService&, const RecordedRequest& r, const std::string&) {
        std::lock_guard lock(st->mutex);
        State::File* f =
            r.has_param("file_code") ? st->by_code(r.param("file_code")) : st->by_path(r.param("file_path"));
        if (!f)
            return FakeService::api(404, "File not found");
        // The name is what follows the last slash: in "Docs/a.txt" the slash is at 4 and the name
        // starts at 5, "a.txt". A path without a slash is the name itself.
        Json result = {{"file_code", f->code},
                       {"name", f->path.substr(f->path.rfind('/') == std::string::npos ? 0 : f->path.rfind('/') + 1)},
                       {"current", f->current},
                       {"versions", Json::array()}};
        for (const Json& v : f->versions) {
            Json out = v;
            // The body is the fake's own way of carrying the bytes, so it is taken out of a copy
            // and the stored version keeps it.
            out.erase("body");
            result["versions"].push_back(out);
        }
        // Merged last, so a key in `extra` replaces one of the same name set above.
        result.update(f->extra);
        return FakeService::api(200, "OK", result);
    });
    // The restored version becomes the current file (under a new code); the old current one is kept.
    service.on_authed("file/version_restore", [st](FakeService& s, const RecordedRequest& r, const std::string&) {
        std::lock_guard lock(st->mutex);
        auto [f, at] = st->by_version(r.param("version_code"));
        if (!f)
            return FakeService::api(404, "Version not found");
        Json kept = f->current;
        // The current entry carries no code of its own, so one is made from its number: version 3
        // is kept as "kept-3".
        kept["code"] = "kept-" + std::to_string(kept.value("version", 0));
        // Where the file's bytes are kept too, the restored ones take their place.
        if (const auto body = st->bodies.find(r.param("version_code")); st->restore_hook && body != st->bodies.end()) {
            // The hook runs with the mutex held; calling codes(), current() or add_file() of the
            // same object from inside it would deadlock. It returns the replaced bytes, which get
            // a size, an entry in `bodies` and an address, so the kept version can be downloaded
            // in turn. Without a hook only the entries change places, and no bytes are stored for
            // the kept one.
            const std::string before = st->restore_hook(f->path, body->second);
            kept["size"] = before.size();
            st->bodies[kept["code"].get<std::string>()] = before;
            serve_body(s, kept["code"].get<std::string>(), before);
        }
        // Copied before the erase, which makes the index point at another entry or past the end.
        Json restored = f->versions[at];
        f->versions.erase(f->versions.begin() + static_cast<long>(at));
        f->versions.push_back(kept);
        restored.erase("code");
        restored.erase("body");
        f->current = restored;
        // "abc" becomes "abc-r", so a lookup by the old file code gets 404 from now on while the
        // path still finds the file.
        f->code += "-r";
        State::count_used(*f);
        return FakeService::api(200, "OK");
    });
    service.on_authed("file/version_delete", [st](FakeService&, const RecordedRequest& r, const std::string&) {
        std::lock_guard lock(st->mutex);
        auto [f, at] = st->by_version(r.param("version_code"));
        if (!f)
            return FakeService::api(404, "Version not found");
        // The entry in `bodies` stays, but file/version_link asks for both the bytes and the
        // version, so the deleted code gets 404 there.
        f->versions.erase(f->versions.begin() + static_cast<long>(at));
        State::count_used(*f);
        return FakeService::api(200, "OK");
    });
    service.on_authed("file/version_link", [st, &service](FakeService&, const RecordedRequest& r, const std::string&) {
        std::lock_guard lock(st->mutex);
        const std::string code = r.param("version_code");
        auto body = st->bodies.find(code);
        auto [f, at] = st->by_version(code);
        if (body == st->bodies.end() || !f)
            return FakeService::api(404, "Version not found");
        return FakeService::api(200, "OK",
                                {{"url", service.site_root() + "/files/" + code},
                                 {"size", body->second.size()},
                                 {"file_code", code},
                                 {"encrypted", f->versions[at].value("encrypted", 0)}});
    });
}

void FakeVersions::add_file(const std::string& file_code, const std::string& path, Json current, Json versions,
                            Json extra)
{
    std::lock_guard lock(_state->mutex);
    // Reads the versions before they are moved into the list below. A version without a body is
    // served as an empty file.
    for (const Json& v : versions) {
        const std::string code = v.value("code", std::string());
        const std::string body = v.value("body", std::string());
        _state->bodies[code] = body;
        serve_body(_service, code, body);
    }
    _state->files.push_back({file_code, path, std::move(current), std::move(versions), std::move(extra)});
}

void FakeVersions::on_restore(RestoreHook hook)
{
    std::lock_guard lock(_state->mutex);
    _state->restore_hook = std::move(hook);
}

std::vector<std::string> FakeVersions::codes(const std::string& path) const
{
    std::lock_guard lock(_state->mutex);
    std::vector<std::pair<long long, std::string>> found;
    if (auto* f = _state->by_path(path))
        for (const Json& v : f->versions)
            found.emplace_back(v.value("version", 0LL), v.value("code", std::string()));
    // Sorting through reverse iterators puts the highest number first: versions 1, 3, 2 come out
    // as 3, 2, 1. Equal numbers are ordered by code, also descending.
    std::sort(found.rbegin(), found.rend());
    std::vector<std::string> out;
    for (auto& [n, c] : found)
        out.push_back(c);
    return out;
}

long long FakeVersions::current(const std::string& path) const
{
    std::lock_guard lock(_state->mutex);
    auto* f = _state->by_path(path);
    // An unknown path gives 0, as does a current entry without a version number.
    return f ? f->current.value("version", 0LL) : 0;
}

}  // namespace crvtest
