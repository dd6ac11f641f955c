// Item operations of the file page: create, rename, copy, move, delete,
// restore, upload, download, sharing, link passwords and server-side crypto.
#include "engine/engine_files.h"
#include "engine/ftp_engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QtDebug>

#include <initializer_list>

using crv::engine::ApiParams;
using crv::engine::Json;
namespace files = crv::engine::files;

namespace crv::engine::files {

bool status_in(const std::optional<Json>& a, std::initializer_list<long> codes)
{
    if (!a || !a->is_object() || a->empty() || !a->contains("status"))
        return false;
    for (long c : codes)
        if (json_number_is((*a)["status"], c))
            return true;
    return false;
}

// The service's own words when it sent any, else the fallback.
QString failure_text(const std::optional<Json>& a, const QString& fallback)
{
    if (a && a->is_object() && a->contains("msg")) {
        const Json& m = (*a)["msg"];
        return m.is_string() ? QString::fromStdString(m.get<std::string>()) : json_text(m);
    }
    return fallback;
}

std::pair<bool, QString> outcome(const std::optional<Json>& a, std::initializer_list<long> codes,
                                 const QString& ok_text, const QString& fallback)
{
    if (status_in(a, codes))
        return {true, ok_text};
    return {false, failure_text(a, fallback)};
}

}  // namespace crv::engine::files

using files::failure_text;
using files::outcome;
using files::status_in;

namespace {

using Answer = std::optional<Json>;

// One operation on a folder or a file: a folder goes by its path (and its id
// when known), a file by its code and path; `extra` follows in both.
Answer item_call(FTPEngine& e, const QString& op, bool is_folder, const QString& path, const QString& file_code,
                 int fld_id, const crv::engine::ApiParams& extra = {})
{
    crv::engine::ApiParams p;
    if (is_folder) {
        p = {{"folder_path", path}};
        p += extra;
        if (fld_id > 0)
            p.append({"fld_id", fld_id});
        return e.api_get("folder/" + op, p);
    }
    p = {{"file_code", file_code}, {"file_path", path}};
    p += extra;
    return e.api_get("file/" + op, p);
}

QString last_segment(const QString& path)
{
    QString p = path;
    while (p.endsWith('/'))
        p.chop(1);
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
    if (v.metaType().id() == QMetaType::Bool)
        return !v.toBool();
    if (v.metaType().id() == QMetaType::QUrl)
        return v.toUrl().isEmpty();
    return v.toString().isEmpty();
}

QVariantList local_paths(const QVariantList& entries)
{
    QVariantList out;
    for (const QVariant& v : entries) {
        if (empty_entry(v))
            continue;
        const QString p = local_path_of(v);
        if (!p.isEmpty())
            out << p;
    }
    return out;
}

const QString kBadLocalName = QStringLiteral("Skipped an item whose name cannot be used on this computer");

}  // namespace

namespace {

// The action's outcome; a failure inside it becomes its answer.
std::pair<bool, QString> guarded(const QString& action, const std::function<std::pair<bool, QString>()>& callback)
{
    try {
        return callback();
    } catch (const std::exception& e) {
        qWarning().noquote() << "Corvane API action failed for " + action + ": " + e.what();
        return {false, QString::fromUtf8(e.what())};
    } catch (...) {
        qWarning().noquote() << "Corvane API action failed for " + action + ": unknown error";
        return {false, QStringLiteral("unknown error")};
    }
}

}  // namespace

void FTPEngine::run_api_action(const QString& action, std::function<std::pair<bool, QString>()> callback)
{
    _workers.start(("CorvaneApi" + action).toStdString(), [this, action, callback = std::move(callback)] {
        const auto result = guarded(action, callback);
        emit qmlFileActionFinished(action, result.first, result.second);
    });
}

void FTPEngine::run_api_action_in_order(const QString& action, std::function<std::pair<bool, QString>()> callback)
{
    uint64_t ticket = 0;
    {
        std::lock_guard lock(_ordered_mutex);
        ticket = _ordered_next++;
    }
    _workers.start(("CorvaneApi" + action).toStdString(), [this, action, ticket, callback = std::move(callback)] {
        {
            std::unique_lock lock(_ordered_mutex);
            _ordered_turn.wait(lock, [&] { return _ordered_serving == ticket; });
        }
        const auto result = guarded(action, callback);
        emit qmlFileActionFinished(action, result.first, result.second);
        {
            std::lock_guard lock(_ordered_mutex);
            ++_ordered_serving;
        }
        _ordered_turn.notify_all();
    });
}

