#pragma once
// The one writer of files that must never be seen half written.
#include <functional>
#include <string>
#include <string_view>

namespace crv {

// Writes `data` to `path` + ".tmp" (owner-only rights), flushes it and renames
// it over `path`. Returns false with `error` set on any failure; the old file
// is then kept and the temporary one removed.
bool write_file_atomically(const std::string& path, const std::string& data, std::string& error,
                           int* error_number = nullptr);

// A text too large to be held whole, made piece by piece: each piece is handed to
// `put`, which returns false once writing failed (what is left need not be made).
using TextPieces = std::function<void(const std::function<bool(std::string_view piece)>& put)>;
// The same, for such a text.
bool write_file_atomically_in_pieces(const std::string& path, const TextPieces& pieces, std::string& error,
                                     int* error_number = nullptr);

}  // namespace crv
