#include "base/json_bounded.h"

#include "base/hex_digit.h"

namespace crv {
namespace {

// The code unit of a "\uXXXX" escape at `at` (which points at the backslash), or -1.
int escape_unit(std::string_view s, std::size_t at)
{
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u')
        return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int d = hex_digit(static_cast<unsigned char>(s[i]));
        if (d < 0)
            return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

// The length of the well-formed UTF-8 sequence at `at` (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0.
std::size_t utf8_length(std::string_view s, std::size_t at)
{
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(at);
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // the bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        lo = c == 0xE0 ? 0xA0 : 0x80;
        hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        lo = c == 0xF0 ? 0x90 : 0x80;
        hi = c == 0xF4 ? 0x8F : 0xBF;
    } else
        return 0;
    if (at + n > s.size() || b(at + 1) < lo || b(at + 1) > hi)
        return 0;
    for (std::size_t i = at + 2; i < at + n; ++i)
        if (b(i) < 0x80 || b(i) > 0xBF)
            return 0;
    return n;
}

}  // namespace

std::string mark_bad_text(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    bool in_string = false;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (!in_string) {
            in_string = c == '"';
            out += c;
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = false;
            out += c;
            ++i;
        } else if (c == '\\') {
            const int unit = escape_unit(s, i);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                const int next = escape_unit(s, i + 6);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    out.append(s.substr(i, 12));
                    i += 12;
                } else {
                    out += BAD_TEXT_MARK;
                    i += 6;
                }
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                out += BAD_TEXT_MARK;
                i += 6;
            } else {
                // Any other escape: the parser judges it; the escaped character is never a quote.
                const std::size_t n = std::min<std::size_t>(2, s.size() - i);
                out.append(s.substr(i, n));
                i += n;
            }
        } else if (static_cast<unsigned char>(c) < 0x80) {
            out += c;
            ++i;
        } else if (const std::size_t n = utf8_length(s, i)) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += BAD_TEXT_MARK;
            ++i;
        }
    }
    return out;
}

}  // namespace crv
