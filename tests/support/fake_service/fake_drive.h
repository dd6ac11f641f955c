#pragma once
// The account's files on the fake service: folder listings with paging, the
// trash, and the item operations and settings of the file page. Handlers are added to a
// FakeService by name, so scripted answers still win over them.
#include "support/fake_service/fake_service.h"

#include <memory>
#include <string>

namespace crvtest {

// A path in the service's form: no slash at either end.
std::string trim_slashes(std::string p);

class FakeDrive {
public:
    // Registers the file operations on `service`. By default a listing pages folders and
    // files together; `folders_first` pages as the service does: every sub-folder
    // on the first page, the files paged after them.
    explicit FakeDrive(FakeService& service, bool folders_first = false);

    // `parent` in the service's form ("" for the root); `entry` holds at least `name`.
    void add_folder(const std::string& parent, Json entry);
    void add_file(const std::string& parent, Json entry);
    void add_trash(Json item);
    // Takes the entry `name` out of `parent`'s listing, a folder with its own listings; false when absent.
    bool remove_entry(const std::string& parent, const std::string& name);
    // Merges `fields` into the file entry `name` of `parent`, keeping its settings.
    void update_file(const std::string& parent, const std::string& name, const Json& fields);
    // The entries of a folder now (`folders` and `files`), null when unknown.
    Json folder(const std::string& path) const;

private:
    void install_settings(FakeService& service);
    struct State;
    std::shared_ptr<State> _state;
};

}  // namespace crvtest
