#pragma once
// Secure delete and the reversible text scrambler.
#include <QString>

#include <cstdint>
#include <string>

namespace crv {

// Overwrites a regular file `passes` times with fresh random bytes, chunk by
// chunk, syncing each pass to disk, then removes it. A symbolic link is not
// followed (it is refused like a folder). Never throws.
bool shred_file(const std::string& file_path, int passes = 3, std::int64_t chunk_size = 1048576);

// The default key of the scrambler (a build setting).
QString default_scramble_key();

// XOR of each code point with the key's code point at the same position
// modulo the key's length; applying it twice restores the text.
// Throws std::invalid_argument for an empty key and a non-empty text.
QString xor_encdec(const QString& text, const QString& key = default_scramble_key());

}  // namespace crv
