/*
 * Runs a real vsftpd on the loopback address with implicit TLS and anonymous login, in a temporary
 * folder that holds its root, password file, configuration and log. The constructor lays out the
 * folder, start() picks a port, and launch() writes the configuration, spawns the server and waits
 * until that very process listens. restart() goes through stop() and launch() again on the same
 * port. The file methods work on the root folder directly, not over FTP, so a test can prepare or
 * check content whether or not the server is up.
 */
#include "support/ftps_server/ftps_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace crv::test {

namespace {

// The kernel's range for outgoing connections; a port inside it may be taken by any client
// connection of a test running beside this one while the server restarts.
std::pair<int, int> ephemeral_range()
{
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    // Used as they are when the file cannot be opened.
    int low = 32768, high = 60999;
    in >> low >> high;
    return {low, high};
}

// Tries the port and lets it go again at once, so the answer holds only for that moment; another
// process may take the port before the server does. SO_REUSEADDR is not set, so a port with
// connections still winding down counts as taken.
bool can_bind(bool ipv6, int port)
{
    int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    int rc;
    if (ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ::close(fd);
    return rc == 0;
}

// Control ports and passive ranges come from two bands below the outgoing range, so neither
// a client of another test nor another server's data connection can hold a stopped server's port.
constexpr int PASV_BAND = 10000;
// Passive ports stay in 10000 to 19999, control ports start at 20000 and end below the outgoing
// range.
constexpr int LISTEN_BAND = 20000;

// Seeded from the system once per process, so test processes running side by side draw different
// ports.
std::mt19937& port_rng()
{
    static std::mt19937 rng(std::random_device{}());
    return rng;
}

int free_port(bool ipv6)
{
    // With an outgoing range from 32768, ports 20000 to 32767 are drawn. Should that range start
    // lower, at least 1000 ports remain to choose from. 0 means that 50 draws found nothing free.
    const int top = std::max(LISTEN_BAND + 1000, ephemeral_range().first);
    for (int i = 0; i < 50; ++i) {
        const int port = LISTEN_BAND + static_cast<int>(port_rng()() % static_cast<unsigned>(top - LISTEN_BAND));
        if (can_bind(ipv6, port))
            return port;
    }
    return 0;
}

// The inodes of the sockets listening on `port`.
std::vector<std::string> listening_inodes(bool ipv6, int port)
{
    std::ifstream in(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    std::vector<std::string> out;
    std::string line;
    // The first line holds the column titles.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
        f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
        const auto colon = local.rfind(':');
        // State 0A is TCP's LISTEN; connections that merely use the port have other states.
        if (state != "0A" || colon == std::string::npos)
            continue;
        if (std::stoi(local.substr(colon + 1), nullptr, 16) == port)
            out.push_back(inode);
    }
    return out;
}

// Whether `pid` itself holds the socket that listens on `port`: whatever else answers there is
// not this server.
bool listens(pid_t pid, bool ipv6, int port)
{
    // Joins two views of /proc: the table gives the inodes of the listening sockets, and the
    // process's fd folder has links such as "socket:[12345]" for the sockets it holds. A common
    // inode proves that this process is the listener.
    const auto inodes = listening_inodes(ipv6, port);
    if (inodes.empty())
        return false;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code lec;
        // A descriptor may be closed while the folder is read; the error code turns that into an
        // empty target, which matches nothing.
        const std::string target = fs::read_symlink(e.path(), lec).string();
        for (const auto& inode : inodes)
            if (target == "socket:[" + inode + "]")
                return true;
    }
    return false;
}

// Whether a connection to the port on the loopback address succeeds. It is closed at once, without
// a TLS handshake.
bool answers(bool ipv6, int port)
{
    int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    int rc;
    if (ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ::close(fd);
    return rc == 0;
}

// Two digits per byte, the high half first, so 12 bytes give 24 characters and 0x0f gives "0f".
// `bytes` must not exceed the 32 of the buffer.
std::string random_hex(int bytes)
{
    unsigned char buf[32];
    RAND_bytes(buf, bytes);
    std::ostringstream o;
    for (int i = 0; i < bytes; ++i)
        o << std::hex << (buf[i] >> 4) << (buf[i] & 15);
    return o.str();
}

// Does nothing on a machine without an "ftp" user, and a refused chown is no error.
void chown_ftp(const std::string& p)
{
    if (passwd* pw = getpwnam("ftp")) {
        if (::chown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0) { /* the modes below still let it in */
        }
    }
}

}  // namespace

// Prepares the folder only; no process runs until start(). It throws when the temporary folder
// cannot be made.
FtpsServer::FtpsServer(bool ipv6, const std::string& cert_name) : _ipv6(ipv6)
{
    _cert = std::string(CRV_TEST_CA_DIR) + "/" + cert_name + ".pem";
    _key = std::string(CRV_TEST_CA_DIR) + "/" + cert_name + ".key";
    // mkdtemp writes the final name over the X's in place, so each server gets a folder of its
    // own. It is created with mode 0700, hence the chmod below.
    std::string tmpl = (fs::temp_directory_path() / "crv-ftps-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    _dir = tmpl;
    // The anonymous user must reach its root through this folder.
    ::chmod(_dir.c_str(), 0755);
    _root = _dir + "/root";
    fs::create_directories(_root);
    fs::create_directories(_dir + "/empty");
    ::chmod(_root.c_str(), 0755);
    ::chmod((_dir + "/empty").c_str(), 0755);
    // With secure_email_list_enable the anonymous login is accepted only with a password listed in
    // this file, so a test can also try a wrong one.
    _password = random_hex(12);
    {
        std::ofstream pw(_dir + "/passwords");
        pw << _password << "\n";
    }
    ::chmod((_dir + "/passwords").c_str(), 0600);
}

// The server is stopped before its folder is removed, and a failed removal is ignored because a
// destructor must not throw.
FtpsServer::~FtpsServer()
{
    stop();
    std::error_code ec;
    fs::remove_all(_dir, ec);
}

// Expects _port to be chosen already. Returns true once the server accepts connections; on false
// no server is left running and _pid is -1.
bool FtpsServer::launch()
{
    // The draw gives 10000 to 19799, so the range of 200 above it ends at 19999 at most and stays
    // out of the control ports. Each launch draws a new range.
    const int pasv_min = PASV_BAND + static_cast<int>(port_rng()() % (LISTEN_BAND - PASV_BAND - 200));
    _conf = _dir + "/vsftpd.conf";
    std::ofstream c(_conf);
    c << (_ipv6 ? "listen=NO\nlisten_ipv6=YES\nlisten_address6=::1\n" : "listen=YES\nlisten_address=127.0.0.1\n")
      << "listen_port=" << _port << "\n"
      << "background=NO\n"
         "anonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\n"
         "anon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_other_write_enable=YES\nanon_umask=022\n"
         "anon_root="
      << _root << "\n"
      << "secure_email_list_enable=YES\nemail_password_file=" << _dir << "/passwords\n"
      << "secure_chroot_dir=" << _dir << "/empty\n"
      << "ssl_enable=YES\nimplicit_ssl=YES\nallow_anon_ssl=YES\nforce_anon_data_ssl=YES\nforce_anon_logins_ssl=YES\n"
         "require_ssl_reuse=YES\nstrict_ssl_read_eof=YES\nssl_ciphers=HIGH\n"
         "rsa_cert_file="
      << _cert << "\nrsa_private_key_file=" << _key << "\n"
      << "pasv_enable=YES\npasv_min_port=" << pasv_min << "\npasv_max_port=" << pasv_min + 200 << "\n"
      << "force_dot_files=YES\nseccomp_sandbox=NO\ndelay_failed_login=0\nmax_login_fails=10\n"
         "xferlog_enable=YES\nlog_ftp_protocol=YES\nvsftpd_log_file="
      << _dir << "/vsftpd.log\n";
    // Closed before the spawn, so that the server reads the whole configuration and not just what
    // was flushed so far.
    c.close();
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 means a new process group whose id is the server's pid. stop() relies on this when
    // it signals -_pid; in the test's own group the signal would have no such target.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (_dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Errors go to the same file as the output.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::string prog = "/usr/sbin/vsftpd";
    char* argv[] = {prog.data(), _conf.data(), nullptr};
    std::vector<std::string> env;
    // The two variables are taken out of the inherited environment, so only the list in _drop
    // decides whether this server drops transfers.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "CRV_FTPS_DROP=", 14) != 0)
            env.emplace_back(*e);
    if (!_drop.empty()) {
        std::string names;
        // Full paths joined by ":". The preloaded library looks them up as the server loads it and
        // skips those that do not exist, so the files must be there before the launch.
        for (const auto& n : _drop)
            names += (names.empty() ? "" : ":") + path(n);
        env.push_back("LD_PRELOAD=" CRV_FTPS_DROP_PRELOAD);
        env.push_back("CRV_FTPS_DROP=" + names);
    }
    // Holds pointers into the strings of `env`, so it is filled only after the last string was
    // added; a later push_back could move them.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int rc = posix_spawn(&_pid, prog.c_str(), &fa, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        _pid = -1;
        return false;
    }
    // Up to 100 rounds of 50 ms, about five seconds. A server that ends by itself, for instance
    // because the port was taken, is reaped here and reported at once instead of after the full
    // wait.
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (waitpid(_pid, &status, WNOHANG) == _pid) {
            _pid = -1;
            return false;
        }
        // Both are needed: another process could answer on the port, and listens() rules that out.
        if (listens(_pid, _ipv6, _port) && answers(_ipv6, _port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop();
    return false;
}

bool FtpsServer::start()
{
    // Each attempt draws a new port, which covers one being taken between the check in free_port()
    // and the server's own bind.
    for (int attempt = 0; attempt < 5; ++attempt) {
        _port = free_port(_ipv6);
        if (_port > 0 && launch())
            return true;
    }
    return false;
}

// Keeps _port, so clients can come back to the address they know. Since the port cannot be changed
// here, a failed launch is tried again after 100 ms, up to 40 times. The configuration and the
// drop list are built anew each time.
bool FtpsServer::restart()
{
    stop();
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (launch())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Every process below `root`, found through the parent links in /proc.
static std::vector<pid_t> descendants(pid_t root)
{
    std::vector<std::pair<pid_t, pid_t>> links;  // pid, parent
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The command name stands in parentheses and may itself contain spaces or parentheses, so
        // the fields are counted from the last ")". In "1234 (vsftpd) S 1200" the state is S and
        // the parent 1200.
        std::size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        links.emplace_back(static_cast<pid_t>(std::stoi(name)), ppid);
    }
    // The list is its own queue: children are appended behind their parents while the index moves
    // on, so parents always come before their children. The index stays valid when push_back moves
    // the storage. `root` itself is removed at the end.
    std::vector<pid_t> out{root};
    for (std::size_t i = 0; i < out.size(); ++i)
        for (const auto& [pid, parent] : links)
            if (parent == out[i])
                out.push_back(pid);
    out.erase(out.begin());
    return out;
}

void FtpsServer::stop()
{
    // Makes a second stop() harmless. It also guards the kills below: with a _pid of 0, the signal
    // to -_pid would go to the test's own group.
    if (_pid <= 0)
        return;
    // Sessions run in processes of their own that may leave the group; end them by id.
    // Deepest first, so that each parent is still there to reap its child.
    auto kids = descendants(_pid);
    // Walks the list backwards, which is children before parents.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        ::kill(*it, SIGKILL);
        // Gives the parent a moment to reap the child before it is killed in its turn.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-_pid, SIGTERM);
    int status = 0;
    // The server has about two seconds to end on SIGTERM before the group gets SIGKILL.
    for (int i = 0; i < 40 && waitpid(_pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(-_pid, SIGKILL);
    // Reaps a server that needed the SIGKILL. If the loop has already reaped it, this returns at
    // once with an error that does not matter.
    waitpid(_pid, &status, 0);
    _pid = -1;
}

std::string FtpsServer::make_folder(const std::string& rel) const
{
    fs::path p = _root;
    for (const auto& part : fs::path(rel)) {
        // Appending "/" to a path would replace it with the real root folder, so the leading slash
        // of "/A/B" is skipped. Empty parts come from a trailing slash.
        if (part.empty() || part == "/")
            continue;
        p /= part;
        // Each level gets its mode and owner separately: for "A/B" first A, then A/B. The chmod is
        // needed because the umask takes bits away at creation, and 0777 lets the anonymous user
        // write even when the chown was refused.
        fs::create_directories(p);
        ::chmod(p.c_str(), 0777);
        chown_ftp(p.string());
    }
    return p.string();
}

void FtpsServer::write_file(const std::string& rel, const std::string& content) const
{
    fs::path p = fs::path(_root) / rel;
    if (p.parent_path() != fs::path(_root))
        make_folder(fs::path(rel).parent_path().string());
    // The temporary stream is closed at the end of this statement, so the content is on the file
    // before its mode is set. Mode 0644 lets the server read it whatever the umask is.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    ::chmod(p.c_str(), 0644);
}

// A missing file gives an empty string, the same as an empty file; exists() tells them apart.
std::string FtpsServer::read_file(const std::string& rel) const
{
    std::ifstream in(fs::path(_root) / rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool FtpsServer::exists(const std::string& rel) const
{
    std::error_code ec;
    return fs::exists(fs::path(_root) / rel, ec);
}

// The log lies beside the root, not in it, so clients do not see it in their listings. Empty when
// the server has not written one yet.
std::string FtpsServer::log() const
{
    std::ifstream in(_dir + "/vsftpd.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Changes only the root's own mode: 0777 lets the anonymous user create entries directly in it,
// 0755 is the state the constructor leaves. Folders below keep their modes.
void FtpsServer::set_root_writable(bool writable) const
{
    ::chmod(_root.c_str(), writable ? 0777 : 0755);
}

}  // namespace crv::test
