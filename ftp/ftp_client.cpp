/*
 * Sends FTP commands over a TLS control connection, checks their replies, and moves files and
 * listings over a separate data connection per transfer. A command goes out through write_line and
 * its answer comes back through getresp, which throws on a refusal and drops the connection when
 * replies can no longer be matched to commands. The store and retrieve methods give transfer a
 * body to run between opening the data connection and reading the final reply. Control bytes read
 * ahead stay in _rbuf for the next reply. A control connection must be open before commands are
 * sent, and login must succeed before data connections use TLS.
 */
#include "ftp/ftp_client.h"
#include "ftp/ftp_socket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <vector>

// The command layer of the client: replies, commands and transfers over the data connection.
namespace crv::ftp {

namespace {

// The numeric code travels with the text so that a caller can react to one reply, as cwd does with
// 500.
[[noreturn]] void raise_reply(const std::string& resp)
{
    throw FtpError(FtpErrorKind::Reply, resp, reply_code(resp));
}

}  // namespace

FtpTlsClient::FtpTlsClient(std::string host, int port, double timeout)
    : _host(std::move(host))
    , _port(port)
    , _timeout(timeout)
{
    // A write to a connection the server dropped must fail, not end the process.
    static std::once_flag ignore_sigpipe;
    // SSL_write has no per-call flag like MSG_NOSIGNAL, so the signal is ignored for the whole
    // process, set once however many clients are made.
    std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });
}

FtpTlsClient::~FtpTlsClient()
{
    drop();
    if (_ctx)
        SSL_CTX_free(_ctx);
}

// Only stores the values: an open control connection stays as it is, but the new time-out already
// applies to the next data connect.
void FtpTlsClient::set_target(const std::string& host, int port, double timeout)
{
    _host = host;
    _port = port;
    _timeout = timeout;
}

