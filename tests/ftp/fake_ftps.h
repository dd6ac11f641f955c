/*
 * Runs a TLS server on a thread of its own that takes one client at a time: handshake, welcome,
 * then one handler call per command line until the client leaves. The handler alone decides the
 * replies. A data transfer takes two steps in order: open_data makes a listener whose port goes
 * into the passive reply, then serve_data accepts on it and sends. ScriptedTree supplies a ready
 * handler that answers folder and file commands from a function and a map. Handlers run on the
 * server thread, so state they share with the test needs a lock or must be set before the client
 * connects.
 */
#pragma once
// A scripted implicit-TLS server for cases a real server cannot show: odd replies,
// other TLS versions, a passive reply that names a foreign address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace crv::test {

class FakeFtps {
public:
    // What a handler gets to answer with. Both pointers are borrowed and `ssl` is freed when the
    // connection ends, so a handler must not keep a Session.
    struct Session {
        SSL* ssl;
        FakeFtps* server;
        void send(const std::string& text) { SSL_write(ssl, text.data(), static_cast<int>(text.size())); }
        // Accepts the data connection of the last passive reply and sends `payload` over TLS.
        void serve_data(const std::string& payload)
        {
            // Waits for the client to connect. Without an earlier open_data the descriptor is -1,
            // accept fails and nothing is sent.
            int fd = ::accept(server->_data_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            SSL* d = SSL_new(server->_ctx);
            SSL_set_fd(d, fd);
            // The data connection has a handshake of its own, with the same certificate and TLS
            // version range as the control connection.
            if (SSL_accept(d) == 1) {
                SSL_write(d, payload.data(), static_cast<int>(payload.size()));
                // Sends the TLS closing notice, by which the client can tell the end of the data
                // from a cut connection.
                SSL_shutdown(d);
            }
            SSL_free(d);
            ::close(fd);
        }
    };
    using Handler = std::function<void(Session&, const std::string& cmd)>;

