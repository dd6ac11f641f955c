#pragma once
// Finds cacert.pem, the one trust store of every HTTPS request.
#include <stdexcept>
#include <string>
#include <vector>

namespace crv::certifi {

struct NotFound : std::runtime_error {
    NotFound() : std::runtime_error("Could not locate certifi cacert.pem") {}
};

// Candidate paths in lookup order. The build has no separate module folder
// and no code search path, so both bases are the executable's folder.
std::vector<std::string> _cacert_candidates(const std::string& executable_dir = std::string());

// First candidate that is a regular file (a link to one counts); throws NotFound.
std::string where(const std::string& executable_dir = std::string());

// Absolute, normalised folder of the running executable.
std::string executable_dir();

}  // namespace crv::certifi
