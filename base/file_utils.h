#pragma once
// Secure delete, the reversible text scrambler and the file-name length limit.
#include <QString>

#include <cstdint>
#include <string>

namespace crv {

// Longest file name, in UTF-8 bytes, that the file systems (and rclone's
// remotes) hold; a longer one can never be written anywhere.
constexpr int MAX_NAME_BYTES = 255;
inline bool name_fits(const QString& name)
{
    // Each UTF-16 unit is at least one byte, so a long text is refused unconverted.
    return name.size() <= MAX_NAME_BYTES && name.toUtf8().size() <= MAX_NAME_BYTES;
}
// The person's text for a name that does not fit.
inline QString name_too_long_text()
{
    return "The name is longer than " + QString::number(MAX_NAME_BYTES) + " bytes, the most a file name can hold.";
}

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
