/*
 * Converts outside text and JSON values into numbers, bytes and trimmed strings, and bytes back
 * into base64url. decode_utf8 carries the counting and trimming: it moves on by at least one byte
 * even over malformed input, so loops built on it end. trim in turn prepares the text for to_int
 * and hex_bytes. Text that does not convert raises std::invalid_argument, except in hex_bytes,
 * which raises FormatError with the caller's name for the value.
 */
#include "corvane_vault/detail/text.h"

#include "corvane_vault/errors.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace corvane_vault::detail {

// pos must be below s.size(), as the lead byte is read unchecked. For E2 82 AC the lead byte
// leaves 2, then (2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC, with length 3.
CodePoint decode_utf8(std::string_view s, std::size_t pos)
{
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(pos);
    if (c < 0x80)
        return {c, 1};
    std::size_t len;
    char32_t cp;
    char32_t min;
    if ((c & 0xe0) == 0xc0) {
        len = 2, cp = c & 0x1f, min = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
        len = 3, cp = c & 0x0f, min = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return {kInvalid, 1};
    }
    if (pos + len > s.size())
        return {kInvalid, 1};
    for (std::size_t i = 1; i < len; ++i) {
        if ((b(pos + i) & 0xc0) != 0x80)
            return {kInvalid, 1};
        cp = (cp << 6) | (b(pos + i) & 0x3f);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF: C0 80 would decode to 0, which
    // is below the two-byte minimum of 0x80.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return {kInvalid, 1};
    return {cp, len};
}

std::size_t count_code_points(std::string_view s)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += decode_utf8(s, i).len)
        ++n;
    return n;
}

bool is_space(char32_t c)
{
    // The separator controls 0x1c to 0x1f count as space too. kInvalid matches no range, so trim
    // keeps malformed bytes.
    return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

bool is_dash(char32_t c)
{
    return c == 0x2d || (c >= 0x2010 && c <= 0x2015) || c == 0x2212;
}

bool is_line_break(char32_t c)
{
    return c == 0x0a || c == 0x0b || c == 0x0c || c == 0x0d || c == 0x1c || c == 0x1d || c == 0x1e || c == 0x85 ||
           c == 0x2028 || c == 0x2029;
}

std::string trim(std::string_view s)
{
    std::size_t begin = 0;
    while (begin < s.size()) {
        CodePoint cp = decode_utf8(s, begin);
        if (!is_space(cp.cp))
            break;
        begin += cp.len;
    }
    // end moves only past non-space code points, so inner spaces stay. Text of nothing but space
    // leaves end equal to begin and gives an empty string.
    std::size_t end = begin;  // end of the last non-space code point
    for (std::size_t i = begin; i < s.size();) {
        CodePoint cp = decode_utf8(s, i);
        i += cp.len;
        if (!is_space(cp.cp))
            end = i;
    }
    return std::string(s.substr(begin, end - begin));
}

std::int64_t to_int(const Json& v)
{
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    switch (v.type()) {
    case Json::value_t::boolean:
        return v.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer:
        return v.get<std::int64_t>();
    case Json::value_t::number_unsigned:
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(kMax))
            break;
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    case Json::value_t::number_float: {
        double d = std::trunc(v.get<double>());
        // As a double the bound is exactly 2^63: that value is refused, while -2^63 still fits.
        // NaN and infinities must be stopped here because casting them is undefined.
        if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d < -9.2233720368547758e18)
            break;
        return static_cast<std::int64_t>(d);
    }
    case Json::value_t::string: {
        std::string t = trim(v.get_ref<const std::string&>());
        std::size_t i = 0;
        bool negative = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            negative = t[i++] == '-';
        if (i == t.size())
            break;
        std::int64_t value = 0;
        for (; i < t.size(); ++i) {
            if (t[i] < '0' || t[i] > '9')
                throw std::invalid_argument("not an integer: " + t);
            int digit = t[i] - '0';
            // Tested before the multiplication so that it cannot overflow. At value
            // 922337203685477580 a 7 passes, but an 8 is refused because (kMax - 8) / 10 is one
            // less. The same limit holds for negative text.
            if (value > (kMax - digit) / 10)
                throw std::invalid_argument("integer out of range: " + t);
            value = value * 10 + digit;
        }
        return negative ? -value : value;
    }
    default:
        break;
    }
    throw std::invalid_argument("not an integer: " + v.dump());
}

