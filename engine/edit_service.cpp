// Edit in place, saving text from the page's editor and new files from
// templates: the sessions, their watcher and uploads, and the edit folder.
#include "base/http_client.h"
#include "base/platform.h"
#include "engine/edit_service.h"

#include "engine/engine_files.h"
#include "preview/edit_files.h"
#include "rclone/rclone_text.h"
#include "rclone/rclone_wrapper.h"
#include "vault_ui/cor_vault_controller.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace files = crv::engine::files;
using crv::edit::FileStamp;
using crv::engine::Json;

namespace {

// One hour (3600 * 1000 = 3,600,000 ms), the limit handed to run_copyto for one upload.
constexpr int kCopytoTimeoutMs = 3600 * 1000;
// Two minutes, used for both the connect and the read time-out of a download. It does not cap the
// whole transfer.
constexpr long kDownloadTimeoutMs = 120000;

const QString kOpenMessage = QStringLiteral("Open in your editor. Changes upload when you save.");
const QString kKeptMessage = QStringLiteral("Kept your changes that were not uploaded yet. They upload next.");

// The listing folder the window reloads after a save: "/" for the root.
QString listing_folder(const QString& remote_path)
{
    const QString folder = crv::edit::api_folder(files::normalize_api_path(remote_path));
    return folder.isEmpty() ? QStringLiteral("/") : folder;
}

// A missing key or a value that is not a string gives an empty QString instead of an exception, so
// callers can read incomplete records.
QString text_field(const Json& record, const char* key)
{
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Works on its own copy of the record: the caller has to assign the result back, as in `r =
// stamp_fields(r, read)`.
Json stamp_fields(Json record, const FileStamp& stamp)
{
    record["mtime"] = stamp.mtime;
    record["size"] = stamp.size;
    return record;
}

// Streams `url` into `target` through `target`.part; the copy appears whole or not at all.
void download_copy(const QString& url, const QString& target, const std::atomic<bool>& stop)
{
    // The partial file sits next to the target, so the final rename stays within one folder and
    // never has to copy between disks.
    const QString part = target + ".part";
    QFile out(part);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(out.errorString().toStdString());
    bool write_failed = false;
    crv::http::Request request;
    request.url = url.toStdString();
    request.headers = {{"User-Agent", "CorvaneSyncDesktop/Edit"}};
    request.connect_timeout_ms = request.read_timeout_ms = kDownloadTimeoutMs;
    request.follow_redirects = true;
    // Returning false ends the transfer early. A stop and a failed write both do so, which is why
    // write_failed is kept apart.
    request.on_data = [&](const char* data, size_t size) {
        if (stop)
            return false;
        if (size > 0 && out.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size)) {
            write_failed = true;
            return false;
        }
        return true;
    };
    const crv::http::Response response = crv::http::perform(request);
    // Closed before the rename or remove below: Windows refuses both on an open file.
    out.close();
    QString error;
    // The local causes are tested before the response, which would not tell a failed write from a
    // stop. A stop that arrives after the last byte still counts, and the finished part is thrown
    // away.
    if (write_failed)
        error = out.errorString();
    else if (stop)
        error = QStringLiteral("the download was stopped");
    else if (!answered(response))
        error = crv::engine::safe_error_text(response);
    else if (response.status >= 400)
        error = QStringLiteral("the server answered HTTP %1").arg(response.status);
    if (!error.isEmpty()) {
        QFile::remove(part);
        throw std::runtime_error(error.toStdString());
    }
    std::error_code ec;
    // This rename replaces an older copy at the target, which QFile::rename would refuse to do.
    // The error_code form does not throw on failure, so the part can be removed first.
    std::filesystem::rename(QFile::encodeName(part).toStdString(), QFile::encodeName(target).toStdString(), ec);
    if (ec) {
        QFile::remove(part);
        throw std::runtime_error(ec.message());
    }
}

}  // namespace

