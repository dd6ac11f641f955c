/*
 * Opens the control connection, secures it with verified TLS and tears it down again.
 * open_control() takes a socket from tcp_connect(), stores it in _fd, runs the handshake through
 * tls_wrap() and only then reads the greeting. The TLS context comes from make_context(), which
 * builds one on first need and keeps it in _ctx unless the caller supplied its own. The two
 * descriptors are shared between drop(), which closes them, and abort(), which only shuts them
 * down, both under _fd_mutex. Failures leave as FtpError, whose kind separates timeouts, network
 * trouble and TLS trouble.
 */
#include "ftp/ftp_client.h"
#include "ftp/ftp_socket.h"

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

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

// The connection side of the client: sockets, the TLS context and handshakes, the trust store.
namespace crv::ftp {

namespace detail {

// Empties this thread's OpenSSL error queue, so an old entry cannot turn up in a later message.
// Returns an empty string when nothing was queued, which callers use as the cue for a text of
// their own.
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

namespace {

bool is_ip_literal(const std::string& host)
{
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// A timeout of 2.5 becomes 2 s and 500000 us. Zero or less leaves tv at zero, which these socket
// options take as no limit.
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

}  // namespace

// TCP connect with a bounded wait; returns the connected, blocking socket.
int tcp_connect(const std::string& host, int port, double timeout)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &res);
    // A null node would resolve to the loopback address, so an empty host is refused here, after
    // any list the lookup returned is released.
    if (host.empty()) {
        if (res)
            freeaddrinfo(res);
        throw FtpError(FtpErrorKind::Network, "No host name given");
    }
    if (rc != 0)
        throw FtpError(FtpErrorKind::Network, std::string("Cannot resolve ") + host + ": " + gai_strerror(rc));
    std::string last = "no address";
    FtpErrorKind kind = FtpErrorKind::Network;
    // Addresses are tried in the order the resolver gave them and the first that connects wins.
    // The error thrown at the end carries the reason of the latest failure.
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            last = std::strerror(errno);
            continue;
        }
        // Non-blocking mode makes connect() return at once with EINPROGRESS, so poll() can bound
        // the wait. The old flags are put back on success.
        int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            // The limit holds for each address, not for the whole loop: 2.5 gives 2500 ms per
            // attempt, and zero or less gives -1, a wait without end.
            int ms = timeout > 0 ? static_cast<int>(timeout * 1000) : -1;
            int pr = ::poll(&p, 1, ms);
            if (pr == 0) {
                ::close(fd);
                last = "Connection timed out";
                kind = FtpErrorKind::Timeout;
                continue;
            }
            // Becoming writable only says that the attempt is over; SO_ERROR says how it ended.
            // The value goes into errno for the strerror() below.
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

}  // namespace detail

namespace {

// Guards g_default_ca, which is shared by all clients in the process.
std::mutex g_ca_mutex;
std::string g_default_ca;

}  // namespace

void FtpTlsClient::set_default_ca_file(const std::string& path)
{
    std::lock_guard lock(g_ca_mutex);
    g_default_ca = path;
}

// A path set by the program wins, then a cacert.pem beside the executable. An empty result makes
// make_context() use OpenSSL's default locations.
std::string FtpTlsClient::default_ca_file()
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

SSL_CTX* FtpTlsClient::make_context()
{
    // A supplied context is used exactly as it is: none of the version, verification or
    // certificate settings below are applied to it.
    if (_tls.context)
        return _tls.context;
    if (_ctx)
        return _ctx;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx)
        throw FtpError(FtpErrorKind::Tls, "Cannot create a TLS context: " + detail::openssl_errors());
    // Older versions are never offered; the one-version client pins 1.2 exactly.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (_tls.tls12_only)
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // Sessions are not stored in the context, because tls_wrap() takes the one to resume directly
    // from the control connection.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    std::string ca = _ca_file.empty() ? default_ca_file() : _ca_file;
    bool loaded = ca.empty() ? SSL_CTX_set_default_verify_paths(ctx) == 1
                             : SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr) == 1;
    if (!loaded) {
        std::string err = detail::openssl_errors();
        SSL_CTX_free(ctx);
        throw FtpError(FtpErrorKind::Tls, "Cannot load the trusted certificates " + ca + ": " + err);
    }
    // Without a separate key file the key is read from the certificate file, so one PEM file may
    // hold both.
    if (!_tls.certfile.empty() &&
        (SSL_CTX_use_certificate_chain_file(ctx, _tls.certfile.c_str()) != 1 ||
         SSL_CTX_use_PrivateKey_file(ctx, (_tls.keyfile.empty() ? _tls.certfile : _tls.keyfile).c_str(),
                                     SSL_FILETYPE_PEM) != 1)) {
        std::string err = detail::openssl_errors();
        SSL_CTX_free(ctx);
        throw FtpError(FtpErrorKind::Tls, "Cannot load the client certificate: " + err);
    }
    // Stored only after every step has succeeded, so a half-configured context is never reused.
    _ctx = ctx;
    return ctx;
}