void FtpTlsClient::check_argument(const std::string& arg) const
{
    // The explicit length 3 keeps the NUL in the set; a plain literal would end before it. A name
    // such as "a\r\nDELE b" would otherwise reach the server as two commands.
    if (arg.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw FtpError(FtpErrorKind::Argument, "A command argument holds a line break; nothing was sent");
}

void FtpTlsClient::write_line(const std::string& line)
{
    if (!_ssl)
        throw FtpError(FtpErrorKind::NotConnected, "Not connected to an FTP server");
    check_argument(line);
    if (_trace)
        _trace(line.rfind("PASS ", 0) == 0 ? std::string("PASS ****") : line);
    std::string data = line + "\r\n";
    // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier call
    // could make this result look like a different failure.
    ERR_clear_error();
    std::size_t off = 0;
    while (off < data.size()) {
        int r = SSL_write(_ssl, data.data() + off, static_cast<int>(data.size() - off));
        if (r <= 0)
            fail_io(_ssl, r, "Sending a command failed");
        // SSL_write may take only part of the data; the loop goes on from the first unsent byte.
        off += static_cast<std::size_t>(r);
    }
}

// Returns one line without its ending and leaves any bytes after it in buffer, so the same buffer
// must be passed for the whole life of a connection. The control connection uses _rbuf, a listing
// its own local string.
std::string FtpTlsClient::read_line(SSL* ssl, std::string& buffer)
{
    for (;;) {
        std::size_t nl = buffer.find('\n');
        if (nl != std::string::npos) {
            // The extra one leaves room for the "\r": 8192 characters plus "\r" put the "\n" at
            // index 8193, which still passes.
            if (nl > static_cast<std::size_t>(MAX_LINE) + 1)
                throw FtpError(FtpErrorKind::Protocol, "got more than 8192 bytes");
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        // Without this check a server that never ends its line would make the buffer grow without
        // limit.
        if (buffer.size() > static_cast<std::size_t>(MAX_LINE) + 1)
            throw FtpError(FtpErrorKind::Protocol, "got more than 8192 bytes");
        char chunk[4096];
        ERR_clear_error();
        int r = SSL_read(ssl, chunk, sizeof chunk);
        if (r <= 0) {
            int err = SSL_get_error(ssl, r);
            // The end of the stream shows up in three ways: a close_notify, a system-call error
            // with errno 0, or an SSL error whose reason is an unexpected end.
            bool eof = err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && errno == 0) ||
                       (err == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
            // On the control connection an end is a failure even if orderly, since a reply is
            // still awaited there.
            if (ssl != _ssl && eof) {
                // End of a listing (the final reply tells whether all came); the last line may lack its ending.
                ERR_clear_error();
                std::string line;
                line.swap(buffer);
                if (line.empty())
                    throw std::out_of_range("eof");
                if (line.back() == '\r')
                    line.pop_back();
                return line;
            }
            fail_io(ssl, r, "Reading from the server failed");
        }
        buffer.append(chunk, static_cast<std::size_t>(r));
    }
}

// Returns replies that begin with neither 4 nor 5, so callers still have to tell 1xx, 2xx and 3xx
// apart.
std::string FtpTlsClient::getresp()
{
    std::string resp;
    try {
        if (!_ssl)
            throw FtpError(FtpErrorKind::NotConnected, "Not connected to an FTP server");
        resp = read_reply([this] { return read_line(_ssl, _rbuf); }, MAX_REPLY_LINES, MAX_REPLY_BYTES);
    } catch (const FtpError& e) {
        // After a lost, late or garbled reply the next reply could be taken for the wrong
        // command: the connection is dropped instead.
        if (e.kind() != FtpErrorKind::NotConnected)
            drop();
        throw;
    }
    if (!is_reply(resp)) {
        drop();
        throw FtpError(FtpErrorKind::Protocol, "Not an FTP reply: " + resp.substr(0, 80));
    }
    // Thrown outside the try block above, so a plain refusal such as 550 leaves the connection
    // open for the next command.
    if (resp[0] == '4' || resp[0] == '5')
        raise_reply(resp);
    return resp;
}

std::string FtpTlsClient::sendcmd(const std::string& cmd)
{
    write_line(cmd);
    return getresp();
}

std::string FtpTlsClient::voidcmd(const std::string& cmd)
{
    std::string resp = sendcmd(cmd);
    // 4xx and 5xx have already thrown in getresp; this also turns a 1xx or 3xx answer into an
    // error.
    if (resp[0] != '2')
        raise_reply(resp);
    return resp;
}

std::string FtpTlsClient::login(const std::string& user, const std::string& password, const std::string& acct)
{
    // All three are checked before USER goes out, so a bad password does not leave a login half
    // done.
    check_argument(user);
    check_argument(password);
    check_argument(acct);
    std::string resp = sendcmd("USER " + user);
    // The replies steer the sequence: 331 to USER leads to PASS, 332 to PASS leads to ACCT, and a
    // 230 to USER skips both. A 3xx that remains after ACCT fails below.
    if (resp[0] == '3')
        resp = sendcmd("PASS " + password);
    if (resp[0] == '3')
        resp = sendcmd("ACCT " + acct);
    if (resp[0] != '2')
        raise_reply(resp);
    // PBSZ has to come before PROT, and the size is 0 because TLS does its own framing.
    voidcmd("PBSZ 0");
    voidcmd("PROT P");
    // Set only once the server has accepted PROT P; from here on ntransfercmd wraps each data
    // connection in TLS.
    _prot_p = true;
    return resp;
}

std::string FtpTlsClient::cwd(const std::string& path)
{
    if (path == "..") {
        try {
            return voidcmd("CDUP");
        } catch (const FtpError& e) {
            // Code 500 means the server does not know CDUP, so "CWD .." is tried below. Other
            // failures, such as 550, are real answers and go to the caller.
            if (e.kind() != FtpErrorKind::Reply || e.code() != 500)
                throw;
        }
    }
    return voidcmd("CWD " + (path.empty() ? std::string(".") : path));
}

std::string FtpTlsClient::pwd()
{
    return parse257(voidcmd("PWD"));
}
std::string FtpTlsClient::mkd(const std::string& path)
{
    return parse257(voidcmd("MKD " + path));
}
std::string FtpTlsClient::rmd(const std::string& path)
{
    return voidcmd("RMD " + path);
}

std::string FtpTlsClient::delete_(const std::string& name)
{
    std::string resp = sendcmd("DELE " + name);
    // Narrower than voidcmd: a 2xx reply other than 250 or 200 is raised as an error too.
    if (resp.rfind("250", 0) == 0 || resp.rfind("200", 0) == 0)
        return resp;
    raise_reply(resp);
}

std::optional<std::int64_t> FtpTlsClient::size(const std::string& name)
{
    // A refusal such as 550 throws from sendcmd and does not come back as an empty value.
    return parse_size_reply(sendcmd("SIZE " + name));
}

int FtpTlsClient::pasv_port()
{
    const bool v4 = _af == AddressFamily::IPv4;
    // PASV can only describe an IPv4 address, so any other family asks with EPSV.
    std::string resp = sendcmd(v4 ? "PASV" : "EPSV");
    if (resp.rfind(v4 ? "227" : "229", 0) != 0)
        raise_reply(resp);
    // Only the final line carries the numbers; earlier lines of a multi-line reply are text.
    const std::size_t nl = resp.rfind('\n');
    // A view into resp, which must stay unchanged until the parsing and the error text are done.
    const std::string_view last =
        nl == std::string::npos ? std::string_view(resp) : std::string_view(resp).substr(nl + 1);
    const std::optional<int> p = v4 ? parse_pasv_port(last) : parse_epsv_port(last);
    if (!p)
        throw FtpError(FtpErrorKind::Protocol,
                       std::string(v4 ? "Bad PASV reply: " : "Bad EPSV reply: ") + std::string(last.substr(0, 80)));
    return *p;
}

std::pair<std::string, int> FtpTlsClient::makepasv()
{
    int p = pasv_port();
    // Only the port comes from the server's reply; an address named in a 227 reply is not used.
    return {peer_address(), p};
}

// Connects the data socket first, then sends the command, and starts TLS on the data socket only
// after a 1xx reply. If PROT P is not in force, data_ssl stays as the caller set it, and the null
// there selects the plain socket branches.
std::string FtpTlsClient::ntransfercmd(const std::string& cmd, int& data_fd, SSL*& data_ssl)
{
    check_argument(cmd);
    if (!_ssl)
        throw FtpError(FtpErrorKind::NotConnected, "Not connected to an FTP server");
    auto [addr, p] = makepasv();
    data_fd = detail::tcp_connect(addr, p, _timeout);
    _data_fd = data_fd;
    std::string resp;
    try {
        resp = sendcmd(cmd);
        // A 2xx may come ahead of the 1xx that opens the transfer, for example 200 and then 150;
        // one more reply is read in that case.
        if (resp[0] == '2')
            resp = getresp();
        if (resp[0] != '1')
            raise_reply(resp);
        if (_prot_p)
            data_ssl = tls_wrap(data_fd, _ssl);
    } catch (...) {
        // If anything above threw, data_ssl was not assigned, so there is just the socket to
        // close.
        finish_data(data_fd, nullptr, false);
        data_fd = -1;
        throw;
    }
    return resp;
}

void FtpTlsClient::finish_data(int fd, SSL* ssl, bool send_close)
{
    if (ssl) {
        // OpenSSL does not allow SSL_shutdown after a fatal error on the connection, so callers
        // pass false on their failure paths.
        if (send_close) {
            ERR_clear_error();
            SSL_shutdown(ssl);  // our close_notify; the server's answer is not awaited
        }
        SSL_free(ssl);
    }
    std::lock_guard lock(_fd_mutex);
    int expected = fd;
    // Closes only while _data_fd still holds this descriptor, and clears it in the same step. A
    // second close could hit an unrelated file that has been given the same number since.
    if (fd >= 0 && _data_fd.compare_exchange_strong(expected, -1))
        ::close(fd);
    ERR_clear_error();
}

// One data transfer: the type, the data connection, the body, and the final reply.
std::string FtpTlsClient::transfer(const std::string& cmd, const char* type_cmd,
                                   const std::function<void(int fd, SSL* ssl)>& body)
{
    // Checked before TYPE is sent, so a bad argument leaves the session untouched.
    check_argument(cmd);
    voidcmd(type_cmd);
    int fd = -1;
    SSL* ssl = nullptr;
    ntransfercmd(cmd, fd, ssl);
    try {
        body(fd, ssl);
    } catch (...) {
        // Without a close_notify the broken transfer is not announced to the server as a regular
        // end of data.
        finish_data(fd, ssl, false);
        throw;
    }
    // The data connection must be closed before the reply is read: for an upload the close marks
    // the end of the file, and the server answers only after it.
    finish_data(fd, ssl, true);
    std::string resp = getresp();
    if (resp[0] != '2')
        raise_reply(resp);
    return resp;
}

std::string FtpTlsClient::storbinary(const std::string& cmd, std::istream& in, const BlockCallback& callback,
                                     std::size_t blocksize)
{
    std::vector<char> buf(blocksize);
    return transfer(cmd, "TYPE I", [&](int fd, SSL* ssl) {
        for (;;) {
            in.read(buf.data(), static_cast<std::streamsize>(blocksize));
            // The last read is usually short and sets eof, yet its bytes still have to go out.
            // With blocks of 8192, a 20000-byte file goes as 8192, 8192 and 3616; a file of
            // exactly 16384 ends on a third read of 0.
            std::streamsize n = in.gcount();
            if (n <= 0)
                break;
            std::size_t off = 0;
            while (off < static_cast<std::size_t>(n)) {
                int r;
                if (ssl) {
                    ERR_clear_error();
                    r = SSL_write(ssl, buf.data() + off, static_cast<int>(n - static_cast<std::streamsize>(off)));
                    if (r <= 0)
                        fail_io(ssl, r, "Sending file data failed");
                } else {
                    r = static_cast<int>(::send(fd, buf.data() + off, static_cast<std::size_t>(n) - off, MSG_NOSIGNAL));
                    // On a blocking socket with a time-out, EAGAIN means that the time ran out.
                    if (r <= 0)
                        throw FtpError(errno == EAGAIN ? FtpErrorKind::Timeout : FtpErrorKind::Network,
                                       std::string("Sending file data failed: ") + std::strerror(errno));
                }
                off += static_cast<std::size_t>(r);
            }
            // Called once the whole block is written, so a progress count does not run ahead of
            // the sending.
            if (callback)
                callback(buf.data(), static_cast<std::size_t>(n));
            if (in.bad())
                throw FtpError(FtpErrorKind::Network, "Reading the local file failed");
            if (in.eof())
                break;
        }
        // A read error that yields no bytes leaves the loop by the first break, and this check
        // keeps it from passing as the end of the file.
        if (in.bad())
            throw FtpError(FtpErrorKind::Network, "Reading the local file failed");
    });
}

std::string FtpTlsClient::retrbinary(const std::string& cmd, const BlockCallback& callback, std::size_t blocksize)
{
    std::vector<char> buf(blocksize);
    return transfer(cmd, "TYPE I", [&](int fd, SSL* ssl) {
        for (;;) {
            int r;
            if (ssl) {
                ERR_clear_error();
                r = SSL_read(ssl, buf.data(), static_cast<int>(blocksize));
                if (r <= 0) {
                    int err = SSL_get_error(ssl, r);
                    // The server may close without close_notify; the final reply tells whether all came.
                    if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && errno == 0) ||
                        (err == SSL_ERROR_SSL &&
                         ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING))
                        break;
                    fail_io(ssl, r, "Receiving file data failed");
                }
            } else {
                r = static_cast<int>(::recv(fd, buf.data(), blocksize, 0));
                // A plain socket returns 0 when the server has closed it, which is how FTP marks
                // the end of a file.
                if (r == 0)
                    break;
                if (r < 0)
                    throw FtpError(errno == EAGAIN ? FtpErrorKind::Timeout : FtpErrorKind::Network,
                                   std::string("Receiving file data failed: ") + std::strerror(errno));
            }
            // Blocks can be shorter than blocksize, and the buffer is reused, so the data must be
            // used or copied during the call. The callback must be set here, whereas storbinary
            // accepts an empty one.
            callback(buf.data(), static_cast<std::size_t>(r));
        }
    });
}

