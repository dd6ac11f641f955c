// Item operations of the file page: FTPEngine's forwards to the file browser,
// and the transfers it hands to the rclone wrapper.
#include "base/file_utils.h"
#include "engine/engine_files.h"
#include "engine/file_browser.h"
#include "engine/file_row.h"
#include "engine/ftp_engine.h"
#include "rclone/file_tree.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>
#include <QUrl>
#include <QtDebug>

#include <algorithm>
#include <vector>

namespace files = crv::engine::files;

namespace {

// Turns what the window hands over (paths, names, row maps, picked files) into the forms the
// workers take, then either calls the file browser's actions or emits a signal for rclone. Row
// lists pass through job_rows and single items through job_row, so both reach the same bulk
// actions. Pastes, plain downloads and plain uploads consult _vault_ui first, which can refuse
// them, take them over, or ask about a folder and run the action again later. Refusals decided
// here reach the window through qmlFileActionFinished with a title, false and a reason.
QString last_segment(const QString& path)
{
    QString p = path;
    // Trailing slashes go first, otherwise "/a/b/" would give an empty name instead of "b". A path
    // made of slashes alone gives an empty name.
    while (p.endsWith('/'))
        p.chop(1);
    // With no slash left, lastIndexOf gives -1 and mid(0) returns the whole text.
    return p.mid(p.lastIndexOf('/') + 1);
}

QString local_path_of(const QVariant& v)
{
    if (v.metaType().id() == QMetaType::QUrl)
        return v.toUrl().toLocalFile();
    return v.toString().remove(QStringLiteral("file://"));
}

bool empty_entry(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return true;
    // Tested before the text check, because false turns into the non-empty text "false" and would
    // pass as a path.
    if (v.metaType().id() == QMetaType::Bool)
        return !v.toBool();
    if (v.metaType().id() == QMetaType::QUrl)
        return v.toUrl().isEmpty();
    return v.toString().isEmpty();
}

// Keeps the order and any duplicates of the entries that name a local path.
QVariantList local_paths(const QVariantList& entries)
{
    QVariantList out;
    for (const QVariant& v : entries) {
        if (empty_entry(v))
            continue;
        // A second check is needed here: a web URL is not an empty entry, yet it has no local
        // path.
        const QString p = local_path_of(v);
        if (!p.isEmpty())
            out << p;
    }
    return out;
}

// The row of a request on one item.
crv::ServiceRow job_row(const QString& path, bool is_folder, const QString& file_code)
{
    crv::ServiceRow row;
    row.path = path.toStdString();
    // is_dir and kind come from the same flag, so the two cannot disagree.
    row.is_dir = is_folder;
    row.kind = is_folder ? crv::RowKind::Folder : crv::RowKind::File;
    row.file_code = file_code.toStdString();
    row.name = last_segment(path).toStdString();
    return row;
}

// The rows of a request as the page holds them.
std::vector<crv::engine::FileBrowser::JobRow> job_rows(const QVariantList& rows)
{
    std::vector<crv::engine::FileBrowser::JobRow> out;
    out.reserve(rows.size());
    for (const QVariant& v : rows) {
        crv::ServiceRow row = crv::engine::row_rules::row_of_map(crv::engine::row_rules::map_of(v));
        // A row that has only a name uses it as its path. A row with neither is dropped, so the
        // result can be shorter than the input.
        if (row.path.empty())
            row.path = row.name;
        if (row.path.empty())
            continue;
        // Works from the path settled above: a row with "/docs/a.txt" and no name gets "a.txt".
        if (row.name.empty())
            row.name = last_segment(QString::fromStdString(row.path)).toStdString();
        out.push_back(std::move(row));
    }
    return out;
}

const QString kBadLocalName = QStringLiteral("Skipped an item whose name cannot be used on this computer");

// The download folder for item, made when missing; empty once the window has been told why not.
QString download_target(FTPEngine* engine, const QString& item)
{
    // The item's name is placed under the download folder, so it must be a single path segment.
    // Checking before mkpath means a refused item creates no folder.
    if (!files::is_safe_local_name(item)) {
        qWarning().noquote() << "Download skipped: the item's name cannot be a local file name";
        emit engine->qmlFileActionFinished("Download", false, kBadLocalName);
        return {};
    }
    // download_folder() returns a replaceable function and the second pair of parentheses calls
    // it, so a new folder choice counts from the next download.
    const QString folder = files::download_folder()();
    // mkpath also succeeds when the folder already exists, so only a real failure ends here.
    if (!QDir().mkpath(folder)) {
        emit engine->qmlFileActionFinished("Download", false, QStringLiteral("Could not create the download folder"));
        return {};
    }
    return folder;
}

}  // namespace

