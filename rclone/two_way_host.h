#pragma once
// What a two-way run needs of the program around it: rclone and the remote's
// names, the person's settings, a stop, and somewhere to report to.
#include "rclone/file_tree.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace crv::rclone {

// The end of one rclone command.
struct ToolRun {
    bool ok = false;  // exit code 0
    QString err;      // the error output (its end), or why rclone did not run to its end
};

// An rclone command started beside the run's others, its end taken on the run's thread.
class StartedTool {
public:
    // Ends rclone where it still runs.
    virtual ~StartedTool() = default;
    // As `TwoWayHost::run` from the start, once.
    virtual ToolRun finish(const std::function<void(const QByteArray&)>& on_line) = 0;
};

class TwoWayHost {
public:
    virtual ~TwoWayHost() = default;

    virtual QString config_path() const = 0;
    // "remote:path" of a path inside the account.
    virtual QString remote_spec(const QString& remote_path) const = 0;
    // Where the run's remote is the encrypted one: "remote:path" of a path on the
    // remote that holds its encrypted objects. Empty text otherwise.
    virtual QString stored_spec(const QString& stored_path) const = 0;
    // The person's filter flags with their values (exclude patterns, filters among the extra arguments).
    virtual QStringList filter_args() const = 0;
    // The flags of a copy: the common ones without filters and without those that let rclone skip a file.
    virtual QStringList copy_args() const = 0;

    // Runs rclone to its end, or until a stop ends it, handing each output line
    // (without its end) to `on_line` as it comes; `merge_errors` reads the error output with it.
    virtual ToolRun run(const QStringList& args, const std::function<void(const QByteArray&)>& on_line,
                        bool merge_errors) = 0;
    // Starts rclone and returns at once; its output waits for `finish`.
    virtual std::unique_ptr<StartedTool> start(const QStringList& args) = 0;
    // The files of a remote folder; no value, with the reason in `failure`, when it cannot be listed.
    virtual std::optional<FileTree> remote_tree(const QString& remote_folder, QStringList* unreadable,
                                                const QStringList& options, QString* failure) = 0;

    // Whether the remote of `remote_folder` keeps modification times, as rclone told an
    // earlier run while nothing that could change it changed; no value when unknown.
    virtual std::optional<bool> known_keeps_times(const QString& remote_folder) const = 0;
    virtual void learnt_keeps_times(const QString& remote_folder, bool keeps) = 0;

    // Why the run must stop now, or empty text.
    virtual QString stop_reason() const = 0;
    // How many files the person let this pair's run delete past the mass-deletion
    // guard (0: none); taking it uses it up.
    virtual int take_mass_delete_leave(const QString& local_folder, const QString& remote_folder) = 0;

    virtual void progress(const QString& title, double fraction, int done, int total, const QString& line) = 0;
    virtual void log(const QString& line) = 0;
    virtual void mass_delete_held(const QString& local_folder, const QString& remote_folder, int count,
                                  const QString& side) = 0;
};

// Checked between transfers: throws with the host's reason to stop, and what is
// left waits for the next run.
void stop_if_asked(const TwoWayHost& host);

}  // namespace crv::rclone
