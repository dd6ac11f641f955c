/*
 * Writes an ordered_json value as one line of ASCII text and gives doubles their spelling.
 * compact_json starts with an empty string and hands it to put, which appends the value to it and
 * calls itself for the elements of arrays and objects. Member names and string values go through
 * put_string, floats through float_text. Stack use therefore grows with the nesting of the value.
 */
#include "base/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace crv {

namespace {

void put_string(std::string& out, const std::string& s)
{
    out += '"';
    // The text is UTF-8; code points above U+FFFF become surrogate pairs.
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = c;
        std::size_t len = 1;
        if (c >= 0x80) {
            if ((c & 0xE0) == 0xC0) {
                cp = c & 0x1F;
                len = 2;
            } else if ((c & 0xF0) == 0xE0) {
                cp = c & 0x0F;
                len = 3;
            } else if ((c & 0xF8) == 0xF0) {
                cp = c & 0x07;
                len = 4;
            } else {
                // No lead byte: U+FFFD takes its place and one byte is skipped, so reading resumes
                // at the very next one.
                cp = 0xFFFD;
                len = 1;
            }
            if (len > 1) {
                // A sequence cut short by the end of the text must be caught before s[i + k] is
                // read.
                if (i + len > s.size()) {
                    cp = 0xFFFD;
                    len = 1;
                } else
                    for (std::size_t k = 1; k < len; ++k)
                        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            }
        }
        // Advanced before the switch, because the short escapes go straight to the next round with
        // continue.
        i += len;
        char buf[16];
        switch (cp) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\f':
            out += "\\f";
            continue;
        default:
            break;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp < 0x10000)) {
            if (cp == 0x7F) {
                out += static_cast<char>(cp);
                continue;
            }
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            out += buf;
        } else if (cp >= 0x10000) {
            // U+1F600 gives v = 0xF600: the upper ten bits, 0x3D, make 0xD83D and the lower ten,
            // 0x200, make 0xDE00.
            const char32_t v = cp - 0x10000;
            std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", static_cast<unsigned>(0xD800 + (v >> 10)),
                          static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
            out += buf;
        } else {
            out += static_cast<char>(cp);
        }
    }
    out += '"';
}

void put(std::string& out, const nlohmann::ordered_json& v)
{
    using T = nlohmann::ordered_json::value_t;
    switch (v.type()) {
    case T::null:
        out += "null";
        break;
    case T::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
    case T::number_integer:
        out += std::to_string(v.get<std::int64_t>());
        break;
    case T::number_unsigned:
        out += std::to_string(v.get<std::uint64_t>());
        break;
    case T::number_float:
        out += float_text(v.get<double>());
        break;
    case T::string:
        put_string(out, v.get_ref<const std::string&>());
        break;
    case T::array: {
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first)
                out += ", ";
            first = false;
            put(out, e);
        }
        out += ']';
        break;
    }
    case T::object: {
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += ", ";
            first = false;
            put_string(out, it.key());
            out += ": ";
            put(out, it.value());
        }
        out += '}';
        break;
    }
    default:
        // Binary and discarded values end up here.
        out += "null";
        break;
    }
}

}  // namespace

std::string float_text(double value)
{
    // Handled first, since to_chars would spell these "nan" and "inf".
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string s(buf, res.ptr);
    // to_chars writes 1.0 as "1", which becomes "1.0"; "1e+22" already reads as a float and stays.
    if (s.find_first_of(".eEn") == std::string::npos)
        s += ".0";
    return s;
}

std::string compact_json(const nlohmann::ordered_json& value)
{
    std::string out;
    put(out, value);
    return out;
}

}  // namespace crv