int FTPEngine::set_folder_upload_link(const QString& remote_path, bool enabled)
{
    return _files->actions().set_folder_upload_link(remote_path, enabled);
}

int FTPEngine::create_remote_folder(const QString& remote_path)
{
    return _files->actions().create_remote_folder(remote_path);
}

int FTPEngine::delete_remote_item(const QString& remote_path, bool is_folder, const QString& file_code)
{
    // A list of one, so a single delete follows the same path as a bulk one.
    return _files->actions().delete_remote_items({job_row(remote_path, is_folder, file_code)});
}

int FTPEngine::delete_remote_items(const QVariantList& rows)
{
    return _files->actions().delete_remote_items(job_rows(rows));
}

int FTPEngine::remove_remote_items_for_good(const QVariantList& rows)
{
    return _files->actions().remove_remote_items_for_good(job_rows(rows));
}

int FTPEngine::restore_remote_items(const QVariantList& rows)
{
    return _files->actions().restore_remote_items(job_rows(rows));
}

int FTPEngine::set_public_states(const QVariantList& rows, bool make_public)
{
    return _files->actions().set_public_states(job_rows(rows), make_public);
}

bool FTPEngine::cancel_file_job(int id)
{
    return _files->actions().cancel_job(id);
}

int FTPEngine::remove_remote_item_for_good(const QString& remote_path, bool is_folder, const QString& file_code)
{
    return _files->actions().remove_remote_items_for_good({job_row(remote_path, is_folder, file_code)});
}

int FTPEngine::rename_remote_item(const QString& remote_path, const QString& new_name, bool is_folder,
                                  const QString& file_code, int fld_id)
{
    return _files->actions().rename_remote_item(remote_path, new_name, is_folder, file_code, fld_id);
}

// Builds one row under the page's own keys and hands it to paste_remote_items, so a single item
// meets the same Vault checks as a list. The unnamed last argument is ignored.
int FTPEngine::paste_remote_path(const QString& source_path, const QString& destination_folder, const QString& name,
                                 const QString& mode, bool is_folder, const QString& file_code, int)
{
    namespace rk = crv::row_keys;
    QVariantMap row{
        {rk::FULL_PATH, source_path}, {rk::NAME, name}, {rk::IS_DIR, is_folder}, {rk::FILE_CODE, file_code}};
    return paste_remote_items({row}, destination_folder, mode);
}

int FTPEngine::paste_remote_items(const QVariantList& rows, const QString& destination_folder, const QString& mode)
{
    // The service's move and copy, and rclone's copy of a folder or its fallback
    // for a file, all put plain bytes there: Vault folders refuse them.
    const QString destination = destination_folder.isEmpty() ? QStringLiteral("/") : destination_folder;
    // Any mode but "move", in whatever letter case, is labelled Copy, an empty one included. The
    // label serves the Vault checks and messages; the mode itself is passed on unchanged.
    const QString label = mode.toLower() == QLatin1String("move") ? QStringLiteral("Move") : QStringLiteral("Copy");
    const std::vector<crv::engine::FileBrowser::JobRow> items = job_rows(rows);
    // The service's move of an encrypted file keeps its bytes and key as they are: nothing plain
    // lands. It stays among Vault folders, though: outside one it would sit encrypted in plain view.
    const auto encrypted_move = [this, &label](const crv::engine::FileBrowser::JobRow& r) {
        // Either sign is enough: the file's code is known as encrypted, or its parent folder is a
        // Vault path. Folders and copies never qualify.
        return !r.is_dir && label == QLatin1String("Move") &&
               (_vault_ui->is_encrypted_code(QString::fromStdString(r.file_code)) ||
                _vault_ui->is_vault_path(crv::remote_path::parent_of(QString::fromStdString(r.path))));
    };
    // For an empty list all_of is true and any_of is false, which is why the list is tested for
    // items before the Vault check below.
    const bool all_encrypted = std::all_of(items.begin(), items.end(), encrypted_move);
    const bool any_encrypted = std::any_of(items.begin(), items.end(), encrypted_move);
    // A mixed move must satisfy both rules. With one encrypted and one plain file, the upload rule
    // is asked first, then the move rule. With encrypted files only, just the move rule counts;
    // with none, just the upload rule.
    const auto reason = [=, this] {
        QString why = all_encrypted ? QString() : _vault_ui->upload_block_reason(destination);
        if (why.isEmpty() && any_encrypted)
            why = _vault_ui->move_block_reason(destination);
        return why;
    };
    // The retry repeats the call with the original arguments, so the rows and their encrypted
    // state are worked out afresh. The 0 returned here means this call started no job.
    if (!items.empty() &&
        vault_blocks(label, destination, reason, [=, this] { paste_remote_items(rows, destination_folder, mode); }))
        return 0;
    return _files->actions().paste_remote_items(items, destination_folder, mode);
}

