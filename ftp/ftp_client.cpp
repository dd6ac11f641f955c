#include "ftp/ftp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <vector>

namespace crv::ftp {

namespace {

std::mutex g_ca_mutex;
std::string g_default_ca;

std::string openssl_errors()
{
    std::string out;
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty())
            out += "; ";
        out += buf;
    }
    return out;
}

bool is_ip_literal(const std::string& host)
{
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

void set_timeouts(int fd, double seconds)
{
    timeval tv{};
    if (seconds > 0) {
        tv.tv_sec = static_cast<time_t>(seconds);
        tv.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1e6);
    }
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// TCP connect with a bounded wait; returns the connected, blocking socket.
int tcp_connect(const std::string& host, int port, double timeout)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &res);
    if (host.empty()) {
        if (res)
            freeaddrinfo(res);
        throw FtpError(FtpErrorKind::Network, "No host name given");
    }
    if (rc != 0)
        throw FtpError(FtpErrorKind::Network, std::string("Cannot resolve ") + host + ": " + gai_strerror(rc));
    std::string last = "no address";
    FtpErrorKind kind = FtpErrorKind::Network;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            last = std::strerror(errno);
            continue;
        }
        int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int ms = timeout > 0 ? static_cast<int>(timeout * 1000) : -1;
            int pr = ::poll(&p, 1, ms);
            if (pr == 0) {
                ::close(fd);
                last = "Connection timed out";
                kind = FtpErrorKind::Timeout;
                continue;
            }
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            r = err == 0 ? 0 : -1;
            errno = err;
        }
        if (r != 0) {
            last = std::strerror(errno);
            kind = FtpErrorKind::Network;
            ::close(fd);
            continue;
        }
        fcntl(fd, F_SETFL, flags);
        set_timeouts(fd, timeout);
        freeaddrinfo(res);
        return fd;
    }
    freeaddrinfo(res);
    throw FtpError(kind, "Cannot connect to " + host + ":" + service + ": " + last);
}

int reply_code(const std::string& resp)
{
    if (resp.size() < 3)
        return 0;
    return (resp[0] - '0') * 100 + (resp[1] - '0') * 10 + (resp[2] - '0');
}

[[noreturn]] void raise_reply(const std::string& resp)
{
    throw FtpError(FtpErrorKind::Reply, resp, reply_code(resp));
}

std::string parse257(const std::string& resp)
{
    if (resp.rfind("257", 0) != 0)
        return {};
    if (resp.size() < 5 || resp[3] != ' ' || resp[4] != '"')
        return {};
    std::string dirname;
    std::size_t i = 5;
    while (i < resp.size()) {
        char c = resp[i++];
        if (c == '"') {
            if (i >= resp.size() || resp[i] != '"')
                break;
            ++i;
        }
        dirname += c;
    }
    return dirname;
}

}  // namespace

std::optional<int> parse_pasv_port(std::string_view line)
{
    // One pass: the first run of six comma-separated numbers of at most three digits each.
    int nums[6];
    int count = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) {
            count = 0;
            ++i;
            continue;
        }
        std::size_t start = i;
        int value = 0;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
            if (i - start < 3)
                value = value * 10 + (line[i] - '0');
            ++i;
        }
        if (i - start > 3 || value > 255) {
            count = 0;
            continue;
        }
        nums[count++] = value;
        if (count == 6)
            return nums[4] * 256 + nums[5];
        if (i < line.size() && line[i] == ',' && i + 1 < line.size() &&
            std::isdigit(static_cast<unsigned char>(line[i + 1])))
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
    if (std::isdigit(static_cast<unsigned char>(d)) || line[l + 2] != d || line[l + 3] != d)
        return std::nullopt;
    std::size_t i = l + 4;
    int port = 0;
    std::size_t digits = 0;
    for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i, ++digits) {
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
    bool ok = !t.empty() && t.size() <= 6;
    std::size_t start = (ok && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    if (start == t.size())
        ok = false;
    for (std::size_t i = start; ok && i < t.size(); ++i)
        ok = t[i] >= '0' && t[i] <= '9';
    if (!ok)
        throw FtpError(FtpErrorKind::Argument, "invalid port: " + text);
    return std::stoi(t);
}

void ImplicitFTP_TLS::set_default_ca_file(const std::string& path)
{
    std::lock_guard lock(g_ca_mutex);
    g_default_ca = path;
}

std::string ImplicitFTP_TLS::default_ca_file()
{
    {
        std::lock_guard lock(g_ca_mutex);
        if (!g_default_ca.empty())
            return g_default_ca;
    }
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto bundle = exe.parent_path() / "cacert.pem";
        if (std::filesystem::is_regular_file(bundle, ec))
            return bundle.string();
    }
    return {};
}

