/*
 * Turns each service call into a JSON object or a CorVaultError, and supplies the folder,
 * loopback, waiting and logging helpers. _api_answer calls the given function and sorts failures
 * into offline, busy and failed. _user_dir and _clean_user_dirs build names from the same base and
 * _user_suffix, so cleaning finds what was made. The shared state is the log sink, guarded by
 * g_log_mutex; the thread name is kept per thread.
 */
#include "vault/service.h"

#include "base/site.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <regex>
#include <system_error>
#include <thread>

namespace cor_vault {

std::string SITE()
{
    return crv::site_root();
}

bool is_transient(const std::exception& e)
{
    // std::filesystem::filesystem_error derives from std::system_error, so it counts as transient
    // here too.
    return dynamic_cast<const TransientError*>(&e) || dynamic_cast<const std::system_error*>(&e);
}

std::filesystem::path _private_dir(const std::filesystem::path& path)
{
    namespace fs = std::filesystem;
    if (path.has_parent_path() && !fs::is_directory(path.parent_path()))
        fs::create_directories(path.parent_path());
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw fs::filesystem_error("cannot create the folder", path, std::error_code(errno, std::generic_category()));
    if (!fs::is_directory(path))
        throw fs::filesystem_error("not a folder", path, std::make_error_code(std::errc::not_a_directory));
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // Ownership is settled before the mode is changed. stat follows a symbolic link, so the
        // owner tested is that of the folder the link leads to.
        if (st.st_uid != ::getuid())
            throw CorVaultError(std::string(Problem::FAILED), "temp folder belongs to another user");
        ::chmod(path.c_str(), 0700);
    }
    return path;
}

namespace {

bool own_private_dir(const std::filesystem::path& p)
{
    struct stat st {};
    // lstat does not follow links: a symbolic link with the expected name is not S_ISDIR and is
    // turned down, even if it leads to a folder of this user.
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

}  // namespace

std::filesystem::path _default_temp_root()
{
    // $XDG_RUNTIME_DIR is this user's alone; a shared temp folder is the fallback.
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    // The mask 077 covers all group and other bits: mode 0700 gives 0 and passes, 0755 gives 055
    // and falls back to the shared folder.
    if (xdg && *xdg && ::lstat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & 077) == 0)
        return xdg;
    return std::filesystem::temp_directory_path();
}

std::filesystem::path _user_dir(const std::filesystem::path& root, const std::string& base)
{
    namespace fs = std::filesystem;
    if (!fs::is_directory(root))
        fs::create_directories(root);
    const fs::path fixed = root / (base + _user_suffix());
    // mkdir both tests and creates in one step. An existing name is accepted only if it is a real
    // folder of this user; its mode is then set back to 0700.
    if (::mkdir(fixed.c_str(), 0700) == 0 || (errno == EEXIST && own_private_dir(fixed))) {
        ::chmod(fixed.c_str(), 0700);
        return fixed;
    }
    if (errno != EEXIST)
        throw fs::filesystem_error("cannot create the folder", fixed, std::error_code(errno, std::generic_category()));
    // Someone else holds the name: leave it alone and take a fresh one.
    std::string tmpl = (root / (base + _user_suffix() + ".XXXXXX")).string();
    // mkdtemp replaces the six X in tmpl itself and creates the folder with mode 0700, so tmpl
    // holds the final path afterwards.
    if (!::mkdtemp(tmpl.data()))
        throw fs::filesystem_error("cannot create the folder", tmpl, std::error_code(errno, std::generic_category()));
    return tmpl;
}

void _clean_user_dirs(const std::filesystem::path& root, const std::string& base) noexcept
{
    namespace fs = std::filesystem;
    const std::string fixed = base + _user_suffix();
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The dot after the fixed name matters: for user id 100 it matches "<base>100.ab12cd" but
        // not "<base>1001", which belongs to another id.
        if ((name == fixed || name.rfind(fixed + ".", 0) == 0) && own_private_dir(it->path())) {
            std::error_code rm;
            fs::remove_all(it->path(), rm);
        }
    }
}

std::string _user_suffix()
{
    return std::to_string(::getuid());
}

std::string _user_suffix_from_name(const char* username)
{
    static const std::regex other("[^A-Za-z0-9_-]+");
    // A whole run of other characters becomes one underscore: "a. b" gives "a_b". A null name
    // gives "user".
    return std::regex_replace(std::string(username ? username : "user"), other, "_");
}