void FTPEngine::set_folder_upload_link(const QString& remote_path, bool enabled)
{
    run_api_action("Upload link", [this, remote_path, enabled]() -> std::pair<bool, QString> {
        const QString folder_path = normalize_api_path(remote_path);
        const Answer a = api_get("folder/setting", {{"folder_path", folder_path}, {"filedrop", enabled ? 1 : 0}});
        if (!status_in(a, {200}))
            return {false, failure_text(a, "Request failed")};
        const qsizetype cut = folder_path.lastIndexOf('/');
        list_remote_files(cut < 0 ? QStringLiteral("/") : folder_path.left(cut));
        return {true, enabled ? "Upload link enabled" : "Upload link disabled"};
    });
}

void FTPEngine::create_remote_folder(const QString& remote_path)
{
    run_api_action("Create folder", [this, remote_path] {
        const Answer a = api_get("folder/create", {{"folder_path", normalize_api_path(remote_path)}});
        return outcome(a, {200}, "Folder created", "Could not create folder");
    });
}

// Deletes, restores and sharing changes run on workers, so the window never waits for the
// service, and still answer in the order they were asked.
void FTPEngine::delete_remote_item(const QString& remote_path, bool is_folder, const QString& file_code)
{
    const QString path = normalize_api_path(remote_path);
    run_api_action_in_order("Delete", [=, this] {
        if (is_folder)
            return outcome(api_get("folder/delete", {{"folder_path", path}}), {200, 202}, "Deleted",
                           "Could not delete folder");
        const Answer a = file_code.isEmpty() ? api_get("file/remove", {{"file_path", path}})
                                             : api_get("file/delete", {{"file_code", file_code}, {"remove", 0}});
        return outcome(a, {200}, "Deleted", "Could not delete file");
    });
}

void FTPEngine::rename_remote_item(const QString& remote_path, const QString& new_name, bool is_folder,
                                   const QString& file_code, int fld_id)
{
    run_api_action("Rename", [=, this] {
        const QString path = normalize_api_path(remote_path);
        const Answer a = item_call(*this, "rename", is_folder, path, file_code, fld_id, {{"name", new_name}});
        return outcome(a, {200}, "Renamed", "Could not rename");
    });
}

void FTPEngine::paste_remote_path(const QString& source_path, const QString& destination_folder, const QString& name,
                                  const QString& mode_in, bool is_folder, const QString& file_code, int)
{
    const QString destination = destination_folder.isEmpty() ? QStringLiteral("/") : destination_folder;
    const QString mode = mode_in.isEmpty() ? QStringLiteral("Copy") : mode_in;
    if (is_folder) {
        emit rclone_request_paste_path(source_path, destination, name, mode, true);
        return;
    }
    const bool move = mode.toLower() == "move";
    run_api_action(move ? "Move" : "Copy", [=, this]() -> std::pair<bool, QString> {
        const Answer a = api_get(move ? "file/set_folder" : "file/clone",
                                 {{"file_code", file_code},
                                  {"file_path", normalize_api_path(source_path)},
                                  {"destination_folder_path", normalize_api_path(destination)}});
        if (status_in(a, {200}))
            return {true, mode + " completed"};
        // A refusal is the service's answer and is shown; only an unreachable service falls back to rclone.
        if (mode.toLower() == "copy" && !a.has_value()) {
            emit rclone_request_paste_path(source_path, destination, name, mode, false);
            return {true, "Copy started with rclone"};
        }
        return {false, failure_text(a, "Could not " + mode.toLower() + " file")};
    });
}

void FTPEngine::paste_crypt_remote_path(const QString& source_path, const QString& destination_folder,
                                        const QString& name, const QString& mode, bool is_folder)
{
    emit rclone_request_paste_crypt_path(source_path, destination_folder.isEmpty() ? "/" : destination_folder, name,
                                         mode.isEmpty() ? "Copy" : mode, is_folder);
}

void FTPEngine::create_crypt_remote_folder(const QString& remote_path)
{
    emit rclone_request_mkdir_crypt(remote_path);
}
void FTPEngine::delete_crypt_remote_path(const QString& remote_path)
{
    emit rclone_request_delete_crypt_path(remote_path);
}
void FTPEngine::rename_crypt_remote_path(const QString& remote_path, const QString& new_name)
{
    emit rclone_request_rename_crypt_path(remote_path, new_name);
}

