#pragma once
// Text, JSON-value and codec helpers shared by the library's sources.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane_vault::detail {

using Json = nlohmann::ordered_json;

// One code point decoded from UTF-8; a malformed byte gives kInvalid with length 1.
inline constexpr char32_t kInvalid = 0x110000;
struct CodePoint {
    char32_t cp;
    std::size_t len;
};
CodePoint decode_utf8(std::string_view s, std::size_t pos);
std::size_t count_code_points(std::string_view s);

// Unicode white space as a key file or a typed key may hold it.
bool is_space(char32_t c);
bool is_dash(char32_t c);
bool is_line_break(char32_t c);
// Unicode white space removed at both ends.
std::string trim(std::string_view s);

// Truth value: null, false, 0, 0.0, "", [] and {} are false.
bool truthy(const Json& v);
// Integer conversion: integers unchanged, fractions cut toward zero, booleans 1
// and 0, texts holding a decimal integer; anything else std::invalid_argument.
std::int64_t to_int(const Json& v);
// Text of a value: a string as it is, anything else in its JSON form.
std::string to_text(const Json& v);

// Lenient base64url (also accepting the standard alphabet) of a JWK number;
// std::invalid_argument when it cannot be decoded.
std::vector<std::uint8_t> b64u_bytes(const Json& text);
std::string b64u_encode(const std::uint8_t* data, std::size_t len);
// Hex pairs in either case, ASCII white space allowed between pairs; FormatError
// "<what> is not hex" otherwise.
std::vector<std::uint8_t> hex_bytes(std::string_view hex_text, std::string_view what = "value");

}  // namespace corvane_vault::detail