namespace crv::engine {

// Nothing is connected to the watcher here. The owner reaches it through watcher() and passes its
// notices to edited_file_changed and edited_dir_changed.
EditService::EditService(std::unique_ptr<EditHost> host, Workers& workers, QObject* parent)
    : QObject(parent)
    , _host(std::move(host))
    , _workers(workers)
    , _watcher(new QFileSystemWatcher(this))
{}

// ---- building blocks ----

crv::edit::RemoteIo EditService::_edit_remote_io()
{
    // The callbacks capture this service, so the returned object must not outlive it.
    crv::edit::RemoteIo io;
    io.api_get = [this](const QString& op, const crv::engine::ApiParams& params) { return _host->api_get(op, params); };
    io.copyto = [this](const QString& local, const QString& remote) { _rclone_copyto(local, remote); };
    // Sleeps in slices of 50 ms so that stop() is noticed quickly. The time is rounded up to whole
    // slices: wait(120) sleeps three times, 150 ms.
    io.wait = [this](int ms) {
        for (int waited = 0; waited < ms && !_stopping; waited += 50)
            QThread::msleep(50);
    };
    return io;
}

void EditService::_rclone_copyto(const QString& local_path, const QString& remote_path)
{
    // The wrapper only supplies the program path, the config path and the remote address. The copy
    // itself blocks the calling thread, so this belongs on a worker, and _stopping lets it end
    // early.
    RCloneWrapper* rclone = _host->rclone();
    crv::edit::run_copyto(rclone->parts().processes.exe_path(), rclone->parts().config.config_path(), local_path,
                          rclone->parts().config.remote_address(remote_path), kCopytoTimeoutMs, _stopping);
}

QList<Json> EditService::_list_all_files_in_folder(const QString& folder_path)
{
    return crv::edit::list_all_files_in_folder(_edit_remote_io(), files::normalize_api_path(folder_path));
}

crv::edit::Replacement EditService::_replace_remote_file(const QString& local_path, const QString& remote_path,
                                                         const QString& file_code, const QString& name)
{
    return crv::edit::replace_remote_file(_edit_remote_io(), local_path, files::normalize_api_path(remote_path),
                                          file_code, name);
}

QString EditService::_edit_dir()
{
    const QString root = QDir(_host->state_dir()).filePath("edits");
    // Done on every call, so the folder is there again even if it was deleted while the engine
    // runs.
    crv::edit::make_private_folder(root);
    return root;
}

void EditService::_emit_edit_sessions()
{
    emit sessionsChanged(_sessions.json_text());
}

// ---- edit in place ----

void EditService::edit_file_locally(const QString& remote_path, const QString& file_code, const QString& name)
{
    // When this returns true, the check may still be pending and the last lambda starts the whole
    // call again later. Both lambdas copy their arguments because the references may be gone by
    // then.
    if (_host->vault_blocks(
            "Edit", crv::remote_path::parent_of(remote_path),
            [=, this] { return _host->vault()->edit_block_reason(remote_path, file_code); },
            [=, this] { edit_file_locally(remote_path, file_code, name); }))
        return;
    const QString display = crv::edit::display_name(remote_path, name);
    // A progress report sent with success true before anything is downloaded. A failure follows as
    // a second "Edit" signal.
    emit actionFinished("Edit", true, "Opening " + display + "...");
    _workers.start("CorvaneEditDownload", [this, remote_path, file_code, display] {
        try {
            // The display name becomes a local file name, so it is checked before it is joined to
            // a folder; a name like "../x" would lead out of the edit folder.
            if (!files::is_safe_local_name(display))
                throw std::runtime_error("the file name can't be used on this computer");
            // The folder name comes from the full normalized remote path, not just the file name.
            // The resulting copy path is the key of the session table, the timers and the watcher.
            const QString folder =
                QDir(_edit_dir()).filePath(crv::edit::edit_folder_name(files::normalize_api_path(remote_path)));
            crv::edit::make_private_folder(folder);
            const QString copy = QDir(folder).filePath(display);
            Json record = {{"remotePath", remote_path.toStdString()},
                           {"fileCode", file_code.toStdString()},
                           {"name", display.toStdString()}};
            if (crv::edit::has_changes_not_uploaded(copy)) {
                // Never download over work that has not reached the account.
                if (!_sessions.contains(copy)) {
                    // The session gets the stamp of the last upload, not that of the file on disk.
                    // The difference between the two is what makes _upload_edited_file send the
                    // kept changes once the copy is opened.
                    const FileStamp uploaded = crv::edit::read_uploaded_stamp(copy).value_or(FileStamp{});
                    record = stamp_fields(record, uploaded);
                    record["state"] = "open";
                    record["message"] = kKeptMessage.toStdString();
                    _sessions.put(copy, record);
                }
            } else {
                // The link is asked for only when the copy is downloaded.
                const QString link = _host->direct_link(remote_path, file_code);
                if (link.isEmpty())
                    throw std::runtime_error("Could not get a download link for this file");
                download_copy(link, copy, _stopping);
                const auto stamp = crv::edit::file_stamp(copy);
                if (!stamp)
                    throw std::runtime_error("the downloaded copy could not be read");
                // Kept outside the session table as well, so that read_uploaded_stamp can supply
                // it when a session has to be rebuilt for this copy.
                crv::edit::write_uploaded_stamp(copy, *stamp);
                record = stamp_fields(record, *stamp);
                record["state"] = "open";
                record["message"] = kOpenMessage.toStdString();
                _sessions.put(copy, record);
            }
            // Emitted on the worker, after the session is in the table on either branch.
            // open_local_path needs it there: without a session, its upload request would be
            // dropped.
            emit openLocalPathRequested(copy);
        } catch (const std::exception& e) {
            const QString why = QString::fromUtf8(e.what());
            qWarning().noquote() << "Edit download failed for " + remote_path + ": " + why;
            emit actionFinished("Edit", false, "Could not open " + display + ": " + why);
        }
    });
}

void EditService::open_local_path(const QString& local_path)
{
    // Both the folder and the file are watched: the file reports writes in place, the folder
    // reports a save that swaps in a new file.
    const QString folder = QFileInfo(local_path).absolutePath();
    if (!_watcher->directories().contains(folder))
        _watcher->addPath(folder);
    if (!_watcher->files().contains(local_path))
        _watcher->addPath(local_path);
    // The editor starts only after the watches are set, so its first save is not missed.
    crv::platform::open(local_path);
    if (const auto record = _sessions.get(local_path))
        emit actionFinished("Edit", true, text_field(*record, "name") + " opened. Changes upload when you save.");
    _emit_edit_sessions();
    // A kept copy with changes that were not uploaded goes up now; an
    // unchanged one is left alone by the upload step.
    _schedule_edit_upload(local_path);
}

void EditService::edited_file_changed(const QString& path)
{
    _schedule_edit_upload(path);
}

void EditService::edited_dir_changed(const QString& folder)
{
    // A folder notice does not say which file changed, so each session in that folder is
    // scheduled. Copies that did not change are dropped later by the stamp comparison.
    for (const QString& copy : _sessions.paths()) {
        if (QFileInfo(copy).absolutePath() != folder || !QFileInfo::exists(copy))
            continue;
        // Editors that save by renaming a new file over the copy drop it from the watcher.
        if (!_watcher->files().contains(copy))
            _watcher->addPath(copy);
        _schedule_edit_upload(copy);
    }
}

void EditService::_schedule_edit_upload(const QString& local_path)
{
    // Late watcher notices for a copy whose editing was stopped end here.
    if (!_sessions.contains(local_path))
        return;
    // The timer map has no lock and the timers are children of this object, so this must run on
    // the owner's thread. Each copy keeps one timer, reused for later saves.
    QTimer* timer = _save_timers.value(local_path);
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, local_path] { _upload_edited_file(local_path); });
        _save_timers.insert(local_path, timer);
    }
    timer->setInterval(_debounce_ms);
    // Starting a running timer restarts it, so a burst of saves becomes one upload. With the
    // default 2500 ms, saves at 0, 1 and 2 s lead to a single upload at 4.5 s.
    timer->start();
}