void FTPEngine::paste_crypt_remote_path(const QString& source_path, const QString& destination_folder,
                                        const QString& name, const QString& mode, bool is_folder)
{
    // The length is checked before rclone is asked, and the refusal carries the same action title
    // that the request would have had, with Copy for an empty mode.
    if (!crv::name_fits(name)) {
        emit qmlFileActionFinished(mode.isEmpty() ? "Copy" : mode, false, crv::name_too_long_text());
        return;
    }
    emit rclone_request_paste_crypt_path(source_path, destination_folder.isEmpty() ? "/" : destination_folder, name,
                                         mode.isEmpty() ? "Copy" : mode, is_folder);
}

void FTPEngine::create_crypt_remote_folder(const QString& remote_path)
{
    // Only the new folder's own name is checked, not its parents: "/a/b/" tests "b".
    if (!crv::name_fits(last_segment(remote_path))) {
        emit qmlFileActionFinished("Create folder", false, crv::name_too_long_text());
        return;
    }
    emit rclone_request_mkdir_crypt(remote_path);
}

void FTPEngine::delete_crypt_remote_path(const QString& remote_path)
{
    emit rclone_request_delete_crypt_path(remote_path);
}

void FTPEngine::rename_crypt_remote_path(const QString& remote_path, const QString& new_name)
{
    if (!crv::name_fits(new_name)) {
        emit qmlFileActionFinished("Rename", false, crv::name_too_long_text());
        return;
    }
    emit rclone_request_rename_crypt_path(remote_path, new_name);
}

// Returns true when the caller must stop, either because the folder is being asked about and retry
// will run the action later, or because a refusal has been sent. False means the caller goes on at
// once. The reason is a function so that it is worked out only after ask_first has let the folder
// through.
bool FTPEngine::vault_blocks(const QString& action, const QString& folder, const std::function<QString()>& reason,
                             std::function<void()> retry)
{
    // The action is captured by copy, so the handler does not depend on the caller's string if it
    // is kept beyond this call.
    const auto refuse = [this, action](const QString& why) { emit qmlFileActionFinished(action, false, why); };
    // Unknown folders are asked about first; the action runs again once the answer is in.
    if (_vault_ui->ask_first(folder, std::move(retry), refuse))
        return true;
    const QString why = reason();
    if (why.isEmpty())
        return false;
    refuse(why);
    return true;
}

// The tray's record of a transfer names the remote folder it came from or went to.
void FTPEngine::_note_transfer_folder(const QString& title, const QString& remote_path)
{
    if (!_tray_status)
        return;
    // Slashes are stripped at both ends so that the last one left separates the item from its
    // folder: "/docs/old/a.txt" is noted as "docs/old", and "/a.txt" as "/".
    QString p = remote_path;
    while (p.startsWith('/'))
        p.remove(0, 1);
    while (p.endsWith('/'))
        p.chop(1);
    const qsizetype cut = p.lastIndexOf('/');
    _tray_status->note_path(title, cut < 0 ? QStringLiteral("/") : p.left(cut));
}

// Files and folders take different Vault checks: a file is tested through its parent folder and
// may be refused, while a folder is offered to download_route. The file's retry calls this method
// again from the top.
void FTPEngine::download_remote_path(const QString& remote_path, const QString& name, bool is_folder)
{
    // A plain download of a Vault file would save its ciphertext under the plain name.
    if (!is_folder && vault_blocks(
                          "Download", crv::remote_path::parent_of(remote_path),
                          [=, this] { return _vault_ui->download_block_reason(remote_path, false); },
                          [=, this] { download_remote_path(remote_path, name, false); }))
        return;
    const QString item = name.isEmpty() ? last_segment(remote_path) : name;
    // Noted before the route is chosen, so a Vault folder's download is recorded too.
    _note_transfer_folder("Download " + item, remote_path);
    // Everything is captured by copy because download_route receives this function and may run it
    // itself. The target folder is made inside it, so a download that goes another way does not
    // create it here.
    const auto plain = [=, this] {
        const QString folder = download_target(this, item);
        if (!folder.isEmpty())
            emit rclone_request_download(remote_path, folder, item, is_folder);
    };
    // Vault folders come down as decrypted copies; a folder found plain goes the rclone way.
    if (is_folder && _vault_ui->download_route(remote_path, name, files::download_folder()(), plain))
        return;
    // Reached by files that were not blocked and by folders that download_route did not take.
    plain();
}