    FakeFtps(const std::string& cert, const std::string& key, int min_version, int max_version, std::string welcome,
             Handler handler)
        : _welcome(std::move(welcome))
        , _handler(std::move(handler))
    {
        _ctx = SSL_CTX_new(TLS_server_method());
        // Passing the same value as minimum and maximum pins the server to one TLS version.
        SSL_CTX_set_min_proto_version(_ctx, min_version);
        SSL_CTX_set_max_proto_version(_ctx, max_version);
        SSL_CTX_use_certificate_chain_file(_ctx, cert.c_str());
        SSL_CTX_use_PrivateKey_file(_ctx, key.c_str(), SSL_FILETYPE_PEM);
        // Listening starts before the thread does, so port() is valid and a client may connect as
        // soon as the constructor returns.
        _listen = listen_any(_port);
        _thread = std::thread([this] { serve(); });
    }
    ~FakeFtps()
    {
        // The order matters: the flag stops the loop, shutdown wakes a blocked accept, and the
        // descriptors are closed only after the join, when the thread can no longer use them. A
        // client that is still connected can hold up the join until it closes or its read times
        // out.
        _stop = true;
        ::shutdown(_listen, SHUT_RDWR);
        if (_thread.joinable())
            _thread.join();
        ::close(_listen);
        if (_data_listen >= 0)
            ::close(_data_listen);
        SSL_CTX_free(_ctx);
    }
    int port() const { return _port; }
    // Opens a data listener and gives its port.
    int open_data()
    {
        // A new passive request drops the previous listener, so only the latest port is live. Call
        // this from a handler: _data_listen has no lock and belongs to the server thread until the
        // join.
        if (_data_listen >= 0)
            ::close(_data_listen);
        _data_listen = listen_any(_data_port);
        return _data_port;
    }
    std::vector<std::string> commands()
    {
        std::lock_guard l(_m);
        return _commands;
    }
    // Stays true once one client has completed the handshake, even if later ones fail.
    bool handshake_done() const { return _handshake; }
    // Counts the bytes read from the bare socket after a failed handshake, summed over
    // connections.
    std::size_t bytes_before_handshake() const { return _raw; }

private:
    static int listen_any(int& port)
    {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        // The address was bound with port 0, so the system picked a free port, and getsockname is
        // how it is learned.
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // On Linux this limit covers accept as well: ten seconds without a client end serve(), or
        // let serve_data return with nothing sent.
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return fd;
    }
    void serve()
    {
        while (!_stop) {
            int fd = ::accept(_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            timeval tv{10, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            SSL* ssl = SSL_new(_ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                _handshake = true;
                Session s{ssl, this};
                s.send(_welcome);
                std::string buf;
                char chunk[1024];
                for (;;) {
                    int r = SSL_read(ssl, chunk, sizeof chunk);
                    if (r <= 0)
                        break;
                    // A read may bring part of a line or several lines. From "PBSZ 0\r\nPRO" the
                    // loop takes "PBSZ 0" and leaves "PRO" until the rest arrives.
                    buf.append(chunk, static_cast<std::size_t>(r));
                    std::size_t nl;
                    while ((nl = buf.find("\r\n")) != std::string::npos) {
                        std::string cmd = buf.substr(0, nl);
                        buf.erase(0, nl + 2);
                        {
                            // Recorded before the handler replies, so a client that has its reply
                            // can count on finding the command in commands(). The lock ends before
                            // the handler runs, which may therefore call commands() itself.
                            std::lock_guard l(_m);
                            _commands.push_back(cmd);
                        }
                        _handler(s, cmd);
                    }
                }
            } else {
                // Whatever arrives after a failed handshake would be clear text.
                char chunk[1024];
                ssize_t r;
                while ((r = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
                    _raw += static_cast<std::size_t>(r);
            }
            SSL_free(ssl);
            ::close(fd);
            // OpenSSL keeps its errors per thread, so those of this connection would otherwise
            // still be queued during the next one.
            ERR_clear_error();
        }
    }

    std::string _welcome;
    Handler _handler;
    SSL_CTX* _ctx = nullptr;
    int _listen = -1, _port = 0, _data_listen = -1, _data_port = 0;
    std::thread _thread;
    std::atomic<bool> _stop{false}, _handshake{false};
    std::atomic<std::size_t> _raw{0};
    std::mutex _m;
    std::vector<std::string> _commands;
};

// A server tree for FakeFtps given by two functions, so a test can serve trees no real
// server holds (names with line breaks, endless depth). Paths are absolute, "/"-separated.
struct ScriptedTree {
    // The LIST lines of a folder; none when there is no such folder.
    std::function<std::optional<std::vector<std::string>>(const std::string& folder)> listing;
    std::map<std::string, std::string> files;  // full path -> content
    std::mutex m;                              // guards both against the test thread

    void set_files(std::map<std::string, std::string> f)
    {
        std::lock_guard lock(m);
        files = std::move(f);
    }
    void set_listing(decltype(listing) l)
    {
        std::lock_guard lock(m);
        listing = std::move(l);
    }
    // Calls the function with the lock held, so a listing must not call back into list, set_files
    // or set_listing. It must also be set before the first CWD or LIST, as calling an empty
    // std::function throws.
    std::optional<std::vector<std::string>> list(const std::string& folder)
    {
        std::lock_guard lock(m);
        return listing(folder);
    }

    // An absolute name replaces the folder. join("/", "a") gives "/a" and join("/a", "b") gives
    // "/a/b", but an empty name under "/a" gives "/a/", and ".." is passed on unresolved, so a
    // listing function sees these as they stand.
    static std::string join(const std::string& dir, const std::string& name)
    {
        if (!name.empty() && name[0] == '/')
            return name;
        return dir == "/" ? "/" + name : dir + "/" + name;
    }
    static std::string file_line(const std::string& name, std::size_t size)
    {
        return "-rw-r--r-- 1 u g " + std::to_string(size) + " Jan 1 00:00 " + name;
    }
    static std::string folder_line(const std::string& name) { return "drwxr-xr-x 2 u g 0 Jan 1 00:00 " + name; }

    // Takes the pointer by reference because the server needs its handler before its own address
    // exists. The caller sets the pointer after construction and before a client sends PASV; both
    // it and the tree must outlive the server.
    FakeFtps::Handler handler(FakeFtps*& server)
    {
        // The current folder lives in the closure and not in the connection, which is why USER
        // sets it back to "/".
        return [this, &server, cwd = std::string("/")](FakeFtps::Session& s, const std::string& cmd) mutable {
            const std::size_t sp = cmd.find(' ');
            const std::string verb = cmd.substr(0, sp);
            const std::string arg = sp == std::string::npos ? std::string() : cmd.substr(sp + 1);
            if (verb == "USER") {
                cwd = "/";
                s.send("331 password\r\n");
            } else if (verb == "PASS") {
                s.send("230 in\r\n");
            } else if (verb == "PWD") {
                s.send("257 \"" + cwd + "\"\r\n");
            } else if (verb == "CWD") {
                std::string to = arg == "." ? cwd : join(cwd, arg);
                // Tests whether the folder exists, not whether it has entries: an empty vector
                // still counts as a folder.
                if (list(to)) {
                    cwd = to;
                    s.send("250 ok\r\n");
                } else {
                    s.send("550 no such folder\r\n");
                }
            } else if (verb == "PASV") {
                const int p = server->open_data();
                // The port travels as two bytes: 1025 is sent as 4,1 because 4 * 256 + 1 = 1025.
                s.send("227 Entering Passive Mode (127,0,0,1," + std::to_string(p / 256) + "," +
                       std::to_string(p % 256) + ")\r\n");
            } else if (verb == "LIST") {
                auto lines = list(join(cwd, arg));
                if (!lines) {
                    s.send("550 no such folder\r\n");
                    return;
                }
                std::string payload;
                for (const auto& l : *lines)
                    payload += l + "\r\n";
                s.send("150 here\r\n");
                s.serve_data(payload);
                s.send("226 done\r\n");
            } else if (verb == "RETR" || verb == "SIZE") {
                // Copied under the lock and sent after it, so a slow transfer does not block
                // set_files on the test thread.
                std::optional<std::string> content;
                {
                    std::lock_guard l(m);
                    auto it = files.find(join(cwd, arg));
                    if (it != files.end())
                        content = it->second;
                }
                if (!content) {
                    s.send("550 no such file\r\n");
                } else if (verb == "SIZE") {
                    s.send("213 " + std::to_string(content->size()) + "\r\n");
                } else {
                    s.send("150 here\r\n");
                    s.serve_data(*content);
                    s.send("226 done\r\n");
                }
            } else {
                // Other commands are simply agreed to, so the client's setup commands need no
                // script.
                s.send("200 ok\r\n");
            }
        };
    }
};

}  // namespace crv::test
