#pragma once
// The "<target>.part" file of one download: created exclusively (never
// through a link, never truncating someone else's file), removed unless it
// was moved into place, and moved only to a name that is still free.

#include "vault/cor_vault.h"

#include <filesystem>

namespace cor_vault {

class PartFile {
public:
    // Removes a part file left by an earlier run, then creates a new one.
    explicit PartFile(std::filesystem::path target);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    const std::filesystem::path& path() const { return _path; }
    void write(const char* data, std::size_t n);
    void write(const Bytes& b) { write(reinterpret_cast<const char*>(b.data()), b.size()); }
    // Flushes, closes and gives the file the target name; a target that exists
    // by then is never replaced (std::errc::file_exists).
    void finish();

private:
    std::filesystem::path _target;
    std::filesystem::path _path;
    int _fd = -1;
    bool _kept = false;
};

// Whether anything (a file, a folder, a link) has this name; links are not followed.
bool exists_no_follow(const std::filesystem::path& p);
// rename(2) that refuses an existing destination (std::errc::file_exists).
void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace cor_vault
