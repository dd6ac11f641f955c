/*
 * Turns the text of an FTP control connection and of directory listings into numbers, names and
 * entries. The functions share no state and touch no socket; read_reply() gets its lines from a
 * callback. Server text that does not fit mostly gives an empty result or 0, while an endless
 * reply or an invalid port setting throws FtpError.
 */
#include "ftp/ftp_text.h"

#include <climits>
#include <string>

#include "ftp/ftp_client.h"

namespace crv::ftp {

namespace {

// Compared directly because std::isdigit() is undefined for negative char values, which bytes
// above 127 can be.
bool digit(char c)
{
    return c >= '0' && c <= '9';
}

bool space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

}  // namespace

// Returns 0 when there are no three leading digits. It looks no further, so "600 x" gives 600,
// whereas is_reply() demands a first digit from 1 to 5 and a proper separator.
int reply_code(std::string_view reply)
{
    if (reply.size() < 3 || !digit(reply[0]) || !digit(reply[1]) || !digit(reply[2]))
        return 0;
    return (reply[0] - '0') * 100 + (reply[1] - '0') * 10 + (reply[2] - '0');
}

bool is_reply(std::string_view reply)
{
    return reply.size() >= 3 && reply[0] >= '1' && reply[0] <= '5' && digit(reply[1]) && digit(reply[2]) &&
           (reply.size() == 3 || reply[3] == ' ' || reply[3] == '-');
}

// A first line such as "230-Hello" opens a multi-line reply that ends at a line starting with "230
// ". Lines in between, "230-more" included, are kept and joined by line breaks.
std::string read_reply(const std::function<std::string()>& next_line, std::size_t max_lines, std::size_t max_bytes)
{
    std::string reply = next_line();
    if (reply.size() < 4 || reply[3] != '-')
        return reply;
    const std::string code = reply.substr(0, 3);
    for (std::size_t lines = 1;; ++lines) {
        std::string next = next_line();
        // A reply without an end would grow without bound.
        if (lines >= max_lines || reply.size() + 1 + next.size() > max_bytes)
            throw FtpError(FtpErrorKind::Protocol, "The server's reply is too long");
        reply += "\n" + next;
        if (next.size() >= 4 && next.compare(0, 3, code) == 0 && next[3] == ' ')
            return reply;
    }
}

std::string parse257(std::string_view reply)
{
    if (reply.substr(0, 3) != "257" || reply.size() < 5 || reply[3] != ' ' || reply[4] != '"')
        return {};
    std::string dirname;
    for (std::size_t i = 5; i < reply.size();) {
        const char c = reply[i++];
        if (c == '"') {
            // Inside the quotes a doubled quote stands for one, so "a""b" gives a"b; a single one
            // ends the name.
            if (i >= reply.size() || reply[i] != '"')
                break;
            ++i;
        }
        dirname += c;
    }
    return dirname;
}

// "213 1024" gives 1024. Anything but digits after the optional sign, even a trailing space, gives
// no size.
std::optional<std::int64_t> parse_size_reply(std::string_view reply)
{
    if (reply.substr(0, 3) != "213")
        return std::nullopt;
    std::string_view s = reply.substr(3);
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    std::size_t i = s.size() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (i == s.size() || s.size() - i > 18)  // 18 digits always fit a 64-bit size
        return std::nullopt;
    std::int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (!digit(s[i]))
            return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return s[0] == '-' ? -v : v;
}

std::optional<int> parse_pasv_port(std::string_view line)
{
    // One pass: the first run of six comma-separated numbers of at most three digits each.
    int nums[6];
    int count = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        if (!digit(line[i])) {
            count = 0;
            ++i;
            continue;
        }
        std::size_t start = i;
        int value = 0;
        while (i < line.size() && digit(line[i])) {
            // Only three digits are added up, so a long run of digits cannot overflow; it is
            // rejected below by its length.
            if (i - start < 3)
                value = value * 10 + (line[i] - '0');
            ++i;
        }
        if (i - start > 3 || value > 255) {
            count = 0;
            continue;
        }
        nums[count++] = value;
        // Numbers five and six are the high and low byte of the port: 19,137 gives 19 * 256 + 137
        // = 5001. The first four are ignored.
        if (count == 6)
            return nums[4] * 256 + nums[5];
        // A comma counts only with a digit right after it. The reply code 227 is followed by a
        // space, so it never becomes part of the run.
        if (i < line.size() && line[i] == ',' && i + 1 < line.size() && digit(line[i + 1]))
            ++i;
        else
            count = 0;
    }
    return std::nullopt;
}

