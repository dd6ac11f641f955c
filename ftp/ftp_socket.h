#pragma once
// The sockets below the FTP client: TCP connections with a bounded wait and OpenSSL's errors.
#include <string>

namespace crv::ftp::detail {

// TCP connect with a bounded wait; returns the connected, blocking socket. Throws FtpError.
int tcp_connect(const std::string& host, int port, double timeout);
// OpenSSL's queued errors as one text, the queue emptied.
std::string openssl_errors();

}  // namespace crv::ftp::detail
