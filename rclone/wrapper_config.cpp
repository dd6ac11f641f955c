// The wrapper's rclone configuration: the account's remote and the encrypted one.
#include "rclone/wrapper_config.h"

#include "rclone/rclone_config.h"
#include "rclone/rclone_processes.h"
#include "rclone/wrapper_parts.h"

#include <QMutexLocker>
#include <QSet>

namespace crv::rclone {

using namespace parts;

// Turns the stored account, crypt switch and options into remote addresses and argument lists for
// rclone, and writes the configuration sections those addresses refer to. create comes first: it
// stores the account, has rclone obscure the password and writes the plain section. create_crypt
// needs that account, writes a second section layered over the plain remote and then turns crypt
// on, which changes the remote that calls without an explicit choice get. The account name,
// configuration path and crypt switch are read and written under one lock, and the getters hand
// out copies. The other argument lists are all cut down from the one base_args builds.
WrapperConfig::WrapperConfig(RCloneProcesses& processes, QObject* parent) : QObject(parent), _processes(processes) {}

QString WrapperConfig::username() const
{
    QMutexLocker l(&_account_lock);
    return _username;
}

QString WrapperConfig::config_path() const
{
    QMutexLocker l(&_account_lock);
    return _config_path;
}

bool WrapperConfig::use_crypt() const
{
    QMutexLocker l(&_account_lock);
    return _use_crypt;
}

bool WrapperConfig::has_account() const
{
    // Both fields are read under one lock, so the answer cannot mix an old name with a new path,
    // as two getter calls could.
    QMutexLocker l(&_account_lock);
    return !_username.isEmpty() && !_config_path.isEmpty();
}

void WrapperConfig::set_use_crypt(bool enabled)
{
    QMutexLocker l(&_account_lock);
    _use_crypt = enabled;
}

QString WrapperConfig::remote_name(std::optional<bool> crypt) const
{
    // An explicit choice wins, false included; only an empty one follows the switch. The getters
    // lock one after the other, so no lock may be held around them here.
    const bool c = crypt.has_value() ? *crypt : use_crypt();
    return remote_section_name(c ? QStringLiteral("corvane_crypt_") : QStringLiteral("corvane_sync_"), username());
}

QString WrapperConfig::remote_address(const QString& remote_path, std::optional<bool> crypt) const
{
    return remote_reference(remote_name(crypt), remote_path);
}

QStringList WrapperConfig::base_args(bool fast_list) const
{
    // A flag the person set (the Advanced page's values, or a custom argument) replaces the
    // built-in one instead of following it on the command line.
    QSet<QString> chosen;
    // Only the part before "=" is kept, so "--transfers=4" and "--transfers 4" both enter as
    // "--transfers" and the built-in 8 is left out. A value standing as its own word is not
    // recorded.
    for (const QString& word : _extra_args)
        if (word.startsWith(QLatin1String("--")))
            chosen.insert(word.section('=', 0, 0));
    // The configuration path does not go through add, so it stays in the list whatever the extra
    // arguments hold.
    QStringList a{"--config", config_path()};
    const auto add = [&](const char* flag, const char* value) {
        if (!chosen.contains(QLatin1String(flag)))
            a << flag << value;
    };
    add("--transfers", "8");
    add("--checkers", "16");
    add("--multi-thread-streams", "8");
    add("--multi-thread-cutoff", "32M");
    add("--buffer-size", "32M");
    if (fast_list)
        a << "--fast-list";
    add("--retries", "5");
    add("--low-level-retries", "10");
    a << "--stats"
      << "1s"
      << "--stats-one-line"
      << "--progress";
    // Each pattern is an argument of its own after its flag, so spaces in it need no quoting.
    for (const QString& p : _exclude_patterns)
        a << "--exclude" << p;
    a << _extra_args;
    return a;
}

QStringList WrapperConfig::single_file_args(bool fast_list) const
{
    // The filtering runs over the finished list, so it sees filter flags among the extra arguments
    // as well as the exclude patterns. A file named outright is then not held back by a pattern
    // meant for folders.
    return without_filters(base_args(fast_list));
}

QStringList WrapperConfig::filter_args() const
{
    // The counterpart of single_file_args: the same list, but only its filters, for commands that
    // bring their own other flags.
    return only_filters(base_args(false));
}

QStringList WrapperConfig::two_way_file_args() const
{
    // Flags that let rclone leave a file alone: two-way has already decided that it must go.
    static const QStringList skips{"--ignore-existing", "--update",      "-u", "--dry-run", "-n", "--size-only",
                                   "--ignore-size",     "--interactive", "-i"};
    // Nor those that hide or move the log two-way reads each file's outcome from.
    static const QStringList log_flags{
        "-q", "--quiet", "-v", "-vv", "-vvv", "--verbose", "-P", "--progress", "--use-json-log", "--stats-one-line"};
    // Kept apart because the word after each of these has to go too. base_args adds "--stats"
    // "1s", and dropping only the flag would leave "1s" behind as a stray argument.
    static const QStringList skips_with_value{"--max-transfer", "--max-duration",   "--compare-dest",
                                              "--log-level",    "--log-file",       "--log-format",
                                              "--stats",        "--stats-log-level"};
    return without_flags(single_file_args(), skips + log_flags, skips_with_value);
}

bool WrapperConfig::set_extra_args(const QString& raw_args, QString& error)
{
    // Split into a local list first, so text that cannot be split leaves the arguments in use as
    // they were.
    QStringList words;
    if (!split_shell_words(raw_args, words, error))
        return false;
    _extra_args = words;
    return true;
}

void WrapperConfig::set_exclude_patterns(const QString& raw_patterns)
{
    _exclude_patterns = parse_exclude_lines(raw_patterns);
}

void WrapperConfig::set_mount_options(const QString& options_json)
{
    _mount_options = parse_mount_options(options_json);
}

bool WrapperConfig::_obscure(const QString& secret, QString& obscured, QString& error)
{
    // rclone reads one line from standard input, so the secret stays off argv.
    const CommandResult r = _processes.run({"obscure", "-"}, _processes.one_shot_ms(), secret.toUtf8() + '\n');
    if (!succeeded(r)) {
        error = error_text(r);
        return false;
    }
    // The output ends with a line break that must not reach the configuration value. Nothing left
    // after trimming counts as a failure even though the command succeeded, so no section is
    // written with an empty password.
    obscured = decode(r.out).trimmed();
    if (obscured.isEmpty()) {
        error = QStringLiteral("rclone gave no obscured password");
        return false;
    }
    return true;
}

Answer WrapperConfig::create(const QString& username, const QString& password, const QString& config_path)
{
    {
        // The lock covers only the two assignments and is released before rclone runs, so other
        // threads can read the account meanwhile.
        QMutexLocker l(&_account_lock);
        _username = username;
        _config_path = config_path;
    }
    const QString problem = config_user_name_problem(username);
    if (!problem.isEmpty())
        return {false, "Error creating config: " + problem};
    // The password is sent as a single line, so "ab\ncd" would be obscured as "ab" and a wrong
    // password saved without any error.
    if (password.contains('\n') || password.contains('\r'))
        return {false,
                QStringLiteral("Error creating config: the password holds a line break, which rclone cannot take.")};
    const QString entry = remote_section_name(QStringLiteral("corvane_sync_"), username);
    emit line("Creating config with remote name: " + entry);
    // Run to its end on this thread: the requests queued behind it (the file page may ask for an
    // upload while the window already lists through the service) find the remote written. Standard
    // output is the obscured password: kept, never shown. The bound of one-shot commands answers
    // even a hanging rclone.
    const CommandResult r = _processes.run({"obscure", "-"}, _processes.one_shot_ms(), password.toUtf8() + '\n');
    // Shown even when the command succeeds, since rclone may print warnings there; below it also
    // serves as the reason for a failed exit.
    const QString err = decode(r.err).trimmed();
    if (!err.isEmpty())
        emit line(err);
    if (!r.started)
        return {false, "Error creating config: " + r.start_error};
    if (r.timed_out)
        return {false, QStringLiteral("Failed to create config: rclone did not finish in time and was stopped")};
    // A command that ran to its end is explained by its own error output, or "Unknown error" when
    // it printed none. One that did not finish gets the text error_text makes of the result.
    if (!r.finished || r.crashed || r.exit_code != 0)
        return {false, "Failed to create config: " +
                           (r.finished ? (err.isEmpty() ? QStringLiteral("Unknown error") : err) : error_text(r))};
    const QString obscured = decode(r.out).trimmed();
    if (obscured.isEmpty())
        return {false, QStringLiteral("Failed to create config: rclone gave no obscured password")};
    QString write_error;
    if (!write_config_section(config_path, entry, {{"type", "corvanesync"}, {"user", username}, {"pass", obscured}},
                              write_error))
        return {false, "Failed to create config: " + write_error};
    return {true, "Config successfully created at " + config_path};
}

Answer WrapperConfig::create_crypt(const QString& password, const QString& password2)
{
    // The section name needs the user name and the write needs the path, so both must be set
    // before anything is obscured.
    if (!has_account())
        return {false, kNoConfig};
    if (password.isEmpty())
        return {false, "Crypt password is required."};
    if (password.contains('\n') || password.contains('\r') || password2.contains('\n') || password2.contains('\r'))
        return {false, "A crypt password may not hold a line break."};
    // Asked for with true because the switch may still be off at this point, and the plain name
    // would then come back and its section be written over.
    const QString entry = remote_name(true);
    QString obscured, obscured2, error;
    // The second password is optional and obscured only when given. A failure of the first stops
    // here without running rclone again.
    if (!_obscure(password, obscured, error) || (!password2.isEmpty() && !_obscure(password2, obscured2, error)))
        return {false, error};
    // The remote value is the plain section's name with a colon and no path, so the encryption
    // covers that remote from its root. It relies on the section create writes for the same user.
    ConfigValues values{{"type", "crypt"},
                        {"remote", remote_name(false) + ':'},
                        {"filename_encryption", "standard"},
                        {"directory_name_encryption", "true"},
                        {"password", obscured}};
    if (!password2.isEmpty())
        values.append({"password2", obscured2});
    if (!write_config_section(config_path(), entry, values, error))
        return {false, error};
    // Switched on only after the section is written. Any earlier, a failed write would leave later
    // commands addressing a crypt remote that the configuration does not hold.
    set_use_crypt(true);
    return {true, "Crypt remote configured"};
}

}  // namespace crv::rclone