ImplicitFTP_TLS::ImplicitFTP_TLS(const std::string& host_, const std::string& user, const std::string& passwd,
                                 const std::string& acct, double timeout_)
    : timeout(timeout_)
{
    // A write to a connection the server dropped must fail, not end the process.
    static std::once_flag ignore_sigpipe;
    std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });
    if (!host_.empty()) {
        connect(host_);
        if (!user.empty())
            login(user, passwd, acct);
    }
}

ImplicitFTP_TLS::~ImplicitFTP_TLS()
{
    drop();
    if (_ctx)
        SSL_CTX_free(_ctx);
}

SSL_CTX* ImplicitFTP_TLS::make_context()
{
    if (_tls.context)
        return _tls.context;
    if (_ctx)
        return _ctx;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx)
        throw FtpError(FtpErrorKind::Tls, "Cannot create a TLS context: " + openssl_errors());
    // Older versions are never offered; the one-version client pins 1.2 exactly.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (_tls.tls12_only)
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    std::string ca = _ca_file.empty() ? default_ca_file() : _ca_file;
    bool loaded = ca.empty() ? SSL_CTX_set_default_verify_paths(ctx) == 1
                             : SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr) == 1;
    if (!loaded) {
        std::string err = openssl_errors();
        SSL_CTX_free(ctx);
        throw FtpError(FtpErrorKind::Tls, "Cannot load the trusted certificates " + ca + ": " + err);
    }
    if (!_tls.certfile.empty() &&
        (SSL_CTX_use_certificate_chain_file(ctx, _tls.certfile.c_str()) != 1 ||
         SSL_CTX_use_PrivateKey_file(ctx, (_tls.keyfile.empty() ? _tls.certfile : _tls.keyfile).c_str(),
                                     SSL_FILETYPE_PEM) != 1)) {
        std::string err = openssl_errors();
        SSL_CTX_free(ctx);
        throw FtpError(FtpErrorKind::Tls, "Cannot load the client certificate: " + err);
    }
    _ctx = ctx;
    return ctx;
}

SSL* ImplicitFTP_TLS::tls_wrap(int fd, SSL* reuse_from)
{
    ERR_clear_error();
    SSL* ssl = SSL_new(make_context());
    if (!ssl)
        throw FtpError(FtpErrorKind::Tls, "Cannot create a TLS session: " + openssl_errors());
    SSL_set_fd(ssl, fd);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    bool ok = is_ip_literal(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                                  : (X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) == 1 &&
                                     SSL_set_tlsext_host_name(ssl, host.c_str()) == 1);
    if (!ok) {
        SSL_free(ssl);
        throw FtpError(FtpErrorKind::Tls, "Cannot set the expected host name " + host);
    }
    if (reuse_from) {
        // Strict servers accept a data connection only when it resumes the control session.
        SSL_SESSION* sess = SSL_get1_session(reuse_from);
        if (sess) {
            SSL_set_session(ssl, sess);
            SSL_SESSION_free(sess);
        }
    }
    int r = SSL_connect(ssl);
    if (r != 1) {
        int err = SSL_get_error(ssl, r);
        long vr = SSL_get_verify_result(ssl);
        std::string text = vr != X509_V_OK
                               ? std::string("certificate verify failed: ") + X509_verify_cert_error_string(vr)
                               : openssl_errors();
        if (text.empty())
            text = err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE ? "handshake timed out"
                                                                             : "connection closed during handshake";
        SSL_free(ssl);
        throw FtpError(FtpErrorKind::Tls, "TLS handshake with " + host + " failed: " + text);
    }
    if (SSL_get_verify_result(ssl) != X509_V_OK || !SSL_get0_peer_certificate(ssl)) {
        SSL_free(ssl);
        throw FtpError(FtpErrorKind::Tls, "TLS handshake with " + host + " failed: server not verified");
    }
    return ssl;
}

