#pragma once
// The text an FTP server sends, read without a connection: reply codes, multi-line replies,
// folder names, sizes, passive addresses and listing lines. Everything here is outside input:
// each reader is linear in its text and bounded, whatever the text holds.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crv::ftp {

// The three-digit code a reply begins with; 0 when it does not.
int reply_code(std::string_view reply);
// A reply line that begins with a code of class 1 to 5, then a blank, a dash or nothing.
bool is_reply(std::string_view reply);

// One whole reply: its first line, and for a multi-line reply ("123-") every line up to the
// one that repeats the code followed by a blank, joined by "\n". `next_line` gives one line
// without its ending. Throws FtpError(Protocol) past `max_lines` lines or `max_bytes` bytes.
std::string read_reply(const std::function<std::string()>& next_line, std::size_t max_lines = 1000,
                       std::size_t max_bytes = 64 * 1024);

// The folder name of a 257 reply ("257 \"/a \"\"b\"\"\" created" gives /a "b"); empty for another reply.
std::string parse257(std::string_view reply);
// The size of a 213 reply; none for another reply or a size that is not a whole number.
std::optional<std::int64_t> parse_size_reply(std::string_view reply);

// Reads a port number given as decimal text; throws FtpError(Argument) otherwise.
int parse_port(const std::string& text);
// The data port of one line of a 227 or 229 reply; none when the line holds none.
std::optional<int> parse_pasv_port(std::string_view line);
std::optional<int> parse_epsv_port(std::string_view line);

// One line of a Unix-style LIST: type and permissions, links, owner, group, size, date, name.
struct ListEntry {
    enum class Kind { File, Folder, Link };
    Kind kind = Kind::File;
    std::string name;  // the ninth field whole, inner spaces kept; a link's name holds " -> target"
};
// The entry of one listing line; none for a blank line. The name is as the server gave it:
// whether it is a plain name is the caller's question (plain_name below).
std::optional<ListEntry> parse_list_line(std::string_view line);
// Why a listed name cannot be a local name below the folder it was listed in (".", "..", a
// "/", a line break, NUL, too long); empty when it can.
std::string name_problem(std::string_view name);

}  // namespace crv::ftp