bool truthy(const Json& v)
{
    if (v.is_null() || v.is_discarded())
        return false;
    if (v.is_boolean())
        return v.get<bool>();
    // No integer but 0 converts to 0.0.
    if (v.is_number())
        return v.get<double>() != 0.0;
    if (v.is_string())
        return !v.get_ref<const std::string&>().empty();
    return !v.empty();
}

std::string to_text(const Json& v)
{
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// Each symbol carries six bits; quad is the position in a group of four and left holds the bits
// not yet written. "AQAB" has the symbols 0, 16, 0, 1 and gives 01 00 01, which is 65537.
std::vector<std::uint8_t> b64u_bytes(const Json& value)
{
    if (!value.is_string())
        throw std::invalid_argument("a base64url number must be text");
    std::string text = value.get<std::string>();
    for (unsigned char c : text)
        if (c >= 0x80)
            throw std::invalid_argument("base64url text holds a character outside ASCII");
    // JWK numbers come without padding, but the loop below accepts a short last group only when
    // "=" completes it, so "AQ" becomes "AQ==".
    while (text.size() % 4 != 0)
        text += '=';

    auto symbol = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '-' || c == '+')
            return 62;
        if (c == '_' || c == '/')
            return 63;
        return -1;
    };
    std::vector<std::uint8_t> out;
    int quad = 0, pads = 0;
    unsigned left = 0;
    for (char c : text) {
        // In "AQ==" quad is 2 when the padding starts: the first "=" makes 3, the second makes 4
        // and ends the loop with quad back at 0.
        if (c == '=') {
            // A run of "=" that completes a group of four ends the data.
            if (quad >= 2 && quad + ++pads >= 4) {
                quad = 0;
                break;
            }
            continue;
        }
        int v = symbol(c);
        if (v < 0)
            continue;  // lenient: other characters are skipped
        // A symbol after "=" restarts the count, so "AQ=A" ends with quad at 3 and is refused
        // below.
        pads = 0;
        switch (quad) {
        case 0:
            left = static_cast<unsigned>(v);
            quad = 1;
            break;
        case 1:
            out.push_back(static_cast<std::uint8_t>((left << 2) | (static_cast<unsigned>(v) >> 4)));
            left = static_cast<unsigned>(v) & 0x0f;
            quad = 2;
            break;
        case 2:
            out.push_back(static_cast<std::uint8_t>((left << 4) | (static_cast<unsigned>(v) >> 2)));
            left = static_cast<unsigned>(v) & 0x03;
            quad = 3;
            break;
        default:
            out.push_back(static_cast<std::uint8_t>((left << 6) | static_cast<unsigned>(v)));
            quad = 0;
            break;
        }
    }
    // A lone symbol holds six bits, too few for a byte, so no padding can complete it.
    if (quad == 1)
        throw std::invalid_argument("base64url text has one symbol over a whole group");
    if (quad != 0)
        throw std::invalid_argument("base64url text has incorrect padding");
    return out;
}

// Writes no padding: three bytes give four symbols, a remainder of two gives three and a remainder
// of one gives two. Unused low bits are zero.
std::string b64u_encode(const std::uint8_t* data, std::size_t len)
{
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
        out += abc[v & 63];
    }
    if (len - i == 1) {
        unsigned v = data[i] << 16;
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
    } else if (len - i == 2) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
    }
    return out;
}

std::vector<std::uint8_t> hex_bytes(std::string_view hex_text, std::string_view what)
{
    std::string t = trim(hex_text);
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    auto ascii_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::vector<std::uint8_t> out;
    out.reserve(t.size() / 2);
    std::size_t i = 0;
    while (i < t.size()) {
        if (ascii_space(t[i])) {
            ++i;
            continue;
        }
        int hi = nibble(t[i]);
        // An odd last digit, or a space inside a pair, leaves lo at -1: "0A 1b" is read, "0 A1b"
        // is refused.
        int lo = i + 1 < t.size() ? nibble(t[i + 1]) : -1;
        if (hi < 0 || lo < 0)
            throw FormatError(std::string(what) + " is not hex");
        out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
        i += 2;
    }
    return out;
}

}  // namespace corvane_vault::detail
