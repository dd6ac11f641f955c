/*
 * Turns loosely typed JSON rows, and the names, paths and key text that go with them, into plain
 * values. Row values mostly pass through field(), text_form() and trim_space(), so that a number,
 * a boolean and a string with the same meaning are judged alike. The predicates for vault items
 * and privacy build on _flag(). The functions keep no state between calls apart from constant
 * tables, and most of them answer odd input with an empty or default value; parse_vk() can throw.
 */
#include "vault/rows.h"

#include "base/json_truthy.h"
#include "vault/batch.h"

#include "corvane_vault/detail/text.h"

#include <openssl/sha.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <charconv>
#include <regex>
#include <stdexcept>
#include <vector>

namespace cor_vault {

namespace {

// Decodes one UTF-8 sequence at s[i]; a broken byte reads as itself.
char32_t next_cp(std::string_view s, std::size_t& i)
{
    auto c = static_cast<unsigned char>(s[i]);
    // The top bits of the first byte give the length: 110 means two bytes, 1110 three, 11110 four.
    // For C3 A9 the length is 2, cp starts as 3, and (3 << 6) | 0x29 gives U+00E9.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is read as one byte, so nothing past s is touched.
    // The index moves on by at least one, which the loops of the callers rely on.
    if (i + len > s.size())
        len = 1;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    for (int k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b >> 6) != 2) {
            len = 1;
            cp = c;
            break;
        }
        cp = (cp << 6) | (b & 0x3f);
    }
    i += len;
    return cp;
}

// The same set that Python's str.strip() removes, including the separators 0x1c to 0x1f that C's
// isspace() leaves out.
bool is_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Only A to Z change, whatever the locale, so the bytes of multi-byte UTF-8 characters stay
// intact.
std::string ascii_lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string hex_of(const unsigned char* p, std::size_t n, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// Python's shortest float form, always with a point or an exponent.
std::string float_text(double v)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    // 1.0 is printed as "1" and needs the ".0" added. The letters in the set leave "1e+30", "inf"
    // and "nan" as they are.
    if (s.find_first_of(".eni") == std::string::npos)
        s += ".0";
    return s;
}

}  // namespace

// Null and booleans take Python's spelling; _flag() and wrapped_key_of() lower the case before
// they compare. Arrays and objects come out as JSON text.
std::string text_form(const Json& v)
{
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_null())
        return "None";
    if (v.is_boolean())
        return v.get<bool>() ? "True" : "False";
    if (v.is_number_integer())
        return v.dump();
    if (v.is_number_float())
        return float_text(v.get<double>());
    return v.dump();
}

std::string trim_space(std::string_view s)
{
    // start equal to s.size() means that no visible character was found yet. For " a b " start
    // becomes 1 and end 4, which gives "a b"; for blank text end stays 0 and the result is empty.
    std::size_t i = 0, start = s.size(), end = 0;
    while (i < s.size()) {
        std::size_t at = i;
        char32_t c = next_cp(s, i);
        if (!is_space(c)) {
            if (start == s.size())
                start = at;
            end = i;
        }
    }
    return start >= end ? std::string() : std::string(s.substr(start, end - start));
}

// Null means that row is no object or lacks the name; a JSON null that is present still gives a
// pointer. The pointer leads into row and must not outlive it.
const Json* field(const Json& row, std::string_view name)
{
    if (!row.is_object())
        return nullptr;
    auto it = row.find(name);
    return it == row.end() ? nullptr : &*it;
}

std::string field_text(const Json& row, std::string_view name)
{
    const Json* v = field(row, name);
    return (!v || v->is_null()) ? std::string() : text_form(*v);
}

bool _flag(const Json* value)
{
    std::string t = value ? ascii_lower(trim_space(text_form(*value))) : std::string();
    // Works by exclusion: a missing value, blank text and the listed words are false, and other
    // text is true, so "2" and "yes" both count as set.
    return !(t.empty() || t == "0" || t == "none" || t == "null" || t == "false" || t == "no");
}

std::string wrapped_key_of(const Json& item)
{
    const Json* v = field(item, "file_key");
    if (!v || !crv::json_truthy(*v))
        return {};
    std::string t = trim_space(text_form(*v));
    std::string low = ascii_lower(t);
    // The lowered copy serves only the comparison. The key itself is returned with its case
    // unchanged.
    return (low == "null" || low == "none") ? std::string() : t;
}