Json _api_answer(const ApiGet& api_get, std::string_view op, const Params& params)
{
    const std::string name(op);
    std::optional<Json> answer;
    try {
        // Broken connections, OS errors and unreadable JSON all end as OFFLINE, with a short word
        // in the detail telling them apart. Exception types not caught here pass through to the
        // caller.
        answer = api_get(name, Params(params));
    } catch (const TransientError&) {
        throw CorVaultError(std::string(Problem::OFFLINE), name + ": transport");
    } catch (const std::system_error&) {
        throw CorVaultError(std::string(Problem::OFFLINE), name + ": os");
    } catch (const nlohmann::json::exception&) {
        throw CorVaultError(std::string(Problem::OFFLINE), name + ": json");
    } catch (const std::invalid_argument&) {
        throw CorVaultError(std::string(Problem::OFFLINE), name + ": value");
    }
    if (!answer)
        throw CorVaultError(std::string(Problem::OFFLINE), name + ": no answer");
    if (!answer->is_object())
        throw CorVaultError(std::string(Problem::FAILED), name + ": answer not understood");
    const Json* status = field(*answer, "status");
    // The service reports overload inside the JSON body, so it is read here. Other statuses, 404
    // for example, are returned as they are and remain the caller's to test.
    if (status && status->is_number_integer() && (*status == 429 || *status == 503))
        throw CorVaultError(std::string(Problem::BUSY), name + ": " + text_form(*status));
    return *answer;
}

bool _not_set_up(std::optional<std::string_view> msg)
{
    std::string t(msg.value_or(""));
    for (char& c : t)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return t.find("set up your vault") != std::string::npos;
}

bool _is_loopback(std::string_view url)
{
    // scheme ":" "//" authority, or a bare "//" authority.
    std::size_t start = std::string_view::npos;
    if (url.substr(0, 2) == "//") {
        start = 2;
    } else {
        auto colon = url.find(':');
        if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0]))) {
            bool scheme_ok = true;
            for (char c : url.substr(0, colon))
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
                    scheme_ok = false;
            if (scheme_ok && url.substr(colon + 1, 2) == "//")
                start = colon + 3;
        }
    }
    if (start == std::string_view::npos)
        return false;
    std::string_view auth = url.substr(start);
    auth = auth.substr(0, auth.find_first_of("/?#"));
    if (auto at = auth.rfind('@'); at != std::string_view::npos)
        auth.remove_prefix(at + 1);
    std::string host;
    if (!auth.empty() && auth[0] == '[') {
        auto close = auth.find(']');
        // An IPv6 host has colons of its own, so the brackets mark its end: "[::1]:80" gives
        // "::1".
        host = std::string(auth.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    } else {
        host = std::string(auth.substr(0, auth.rfind(':')));
    }
    for (char& c : host)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    // The whole host must match, so "localhost.example" is not loopback.
    return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

void _sleep(double seconds)
{
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void _sleep(double seconds, const std::function<bool()>& stop)
{
    if (!stop) {
        _sleep(seconds);
        return;
    }
    using Clock = std::chrono::steady_clock;
    // The steady clock keeps the wait right when the system time is changed. Zero or negative
    // seconds give one look at stop and then a return.
    const auto end = Clock::now() +
                     std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
    while (!stop()) {
        const auto now = Clock::now();
        if (now >= end)
            return;
        const Clock::duration slice = std::chrono::milliseconds(50);
        std::this_thread::sleep_for(std::min(slice, end - now));
    }
}

namespace {
std::mutex g_log_mutex;
LogSink g_sink;
thread_local std::string t_name;
}  // namespace

void set_log_sink(LogSink sink)
{
    std::lock_guard g(g_log_mutex);
    g_sink = std::move(sink);
}

void log(LogLevel level, std::string_view message)
{
    log(level, "cor_vault", message);
}

void log(LogLevel level, std::string_view logger, std::string_view message)
{
    LogSink sink;
    {
        std::lock_guard g(g_log_mutex);
        // The sink is copied under the lock and called after it is released, so a sink may itself
        // log or install another sink without a deadlock.
        sink = g_sink;
    }
    if (sink) {
        sink(level, logger, message);
    } else if (level == LogLevel::error) {
        std::cerr << logger << " ERROR " << message << "\n";
    }
}

void set_thread_name(const std::string& name)
{
    // The full name is kept here; the system gets 15 characters at most, because Linux refuses
    // longer thread names.
    t_name = name;
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

const std::string& thread_name()
{
    return t_name;
}

}  // namespace cor_vault
