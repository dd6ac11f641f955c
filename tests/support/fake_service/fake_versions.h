#pragma once
// Version histories on the fake service: the history of a file, restore,
// delete and download links of older versions, whose bytes it serves too.
#include "support/fake_service/fake_service.h"

#include <functional>
#include <memory>
#include <string>

namespace crvtest {

class FakeVersions {
public:
    explicit FakeVersions(FakeService& service);

    // A file at `path` (the service's form, "Docs/a.txt") with its current version
    // ({version, size, uploaded, source}) and older ones ({code, version, size,
    // uploaded, source, body, and encrypted 1 for a Vault file}); `extra` adds
    // used_bytes, keep and days.
    void add_file(const std::string& file_code, const std::string& path, Json current, Json versions,
                  Json extra = Json::object());
    // Called on a restore with the file's path and the restored bytes, when the
    // version's bytes are known; gives back the bytes the file held before.
    using RestoreHook = std::function<std::string(const std::string& path, const std::string& restored)>;
    void on_restore(RestoreHook hook);
    // The codes of the older versions of the file at `path`, highest number first.
    std::vector<std::string> codes(const std::string& path) const;
    // The current version number of the file at `path`.
    long long current(const std::string& path) const;

private:
    struct State;
    std::shared_ptr<State> _state;
    FakeService& _service;
};

}  // namespace crvtest
