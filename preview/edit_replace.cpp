#include "preview/edit_replace.h"

#include "base/child_process.h"
#include "preview/edit_files.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <openssl/rand.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace crv::edit {

namespace {

QString text_of(const Json& row, const char* key)
{
    const auto it = row.find(key);
    if (it == row.end() || it->is_null())
        return QString();
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

bool answered_ok(const std::optional<Json>& a)
{
    if (!a || !a->is_object())
        return false;
    const auto it = a->find("status");
    return it != a->end() && it->is_number() && it->get<double>() == 200;
}

bool has_more(const Json& result)
{
    const auto it = result.find("has_more");
    if (it == result.end())
        return false;
    QString t;
    if (it->is_boolean())
        t = it->get<bool>() ? "true" : "false";
    else if (it->is_string())
        t = QString::fromStdString(it->get<std::string>());
    else
        t = QString::fromStdString(it->dump());
    t = t.trimmed().toLower();
    return t == "1" || t == "true" || t == "yes";
}

// One lock per remote path: two saves of one file never interleave their
// delete and rename steps.
std::shared_ptr<std::mutex> path_lock(const QString& clean)
{
    static std::mutex guard;
    static std::map<QString, std::weak_ptr<std::mutex>> locks;
    std::lock_guard l(guard);
    auto& slot = locks[clean];
    auto lock = slot.lock();
    if (!lock) {
        lock = std::make_shared<std::mutex>();
        slot = lock;
    }
    return lock;
}

}  // namespace

QString copyto_error_text(const QString& err, const QString& out)
{
    const QString chosen = (!err.isEmpty() ? err : out).trimmed();
    if (chosen.isEmpty())
        return QStringLiteral("upload failed");
    return chosen.split('\n').last().trimmed();
}

void run_copyto(const QString& program, const QString& config, const QString& local_path, const QString& remote_ref,
                int timeout_ms, const std::atomic<bool>& stop)
{
    QProcess proc;
    crv::end_with_parent(proc);
    proc.start(program, {"--config", config, "copyto", local_path, remote_ref});
    if (!proc.waitForStarted(30000))
        throw std::runtime_error(("rclone could not be started: " + proc.errorString()).toStdString());
    QElapsedTimer clock;
    clock.start();
    while (!proc.waitForFinished(200)) {
        if (proc.state() == QProcess::NotRunning)
            break;
        const bool late = clock.elapsed() > timeout_ms;
        if (late || stop) {
            proc.terminate();
            if (!proc.waitForFinished(2000)) {
                proc.kill();
                proc.waitForFinished(2000);
            }
            throw std::runtime_error(late ? "the upload did not finish in time and was stopped"
                                          : "the upload was stopped");
        }
    }
    const QString err = QString::fromUtf8(proc.readAllStandardError());
    const QString out = QString::fromUtf8(proc.readAllStandardOutput());
    if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0)
        throw std::runtime_error(copyto_error_text(err, out).toStdString());
}

QList<Json> list_all_files_in_folder(const RemoteIo& io, const QString& folder)
{
    QList<Json> rows;
    for (int page = 1; page < 1000; ++page) {
        const auto a =
            io.api_get("folder/list", {{"folder_path", folder}, {"skip_error", 1}, {"page", page}, {"per_page", 1000}});
        if (!answered_ok(a))
            break;
        const auto rit = a->find("result");
        const Json result = rit == a->end() || rit->is_null() ? Json::object() : *rit;
        if (!result.is_object())
            throw std::runtime_error("the folder listing has an unexpected form");
        const auto fit = result.find("files");
        if (fit != result.end() && fit->is_array())
            for (const Json& row : *fit) {
                if (!row.is_object())
                    throw std::runtime_error("the folder listing has an unexpected form");
                rows.push_back(row);
            }
        if (!has_more(result))
            break;
    }
    return rows;
}

QString temporary_name(const QString& name)
{
    unsigned char bytes[3];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("no random bytes for a temporary name");
    return name + ".saving-" + QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex();
}

Replacement replace_remote_file(const RemoteIo& io, const QString& local_path, const QString& clean,
                                const QString& file_code, const QString& name)
{
    const auto lock = path_lock(clean);
    std::lock_guard serial(*lock);

    const QString folder = api_folder(clean);
    const QString tmp_name = temporary_name(name);
    const QString tmp_path = join_api_path(folder, tmp_name);
    io.copyto(local_path, tmp_path);

    // The listing can lag behind the upload: look a few times.
    QString tmp_code;
    QStringList same_name;
    for (int look = 0; look < 6; ++look) {
        for (const Json& row : list_all_files_in_folder(io, folder)) {
            const QString n = text_of(row, "name"), c = text_of(row, "file_code");
            if (n == tmp_name)
                tmp_code = c;
            else if (n == name && !c.isEmpty() && !same_name.contains(c))
                same_name << c;
        }
        if (!tmp_code.isEmpty())
            break;
        io.wait(1500);
    }

    // Only the copy being replaced goes: by the caller's code, else by the one
    // file of that name. Other files that share the name are never touched.
    // A code the fresh listing no longer shows at this name is stale (an earlier save or a restore
    // gave the file another one): deleting by it would miss the copy being replaced, or hit a file
    // that has been renamed since; the one file of that name is the copy being replaced.
    QString code = file_code;
    if (!code.isEmpty() && !tmp_code.isEmpty() && !same_name.contains(code))
        code.clear();
    QStringList old_codes;
    bool ambiguous = false;
    if (!code.isEmpty() && code != tmp_code)
        old_codes << code;
    else if (code.isEmpty() && same_name.size() == 1)
        old_codes = same_name;
    else if (code.isEmpty() && same_name.size() > 1)
        ambiguous = true;

    bool removed = false, remove_failed = false;
    for (const QString& code : old_codes) {
        const auto a = io.api_get("file/delete", {{"file_code", code}, {"remove", 0}});
        if (answered_ok(a)) {
            removed = true;
            continue;
        }
        remove_failed = true;
        qWarning().noquote() << "Could not remove previous version " + code + ": " +
                                    (a ? QString::fromStdString(a->dump()) : QStringLiteral("None"));
    }
    // Nothing known of the folder (the upload never showed): the one file at
    // this path goes by its path, once.
    if (!removed && old_codes.isEmpty() && !ambiguous && tmp_code.isEmpty())
        io.api_get("file/remove", {{"file_path", clean}});

    std::optional<Json> last;
    for (int attempt = 0; attempt < 6; ++attempt) {
        ApiParams params{{"file_path", tmp_path}, {"name", name}};
        if (!tmp_code.isEmpty())
            params.append({"file_code", tmp_code});
        last = io.api_get("file/rename", params);
        if (answered_ok(last)) {
            // The save worked: it is not shown as a failure, and the copy left beside it is named.
            if (remove_failed)
                return {true, "Saved " + name + " to Corvane, but the previous version could not be removed", tmp_code};
            if (ambiguous)
                return {true, "Saved " + name + " to Corvane beside the other files of that name, which were kept",
                        tmp_code};
            return {true, "Saved " + name + " to Corvane", tmp_code};
        }
        io.wait(1500);
    }
    QString why = last ? text_of(*last, "msg") : QString();
    if (why.isEmpty())
        why = QStringLiteral("rename failed");
    return {false, "Saved as " + tmp_name + " but could not rename it back to " + name + ": " + why, tmp_code};
}

}  // namespace crv::edit