SSL* FtpTlsClient::tls_wrap(int fd, SSL* reuse_from)
{
    // SSL_get_error() also looks at the thread's error queue, so leftovers would distort the
    // result of this handshake.
    ERR_clear_error();
    SSL* ssl = SSL_new(make_context());
    if (!ssl)
        throw FtpError(FtpErrorKind::Tls, "Cannot create a TLS session: " + detail::openssl_errors());
    // The descriptor stays the caller's: SSL_free() does not close it.
    SSL_set_fd(ssl, fd);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An address is matched against the certificate's IP entries and sent without SNI, which
    // allows host names only. A name is both checked and sent.
    bool ok = detail::is_ip_literal(_host) ? X509_VERIFY_PARAM_set1_ip_asc(param, _host.c_str()) == 1
                                           : (X509_VERIFY_PARAM_set1_host(param, _host.c_str(), 0) == 1 &&
                                              SSL_set_tlsext_host_name(ssl, _host.c_str()) == 1);
    if (!ok) {
        SSL_free(ssl);
        throw FtpError(FtpErrorKind::Tls, "Cannot set the expected host name " + _host);
    }
    if (reuse_from) {
        // Strict servers accept a data connection only when it resumes the control session.
        SSL_SESSION* sess = SSL_get1_session(reuse_from);
        if (sess) {
            // SSL_set_session() takes its own reference, so the one from SSL_get1_session() is
            // released right after.
            SSL_set_session(ssl, sess);
            SSL_SESSION_free(sess);
        }
    }
    int r = SSL_connect(ssl);
    if (r != 1) {
        int err = SSL_get_error(ssl, r);
        // A verification failure is the most telling reason and goes first, then the error queue,
        // then a text based on the kind of failure.
        long vr = SSL_get_verify_result(ssl);
        std::string text = vr != X509_V_OK
                               ? std::string("certificate verify failed: ") + X509_verify_cert_error_string(vr)
                               : detail::openssl_errors();
        if (text.empty())
            text = err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE ? "handshake timed out"
                                                                             : "connection closed during handshake";
        SSL_free(ssl);
        throw FtpError(FtpErrorKind::Tls, "TLS handshake with " + _host + " failed: " + text);
    }
    // A supplied context may let the handshake pass without verification. The result alone is not
    // enough, since it is also X509_V_OK when the peer sent no certificate.
    if (SSL_get_verify_result(ssl) != X509_V_OK || !SSL_get0_peer_certificate(ssl)) {
        SSL_free(ssl);
        throw FtpError(FtpErrorKind::Tls, "TLS handshake with " + _host + " failed: server not verified");
    }
    return ssl;
}

void FtpTlsClient::drop()
{
    {
        std::lock_guard lock(_fd_mutex);
        // Exchanging in -1 makes a repeated drop() harmless and keeps abort() from touching a
        // closed descriptor.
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
    // Unread bytes and the protection state belong to the old connection and must not carry over
    // to the next.
    _rbuf.clear();
    _prot_p = false;
}

void FtpTlsClient::open_control()
{
    int fd = detail::tcp_connect(_host, _port, _timeout);
    // Stored before the handshake, so abort() can interrupt it and drop() can close the socket if
    // it throws.
    _fd = fd;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    _af = ss.ss_family == AF_INET6 ? AddressFamily::IPv6 : AddressFamily::IPv4;
    _ssl = tls_wrap(fd, nullptr);
    std::string resp = getresp();
    _welcome = resp;
}

void FtpTlsClient::fail_io(SSL* ssl, int ret, const char* what)
{
    int err = SSL_get_error(ssl, ret);
    // Copied before later calls can overwrite it. A socket timeout shows up as a retry request or
    // EAGAIN, and a peer that vanished without a TLS close as a system error with errno 0.
    int saved = errno;
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE ||
        (err == SSL_ERROR_SYSCALL && (saved == EAGAIN || saved == EWOULDBLOCK)))
        throw FtpError(FtpErrorKind::Timeout, std::string(what) + ": timed out");
    if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && saved == 0))
        throw FtpError(FtpErrorKind::Network, std::string(what) + ": connection closed");
    std::string text = detail::openssl_errors();
    if (text.empty())
        text = std::strerror(saved);
    throw FtpError(FtpErrorKind::Network, std::string(what) + ": " + text);
}

std::string FtpTlsClient::peer_address() const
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

void FtpTlsClient::abort()
{
    // Under the lock a descriptor cannot be closed and reused while it is shut down.
    std::lock_guard lock(_fd_mutex);
    // Shutting down wakes a thread blocked on the socket, while the stored descriptors stay in
    // place for drop() to close.
    int dfd = _data_fd.load();
    if (dfd >= 0)
        ::shutdown(dfd, SHUT_RDWR);
    int fd = _fd.load();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

}  // namespace crv::ftp
