#pragma once
// FTP over implicit TLS: the control connection is TLS from its first byte and
// every data connection is TLS too, reusing the control connection's session.
#include <atomic>
#include <cstdint>
#include <functional>
#include <istream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "ftp/ftp_text.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace crv::ftp {

enum class FtpErrorKind {
    NotConnected,  // no control connection (never made, failed or closed)
    Reply,         // the server answered with a failure or an unexpected reply
    Network,       // name resolution, connect, reset or closed connection
    Timeout,       // no answer within the client's time-out
    Tls,           // handshake, certificate or host-name verification failed
    Protocol,      // a reply that is not FTP, or a line that is too long
    Argument,      // a command argument that would break the command line
};

class FtpError : public std::runtime_error {
public:
    FtpError(FtpErrorKind kind, const std::string& text, int code = 0)
        : std::runtime_error(text)
        , _kind(kind)
        , _code(code)
    {}
    FtpErrorKind kind() const { return _kind; }
    int code() const { return _code; }  // reply code for Reply errors, else 0
    // The connection broke or stopped answering, as against a refusal by the server.
    bool connection_lost() const
    {
        return _kind == FtpErrorKind::Network || _kind == FtpErrorKind::Timeout || _kind == FtpErrorKind::Tls ||
               _kind == FtpErrorKind::NotConnected || _kind == FtpErrorKind::Protocol;
    }

private:
    FtpErrorKind _kind;
    int _code;
};

// Address family of the control connection.
enum class AddressFamily { None, IPv4, IPv6 };

// The FTP command layer over TLS that both clients below build on (RFC 959 with the
// protection commands of RFC 4217). It has no public connect: each client makes its control
// connection in its own way, and says in its own connect what a failure does.
class FtpTlsClient {
public:
    static constexpr int MAX_LINE = 8192;
    static constexpr std::size_t MAX_REPLY_BYTES = 64 * 1024;  // of one multi-line reply
    static constexpr std::size_t MAX_REPLY_LINES = 1000;
    static constexpr std::size_t BLOCK = 8192;

    using BlockCallback = std::function<void(const char* data, std::size_t size)>;
    using LineCallback = std::function<void(const std::string& line)>;
    // Sees every command line sent (the password masked); for diagnostics and tests.
    using TraceHook = std::function<void(const std::string& line)>;

    virtual ~FtpTlsClient();
    FtpTlsClient(const FtpTlsClient&) = delete;
    FtpTlsClient& operator=(const FtpTlsClient&) = delete;

    // Address and port of the next data connection; asked before every transfer.
    virtual std::pair<std::string, int> makepasv();
    // USER, PASS and ACCT as asked for, then PBSZ 0 and PROT P; a refusal of either is a failed login.
    std::string login(const std::string& user, const std::string& password, const std::string& acct = {});

    std::string sendcmd(const std::string& cmd);
    std::string voidcmd(const std::string& cmd);  // needs a 2xx reply
    std::string cwd(const std::string& path);
    std::string pwd();
    std::string mkd(const std::string& path);
    std::string rmd(const std::string& path);
    std::string delete_(const std::string& name);
    std::optional<std::int64_t> size(const std::string& name);
    std::string storbinary(const std::string& cmd, std::istream& in, const BlockCallback& callback = {},
                           std::size_t blocksize = BLOCK);
    std::string retrbinary(const std::string& cmd, const BlockCallback& callback, std::size_t blocksize = BLOCK);
    std::string retrlines(const std::string& cmd, const LineCallback& callback);

    // Closes the control connection without QUIT. Must run on the thread that uses the client.
    void close();
    // Safe from any thread: shuts the sockets down so that a blocked operation fails soon.
    void abort();

