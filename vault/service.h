#pragma once
// What every Vault part shares: the service operations, limits, the one road
// of every service call, private temporary folders, the loopback test, waits,
// and the module's logger.

#include "vault/errors.h"
#include "vault/rows.h"

#include "corvane_vault/keys.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cor_vault {

inline constexpr std::string_view OP_KEYS = "vault/keys";
inline constexpr std::string_view OP_FOLDER_CREATE = "folder/create";
inline constexpr std::string_view OP_FOLDER_VAULT = "folder/vault";
inline constexpr std::string_view OP_FOLDER_LIST = "folder/list";
inline constexpr std::string_view OP_FOLDER_DELETE = "folder/delete";
inline constexpr std::string_view OP_DIRECT_LINK = "file/direct_link";
inline constexpr std::string_view OP_FILE_REMOVE = "file/remove";
inline constexpr std::string_view OP_MULTIPART_INIT = "multipart/init";

inline constexpr std::string_view STOPPED = "stopped";
inline constexpr int MAX_LINK_FILES = 2000;
inline constexpr int MAX_LINK_FOLDERS = 400;
inline constexpr int PART_CAP = 4;
inline constexpr std::string_view FILE_CIPHER = corvane_vault::FILE_CIPHER;

// The service's web site root, no trailing slash: CRV_SITE_ROOT from the
// environment when set, else the build's default.
std::string SITE();

// Ordered query parameters of one service call.
using Params = std::vector<std::pair<std::string, std::string>>;
// The engine's service call: the parsed JSON answer, or nothing when no answer
// came. It may also throw TransientError or an OS error for a broken connection.
using ApiGet = std::function<std::optional<Json>(const std::string& op, Params params)>;

// Whether a failure counts as a broken connection (retried or "offline").
bool is_transient(const std::exception& e);

// Makes path (and parents) a folder only this user can use; refuses one owned
// by another user with "failed". Creation failures pass through.
std::filesystem::path _private_dir(const std::filesystem::path& path);
std::string _user_suffix();
// Where private temporary folders go by default: $XDG_RUNTIME_DIR when it is
// this user's private folder, else the system's temporary folder.
std::filesystem::path _default_temp_root();
// This user's private (0700) folder root/<base><uid>; when another user holds
// that name, a fresh root/<base><uid>.XXXXXX instead. Never uses theirs.
std::filesystem::path _user_dir(const std::filesystem::path& root, const std::string& base);
// Removes every folder _user_dir may have made under root that this user owns.
void _clean_user_dirs(const std::filesystem::path& root, const std::string& base) noexcept;
// The name-based form used where a system has no numeric user ids.
std::string _user_suffix_from_name(const char* username);
Json _api_answer(const ApiGet& api_get, std::string_view op, const Params& params = {});
bool _not_set_up(std::optional<std::string_view> msg);
bool _is_loopback(std::string_view url);
void _sleep(double seconds);
// The same wait, ended early once `stop` turns true (looked at every 50 ms).
void _sleep(double seconds, const std::function<bool()>& stop);

// Logging of the module (logger name "cor_vault"). The default sink writes
// errors to standard error; tests and the app install their own.
enum class LogLevel { debug, info, warning, error };
using LogSink = std::function<void(LogLevel, std::string_view logger, std::string_view message)>;
void set_log_sink(LogSink sink);
void log(LogLevel level, std::string_view message);
void log(LogLevel level, std::string_view logger, std::string_view message);

// Names the calling thread (the name a test or a debugger sees).
void set_thread_name(const std::string& name);
const std::string& thread_name();

}  // namespace cor_vault