// Runs on the owner's thread and decides whether to upload; a worker then replaces the remote file
// and writes the outcome into the session. The stamp in the session is that of the last version
// downloaded or tried, so an equal stamp means there is nothing to do.
void EditService::_upload_edited_file(const QString& local_path)
{
    const auto record = _sessions.get(local_path);
    if (!record || !QFileInfo::exists(local_path))
        return;
    const auto stamp = crv::edit::file_stamp(local_path);
    if (!stamp)
        return;
    // An emptied file is a save too: it is uploaded like any other.
    if (record->value("mtime", 0.0) == stamp->mtime && record->value("size", qint64(-1)) == stamp->size)
        return;
    // Only one upload per copy runs at a time. A save made meanwhile just leaves a mark, which the
    // worker picks up when it finishes.
    if (text_field(*record, "state") == "uploading") {
        _sessions.update(local_path, [](Json& r) { r["pending"] = true; });
        return;
    }
    const QString name = text_field(*record, "name");
    // Set before the worker starts, so that the next timer for this copy already finds
    // "uploading".
    _sessions.update(local_path, [](Json& r) {
        r["state"] = "uploading";
        r["message"] = "Uploading your changes...";
    });
    _emit_edit_sessions();
    emit actionFinished("Save", true, "Uploading " + name + "...");

    // The stamp was taken before the upload reads the file. If the editor saves during the upload,
    // the file no longer matches this stamp and counts as changed again.
    const FileStamp read = *stamp;
    _workers.start("CorvaneEditUpload", [this, local_path, read, record = *record, name] {
        const QString remote_path = text_field(record, "remotePath");
        bool ok = false, returned = false;
        QString message, new_code;
        try {
            const auto r = _replace_remote_file(local_path, remote_path, text_field(record, "fileCode"), name);
            ok = r.ok;
            message = r.message;
            new_code = r.file_code;
            // Separate from ok: a replacement that returns with ok false still hands back a file
            // code to keep, while an exception leaves the old code in place.
            returned = true;
        } catch (const std::exception& e) {
            message = "Could not upload " + name + ": " + QString::fromUtf8(e.what());
        }
        // Written only on success, so after a failed upload the stored stamp still describes the
        // last version that reached the account.
        if (ok)
            crv::edit::write_uploaded_stamp(local_path, read);
        bool pending = false;
        _sessions.update(local_path, [&](Json& r) {
            // The new file's own code, so the next save replaces exactly it.
            if (returned)
                r["fileCode"] = new_code.toStdString();
            // The session takes the new stamp even after a failure, so further notices about the
            // same unchanged file do not start the upload again.
            r = stamp_fields(r, read);
            r["state"] = ok ? "saved" : "error";
            r["message"] = message.toStdString();
            r["savedAt"] = QDateTime::currentDateTime().toString("yyyy-MM-ddTHH:mm:ss").toStdString();
        });
        emit actionFinished("Save", ok, message);
        _emit_edit_sessions();
        if (ok)
            _host->reload_listing(listing_folder(remote_path));
        // The mark is read and erased in one update, after the state has left "uploading", so that
        // it triggers just one follow-up.
        _sessions.update(local_path, [&](Json& r) {
            pending = r.value("pending", false);
            r.erase("pending");
        });
        // The follow-up timer needs the owner's event loop, hence the queued call. The mark may
        // stem from a repeated notice about the version just sent; then the stamps match and
        // _upload_edited_file returns without uploading.
        if (pending)
            QMetaObject::invokeMethod(
                this,
                [this, local_path] {
                    QTimer::singleShot(500, this, [this, local_path] { _upload_edited_file(local_path); });
                },
                Qt::QueuedConnection);
    });
}

