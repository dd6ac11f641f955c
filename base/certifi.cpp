/*
 * Looks for the certificate file below an absolute folder, by default the running program's own,
 * and takes the first candidate that exists as a regular file; when there is none it throws
 * NotFound.
 */
#include "base/certifi.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace crv::certifi {

std::string executable_dir()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return exe.parent_path().lexically_normal().string();
}

std::vector<std::string> _cacert_candidates(const std::string& dir)
{
    const fs::path base = dir.empty() ? fs::path(executable_dir()) : fs::path(dir).lexically_normal();
    if (base.empty() || !base.is_absolute())
        return {};                 // never a candidate relative to the current folder
    const fs::path module = base;  // the executable folder stands for the module folder
    return {(module / "certifi" / "cacert.pem").string(), (module / "cacert.pem").string(),
            (base / "certifi" / "cacert.pem").string(), (base / "cacert.pem").string()};
}

std::string where(const std::string& dir)
{
    for (const std::string& c : _cacert_candidates(dir)) {
        std::error_code ec;
        // The error code form makes a path that is missing or cannot be examined count as no
        // match, so the search goes on instead of throwing.
        if (fs::is_regular_file(c, ec))
            return c;
    }
    throw NotFound();
}

}  // namespace crv::certifi