void ImplicitFTP_TLS::drop()
{
    {
        std::lock_guard lock(_fd_mutex);
        int dfd = _data_fd.exchange(-1);
        if (dfd >= 0)
            ::close(dfd);
    }
    if (_ssl) {
        SSL_free(_ssl);
        _ssl = nullptr;
    }
    {
        std::lock_guard lock(_fd_mutex);
        int fd = _fd.exchange(-1);
        if (fd >= 0)
            ::close(fd);
    }
    _rbuf.clear();
    _prot_p = false;
}

void ImplicitFTP_TLS::open_control()
{
    int fd = tcp_connect(host, port, timeout);
    _fd = fd;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    af = ss.ss_family == AF_INET6 ? AddressFamily::IPv6 : AddressFamily::IPv4;
    _ssl = tls_wrap(fd, nullptr);
    std::string resp = getresp();
    welcome = resp;
}

std::string ImplicitFTP_TLS::connect(const std::string& host_, int port_, double timeout_)
{
    if (!host_.empty())
        host = host_;
    if (port_ > 0)
        port = port_;
    if (timeout_ != KEEP_TIMEOUT)
        timeout = timeout_;
    drop();
    _connect_error.reset();
    const std::string before = welcome;
    try {
        open_control();
        return welcome;
    } catch (const FtpError& e) {
        drop();
        welcome = before;
        _connect_error = e;
        std::cout << e.what() << std::endl;
    } catch (const std::exception& e) {
        drop();
        welcome = before;
        _connect_error = FtpError(FtpErrorKind::Network, e.what());
        std::cout << e.what() << std::endl;
    }
    return welcome;
}

void ImplicitFTP_TLS::fail_io(SSL* ssl, int ret, const char* what)
{
    int err = SSL_get_error(ssl, ret);
    int saved = errno;
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE ||
        (err == SSL_ERROR_SYSCALL && (saved == EAGAIN || saved == EWOULDBLOCK)))
        throw FtpError(FtpErrorKind::Timeout, std::string(what) + ": timed out");
    if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && saved == 0))
        throw FtpError(FtpErrorKind::Network, std::string(what) + ": connection closed");
    std::string text = openssl_errors();
    if (text.empty())
        text = std::strerror(saved);
    throw FtpError(FtpErrorKind::Network, std::string(what) + ": " + text);
}

