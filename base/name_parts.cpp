/*
 * Splits a file name into stem and extension, and shortens it by bytes without splitting a UTF-8
 * character.
 */
#include "base/name_parts.h"

#include <algorithm>

namespace crv {

std::pair<std::string, std::string> split_ext(const std::string& n)
{
    const auto dot = n.rfind('.');
    if (dot != std::string::npos && dot > 0 && n.find_first_not_of('.') < dot)
        return {n.substr(0, dot), n.substr(dot)};
    return {n, {}};
}

std::string cut_name_bytes(const std::string& name, std::size_t limit)
{
    auto [stem, ext] = split_ext(name);
    if (ext.size() > 32) {
        stem = name;
        ext.clear();
    }
    std::size_t cut = std::min(stem.size(), limit - ext.size());
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut steps back to its first
    // byte. With nothing to cut, stem[cut] is the terminating null.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
        --cut;
    return stem.substr(0, cut) + ext;
}

}  // namespace crv
