// The data port of a 227 (PASV) or 229 (EPSV) reply line, and a port given as text.
#include "fuzz/fuzz_input.h"
#include "ftp/ftp_client.h"
#include "ftp/ftp_text.h"

using namespace crv::ftp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    crvfuzz::Input in(data, size);
    const std::string_view line = in.rest();
    if (const auto p = parse_pasv_port(line); p && (*p < 0 || *p > 65535))
        crvfuzz::broken("a PASV port outside 0..65535");
    if (const auto p = parse_epsv_port(line); p && (*p < 1 || *p > 65535))
        crvfuzz::broken("an EPSV port outside 1..65535");
    try {
        (void)parse_port(std::string(line.substr(0, 64)));
    } catch (const FtpError& e) {
        if (e.kind() != FtpErrorKind::Argument)
            crvfuzz::broken("a bad port of another error kind");
    }
    return 0;
}
