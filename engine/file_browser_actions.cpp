// The file page's item operations, each a job on the pool.
#include "engine/file_browser_actions.h"
#include "base/service_row.h"

#include "base/file_utils.h"
#include "base/remote_path.h"
#include "base/site.h"
#include "engine/engine_files.h"
#include "engine/file_browser_listing.h"

#include <QFile>
#include <QtDebug>

namespace crv::engine {

using files::failure_text;
using files::outcome;
using files::status_in;
using Answer = std::optional<Json>;

namespace {

// One operation on a folder or a file: a folder goes by its path (and its id
// when known), a file by its code and path; `extra` follows in both.
ApiParams item_params(bool is_folder, const QString& path, const QString& file_code, int fld_id,
                      const ApiParams& extra = {})
{
    ApiParams p;
    if (is_folder) {
        p = {{"folder_path", path}};
        p += extra;
        // The id is optional and follows `extra`. Renaming a folder with id 7 sends its path, the
        // new name and the id; with id 0 the path alone identifies it.
        if (fld_id > 0)
            p.append({"fld_id", fld_id});
        return p;
    }
    p = {{crv::service_keys::FILE_CODE, file_code}, {"file_path", path}};
    p += extra;
    return p;
}

// The same operation exists for both kinds, so `item_op(true, "rename")` gives "folder/rename" and
// false gives "file/rename".
QString item_op(bool is_folder, const QString& op)
{
    return (is_folder ? "folder/" : "file/") + op;
}

// The folder an item's change shows in.
QStringList holder_of(const QString& remote_path)
{
    return {crv::remote_path::parent_of(remote_path)};
}

}  // namespace

FileActions::FileActions(const BrowserServices& services, Workers& workers, RemoteListing& listing, QObject* parent)
    : QObject(parent)
    , _services(services)
    , _listing(listing)
    , _jobs(
          workers, [this](const FileJobProgress& p) { emit jobProgressed(p); },
          [this](const FileJobResult& r) { emit jobFinished(r); })
{
    // Job results and progress may be reported from pool threads, and queued connections need both
    // types registered to carry them over.
    qRegisterMetaType<FileJobResult>();
    qRegisterMetaType<FileJobProgress>();
}

// Every operation that makes a job passes through here: those on one item by way of
// `run_api_action`, those on a list of rows directly. A new operation should do the same, or a
// first page listed ahead could survive its change.
int FileActions::_start(FileJobKind kind, const QStringList& folders, std::vector<FileJob::Step> steps)
{
    // A change may make the first page listed ahead out of date.
    _listing.forget_listing_ahead();
    return _jobs.add(kind, folders, std::move(steps));
}

// Wraps one callback as a job with a single step. `row` merely names the item in that step; the
// callback does not receive it and has to capture whatever it needs.
int FileActions::run_api_action(FileJobKind kind, Action callback, const QStringList& folders, const QString& row)
{
    crv::ServiceRow named;
    named.path = row.toStdString();
    std::vector<FileJob::Step> one;
    one.push_back({std::move(named), std::move(callback)});
    return _start(kind, folders, std::move(one));
}

int FileActions::set_folder_upload_link(const QString& remote_path, bool enabled)
{
    // The callback runs later on the pool, so the path and the flag are captured by value;
    // references to the caller's arguments could be gone by then.
    return run_api_action(
        FileJobKind::UploadLink,
        [this, remote_path, enabled]() -> std::pair<bool, QString> {
            const QString folder_path = files::normalize_api_path(remote_path);
            const Answer a = _api("folder/setting", {{"folder_path", folder_path}, {"filedrop", enabled ? 1 : 0}});
            if (!status_in(a, {200}))
                return {false, failure_text(a, "Request failed")};
            // After a success the parent folder is listed again, so the change shows there.
            // "Docs/In" leads to a listing of "Docs", while "In" has no slash and leads to the
            // root.
            const qsizetype cut = folder_path.lastIndexOf('/');
            _listing.list_remote_files(cut < 0 ? QStringLiteral("/") : folder_path.left(cut));
            return {true, enabled ? "Upload link enabled" : "Upload link disabled"};
        },
        holder_of(remote_path), files::normalize_api_path(remote_path));
}

int FileActions::create_remote_folder(const QString& remote_path)
{
    return run_api_action(
        FileJobKind::CreateFolder,
        [this, remote_path]() -> std::pair<bool, QString> {
            // Checks the last part of the path alone, "New" in "Docs/New", and before the call, so
            // a name that is too long costs no request. The refusal arrives as the job's answer.
            if (!crv::name_fits(files::normalize_api_path(remote_path).section('/', -1)))
                return {false, crv::name_too_long_text()};
            const Answer a = _api("folder/create", {{"folder_path", files::normalize_api_path(remote_path)}});
            return outcome(a, {200}, "Folder created", "Could not create folder");
        },
        holder_of(remote_path), files::normalize_api_path(remote_path));
}

namespace {

// The folders a job over `rows` changes: each row's holder, once.
QStringList holders_of(const std::vector<FileActions::JobRow>& rows)
{
    // Keeps the order of first appearance: rows "A/x", "A/y" and "B/z" give "A" and "B". The
    // linear search runs over distinct folders, not over all rows.
    QStringList out;
    for (const auto& r : rows) {
        const QString h = crv::remote_path::parent_of(files::normalize_api_path(QString::fromStdString(r.path)));
        if (!out.contains(h))
            out << h;
    }
    return out;
}

// The row as its job names it: at its path in the service's form.
crv::ServiceRow at_path(crv::ServiceRow row, const QString& path)
{
    // The row is taken by value, so the caller's list keeps the path it came with.
    row.path = path.toStdString();
    return row;
}

}  // namespace

// One job for all the rows the person chose: the window never waits for the service,
// and the job tells how far it is.
int FileActions::delete_remote_items(const std::vector<JobRow>& rows)
{
    std::vector<FileJob::Step> steps;
    for (const JobRow& r : rows) {
        const QString path = files::normalize_api_path(QString::fromStdString(r.path));
        // Each step owns copies of what it needs, since `rows` belongs to the caller and may be
        // gone when the step runs.
        steps.push_back(
            {at_path(r, path), [this, path, is_folder = r.is_dir, file_code = QString::fromStdString(r.file_code)] {
                 // For a folder 202 counts as success beside 200, so "Deleted" can also mean that
                 // the service has accepted the work and not finished it. Files need 200.
                 if (is_folder)
                     return outcome(_api("folder/delete", {{"folder_path", path}}), {200, 202}, "Deleted",
                                    "Could not delete folder");
                 const Answer a = file_code.isEmpty()
                                      ? _api("file/remove", {{"file_path", path}})
                                      : _api("file/delete", {{crv::service_keys::FILE_CODE, file_code}, {"remove", 0}});
                 return outcome(a, {200}, "Deleted", "Could not delete file");
             }});
    }
    // An empty selection makes no job and returns 0, so no job answer will follow. The same holds
    // for the other operations on rows.
    return steps.empty() ? 0 : _start(FileJobKind::Delete, holders_of(rows), std::move(steps));
}

int FileActions::remove_remote_items_for_good(const std::vector<JobRow>& rows)
{
    std::vector<FileJob::Step> steps;
    for (const JobRow& r : rows) {
        const QString path = files::normalize_api_path(QString::fromStdString(r.path));
        steps.push_back(
            {at_path(r, path), [this, path, is_folder = r.is_dir, file_code = QString::fromStdString(r.file_code)] {
                 // The `remove` flag of 1 is what sets this folder call apart from the one in
                 // `delete_remote_items`. A file is named by its code when there is one and by its
                 // path otherwise.
                 if (is_folder)
                     return outcome(_api("folder/delete", {{"folder_path", path}, {"remove", 1}}), {200, 202},
                                    "Deleted for good", "Could not delete folder");
                 const Answer a = file_code.isEmpty()
                                      ? _api("file/remove", {{"file_path", path}})
                                      : _api("file/remove", {{crv::service_keys::FILE_CODE, file_code}});
                 return outcome(a, {200}, "Deleted for good", "Could not delete file");
             }});
    }
    return steps.empty() ? 0 : _start(FileJobKind::DeleteForGood, holders_of(rows), std::move(steps));
}

int FileActions::rename_remote_item(const QString& remote_path, const QString& new_name, bool is_folder,
                                    const QString& file_code, int fld_id)
{
    return run_api_action(
        FileJobKind::Rename,
        [=, this]() -> std::pair<bool, QString> {
            // The name is tested inside the job and not before it, so the caller gets a job id in
            // either case and learns of a refusal the same way as of any other failure.
            if (!crv::name_fits(new_name))
                return {false, crv::name_too_long_text()};
            const QString path = files::normalize_api_path(remote_path);
            const Answer a = _api(item_op(is_folder, "rename"),
                                  item_params(is_folder, path, file_code, fld_id, {{"name", new_name}}));
            return outcome(a, {200}, "Renamed", "Could not rename");
        },
        holder_of(remote_path), files::normalize_api_path(remote_path));
}

// Splits the rows in two: folders are handed to rclone one by one through a signal, files become
// the steps of one job. The returned id covers the files alone.
int FileActions::paste_remote_items(const std::vector<JobRow>& rows, const QString& destination_folder,
                                    const QString& mode_in)
{
    const QString destination = destination_folder.isEmpty() ? QStringLiteral("/") : destination_folder;
    const QString mode = mode_in.isEmpty() ? QStringLiteral("Copy") : mode_in;
    // Any mode but "move", in upper or lower case, is carried out as a copy. The text itself is
    // kept as given for the messages and for rclone.
    const bool move = mode.toLower() == "move";
    const QString dest_api = files::normalize_api_path(destination);
    std::vector<FileJob::Step> steps;
    // The destination changes in both modes. Only a move takes something out of the source
    // folders, so these are added for a move, each once.
    QStringList folders{dest_api};
    for (const JobRow& r : rows) {
        const QString path = QString::fromStdString(r.path), name = QString::fromStdString(r.name);
        // A folder whose name is too long is not sent to rclone. It becomes a step instead, where
        // the name check refuses it before any call, so the refusal is reported as part of the
        // job.
        if (r.is_dir && crv::name_fits(name)) {
            // rclone answers for a folder itself, when it is done.
            emit rclonePasteRequested(path, destination, name, mode, true);
            continue;
        }
        if (move && !folders.contains(crv::remote_path::parent_of(path)))
            folders << crv::remote_path::parent_of(path);
        const QString file_code = QString::fromStdString(r.file_code);
        steps.push_back({at_path(r, files::normalize_api_path(path)), [=, this]() -> std::pair<bool, QString> {
                             // For files this is the first check of the name's length. It fails
                             // this row only; the other rows have steps of their own.
                             if (!crv::name_fits(name))
                                 return {false, crv::name_too_long_text()};
                             const Answer a = _api(move ? "file/set_folder" : "file/clone",
                                                   {{crv::service_keys::FILE_CODE, file_code},
                                                    {"file_path", files::normalize_api_path(path)},
                                                    {"destination_folder_path", dest_api}});
                             // Success here is the service's 200, and the message repeats the mode
                             // as given: "Copy" leads to "Copy completed".
                             if (status_in(a, {200}))
                                 return {true, mode + " completed"};
                             // A refusal is the service's answer and is shown; only an unreachable
                             // service falls back to rclone.
                             if (!move && !a.has_value()) {
                                 // The answer is success although nothing has been copied yet: it
                                 // says that the work was handed over, and what becomes of it is
                                 // rclone's to report. A move gets no such fallback and fails with
                                 // the text below.
                                 emit rclonePasteRequested(path, destination, name, mode, false);
                                 return {true, "Copy started with rclone"};
                             }
                             return {false, failure_text(a, "Could not " + mode.toLower() + " file")};
                         }});
    }
    // Returns 0 when every row was a folder, even though the rclone requests have gone out by
    // then.
    return steps.empty() ? 0 : _start(move ? FileJobKind::Move : FileJobKind::Copy, folders, std::move(steps));
}

int FileActions::restore_remote_items(const std::vector<JobRow>& rows)
{
    std::vector<FileJob::Step> steps;
    for (const JobRow& r : rows) {
        const QString path = files::normalize_api_path(QString::fromStdString(r.path));
        steps.push_back({at_path(r, path), [this, path, is_folder = r.is_dir] {
                             // Both kinds are restored by path; a file's code is not used here,
                             // unlike in the delete operations.
                             const Answer a = is_folder ? _api("folder/restore", {{"folder_path", path}})
                                                        : _api("file/restore", {{"file_path", path}});
                             return outcome(a, {200}, "Restored", "Could not restore");
                         }});
    }
    return steps.empty() ? 0 : _start(FileJobKind::Restore, holders_of(rows), std::move(steps));
}

void FileActions::copy_text(const QString& text)
{
    // No service call is needed, so there is no job: the text is set and the answer goes out
    // before this method returns.
    files::clipboard().set(text);
    emit actionFinished("Copy Link", true, "Link copied");
}

QString FileActions::clipboard_text()
{
    return files::clipboard().get();
}

int FileActions::set_public_states(const std::vector<JobRow>& rows, bool make_public)
{
    std::vector<FileJob::Step> steps;
    for (const JobRow& r : rows) {
        const QString path = files::normalize_api_path(QString::fromStdString(r.path));
        steps.push_back(
            {at_path(r, path), [this, path, is_folder = r.is_dir, make_public] {
                 // The two calls take opposite flags: `fld_public` is 1 when a folder is shared,
                 // while `only_me` is 0 when a file is. Making items public therefore sends 1 for
                 // a folder and 0 for a file.
                 const Answer a =
                     is_folder ? _api("folder/setting", {{"folder_path", path}, {"fld_public", make_public ? 1 : 0}})
                               : _api("file/only_me", {{"file_path", path}, {"only_me", make_public ? 0 : 1}});
                 return outcome(a, {200}, make_public ? "Sharing enabled" : "Sharing stopped",
                                is_folder ? "Could not update folder sharing" : "Could not update file sharing");
             }});
    }
    return steps.empty() ? 0 : _start(FileJobKind::Sharing, holders_of(rows), std::move(steps));
}

// The service is asked on a worker; the clipboard is written on the GUI thread, and
// before the answer reaches the window, since both travel through its event queue.
int FileActions::share_and_copy_link(const QString& remote_path, bool is_folder, const QString& share_link,
                                     const QString& file_code, const QString& fld_token)
{
    const QString path = files::normalize_api_path(remote_path);
    // Read once before the job is made, so the step works with a fixed root however long it waits
    // in the queue.
    const QString root = site_root();
    return run_api_action(
        FileJobKind::CopyShareLink,
        [=, this]() -> std::pair<bool, QString> {
            Answer a;
            QString link = share_link;
            if (is_folder) {
                // Sharing is switched on even when the caller already has a link, since a link
                // alone does not say that the item is public.
                a = _api("folder/setting", {{"folder_path", path}, {"fld_public", 1}});
                // A link from the caller wins. Otherwise one is built from the root: a folder
                // token "abc" gives root + "/f/abc", a file code "xyz" gives root + "/xyz".
                // Without a token or code the link stays empty and is dealt with below.
                if (link.isEmpty() && !fld_token.isEmpty())
                    link = root + "/f/" + fld_token;
            } else {
                ApiParams p = {{"file_path", path}, {"only_me", 0}};
                if (!file_code.isEmpty())
                    p.append({crv::service_keys::FILE_CODE, file_code});
                a = _api("file/only_me", p);
                if (link.isEmpty() && !file_code.isEmpty())
                    link = root + "/" + file_code;
            }
            // Tested before the link is used, so a link to an item that could not be shared never
            // reaches the clipboard.
            if (!status_in(a, {200}))
                return {false, failure_text(a, "Could not enable sharing")};
            // Reported as a failure because nothing was copied, yet the sharing switched on above
            // stays on.
            if (link.isEmpty())
                return {false, "Sharing enabled, but no share link was available"};
            // The link is captured by value, as this step has returned by the time the queued call
            // runs. With `this` as the context, Qt drops the call if the object is destroyed
            // first.
            QMetaObject::invokeMethod(
                this, [link] { files::clipboard().set(link); }, Qt::QueuedConnection);
            return {true, "Link copied"};
        },
        holder_of(path), files::normalize_api_path(path));
}

int FileActions::set_link_password(const QString& remote_path, bool is_folder, const QString& password)
{
    const QString path = files::normalize_api_path(remote_path);
    return run_api_action(
        FileJobKind::Password,
        [=, this] {
            // The name of the path parameter has to match the operation: `folder_path` goes with
            // "folder/set_password" and `file_path` with "file/set_password". Neither a file code
            // nor a folder id is sent.
            const Answer a = _api(item_op(is_folder, "set_password"),
                                  {{is_folder ? "folder_path" : "file_path", path}, {"password", password}});
            return outcome(a, {200}, "Link password updated", "Could not update link password");
        },
        holder_of(path), files::normalize_api_path(path));
}

int FileActions::encrypt_remote_item(const QString& remote_path, bool is_folder, const QString& file_code, int fld_id)
{
    return run_api_action(
        FileJobKind::Encrypt,
        [=, this] {
            const QString path = files::normalize_api_path(remote_path);
            const Answer a = _api(item_op(is_folder, "encrypt"), item_params(is_folder, path, file_code, fld_id));
            // Success means that the service took the request into its queue; the item need not be
            // encrypted yet when the job ends.
            return outcome(a, {200}, "Encryption queued", "Could not queue encryption");
        },
        holder_of(remote_path), files::normalize_api_path(remote_path));
}

int FileActions::decrypt_remote_item(const QString& remote_path, bool is_folder, const QString& file_code, int fld_id,
                                     const QString& decryption_key)
{
    // Converted before the job is made, so the step carries the finished hex form and not the text
    // as entered.
    const QString key = files::key_to_hex(decryption_key);
    return run_api_action(
        FileJobKind::Decrypt,
        [=, this] {
            const QString path = files::normalize_api_path(remote_path);
            const Answer a = _api(item_op(is_folder, "decrypt"),
                                  item_params(is_folder, path, file_code, fld_id, {{"decryption_key", key}}));
            return outcome(a, {200}, "Decryption queued", "Could not queue decryption");
        },
        holder_of(remote_path), files::normalize_api_path(remote_path));
}

// Returns the first line that is not blank, trimmed. A file holding an empty line, a line of
// spaces and " ab12 " gives "ab12"; whatever follows is not read.
QString FileActions::read_text_key_file(const QUrl& file_url)
{
    const QString path = file_url.isEmpty() ? QString() : file_url.toLocalFile();
    QFile f(path);
    // The empty path is tested first, so no file is opened without a name and the warning can tell
    // a missing choice from a file that would not open.
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "Could not read decryption key file: " +
                                    (path.isEmpty() ? QStringLiteral("no file given") : f.errorString());
        return QString();
    }
    while (!f.atEnd()) {
        const QByteArray raw = f.readLine();
        // An empty read can be a failure as well as the end of the data, so the error state
        // decides. Without this test a read error could pass for a blank line.
        if (raw.isEmpty() && f.error() != QFileDevice::NoError) {
            qWarning().noquote() << "Could not read decryption key file: " + f.errorString();
            return QString();
        }
        // Bytes that are not valid UTF-8 decode to the replacement character and are removed, so
        // stray bytes do not end up in the key. A line made up of nothing else then counts as
        // blank.
        const QString line = QString::fromUtf8(raw).remove(QChar::ReplacementCharacter).trimmed();
        if (!line.isEmpty())
            return line;
    }
    // A file of blank lines gives the same null string as a failed read, but without a warning in
    // the log.
    return QString();
}

}  // namespace crv::engine