bool is_vault_item(const Json& item)
{
    if (!item.is_object())
        return false;
    if (_flag(field(item, "fld_vault")))
        return true;
    // Stricter than _flag(): the number 1 and the string "1" match, but true becomes "True" and
    // does not.
    if (field_text(item, "fld_encrypted") == "1")
        return true;
    if (_flag(field(item, "encrypted")))
        return true;
    // A usable wrapped key is enough by itself, even when none of the flags is set.
    return !wrapped_key_of(item).empty();
}

bool is_private_file(const Json& item)
{
    if (!item.is_object())
        return true;
    // When only_me is present it decides alone, even if its value is null.
    if (const Json* v = field(item, "only_me"))
        return _flag(v);
    return _flag(field(item, "public"));
}

bool is_private_folder(const Json& folder)
{
    if (!folder.is_object())
        return true;
    const Json* v = field(folder, "fld_public");
    // The second name is tried only when fld_public is absent. With neither present the folder
    // counts as private.
    if (!v)
        v = field(folder, "public");
    return !_flag(v);
}

std::string mime_for(std::optional<std::string_view> file_name)
{
    static const std::map<std::string, std::string, std::less<>> MIME = {
        {"mp4", "video/mp4"},        {"m4v", "video/mp4"},   {"mov", "video/quicktime"}, {"qt", "video/quicktime"},
        {"mkv", "video/x-matroska"}, {"webm", "video/webm"}, {"avi", "video/x-msvideo"}, {"3gp", "video/3gpp"},
        {"3g2", "video/3gpp2"},      {"mpg", "video/mpeg"},  {"mpeg", "video/mpeg"},     {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},        {"aac", "audio/aac"},   {"wav", "audio/wav"},       {"flac", "audio/flac"},
        {"ogg", "audio/ogg"},        {"oga", "audio/ogg"},   {"opus", "audio/ogg"}};
    std::string_view name = file_name.value_or("");
    auto slash = name.rfind('/');
    std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    auto dot = base.rfind('.');
    if (dot == std::string_view::npos)
        return "application/octet-stream";
    // A dot only starts an extension when something other than dots stands before it.
    if (base.substr(0, dot).find_first_not_of('.') == std::string_view::npos)
        return "application/octet-stream";
    // Only the last extension counts, in any case: "clip.old.MP4" gives video/mp4. A name ending
    // in a dot looks up an empty extension and gets the default.
    auto it = MIME.find(ascii_lower(std::string(base.substr(dot + 1))));
    return it == MIME.end() ? "application/octet-stream" : it->second;
}

std::string fingerprint_of(std::optional<std::string_view> wrapped)
{
    std::string_view t = wrapped.value_or("");
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(t.data()), t.size(), d);
    // Keeps the first 16 of the 32 hash bytes as 32 hex digits.
    return hex_of(d, SHA256_DIGEST_LENGTH, false).substr(0, 32);
}