void FTPEngine::list_crypt_files(const QString& remote_path)
{
    // A path that normalizes to nothing lists the root.
    const QString p = files::normalize_api_path(remote_path);
    emit rclone_request_list_crypt_files(p.isEmpty() ? QStringLiteral("/") : p);
}

void FTPEngine::download_crypt_remote_path(const QString& remote_path, const QString& name, bool is_folder)
{
    const QString item = name.isEmpty() ? last_segment(remote_path) : name;
    // An empty folder means download_target has already told the window why, so nothing more is
    // sent.
    const QString folder = download_target(this, item);
    if (!folder.isEmpty())
        emit rclone_request_download_crypt(remote_path, folder, item, is_folder);
}

int FTPEngine::restore_remote_path(const QString& remote_path, bool is_folder)
{
    return _files->actions().restore_remote_items({job_row(remote_path, is_folder, QString())});
}

void FTPEngine::upload_to_path(const QVariantList& list_of_uploads, const QString& remote_path)
{
    // Filtered once, so the tray notes, the Vault route and rclone all work from the same list.
    const QVariantList paths = local_paths(list_of_uploads);
    // Each title is built from the last segment of the absolute path: "/data/a.txt" is noted as
    // "Upload a.txt". The notes come before routing, so encrypted uploads are recorded too.
    if (_tray_status)
        for (const QVariant& p : paths)
            _tray_status->note_path("Upload " + crv::rclone::absolute_path(p.toString()).section('/', -1),
                                    remote_path.isEmpty() ? QStringLiteral("/") : remote_path);
    // Uploads into Vault folders are encrypted here or marked for the server to encrypt.
    if (_vault_ui->route_upload(QVariant(paths).toStringList(),
                                remote_path.isEmpty() ? QStringLiteral("/") : remote_path))
        return;
    // Runs only when route_upload has not taken the files; sending them in both cases would upload
    // them twice.
    emit rclone_request_upload(paths, remote_path.isEmpty() ? QStringLiteral("/") : remote_path);
}

void FTPEngine::upload_to_crypt_path(const QVariantList& list_of_uploads, const QString& remote_path)
{
    const QVariantList paths = local_paths(list_of_uploads);
    emit rclone_request_upload_crypt(paths, remote_path.isEmpty() ? QStringLiteral("/") : remote_path);
}

// The destination is fixed to the root, and the unnamed flag has no effect.
void FTPEngine::ftp_direct_upload(const QVariantList& list_of_uploads, bool)
{
    QVariantList paths;
    for (const QVariant& v : list_of_uploads)
        paths << local_path_of(v);
    emit rclone_request_upload(paths, QStringLiteral("/"));
}

void FTPEngine::copy_text(const QString& text)
{
    _files->actions().copy_text(text);
}

int FTPEngine::set_public_state(const QString& remote_path, bool is_folder, bool make_public)
{
    // No file code is at hand here, so the row carries an empty one and identifies the item by its
    // path.
    return _files->actions().set_public_states({job_row(remote_path, is_folder, QString())}, make_public);
}

int FTPEngine::share_and_copy_link(const QString& remote_path, bool is_folder, const QString& share_link,
                                   const QString& file_code, const QString& fld_token)
{
    return _files->actions().share_and_copy_link(remote_path, is_folder, share_link, file_code, fld_token);
}

int FTPEngine::set_link_password(const QString& remote_path, bool is_folder, const QString& password)
{
    return _files->actions().set_link_password(remote_path, is_folder, password);
}

int FTPEngine::encrypt_remote_item(const QString& remote_path, bool is_folder, const QString& file_code, int fld_id)
{
    return _files->actions().encrypt_remote_item(remote_path, is_folder, file_code, fld_id);
}

int FTPEngine::decrypt_remote_item(const QString& remote_path, bool is_folder, const QString& file_code, int fld_id,
                                   const QString& decryption_key)
{
    return _files->actions().decrypt_remote_item(remote_path, is_folder, file_code, fld_id, decryption_key);
}

QString FTPEngine::clipboard_text()
{
    return _files->actions().clipboard_text();
}

QString FTPEngine::read_text_key_file(const QUrl& file_url)
{
    return crv::engine::FileActions::read_text_key_file(file_url);
}
