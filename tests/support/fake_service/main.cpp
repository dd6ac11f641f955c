// fake_service [--port N] --data DIR [--seed-demo STORAGE] [--request-log FILE]: the
// fake service on 127.0.0.1 for trying the app by hand. Accounts come from
// DIR/users.json; without a port the service's own free port is used.
// --seed-demo serves the demo tree of STORAGE (see fake_demo.h); --request-log
// keeps FILE up to date with one line per request so far: the operation and its
// folder_path, nothing else of it.
#include "support/fake_service/fake_demo.h"
#include "support/fake_service/fake_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

// The signal handlers do nothing but set this flag. The loops here wait with a time limit and look
// at it between waits, so a stop takes effect within one wait.
volatile std::sig_atomic_t g_stop = 0;

// Returns a listening socket the caller must close, or -1 when the port cannot be bound. Only the
// loopback address is bound, so other machines cannot connect.
int listen_on(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets the same port be bound again right after a restart, while connections of the previous
    // run still linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Returns a connected socket the caller owns, or -1 when nothing accepts on the port.
int connect_to(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Carries the bytes of one connection to the server and back; TLS passes through.
void relay(int client, int inner_port)
{
    // The relay owns `client` from here on and closes it on each way out, also when the inner
    // server cannot be reached.
    const int server = connect_to(inner_port);
    if (server < 0) {
        ::close(client);
        return;
    }
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buf[16384];
    while (!g_stop) {
        // The half second bounds how long a quiet connection can hold up the join at the end of
        // main, because g_stop is looked at between polls.
        if (::poll(fds, 2, 500) < 0)
            break;
        bool closed = false;
        for (int i = 0; i < 2 && !closed; ++i) {
            // A hangup or an error is followed by a read as well: it returns the bytes still
            // waiting, or 0 or -1, which ends the relay.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            // 1 - i is the other side: what is read from the client (0) goes to the server (1) and
            // the reverse. The end of either side, or a write that takes fewer bytes than were
            // read, closes both.
            if (n <= 0 || ::write(fds[1 - i].fd, buf, static_cast<size_t>(n)) != n)
                closed = true;
        }
        if (closed)
            break;
    }
    ::close(client);
    ::close(server);
}

// Called only when users.json is missing, so accounts edited by hand survive the next start.
void write_sample_users(const std::filesystem::path& file)
{
    std::ofstream out(file);
    out << R"({"demo": {"password": "demo-password", "info": {"email": "demo@example.invalid", "storage": 10, "storage_used": 0.001}}})"
        << "\n";
}

// Replaces `file` with the requests so far when there are more than `written`.
void write_request_log(const crvtest::FakeService& service, const std::string& file, size_t& written)
{
    // `written` is the count at the last write, and an unchanged count costs no disk access. With
    // no request yet nothing is written, so the file appears with the first one.
    const auto all = service.requests();
    if (file.empty() || all.size() == written)
        return;
    // Written beside the target and renamed over it, so whoever reads the log finds a whole
    // version, old or new. The inner block closes the stream before the rename; otherwise the last
    // lines could still be in its buffer.
    const std::string part = file + ".part";
    {
        std::ofstream out(part, std::ios::trunc);
        for (const auto& r : all)
            out << r.op << " " << r.param("folder_path") << "\n";
    }
    std::filesystem::rename(part, file);
    written = all.size();
}

}  // namespace

int main(int argc, char** argv)
{
    int port = 0;
    std::string data, demo, request_log;
    const char* usage = "usage: fake_service [--port N] --data DIR [--seed-demo STORAGE] [--request-log FILE]\n";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that comes last without its value matches no branch and ends in the usage text
        // with exit code 2. Text that is no number gives port 0, the same as leaving --port out.
        if (a == "--port" && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else if (a == "--data" && i + 1 < argc)
            data = argv[++i];
        else if (a == "--seed-demo" && i + 1 < argc)
            demo = argv[++i];
        else if (a == "--request-log" && i + 1 < argc)
            request_log = argv[++i];
        else {
            std::cerr << usage;
            return 2;
        }
    }
    if (data.empty()) {
        std::cerr << usage;
        return 2;
    }
    std::filesystem::create_directories(data);
    const auto users = std::filesystem::path(data) / "users.json";
    if (!std::filesystem::exists(users))
        write_sample_users(users);

    crvtest::FakeService service;
    service.load_users(data);
    // The update script names this build's version, so the app tells itself up to date.
    service.answer_always("/cgi-bin/check_update.cgi",
                          crvtest::HttpResponse::json(std::string(R"({"version": ")") + CRV_APP_VERSION + "\"}"));
    // Declared after `service`, so it is destroyed before the service it was built on.
    std::unique_ptr<crvtest::FakeDemo> seeded;
    if (!demo.empty()) {
        try {
            seeded = std::make_unique<crvtest::FakeDemo>(service, demo);
            // The account page counts what the demo tree holds.
            service.default_info("files_count", seeded->files());
            service.default_info("folders_count", seeded->folders());
            for (const auto& [key, value] : seeded->usage_by_kind())
                service.default_info(key, value);
        } catch (const std::exception& e) {
            std::cerr << "cannot seed the demo tree in " << demo << ": " << e.what() << "\n";
            return 1;
        }
    }

    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });

    // Without --port the app talks to the service's own port directly. With it, the listener takes
    // the connections and relays carry them to that port, so the address stays the same from run
    // to run.
    int shown_port = service.port();
    int listener = -1;
    if (port > 0) {
        listener = listen_on(port);
        if (listener < 0) {
            std::cerr << "cannot listen on 127.0.0.1:" << port << "\n";
            return 1;
        }
        shown_port = port;
    }
    std::cout << "Fake service on https://127.0.0.1:" << shown_port << " (accounts in " << users.string() << ")\n"
              << "Start the app with CRV_SITE_ROOT=https://127.0.0.1:" << shown_port << " and a cacert.pem that holds "
              << crvtest::test_ca_file("ca.pem") << "\n";
    if (seeded)
        std::cout << "Demo tree: " << seeded->folders() << " folders, " << seeded->files() << " files in " << demo
                  << "\nVault key: " << seeded->vault_key() << "\n";
    // Output to a pipe is buffered, and the loop below prints nothing more; without the flush a
    // script waiting for the address would not see it.
    std::cout << std::flush;

    std::vector<std::thread> relays;
    size_t logged = 0;
    while (!g_stop) {
        // Runs once per round, so the log trails the requests by about 200 ms when no connections
        // come in.
        write_request_log(service, request_log, logged);
        if (listener < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        pollfd p{listener, POLLIN, 0};
        // Covers both a quiet interval and a poll interrupted by a signal; the loop condition then
        // decides whether to go on.
        if (::poll(&p, 1, 200) <= 0)
            continue;
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // One thread per connection. The handles are kept because destroying a thread that was not
        // joined ends the program.
        if (client >= 0)
            relays.emplace_back(relay, client, service.port());
    }
    if (listener >= 0)
        ::close(listener);
    // The relays leave their loops once g_stop is set, and they are joined while the service still
    // runs.
    for (auto& t : relays)
        t.join();
    service.stop();
    // Picks up the requests that arrived after the loop's last write.
    write_request_log(service, request_log, logged);
    return 0;
}