bool FTPEngine::_vault_blocks(const QString& action, const QString& folder, const std::function<QString()>& reason,
                              std::function<void()> retry)
{
    const auto refuse = [this, action](const QString& why) { emit qmlFileActionFinished(action, false, why); };
    // Unknown folders are asked about first; the action runs again once the answer is in.
    if (vault_ui->ask_first(folder, std::move(retry), refuse))
        return true;
    const QString why = reason();
    if (why.isEmpty())
        return false;
    refuse(why);
    return true;
}

void FTPEngine::download_remote_path(const QString& remote_path, const QString& name, bool is_folder)
{
    // Vault folders come down as decrypted copies; once the check has recorded a
    // folder as plain, the call again goes straight on to the plain download.
    if (is_folder && vault_ui->download_route(remote_path, name, files::download_folder()(),
                                              [=, this] { download_remote_path(remote_path, name, true); }))
        return;
    // A plain download of a Vault file would save its ciphertext under the plain name.
    if (!is_folder && _vault_blocks(
                          "Download", cor_vault_qt::CorVaultController::parent_of(remote_path),
                          [=, this] { return vault_ui->download_block_reason(remote_path, false); },
                          [=, this] { download_remote_path(remote_path, name, false); }))
        return;
    const QString item = name.isEmpty() ? last_segment(remote_path) : name;
    if (!files::is_safe_local_name(item)) {
        qWarning().noquote() << "Download skipped: the item's name cannot be a local file name";
        emit qmlFileActionFinished("Download", false, kBadLocalName);
        return;
    }
    const QString folder = files::download_folder()();
    if (!QDir().mkpath(folder)) {
        emit qmlFileActionFinished("Download", false, QStringLiteral("Could not create the download folder"));
        return;
    }
    emit rclone_request_download(remote_path, folder, item, is_folder);
}

void FTPEngine::list_crypt_files(const QString& remote_path)
{
    const QString p = normalize_api_path(remote_path);
    emit rclone_request_list_crypt_files(p.isEmpty() ? QStringLiteral("/") : p);
}

void FTPEngine::download_crypt_remote_path(const QString& remote_path, const QString& name, bool is_folder)
{
    const QString item = name.isEmpty() ? last_segment(remote_path) : name;
    if (!files::is_safe_local_name(item)) {
        emit qmlFileActionFinished("Download", false, kBadLocalName);
        return;
    }
    const QString folder = files::download_folder()();
    if (!QDir().mkpath(folder)) {
        emit qmlFileActionFinished("Download", false, QStringLiteral("Could not create the download folder"));
        return;
    }
    emit rclone_request_download_crypt(remote_path, folder, item, is_folder);
}

void FTPEngine::restore_remote_path(const QString& remote_path, bool is_folder)
{
    const QString path = normalize_api_path(remote_path);
    run_api_action_in_order("Restore", [=, this] {
        const Answer a = is_folder ? api_get("folder/restore", {{"folder_path", path}})
                                   : api_get("file/restore", {{"file_path", path}});
        return outcome(a, {200}, "Restored", "Could not restore");
    });
}

void FTPEngine::upload_to_path(const QVariantList& list_of_uploads, const QString& remote_path)
{
    const QVariantList paths = local_paths(list_of_uploads);
    // Uploads into Vault folders are encrypted here or marked for the server to encrypt.
    if (vault_ui->route_upload(QVariant(paths).toStringList(),
                               remote_path.isEmpty() ? QStringLiteral("/") : remote_path))
        return;
    emit rclone_request_upload(paths, remote_path.isEmpty() ? QStringLiteral("/") : remote_path);
}

void FTPEngine::upload_to_crypt_path(const QVariantList& list_of_uploads, const QString& remote_path)
{
    const QVariantList paths = local_paths(list_of_uploads);
    emit rclone_request_upload_crypt(paths, remote_path.isEmpty() ? QStringLiteral("/") : remote_path);
}

void FTPEngine::ftp_direct_upload(const QVariantList& list_of_uploads, bool)
{
    QVariantList paths;
    for (const QVariant& v : list_of_uploads)
        paths << local_path_of(v);
    emit rclone_request_upload(paths, QStringLiteral("/"));
}

