#pragma once
// Starts Debian's vsftpd with implicit TLS on a loopback address and a run-time port.
// Logins are anonymous with a password checked by vsftpd's own password list, so
// nothing under /etc is touched. The server's "/" is root(); vsftpd refuses a login
// while "/" is writable, so writable folders below it are made with make_folder().
#include <sys/types.h>

#include <string>
#include <vector>

namespace crv::test {

class FtpsServer {
public:
    explicit FtpsServer(bool ipv6 = false, const std::string& cert_name = "server");
    ~FtpsServer();
    FtpsServer(const FtpsServer&) = delete;
    FtpsServer& operator=(const FtpsServer&) = delete;

    bool start();  // false when vsftpd did not come up
    void stop();
    bool restart();  // same port and files

    std::string host() const { return _ipv6 ? "::1" : "127.0.0.1"; }
    int port() const { return _port; }
    std::string port_text() const { return std::to_string(_port); }
    std::string user() const { return "anonymous"; }
    const std::string& password() const { return _password; }
    const std::string& root() const { return _root; }  // the server's "/"
    std::string path(const std::string& rel) const { return _root + "/" + rel; }
    std::string make_folder(const std::string& rel) const;                      // writable by the server, parents too
    void write_file(const std::string& rel, const std::string& content) const;  // readable by the server
    std::string read_file(const std::string& rel) const;
    bool exists(const std::string& rel) const;
    std::string log() const;                      // vsftpd's protocol log
    void set_root_writable(bool writable) const;  // only between logins (see above)
    // From the next start on, a session that sends one of these files (paths below root(), of
    // files that exist) drops its connections after the first block of it; an empty list ends that.
    void drop_transfers_of(std::vector<std::string> names) { _drop = std::move(names); }

private:
    bool launch();
    bool _ipv6;
    std::string _cert, _key;
    std::string _dir, _root, _password, _conf;
    int _port = 0;
    pid_t _pid = -1;
    std::vector<std::string> _drop;
};

}  // namespace crv::test