    bool is_connected() const { return _ssl != nullptr; }
    const std::string& host() const { return _host; }
    int port() const { return _port; }
    double timeout() const { return _timeout; }  // of the connect and of every later wait, seconds
    AddressFamily af() const { return _af; }
    const std::string& welcome() const { return _welcome; }  // the server's first reply
    void set_trace(TraceHook hook) { _trace = std::move(hook); }
    // Trust store for server verification; default: cacert.pem beside the executable.
    void set_ca_file(const std::string& path) { _ca_file = path; }
    static void set_default_ca_file(const std::string& path);
    static std::string default_ca_file();

protected:
    struct TlsOptions {
        bool tls12_only = true;
        std::string keyfile, certfile;
        SSL_CTX* context = nullptr;  // not owned
    };
    FtpTlsClient(std::string host, int port, double timeout);
    // Opens the TLS control connection to the stored host and port and reads the welcome.
    // Throws FtpError on any failure, and then no connection is left.
    void open_control();
    void set_target(const std::string& host, int port, double timeout);
    std::string peer_address() const;
    int pasv_port();
    TlsOptions _tls;

private:
    SSL_CTX* make_context();
    SSL* tls_wrap(int fd, SSL* reuse_from);
    void write_line(const std::string& line);
    std::string read_line(SSL* ssl, std::string& buffer);
    std::string getresp();
    std::string ntransfercmd(const std::string& cmd, int& data_fd, SSL*& data_ssl);
    void finish_data(int fd, SSL* ssl, bool send_close);
    std::string transfer(const std::string& cmd, const char* type_cmd,
                         const std::function<void(int fd, SSL* ssl)>& body);
    void check_argument(const std::string& arg) const;
    void drop();
    [[noreturn]] void fail_io(SSL* ssl, int ret, const char* what);

    std::string _host;
    int _port;
    double _timeout;
    AddressFamily _af = AddressFamily::None;
    std::string _welcome;
    std::string _ca_file;
    SSL_CTX* _ctx = nullptr;
    SSL* _ssl = nullptr;
    std::atomic<int> _fd{-1};
    std::atomic<int> _data_fd{-1};
    std::mutex _fd_mutex;
    std::string _rbuf;
    bool _prot_p = false;
    TraceHook _trace;
};

// The client the FTP engine uses: TLS 1.2 only, the server's certificate and host name checked.
class ImplicitFTP_TLS : public FtpTlsClient {
public:
    static constexpr double KEEP_TIMEOUT = -999;

    explicit ImplicitFTP_TLS(const std::string& host = {}, const std::string& user = {}, const std::string& passwd = {},
                             const std::string& acct = {}, double timeout = 60);

    // An empty host, a port of 0 or less and KEEP_TIMEOUT keep the stored values. Never throws:
    // a failure leaves the client unconnected, is written to standard output and kept in
    // last_connect_error(); the welcome stored before is returned.
    std::string connect(const std::string& host = {}, int port = 0, double timeout = KEEP_TIMEOUT);
    const std::optional<FtpError>& last_connect_error() const { return _connect_error; }

private:
    std::optional<FtpError> _connect_error;
};

// A variant with built-in defaults, session helpers and optional log lines.
class FTPTLS : public FtpTlsClient {
public:
    FTPTLS(const std::string& host = {}, const std::string& user = {}, const std::string& passwd = {},
           const std::string& acct = {}, const std::string& keyfile = {}, const std::string& certfile = {},
           SSL_CTX* context = nullptr, double timeout = 60);

    void openSession(const std::string& host = "127.0.0.1", int port = 990, const std::string& user = "anonymous",
                     const std::string& password = {}, double timeout = 60);
    // Stores all three, then connects. Throws the failure, after its error line.
    std::string connect(const std::string& host = "127.0.0.1", int port = 990, double timeout = 60);
    std::pair<std::string, int> makepasv() override;
    void closeSession();

    const std::string& user() const { return _user; }  // of the last openSession
    int logLevel() const { return _log_level; }
    void set_log_level(int level) { _log_level = level; }  // above 0 error lines, above 1 information too

private:
    // Where the session's lines go; a test overrides it to keep them.
    virtual void _log(const std::string& msg);
    std::string _user = "anonymous";
    int _log_level = 0;
};

}  // namespace crv::ftp
