#pragma once
// Parts of a file name, as the local disk sees them.
#include <cstddef>
#include <string>
#include <utility>

namespace crv {

// Stem and extension: the extension runs from the last dot that has a
// character other than a dot somewhere before it ("a.tar.gz": "a.tar", ".gz").
std::pair<std::string, std::string> split_ext(const std::string& name);
// `name` cut to at most `limit` bytes on a character boundary, keeping an
// extension of up to 32 bytes: for names whose characters are long.
std::string cut_name_bytes(const std::string& name, std::size_t limit);

}  // namespace crv