std::string FtpTlsClient::retrlines(const std::string& cmd, const LineCallback& callback)
{
    return transfer(cmd, "TYPE A", [&](int fd, SSL* ssl) {
        if (ssl) {
            std::string buffer;
            for (;;) {
                std::string line;
                try {
                    line = read_line(ssl, buffer);
                } catch (const std::out_of_range&) {
                    break;
                }
                callback(line);
            }
        } else {
            std::string buffer;
            char chunk[4096];
            for (;;) {
                ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
                if (r < 0)
                    throw FtpError(errno == EAGAIN ? FtpErrorKind::Timeout : FtpErrorKind::Network,
                                   std::string("Receiving a listing failed: ") + std::strerror(errno));
                if (r > 0)
                    buffer.append(chunk, static_cast<std::size_t>(r));
                std::size_t nl;
                // One recv can bring several lines or part of one; complete lines go out now and
                // the rest waits for more bytes.
                while ((nl = buffer.find('\n')) != std::string::npos) {
                    std::string line = buffer.substr(0, nl);
                    buffer.erase(0, nl + 1);
                    if (!line.empty() && line.back() == '\r')
                        line.pop_back();
                    // Measured after the "\r" is gone, so a line of exactly 8192 characters
                    // passes.
                    if (line.size() > static_cast<std::size_t>(MAX_LINE))
                        throw FtpError(FtpErrorKind::Protocol, "got more than 8192 bytes");
                    callback(line);
                }
                if (buffer.size() > static_cast<std::size_t>(MAX_LINE))
                    throw FtpError(FtpErrorKind::Protocol, "got more than 8192 bytes");
                // What remains at the end is a last line without its ending: "a\r\nb" gives "a"
                // and then "b".
                if (r == 0) {
                    if (!buffer.empty())
                        callback(buffer);
                    break;
                }
            }
        }
    });
}