void ImplicitFTP_TLS::check_argument(const std::string& arg) const
{
    if (arg.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw FtpError(FtpErrorKind::Argument, "A command argument holds a line break; nothing was sent");
}

void ImplicitFTP_TLS::write_line(const std::string& line)
{
    if (!_ssl)
        throw FtpError(FtpErrorKind::NotConnected, "Not connected to an FTP server");
    check_argument(line);
    if (_trace)
        _trace(line.rfind("PASS ", 0) == 0 ? std::string("PASS ****") : line);
    std::string data = line + "\r\n";
    ERR_clear_error();
    std::size_t off = 0;
    while (off < data.size()) {
        int r = SSL_write(_ssl, data.data() + off, static_cast<int>(data.size() - off));
        if (r <= 0)
            fail_io(_ssl, r, "Sending a command failed");
        off += static_cast<std::size_t>(r);
    }
}

std::string ImplicitFTP_TLS::read_line(SSL* ssl, std::string& buffer)
{
    for (;;) {
        std::size_t nl = buffer.find('\n');
        if (nl != std::string::npos) {
            if (nl > static_cast<std::size_t>(MAX_LINE) + 1)
                throw FtpError(FtpErrorKind::Protocol, "got more than 8192 bytes");
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        if (buffer.size() > static_cast<std::size_t>(MAX_LINE) + 1)
            throw FtpError(FtpErrorKind::Protocol, "got more than 8192 bytes");
        char chunk[4096];
        ERR_clear_error();
        int r = SSL_read(ssl, chunk, sizeof chunk);
        if (r <= 0) {
            int err = SSL_get_error(ssl, r);
            bool eof = err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && errno == 0) ||
                       (err == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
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

std::string ImplicitFTP_TLS::getmultiline()
{
    if (!_ssl)
        throw FtpError(FtpErrorKind::NotConnected, "Not connected to an FTP server");
    std::string line = read_line(_ssl, _rbuf);
    if (line.size() >= 4 && line[3] == '-') {
        const std::string code = line.substr(0, 3);
        for (std::size_t lines = 1;; ++lines) {
            std::string next = read_line(_ssl, _rbuf);
            // A reply without an end would grow without bound.
            if (lines >= MAX_REPLY_LINES || line.size() + 1 + next.size() > MAX_REPLY_BYTES)
                throw FtpError(FtpErrorKind::Protocol, "The server's reply is too long");
            line += "\n" + next;
            if (next.size() >= 4 && next.compare(0, 3, code) == 0 && next[3] == ' ')
                break;
        }
    }
    return line;
}

std::string ImplicitFTP_TLS::getresp()
{
    std::string resp;
    try {
        resp = getmultiline();
    } catch (const FtpError& e) {
        // After a lost, late or garbled reply the next reply could be taken for the wrong
        // command: the connection is dropped instead.
        if (e.kind() != FtpErrorKind::NotConnected)
            drop();
        throw;
    }
    bool coded =
        resp.size() >= 3 && resp[0] >= '1' && resp[0] <= '5' && std::isdigit(static_cast<unsigned char>(resp[1])) &&
        std::isdigit(static_cast<unsigned char>(resp[2])) && (resp.size() == 3 || resp[3] == ' ' || resp[3] == '-');
    if (!coded) {
        drop();
        throw FtpError(FtpErrorKind::Protocol, "Not an FTP reply: " + resp.substr(0, 80));
    }
    if (resp[0] == '4' || resp[0] == '5')
        raise_reply(resp);
    return resp;
}

std::string ImplicitFTP_TLS::sendcmd(const std::string& cmd)
{
    write_line(cmd);
    return getresp();
}

std::string ImplicitFTP_TLS::voidcmd(const std::string& cmd)
{
    std::string resp = sendcmd(cmd);
    if (resp[0] != '2')
        raise_reply(resp);
    return resp;
}

std::string ImplicitFTP_TLS::login(const std::string& user, const std::string& password, const std::string& acct)
{
    check_argument(user);
    check_argument(password);
    check_argument(acct);
    std::string resp = sendcmd("USER " + user);
    if (resp[0] == '3')
        resp = sendcmd("PASS " + password);
    if (resp[0] == '3')
        resp = sendcmd("ACCT " + acct);
    if (resp[0] != '2')
        raise_reply(resp);
    voidcmd("PBSZ 0");
    voidcmd("PROT P");
    _prot_p = true;
    return resp;
}

std::string ImplicitFTP_TLS::cwd(const std::string& path)
{
    if (path == "..") {
        try {
            return voidcmd("CDUP");
        } catch (const FtpError& e) {
            if (e.kind() != FtpErrorKind::Reply || e.code() != 500)
                throw;
        }
    }
    return voidcmd("CWD " + (path.empty() ? std::string(".") : path));
}

std::string ImplicitFTP_TLS::pwd()
{
    return parse257(voidcmd("PWD"));
}
std::string ImplicitFTP_TLS::mkd(const std::string& path)
{
    return parse257(voidcmd("MKD " + path));
}
std::string ImplicitFTP_TLS::rmd(const std::string& path)
{
    return voidcmd("RMD " + path);
}

std::string ImplicitFTP_TLS::delete_(const std::string& name)
{
    std::string resp = sendcmd("DELE " + name);
    if (resp.rfind("250", 0) == 0 || resp.rfind("200", 0) == 0)
        return resp;
    raise_reply(resp);
}

std::optional<std::int64_t> ImplicitFTP_TLS::size(const std::string& name)
{
    std::string resp = sendcmd("SIZE " + name);
    if (resp.rfind("213", 0) != 0)
        return std::nullopt;
    std::string s = resp.substr(3);
    s.erase(0, s.find_first_not_of(' '));
    try {
        std::size_t used = 0;
        long long v = std::stoll(s, &used);
        if (used != s.size())
            return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

std::string ImplicitFTP_TLS::peer_address() const
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (_fd < 0 || getpeername(_fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        throw FtpError(FtpErrorKind::NotConnected, "Not connected to an FTP server");
    char buf[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, buf, sizeof buf);
    else
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, buf, sizeof buf);
    return buf;
}

int ImplicitFTP_TLS::pasv_port()
{
    const bool v4 = af == AddressFamily::IPv4;
    std::string resp = sendcmd(v4 ? "PASV" : "EPSV");
    if (resp.rfind(v4 ? "227" : "229", 0) != 0)
        raise_reply(resp);
    // Only the final line carries the numbers; earlier lines of a multi-line reply are text.
    const std::size_t nl = resp.rfind('\n');
    const std::string_view last =
        nl == std::string::npos ? std::string_view(resp) : std::string_view(resp).substr(nl + 1);
    const std::optional<int> p = v4 ? parse_pasv_port(last) : parse_epsv_port(last);
    if (!p)
        throw FtpError(FtpErrorKind::Protocol,
                       std::string(v4 ? "Bad PASV reply: " : "Bad EPSV reply: ") + std::string(last.substr(0, 80)));
    return *p;
}

std::pair<std::string, int> ImplicitFTP_TLS::makepasv()
{
    int p = pasv_port();
    return {peer_address(), p};
}

std::string ImplicitFTP_TLS::ntransfercmd(const std::string& cmd, int& data_fd, SSL*& data_ssl)
{
    check_argument(cmd);
    if (!_ssl)
        throw FtpError(FtpErrorKind::NotConnected, "Not connected to an FTP server");
    auto [addr, p] = makepasv();
    data_fd = tcp_connect(addr, p, timeout);
    _data_fd = data_fd;
    std::string resp;
    try {
        resp = sendcmd(cmd);
        if (resp[0] == '2')
            resp = getresp();
        if (resp[0] != '1')
            raise_reply(resp);
        if (_prot_p)
            data_ssl = tls_wrap(data_fd, _ssl);
    } catch (...) {
        finish_data(data_fd, nullptr, false);
        data_fd = -1;
        throw;
    }
    return resp;
}

void ImplicitFTP_TLS::finish_data(int fd, SSL* ssl, bool send_close)
{
    if (ssl) {
        if (send_close) {
            ERR_clear_error();
            SSL_shutdown(ssl);  // our close_notify; the server's answer is not awaited
        }
        SSL_free(ssl);
    }
    std::lock_guard lock(_fd_mutex);
    int expected = fd;
    if (fd >= 0 && _data_fd.compare_exchange_strong(expected, -1))
        ::close(fd);
    ERR_clear_error();
}

// One data transfer: the type, the data connection, the body, and the final reply.
std::string ImplicitFTP_TLS::transfer(const std::string& cmd, const char* type_cmd,
                                      const std::function<void(int fd, SSL* ssl)>& body)
{
    check_argument(cmd);
    voidcmd(type_cmd);
    int fd = -1;
    SSL* ssl = nullptr;
    ntransfercmd(cmd, fd, ssl);
    try {
        body(fd, ssl);
    } catch (...) {
        finish_data(fd, ssl, false);
        throw;
    }
    finish_data(fd, ssl, true);
    std::string resp = getresp();
    if (resp[0] != '2')
        raise_reply(resp);
    return resp;
}

std::string ImplicitFTP_TLS::storbinary(const std::string& cmd, std::istream& in, const BlockCallback& callback,
                                        std::size_t blocksize)
{
    std::vector<char> buf(blocksize);
    return transfer(cmd, "TYPE I", [&](int fd, SSL* ssl) {
        for (;;) {
            in.read(buf.data(), static_cast<std::streamsize>(blocksize));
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
                    if (r <= 0)
                        throw FtpError(errno == EAGAIN ? FtpErrorKind::Timeout : FtpErrorKind::Network,
                                       std::string("Sending file data failed: ") + std::strerror(errno));
                }
                off += static_cast<std::size_t>(r);
            }
            if (callback)
                callback(buf.data(), static_cast<std::size_t>(n));
            if (in.bad())
                throw FtpError(FtpErrorKind::Network, "Reading the local file failed");
            if (in.eof())
                break;
        }
        if (in.bad())
            throw FtpError(FtpErrorKind::Network, "Reading the local file failed");
    });
}

std::string ImplicitFTP_TLS::retrbinary(const std::string& cmd, const BlockCallback& callback, std::size_t blocksize)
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
                if (r == 0)
                    break;
                if (r < 0)
                    throw FtpError(errno == EAGAIN ? FtpErrorKind::Timeout : FtpErrorKind::Network,
                                   std::string("Receiving file data failed: ") + std::strerror(errno));
            }
            callback(buf.data(), static_cast<std::size_t>(r));
        }
    });
}

