/*
 * Runs rclone once per question and waits for its result. Folder listings and usage are answered
 * by signal, while total_size returns its text directly. Each path through list and about emits
 * exactly one answer, so an asker is not left waiting when there is no account or rclone fails.
 * Path and generation go back unchanged with a listing.
 */
#include "rclone/remote_listing.h"

#include "base/file_utils.h"
#include "rclone/rclone_processes.h"
#include "rclone/rclone_text.h"
#include "rclone/wrapper_config.h"
#include "rclone/wrapper_parts.h"

#include <QLoggingCategory>

// Refers to the category defined in rclone_wrapper.cpp, so both files log under one name.
Q_DECLARE_LOGGING_CATEGORY(lcRclone)

namespace crv::rclone {

using parts::decode;

// Both references are kept, not owned, so the two objects must outlive this one.
RemoteListing::RemoteListing(RCloneProcesses& processes, const WrapperConfig& config, QObject* parent)
    : QObject(parent)
    , _processes(processes)
    , _config(config)
{}

void RemoteListing::list(const QString& remote_path, bool crypt, int generation)
{
    if (!_config.has_account()) {
        emit listed("[]", remote_path, generation);
        return;
    }
    // The configuration is named on every command, so rclone does not fall back to its own default
    // file.
    const CommandResult r = _processes.run(
        {"--config", _config.config_path(), "lsjson", _config.remote_address(remote_path, crypt), "--dirs-only=false"},
        _processes.one_shot_ms());
    if (!succeeded(r)) {
        qCCritical(lcRclone).noquote() << (crypt ? "Could not list crypt files: " : "Could not list remote files: ") +
                                              error_text(r);
        emit listed("[]", remote_path, generation);
        return;
    }
    // Output that is no complete listing (cut off, garbled) is an error, never an empty folder.
    int too_long = 0;
    // Long names are counted even though they are dropped; the count goes only to the log, as the
    // answer carries just the rows.
    const std::optional<QString> rows = process_listing(decode(r.out), remote_path, &too_long);
    if (too_long > 0)
        qCWarning(lcRclone).noquote() << QStringLiteral("Left out %1 listed name(s) longer than %2 bytes in %3")
                                             .arg(too_long)
                                             .arg(crv::MAX_NAME_BYTES)
                                             .arg(remote_path);
    if (!rows)
        qCCritical(lcRclone).noquote() << QString(crypt ? "Could not list crypt files: "
                                                        : "Could not list remote files: ") +
                                              "rclone's listing could not be read";
    // The fallback is a JSON object instead of an array, which lets the receiver tell an
    // unreadable listing from the "[]" of an empty one.
    emit listed(rows.value_or(kUnreadableListing), remote_path, generation);
}

void RemoteListing::about()
{
    if (!_config.has_account()) {
        emit usage("{}");
        return;
    }
    const CommandResult r = _processes.run(
        {"--config", _config.config_path(), "about", _config.remote_name() + ':', "--json"}, _processes.one_shot_ms());
    if (!succeeded(r)) {
        qCCritical(lcRclone).noquote() << "Could not read remote usage: " + error_text(r);
        emit usage("{}");
        return;
    }
    // Passed on unparsed; only empty output is replaced, so that the receiver still gets a JSON
    // object.
    const QString out = decode(r.out);
    emit usage(out.isEmpty() ? QStringLiteral("{}") : out);
}

QString RemoteListing::total_size(const QString& remote_name)
{
    const CommandResult r =
        _processes.run({"--config", _config.config_path(), "about", remote_name + ':'}, _processes.one_shot_ms());
    if (!succeeded(r)) {
        qCWarning(lcRclone).noquote() << "Error fetching remote size: " + error_text(r);
        return {};
    }
    for (const QString& line : decode(r.out).split('\n')) {
        // Takes the first line that starts with "total:" in any case. "Total:   15 GiB" is cut
        // after the colon and trimmed to "15 GiB", then loses its inner space and returns as
        // "15GiB".
        if (!line.toLower().startsWith("total:"))
            continue;
        QString part = line.section(':', 1, 1).trimmed();
        part.remove(' ');
        return part;
    }
    return {};
}

}  // namespace crv::rclone