void FtpTlsClient::close()
{
    drop();
}

// ---- ImplicitFTP_TLS ----

ImplicitFTP_TLS::ImplicitFTP_TLS(const std::string& host, const std::string& user, const std::string& passwd,
                                 const std::string& acct, double timeout)
    : FtpTlsClient({}, 21, timeout)
{
    if (!host.empty()) {
        connect(host);
        // connect does not throw, so after a failed connect it is login that throws, with
        // NotConnected. Without a user the failure shows only in last_connect_error().
        if (!user.empty())
            login(user, passwd, acct);
    }
}

std::string ImplicitFTP_TLS::connect(const std::string& host, int port, double timeout)
{
    // Stored before the attempt, so even a failed connect changes what a later call with default
    // arguments uses.
    set_target(host.empty() ? this->host() : host, port > 0 ? port : this->port(),
               timeout != KEEP_TIMEOUT ? timeout : this->timeout());
    // The old connection goes first, and a new attempt starts without the previous error.
    close();
    _connect_error.reset();
    try {
        open_control();
    } catch (const FtpError& e) {
        _connect_error = e;
    } catch (const std::exception& e) {
        // Other exceptions are recorded as Network errors, so connection_lost() is true for them.
        _connect_error = FtpError(FtpErrorKind::Network, e.what());
    }
    if (_connect_error) {
        close();
        std::cout << _connect_error->what() << std::endl;
    }
    // The text does not tell success from failure; callers check is_connected() or
    // last_connect_error().
    return welcome();
}

}  // namespace crv::ftp