void FTPEngine::copy_text(const QString& text)
{
    files::clipboard().set(text);
    emit qmlFileActionFinished("Copy Link", true, "Link copied");
}

void FTPEngine::set_public_state(const QString& remote_path, bool is_folder, bool make_public)
{
    const QString path = normalize_api_path(remote_path);
    run_api_action_in_order("Sharing", [=, this] {
        const Answer a = is_folder
                             ? api_get("folder/setting", {{"folder_path", path}, {"fld_public", make_public ? 1 : 0}})
                             : api_get("file/only_me", {{"file_path", path}, {"only_me", make_public ? 0 : 1}});
        return outcome(a, {200}, make_public ? "Sharing enabled" : "Sharing stopped",
                       is_folder ? "Could not update folder sharing" : "Could not update file sharing");
    });
}

void FTPEngine::share_and_copy_link(const QString& remote_path, bool is_folder, const QString& share_link,
                                    const QString& file_code, const QString& fld_token)
{
    const QString path = normalize_api_path(remote_path);
    Answer a;
    QString link = share_link;
    if (is_folder) {
        a = api_get("folder/setting", {{"folder_path", path}, {"fld_public", 1}});
        if (link.isEmpty() && !fld_token.isEmpty())
            link = crv::engine::site_root() + "/f/" + fld_token;
    } else {
        ApiParams p = {{"file_path", path}, {"only_me", 0}};
        if (!file_code.isEmpty())
            p.append({"file_code", file_code});
        a = api_get("file/only_me", p);
        if (link.isEmpty() && !file_code.isEmpty())
            link = crv::engine::site_root() + "/" + file_code;
    }
    if (!status_in(a, {200})) {
        emit qmlFileActionFinished("Copy Share Link", false, failure_text(a, "Could not enable sharing"));
        return;
    }
    if (link.isEmpty()) {
        emit qmlFileActionFinished("Copy Share Link", false, "Sharing enabled, but no share link was available");
        return;
    }
    files::clipboard().set(link);
    emit qmlFileActionFinished("Copy Share Link", true, "Link copied");
}

void FTPEngine::set_link_password(const QString& remote_path, bool is_folder, const QString& password)
{
    const QString path = normalize_api_path(remote_path);
    const Answer a = is_folder ? api_get("folder/set_password", {{"folder_path", path}, {"password", password}})
                               : api_get("file/set_password", {{"file_path", path}, {"password", password}});
    const auto r = outcome(a, {200}, "Link password updated", "Could not update link password");
    emit qmlFileActionFinished("Password", r.first, r.second);
}

void FTPEngine::encrypt_remote_item(const QString& remote_path, bool is_folder, const QString& file_code, int fld_id)
{
    run_api_action("Encrypt", [=, this] {
        const QString path = normalize_api_path(remote_path);
        const Answer a = item_call(*this, "encrypt", is_folder, path, file_code, fld_id);
        return outcome(a, {200}, "Encryption queued", "Could not queue encryption");
    });
}

void FTPEngine::decrypt_remote_item(const QString& remote_path, bool is_folder, const QString& file_code, int fld_id,
                                    const QString& decryption_key)
{
    const QString key = files::key_to_hex(decryption_key);
    run_api_action("Decrypt", [=, this] {
        const QString path = normalize_api_path(remote_path);
        const Answer a = item_call(*this, "decrypt", is_folder, path, file_code, fld_id, {{"decryption_key", key}});
        return outcome(a, {200}, "Decryption queued", "Could not queue decryption");
    });
}

QString FTPEngine::clipboard_text()
{
    return files::clipboard().get();
}

QString FTPEngine::read_text_key_file(const QUrl& file_url)
{
    const QString path = file_url.isEmpty() ? QString() : file_url.toLocalFile();
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "Could not read decryption key file: " +
                                    (path.isEmpty() ? QStringLiteral("no file given") : f.errorString());
        return QString();
    }
    while (!f.atEnd()) {
        const QByteArray raw = f.readLine();
        if (raw.isEmpty() && f.error() != QFileDevice::NoError) {
            qWarning().noquote() << "Could not read decryption key file: " + f.errorString();
            return QString();
        }
        const QString line = QString::fromUtf8(raw).remove(QChar::ReplacementCharacter).trimmed();
        if (!line.isEmpty())
            return line;
    }
    return QString();
}
