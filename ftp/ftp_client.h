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
private:
    FtpErrorKind _kind;
    int _code;
};

// Address family of the control connection.
enum class AddressFamily { None, IPv4, IPv6 };

class ImplicitFTP_TLS {
public:
    static constexpr double KEEP_TIMEOUT = -999;
    static constexpr int MAX_LINE = 8192;
    static constexpr std::size_t MAX_REPLY_BYTES = 64 * 1024;  // of one multi-line reply
    static constexpr std::size_t MAX_REPLY_LINES = 1000;
    static constexpr std::size_t BLOCK = 8192;

    using BlockCallback = std::function<void(const char* data, std::size_t size)>;
    using LineCallback = std::function<void(const std::string& line)>;
    // Sees every command line sent (the password masked); for diagnostics and tests.
    using TraceHook = std::function<void(const std::string& line)>;

    explicit ImplicitFTP_TLS(const std::string& host = {}, const std::string& user = {}, const std::string& passwd = {},
                             const std::string& acct = {}, double timeout = 60);
    virtual ~ImplicitFTP_TLS();
    ImplicitFTP_TLS(const ImplicitFTP_TLS&) = delete;
    ImplicitFTP_TLS& operator=(const ImplicitFTP_TLS&) = delete;

    // Never throws: a failure leaves the client unconnected, is written to
    // standard output and kept in last_connect_error().
    virtual std::string connect(const std::string& host = {}, int port = 0, double timeout = KEEP_TIMEOUT);
    virtual std::pair<std::string, int> makepasv();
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
    const std::optional<FtpError>& last_connect_error() const { return _connect_error; }
    void set_trace(TraceHook hook) { _trace = std::move(hook); }
    // Trust store for server verification; default: cacert.pem beside the executable.
    void set_ca_file(const std::string& path) { _ca_file = path; }
    static void set_default_ca_file(const std::string& path);
    static std::string default_ca_file();

    std::string host;
    int port = 21;
    double timeout = 60;
    AddressFamily af = AddressFamily::None;
    std::string welcome;

protected:
    struct TlsOptions {
        bool tls12_only = true;
        std::string keyfile, certfile;
        SSL_CTX* context = nullptr;  // not owned
    };
    TlsOptions _tls;
    // The connect steps shared by both variants; throws on failure.
    void open_control();
    std::string peer_address() const;
    int pasv_port();

private:
    SSL_CTX* make_context();
    SSL* tls_wrap(int fd, SSL* reuse_from);
    void write_line(const std::string& line);
    std::string read_line(SSL* ssl, std::string& buffer);
    std::string getresp();
    std::string getmultiline();
    std::string ntransfercmd(const std::string& cmd, int& data_fd, SSL*& data_ssl);
    void finish_data(int fd, SSL* ssl, bool send_close);
    std::string transfer(const std::string& cmd, const char* type_cmd,
                         const std::function<void(int fd, SSL* ssl)>& body);
    void check_argument(const std::string& arg) const;
    void drop();
    [[noreturn]] void fail_io(SSL* ssl, int ret, const char* what);

    std::string _ca_file;
    SSL_CTX* _ctx = nullptr;
    SSL* _ssl = nullptr;
    std::atomic<int> _fd{-1};
    std::atomic<int> _data_fd{-1};
    std::mutex _fd_mutex;
    std::string _rbuf;
    bool _prot_p = false;
    std::optional<FtpError> _connect_error;
    TraceHook _trace;
};

// Variant with built-in defaults, session helpers and optional log lines.
class FTPTLS : public ImplicitFTP_TLS {
public:
    FTPTLS(const std::string& host = {}, const std::string& user = {}, const std::string& passwd = {},
           const std::string& acct = {}, const std::string& keyfile = {}, const std::string& certfile = {},
           SSL_CTX* context = nullptr, double timeout = 60);

    void openSession(const std::string& host = "127.0.0.1", int port = 990, const std::string& user = "anonymous",
                     const std::string& password = {}, double timeout = 60);
    // Throws on failure (unlike ImplicitFTP_TLS::connect).
    std::string connect(const std::string& host = "127.0.0.1", int port = 990, double timeout = 60) override;
    std::pair<std::string, int> makepasv() override;
    void closeSession();

    std::string user = "anonymous";
    int logLevel = 0;

private:
    // Where the session's lines go; a test overrides it to keep them.
    virtual void _log(const std::string& msg);
};

// Reads a port number given as decimal text; throws FtpError(Argument) otherwise.
int parse_port(const std::string& text);
// The data port of one line of a 227 or 229 reply; none when the line holds none.
// Linear in the line's length whatever it holds.
std::optional<int> parse_pasv_port(std::string_view line);
std::optional<int> parse_epsv_port(std::string_view line);

}  // namespace crv::ftp