std::string ImplicitFTP_TLS::retrlines(const std::string& cmd, const LineCallback& callback)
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
                while ((nl = buffer.find('\n')) != std::string::npos) {
                    std::string line = buffer.substr(0, nl);
                    buffer.erase(0, nl + 1);
                    if (!line.empty() && line.back() == '\r')
                        line.pop_back();
                    if (line.size() > static_cast<std::size_t>(MAX_LINE))
                        throw FtpError(FtpErrorKind::Protocol, "got more than 8192 bytes");
                    callback(line);
                }
                if (buffer.size() > static_cast<std::size_t>(MAX_LINE))
                    throw FtpError(FtpErrorKind::Protocol, "got more than 8192 bytes");
                if (r == 0) {
                    if (!buffer.empty())
                        callback(buffer);
                    break;
                }
            }
        }
    });
}

void ImplicitFTP_TLS::close()
{
    drop();
}

void ImplicitFTP_TLS::abort()
{
    // Under the lock a descriptor cannot be closed and reused while it is shut down.
    std::lock_guard lock(_fd_mutex);
    int dfd = _data_fd.load();
    if (dfd >= 0)
        ::shutdown(dfd, SHUT_RDWR);
    int fd = _fd.load();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

// ---- FTPTLS ----

FTPTLS::FTPTLS(const std::string& host_, const std::string& user_, const std::string& passwd, const std::string& acct,
               const std::string& keyfile, const std::string& certfile, SSL_CTX* context, double timeout_)
    : ImplicitFTP_TLS({}, {}, {}, {}, timeout_)
{
    host = "127.0.0.1";
    port = 990;
    _tls.tls12_only = false;
    _tls.keyfile = keyfile;
    _tls.certfile = certfile;
    _tls.context = context;
    if (!host_.empty()) {
        FTPTLS::connect(host_, 990, timeout_);
        if (!user_.empty())
            login(user_, passwd, acct);
    }
}

void FTPTLS::_log(const std::string& msg)
{
    std::cout << msg << std::endl;
}

std::string FTPTLS::connect(const std::string& host_, int port_, double timeout_)
{
    host = host_;
    port = port_;
    timeout = timeout_;
    close();
    try {
        open_control();
    } catch (const std::exception& e) {
        close();
        if (logLevel > 0)
            _log(std::string("ERROR - FTPS connect() failed - ") + e.what());
        throw;
    }
    if (logLevel > 1)
        _log("INFO - FTPS connect() done: " + welcome);
    return welcome;
}

void FTPTLS::openSession(const std::string& host_, int port_, const std::string& user_, const std::string& password,
                         double timeout_)
{
    user = user_;
    connect(host_, port_, timeout_);
    std::string resp;
    try {
        resp = login(user_, password);
    } catch (const std::exception& e) {
        if (logLevel > 0)
            _log(std::string("ERROR - FTPS login() failed - ") + e.what());
        throw;
    }
    if (logLevel > 1)
        _log("INFO - FTPS login() done: " + resp);
    if (logLevel > 1)
        _log("INFO - FTPS session successfully opened");
}

std::pair<std::string, int> FTPTLS::makepasv()
{
    int p = pasv_port();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res)
        throw FtpError(FtpErrorKind::Network, std::string("Cannot resolve ") + host + ": " + gai_strerror(rc));
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, buf, sizeof buf);
    freeaddrinfo(res);
    return {buf, p};
}

void FTPTLS::closeSession()
{
    try {
        close();
        if (logLevel > 1)
            _log("INFO - FTPS close() done");
    } catch (const std::exception& e) {
        if (logLevel > 0)
            _log(std::string("ERROR - FTPS close() failed - ") + e.what());
        throw;
    }
    if (logLevel > 1)
        _log("INFO - FTPS session successfully closed");
}

}  // namespace crv::ftp