void EditService::stop_editing(const QString& local_path)
{
    // Removing the session first makes later notices harmless. A save still waiting on its timer
    // is not uploaded; the copy stays on disk, where the next edit_file_locally checks it for
    // changes.
    _sessions.remove(local_path);
    if (QTimer* timer = _save_timers.take(local_path)) {
        timer->stop();
        timer->deleteLater();
    }
    if (_watcher->files().contains(local_path))
        _watcher->removePath(local_path);
    _emit_edit_sessions();
}

// ---- text from the page's editor ----

void EditService::save_text_file(const QString& remote_path, const QString& file_code, const QString& name,
                                 const QString& content)
{
    // Saving over an encrypted file would replace it with plain text.
    if (_host->vault_blocks(
            "Save", crv::remote_path::parent_of(remote_path),
            [=, this] { return _host->vault()->edit_block_reason(remote_path, file_code); },
            [=, this] { save_text_file(remote_path, file_code, name, content); }))
        return;
    const QString display = crv::edit::display_name(remote_path, name);
    _workers.start("CorvaneTextSave", [this, remote_path, file_code, display, content] {
        try {
            const QString folder = crv::rclone::private_temp_folder(QStringLiteral("CorvaneSyncEdit"));
            if (folder.isEmpty())
                throw std::runtime_error("no private folder for the text could be made");
            // A file of its own per save: saves of files that share a name never meet.
            QTemporaryFile file(QDir(folder).filePath("save-XXXXXX"));
            if (!file.open())
                throw std::runtime_error(file.errorString().toStdString());
            // Empty text is sent as a single line feed, so the uploaded file never has zero bytes.
            const QByteArray bytes = content.isEmpty() ? QByteArray("\n") : content.toUtf8();
            // The flush matters because the upload opens the file by its name and would miss bytes
            // still held in this object's buffer.
            if (file.write(bytes) != bytes.size() || !file.flush())
                throw std::runtime_error(file.errorString().toStdString());
            // Must finish while `file` is in scope, since QTemporaryFile deletes the file when it
            // is destroyed.
            const auto r = _replace_remote_file(file.fileName(), remote_path, file_code, display);
            emit actionFinished("Save", r.ok, r.message);
            if (r.ok)
                _host->reload_listing(listing_folder(remote_path));
        } catch (const std::exception& e) {
            emit actionFinished("Save", false, "Could not save " + display + ": " + QString::fromUtf8(e.what()));
        }
    });
}

