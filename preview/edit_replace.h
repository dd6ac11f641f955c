#pragma once
// Puts a local file onto the account in place of a remote file so that the
// account never lacks a copy: upload beside it under a temporary name, remove
// the old copy by its file code, rename the upload back. Blocking; worker
// threads only.
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <optional>

namespace crv::edit {

using Json = nlohmann::ordered_json;
using ApiParams = QList<QPair<QString, QVariant>>;

// What a replacement needs of the outside world.
struct RemoteIo {
    // One call of the service API; nothing when no readable answer came.
    std::function<std::optional<Json>(const QString& op, const ApiParams& params)> api_get;
    // Uploads a local file to an API path; throws std::runtime_error on failure.
    std::function<void(const QString& local_path, const QString& remote_path)> copyto;
    // Waits between tries; returns early when the application stops.
    std::function<void(int ms)> wait;
};

// Runs `program --config config copyto local remote_ref` and waits at most
// `timeout_ms`, ending the child early when `stop` is set. Throws
// std::runtime_error with the last line of rclone's output on failure.
void run_copyto(const QString& program, const QString& config, const QString& local_path, const QString& remote_ref,
                int timeout_ms, const std::atomic<bool>& stop);
// The error text of a failed upload: the last line of the error output, else
// of the standard output, else "upload failed".
QString copyto_error_text(const QString& err, const QString& out);

// Every file row of a folder (API path), page by page; stops at the first
// missing or refused page. Throws std::runtime_error for an answer of the wrong shape.
QList<Json> list_all_files_in_folder(const RemoteIo& io, const QString& folder);

// `name` + ".saving-" + six random hex digits.
QString temporary_name(const QString& name);

struct Replacement {
    bool ok = false;
    QString message;
    QString file_code;  // code of the new remote file when the listing showed it
};

// Replaces the file at `clean` (an API path) named `name` with `local_path`.
// Replacements of one path run one after another. The upload's error passes
// to the caller; the old file is then untouched.
Replacement replace_remote_file(const RemoteIo& io, const QString& local_path, const QString& clean,
                                const QString& file_code, const QString& name);

}  // namespace crv::edit
