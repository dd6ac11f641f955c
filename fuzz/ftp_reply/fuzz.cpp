// The control connection's replies: one whole reply read line by line (multi-line replies and
// their bounds), its code, and what the commands take from it (PWD and MKD, SIZE).
#include "fuzz/fuzz_input.h"
#include "ftp/ftp_client.h"
#include "ftp/ftp_text.h"

using namespace crv::ftp;

// Feeds the input lines to read_reply as a server's reply and then checks what the parsers make of
// it. Refusing the input with a protocol or network error is a normal result; a broken rule aborts
// the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    crvfuzz::Input in(data, size);
    const std::vector<std::string> lines = crvfuzz::lines_of(in.rest());
    std::size_t next = 0;
    std::size_t read = 0;
    try {
        const std::string reply = read_reply(
            [&]() -> std::string {
                // Running out of lines counts as a closed connection, so an unfinished multi-line
                // reply ends here.
                if (next == lines.size())
                    throw FtpError(FtpErrorKind::Network, "connection closed");
                read += lines[next].size() + 1;
                return lines[next++];
            },
            FtpTlsClient::MAX_REPLY_LINES, FtpTlsClient::MAX_REPLY_BYTES);
        // The first line's length is allowed on top of the bound, so a reply of one over-long line
        // is not reported.
        if (reply.size() > FtpTlsClient::MAX_REPLY_BYTES + lines.front().size())
            crvfuzz::broken("a reply grew past its bound");
        const int code = reply_code(reply);
        if (code < 0 || code > 999)
            crvfuzz::broken("a reply code of more than three digits");
        if (is_reply(reply) && (code < 100 || code > 599))
            crvfuzz::broken("a reply of no class 1 to 5 was taken");
        (void)parse257(reply);
        if (const auto n = parse_size_reply(reply); n && reply.compare(0, 3, "213") != 0)
            crvfuzz::broken("a size from another reply than 213");
    } catch (const FtpError& e) {
        if (e.kind() != FtpErrorKind::Protocol && e.kind() != FtpErrorKind::Network)
            crvfuzz::broken("an error of another kind");
    }
    return 0;
}
