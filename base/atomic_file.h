#pragma once
// The one writer of files that must never be seen half written.
#include <string>

namespace crv {

// Writes `data` to `path` + ".tmp" (owner-only rights), flushes it and renames
// it over `path`. Returns false with `error` set on any failure; the old file
// is then kept and the temporary one removed.
bool write_file_atomically(const std::string& path, const std::string& data, std::string& error,
                           int* error_number = nullptr);

}  // namespace crv