std::optional<int> parse_epsv_port(std::string_view line)
{
    // "(|||port|)": three delimiters, the port, the delimiter again (RFC 2428).
    const std::size_t l = line.find('(');
    if (l == std::string_view::npos || l + 4 >= line.size())
        return std::nullopt;
    const char d = line[l + 1];
    if (digit(d) || line[l + 2] != d || line[l + 3] != d)
        return std::nullopt;
    std::size_t i = l + 4;
    int port = 0;
    std::size_t digits = 0;
    for (; i < line.size() && digit(line[i]); ++i, ++digits) {
        // A sixth digit is refused before it is added, which keeps port within an int.
        if (digits == 5)
            return std::nullopt;
        port = port * 10 + (line[i] - '0');
    }
    if (digits == 0 || i + 1 >= line.size() || line[i] != d || line[i + 1] != ')' || port <= 0 || port > 65535)
        return std::nullopt;
    return port;
}

int parse_port(const std::string& text)
{
    std::size_t b = text.find_first_not_of(" \t\r\n");
    std::size_t e = text.find_last_not_of(" \t\r\n");
    std::string t = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
    // At most six characters, sign included, so std::stoi() below cannot overflow. Empty or blank
    // text fails here.
    bool ok = !t.empty() && t.size() <= 6;
    std::size_t start = (ok && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    if (start == t.size())
        ok = false;
    for (std::size_t i = start; ok && i < t.size(); ++i)
        ok = digit(t[i]);
    if (!ok)
        throw FtpError(FtpErrorKind::Argument, "invalid port: " + text);
    return std::stoi(t);
}

// After eight fields, "My Docs" stays whole as the ninth. A line with fewer fields gives its last
// one as the name, and a blank line gives nothing.
std::optional<ListEntry> parse_list_line(std::string_view line)
{
    // Up to nine fields split at runs of white space; the ninth keeps the spaces inside it.
    std::size_t i = 0, fields = 0;
    std::string_view last;
    while (i < line.size()) {
        while (i < line.size() && space(line[i]))
            ++i;
        if (i >= line.size())
            break;
        if (++fields == 9) {
            last = line.substr(i);
            break;
        }
        std::size_t j = i;
        while (j < line.size() && !space(line[j]))
            ++j;
        last = line.substr(i, j - i);
        i = j;
    }
    if (fields == 0)
        return std::nullopt;
    ListEntry e;
    e.kind = line[0] == 'd' ? ListEntry::Kind::Folder : line[0] == 'l' ? ListEntry::Kind::Link : ListEntry::Kind::File;
    e.name = std::string(last);
    return e;
}

// Returns the reason a name cannot be used, or an empty text when it can.
std::string name_problem(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return "not a plain name";
    if (name.find('/') != std::string_view::npos)
        return "the name holds a \"/\"";
    if (name.find('\\') != std::string_view::npos)
        return "the name holds a \"\\\"";
    // The length is given because the NUL would otherwise end the literal and not be searched for.
    if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return "the name holds a line break";
    if (name.size() > NAME_MAX)
        return "the name is longer than " + std::to_string(NAME_MAX) + " bytes";
    return {};
}

}  // namespace crv::ftp