// ---- new files from templates ----

void EditService::create_new_file(const QString& folder_path, const QString& kind_given, const QString& name)
{
    // A plain upload into a Vault folder would store the new file unencrypted.
    if (_host->vault_blocks(
            "Create file", folder_path, [=, this] { return _host->vault()->upload_block_reason(folder_path); },
            [=, this] { create_new_file(folder_path, kind_given, name); }))
        return;
    const QString kind = crv::edit::normalize_kind(kind_given);
    const auto entry = std::find_if(NEW_FILE_KINDS.begin(), NEW_FILE_KINDS.end(),
                                    [&](const NewFileKind& k) { return kind == QLatin1String(k.kind); });
    if (entry == NEW_FILE_KINDS.end()) {
        emit actionFinished("Create file", false, "Unsupported file type: " + kind);
        return;
    }
    // A string_view does not promise a closing zero, so the length is passed along.
    const QString label = QString::fromLatin1(entry->label.data(), static_cast<qsizetype>(entry->label.size()));
    const QString resource =
        QString::fromLatin1(entry->template_path.data(), static_cast<qsizetype>(entry->template_path.size()));
    // The check below tests the typed name itself, trimmed; base is tested only when nothing was
    // typed.
    const QString base = crv::edit::base_name(name, kind, label);
    // A typed name is one file name, never a path.
    if (!files::is_safe_local_name(name.trimmed().isEmpty() ? base : name.trimmed())) {
        emit actionFinished("Create file", false,
                            "Could not create " + base + ": a file name can't hold \"/\", \"\\\" or \"..\"");
        return;
    }
    const QString folder = files::normalize_api_path(folder_path);
    _workers.start("CorvaneCreateFile", [this, folder, base, resource] {
        try {
            // The folder is listed right before the upload because copyto overwrites a file of the
            // same name; free_name picks one that is not in this set.
            QSet<QString> taken;
            for (const Json& row : _list_all_files_in_folder(folder.isEmpty() ? QStringLiteral("/") : folder))
                taken.insert(text_field(row, "name"));
            const QString final_name = crv::edit::free_name(base, taken);
            const QString staging = QDir(_edit_dir()).filePath("new");
            crv::edit::make_private_folder(staging);
            const QString local = QDir(staging).filePath(final_name);
            // The content for kinds without a template, "txt" and "md". The other kinds replace it
            // with the blank document from the app's resources.
            QByteArray bytes("\n");
            if (!resource.isEmpty()) {
                QFile blank(resource);
                if (!blank.open(QIODevice::ReadOnly))
                    throw std::runtime_error("Blank template is missing from the app bundle");
                bytes = blank.readAll();
            }
            // The file appears under its name only on commit, complete, and replaces one left
            // there by an earlier run. The commit has to come before rclone reads it.
            QSaveFile out(local);
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
                throw std::runtime_error(out.errorString().toStdString());
            const QString remote = crv::edit::join_api_path(folder, final_name);
            // Throws on failure, so the success signals below are sent only for a file that was
            // uploaded.
            _rclone_copyto(local, remote);
            const QString shown = folder.isEmpty() ? QStringLiteral("/") : folder;
            emit actionFinished("Create file", true, "Created " + final_name);
            emit fileCreated(shown, final_name);
            _host->reload_listing(shown);
            // Only files made from a template open at once; text files just show up in the
            // listing. The call is queued to the owner's thread, with an empty file code because
            // none is known here.
            if (!resource.isEmpty())
                QMetaObject::invokeMethod(
                    this, [this, remote, final_name] { edit_file_locally(remote, QString(), final_name); },
                    Qt::QueuedConnection);
        } catch (const std::exception& e) {
            const QString why = QString::fromUtf8(e.what());
            qWarning().noquote() << "Create file failed: " + why;
            emit actionFinished("Create file", false, "Could not create " + base + ": " + why);
        }
    });
}

}  // namespace crv::engine