std::string b64url_nopad(std::string_view bytes)
{
    return corvane_vault::detail::b64u_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::map<std::string, std::string> parse_vk(std::optional<std::string_view> text)
{
    std::string t(text.value_or(""));
    // Finds vk= at the start of the text or after # or &, so a whole URL can be passed, while a
    // longer parameter name ending in vk does not match.
    static const std::regex first("(?:^|[#&])vk=([A-Za-z0-9_-]+)");
    static const std::regex whole("^([A-Za-z0-9_-]+)\n?$");
    std::smatch m;
    std::string payload;
    if (std::regex_search(t, m, first)) {
        payload = m[1].str();
    } else {
        // ECMAScript's ^ and $ do not match at inner line breaks here, so a
        // single trailing line feed is allowed explicitly above.
        if (!std::regex_match(t, m, whole))
            return {};
        payload = m[1].str();
    }
    // Four base64 characters carry three bytes. One left over holds just 6 bits, less than a byte,
    // so such a length cannot be valid.
    if (payload.size() % 4 == 1)
        throw std::invalid_argument("the key payload is not base64url");
    const std::vector<std::uint8_t> bytes = corvane_vault::detail::b64u_bytes(payload);
    const std::string raw(bytes.begin(), bytes.end());
    std::map<std::string, std::string> out;
    // Each record has 28 bytes: a 12-byte file code and a 16-byte key, returned as 32 upper-case
    // hex digits. 60 bytes give two records, and the last 4 are ignored. If a code occurs twice,
    // the later key wins.
    for (std::size_t off = 0; off + 28 <= raw.size(); off += 28) {
        std::string code = raw.substr(off, 12);
        for (char c : code)
            if (static_cast<unsigned char>(c) > 0x7f)
                throw std::invalid_argument("a file code is not ASCII");
        out[code] = hex_of(reinterpret_cast<const unsigned char*>(raw.data() + off + 12), 16, true);
    }
    return out;
}

std::string _norm_path(std::optional<std::string_view> path)
{
    std::string s;
    for (char c : path.value_or("")) {
        if (c == '\\')
            c = '/';
        if (c == '/' && !s.empty() && s.back() == '/')
            continue;
        s += c;
    }
    // Blanks go before the outer slashes, since a blank outside a slash would hide it: " /a//b/ "
    // becomes "a/b".
    s = trim_space(s);
    auto a = s.find_first_not_of('/');
    if (a == std::string::npos)
        return {};
    auto b = s.find_last_not_of('/');
    return s.substr(a, b - a + 1);
}

bool _same_name(std::optional<std::string_view> a, std::optional<std::string_view> b)
{
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(err);
    auto fold = [&](std::string_view s) {
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
        UErrorCode e = U_ZERO_ERROR;
        // NFC makes a letter with a separate accent equal to its composed form before case is
        // folded. If ICU reports a failure, the text is compared with case folding only.
        icu::UnicodeString n = U_SUCCESS(err) ? nfc->normalize(u, e) : u;
        if (U_FAILURE(e))
            n = u;
        n.foldCase(U_FOLD_CASE_DEFAULT);
        std::string out;
        n.toUTF8String(out);
        return out;
    };
    return fold(a.value_or("")) == fold(b.value_or(""));
}

std::optional<std::int64_t> _truthy_int(const Json* value)
{
    if (!value || value->is_null())
        return std::nullopt;
    std::string t = trim_space(text_form(*value));
    std::string_view v = t;
    // The sign is taken off because std::from_chars does not accept a plus.
    if (!v.empty() && (v[0] == '+' || v[0] == '-'))
        v.remove_prefix(1);
    if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::int64_t n = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), n);
    // A number too large for 64 bits gives nullopt. The sign is applied only afterwards, so
    // "-9223372036854775808" is refused as well, because its magnitude does not fit.
    if (r.ec != std::errc() || r.ptr != v.data() + v.size())
        return std::nullopt;
    return t[0] == '-' ? -n : n;
}

std::string _safe_name(std::optional<std::string_view> name)
{
    std::string_view in = name.value_or("");
    std::string s;
    for (char c : in) {
        bool bad = static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' ||
                   c == '"' || c == '<' || c == '>' || c == '|';
        s += bad ? '_' : c;
    }
    // Blanks are trimmed before the dots: " ..a:b. " becomes "..a_b." and then "a_b".
    s = trim_space(s);
    auto a = s.find_first_not_of('.');
    s = a == std::string::npos ? std::string() : s.substr(a, s.find_last_not_of('.') - a + 1);
    if (s.empty())
        return "file";
    std::size_t i = 0;
    // Counts characters, not bytes, so the cut never falls inside a valid UTF-8 sequence.
    for (int count = 0; i < s.size() && count < 120; ++count)
        next_cp(s, i);
    std::string out = s.substr(0, i);
    // 120 long characters can pass the 255 bytes a file name may hold, with ".part" and " (n)"
    // still to come: cut by bytes on a character boundary and keep a short extension.
    constexpr std::size_t LIMIT = 240;
    if (out.size() <= LIMIT)
        return out;
    // Starts from s rather than out, because the cut at 120 characters may already have removed
    // the extension. 120 three-byte characters take 360 bytes and end up here; 120 two-byte ones
    // take exactly 240 and do not.
    return cut_name_bytes(s, LIMIT);
}

}  // namespace cor_vault
