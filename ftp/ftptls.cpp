/*
 * Runs an FTP session over TLS on top of FtpTlsClient and reports its steps as text lines on
 * standard output. openSession connects and then logs in, and closeSession ends the connection.
 * Failures are logged when the log level is above 0 and successes when it is above 1; whatever the
 * level, the exception still reaches the caller.
 */
#include "ftp/ftp_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <iostream>

// FTPTLS: the client with built-in defaults, session helpers and log lines.
namespace crv::ftp {

FTPTLS::FTPTLS(const std::string& host_, const std::string& user_, const std::string& passwd, const std::string& acct,
               const std::string& keyfile, const std::string& certfile, SSL_CTX* context, double timeout_)
    : FtpTlsClient("127.0.0.1", 990, timeout_)
{
    // The TLS settings are stored first, because a non-empty host makes the constructor connect at
    // once.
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
    set_target(host_, port_, timeout_);
    close();
    try {
        open_control();
    } catch (const std::exception& e) {
        close();
        if (_log_level > 0)
            _log(std::string("ERROR - FTPS connect() failed - ") + e.what());
        throw;
    }
    if (_log_level > 1)
        _log("INFO - FTPS connect() done: " + welcome());
    return welcome();
}

void FTPTLS::openSession(const std::string& host_, int port_, const std::string& user_, const std::string& password,
                         double timeout_)
{
    _user = user_;
    // Outside the try block, because connect logs its own failure; inside it the same error would
    // be logged a second time as a login error.
    connect(host_, port_, timeout_);
    std::string resp;
    try {
        resp = login(user_, password);
    } catch (const std::exception& e) {
        if (_log_level > 0)
            _log(std::string("ERROR - FTPS login() failed - ") + e.what());
        throw;
    }
    if (_log_level > 1)
        _log("INFO - FTPS login() done: " + resp);
    if (_log_level > 1)
        _log("INFO - FTPS session successfully opened");
}

std::pair<std::string, int> FTPTLS::makepasv()
{
    // Only a port comes from pasv_port; the address is that of host(), looked up as IPv4, with the
    // first result used.
    int p = pasv_port();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host().c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res)
        throw FtpError(FtpErrorKind::Network, std::string("Cannot resolve ") + host() + ": " + gai_strerror(rc));
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, buf, sizeof buf);
    // buf already holds its own copy of the address as text, so the result list can go before the
    // return.
    freeaddrinfo(res);
    return {buf, p};
}

void FTPTLS::closeSession()
{
    try {
        close();
        if (_log_level > 1)
            _log("INFO - FTPS close() done");
    } catch (const std::exception& e) {
        if (_log_level > 0)
            _log(std::string("ERROR - FTPS close() failed - ") + e.what());
        throw;
    }
    if (_log_level > 1)
        _log("INFO - FTPS session successfully closed");
}

}  // namespace crv::ftp
