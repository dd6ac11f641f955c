// The remote file browser: listings, counts, item operations, thumbnails.
#include "engine/file_browser.h"

#include "base/atomic_file.h"
#include "base/file_utils.h"
#include "engine/engine_files.h"
#include "engine/service_rows.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QtDebug>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace crv::engine {

namespace files = crv::engine::files;
using files::failure_text;
using files::outcome;
using files::status_in;
using Answer = std::optional<Json>;

namespace {

QString list_key(const QString& path, int page, int path_generation)
{
    return path + QChar('\n') + QString::number(page) + QChar('\n') + QString::number(path_generation);
}

QString dump(const Json& rows)
{
    return QString::fromStdString(rows.dump());
}

ApiParams page_params(const QString& path, int page, int per_page)
{
    return {{"folder_path", path}, {"skip_error", 1}, {"page", page}, {"per_page", per_page}};
}

bool has_more_of(const Json& result, int page, long long total, size_t rows, int per_page)
{
    auto it = result.find("has_more");
    if (it != result.end()) {
        const QString t = files::json_text(*it).trimmed().toLower();
        return t == "1" || t == "true" || t == "yes";
    }
    return page == 1 && total > static_cast<long long>(rows) && static_cast<long long>(rows) >= per_page;
}

bool answered_ok(const Answer& answer)
{
    return answer && answer->contains("status") && json_number_is((*answer)["status"], 200);
}

QString file_url(const QString& path)
{
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString();
}

crv::http::Response fetch(const std::string& url, const char* agent, long timeout_ms)
{
    crv::http::Request req;
    req.url = url;
    req.headers = {{"User-Agent", agent}};
    req.connect_timeout_ms = req.read_timeout_ms = req.total_timeout_ms = timeout_ms;
    req.follow_redirects = true;
    return crv::http::perform(req);
}

// The body of a fetched picture; throws when none came.
const std::string& fetched_body(const crv::http::Response& r)
{
    if (!r.ok())
        throw std::runtime_error(safe_error_text(r).toStdString());
    if (r.status >= 400)
        throw std::runtime_error("HTTP " + std::to_string(r.status));
    return r.body;
}

// One operation on a folder or a file: a folder goes by its path (and its id
// when known), a file by its code and path; `extra` follows in both.
ApiParams item_params(bool is_folder, const QString& path, const QString& file_code, int fld_id,
                      const ApiParams& extra = {})
{
    ApiParams p;
    if (is_folder) {
        p = {{"folder_path", path}};
        p += extra;
        if (fld_id > 0)
            p.append({"fld_id", fld_id});
        return p;
    }
    p = {{"file_code", file_code}, {"file_path", path}};
    p += extra;
    return p;
}

QString item_op(bool is_folder, const QString& op)
{
    return (is_folder ? "folder/" : "file/") + op;
}

// The action's outcome; a failure inside it becomes its answer.
std::pair<bool, QString> guarded(const QString& action, const FileBrowser::Action& callback)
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

FileBrowser::FileBrowser(Services services, Workers& workers, QObject* parent)
    : QObject(parent)
    , _services(std::move(services))
    , _workers(workers)
{}

// ---- listings ----

int FileBrowser::list_generation()
{
    QMutexLocker l(&_list_lock);
    return _list_generation;
}

int FileBrowser::list_path_generation(const QString& path)
{
    QMutexLocker l(&_list_lock);
    return _list_path_generation.value(path, 0);
}

QString FileBrowser::pending_rclone_list_path_value()
{
    QMutexLocker l(&_list_lock);
    return _pending_rclone_list_path;
}

void FileBrowser::list_remote_files_page(const QString& remote_path, int page, int per_page)
{
    const QString path = files::normalize_api_path(remote_path);
    page = std::max(1, page == 0 ? 1 : page);
    per_page = std::clamp(per_page == 0 ? PAGE_ROWS : per_page, 1, 1000);

    int generation = 0, path_generation = 0;
    QString key;
    {
        QMutexLocker l(&_list_lock);
        if (page == 1) {
            ++_list_generation;
            _list_path_generation[path] = _list_path_generation.value(path, 0) + 1;
        }
        generation = _list_generation;
        path_generation = _list_path_generation.value(path, 0);
        key = list_key(path, page, path_generation);
        if (_list_inflight.contains(key))
            return;
        _list_inflight.insert(key);
    }
    _workers.start("CorvaneListPage", [=, this] {
        try {
            _list_page_run(remote_path, path, page, per_page, generation, path_generation);
        } catch (const std::exception& e) {
            qWarning().noquote() << QStringLiteral("Could not load file list page: ") + e.what();
        }
        QMutexLocker l(&_list_lock);
        _list_inflight.remove(key);
    });
}

void FileBrowser::list_ahead(const QString& remote_path, int per_page)
{
    const QString path = files::normalize_api_path(remote_path);
    auto answer = std::make_shared<std::promise<Answer>>();
    _ahead.expect(path, per_page, answer->get_future().share());
    // A body that throws breaks the promise; the listing then asks the service itself.
    _workers.start("CorvaneListAhead", [this, path, per_page, answer] {
        answer->set_value(_api("folder/list", page_params(path, 1, per_page)));
    });
}

void FileBrowser::_list_page_run(const QString& remote_path, const QString& path, int page, int per_page,
                                 int generation, int path_generation)
{
    auto ahead = _ahead.take(path, page, per_page);
    const auto answer =
        ahead && answered_ok(*ahead) ? std::move(*ahead) : _api("folder/list", page_params(path, page, per_page));
    const auto stale = [&] { return list_path_generation(path) != path_generation; };
    if (stale())
        return;
    const QString label = path.isEmpty() ? QStringLiteral("/") : path;

    if (answered_ok(answer)) {
        try {
            const Json& a = *answer;
            static const Json no_result = Json::object();
            static const Json no_list = Json::array();
            const Json result = checked_listing_result(a.contains("result") ? a["result"] : no_result, label);
            if (!result.is_object())
                throw std::runtime_error("the listing result is not an object");
            Json rows = Json::array();
            std::set<std::pair<bool, QString>> seen;
            size_t too_long = 0;

            // Each entry of one of the answer's lists that carries a valid name, with that name.
            // A page holds at most the rows asked for, whatever the service sent.
            const auto each_named = [&](const char* key, const char* what, const auto& take) {
                const Json& list = result.contains(key) ? result[key] : no_list;
                if (!list.is_array())
                    throw std::runtime_error(std::string("'") + key + "' is not a list");
                for (const Json& e : list) {
                    if (!e.is_object())
                        throw std::runtime_error(std::string("a ") + what + " entry is not an object");
                    if (rows.size() >= static_cast<size_t>(per_page))
                        continue;
                    const auto name_it = e.find("name");
                    if (name_it == e.end() || !files::is_valid_remote_name(*name_it))
                        continue;
                    const QString name = files::json_text(*name_it);
                    if (!crv::name_fits(name))
                        ++too_long;
                    else
                        take(e, name);
                }
            };
            each_named("folders", "folder", [&](const Json& e, const QString& name) {
                QString folder_path;
                if (e.contains("path") && files::truthy(e["path"]))
                    folder_path = files::json_text(e["path"]);
                else
                    folder_path = files::make_full_path(path, name);
                if (seen.insert({true, files::normalize_api_path(folder_path).toLower()}).second)
                    rows.push_back(files::folder_row(e, name, folder_path));
            });
            each_named("files", "file", [&](const Json& e, const QString& name) {
                const QString file_path = files::make_full_path(path, name);
                if (!seen.insert({false, files::normalize_api_path(file_path).toLower()}).second)
                    return;
                Json row = files::file_row(e, name, file_path);
                if (!files::wrapped_key_of(row).isEmpty())
                    row["thumbnail"] = "";
                add_cached_thumbnail_to_row(row);
                rows.push_back(std::move(row));
            });

            if (too_long > 0)
                qWarning().noquote() << QStringLiteral("Left out %1 listed name(s) longer than %2 bytes in %3")
                                            .arg(too_long)
                                            .arg(crv::MAX_NAME_BYTES)
                                            .arg(label);
            files::sort_rows(rows);
            if (_services.note_listing) {
                try {
                    _services.note_listing(path, page, rows);
                } catch (const std::exception& e) {
                    qWarning().noquote() << "Vault listing note failed:" << e.what();
                }
            }

            long long total = static_cast<long long>(rows.size());
            if (result.contains("results_total") && files::truthy(result["results_total"]))
                total = files::json_integer(result["results_total"]);
            const bool has_more = has_more_of(result, page, total, rows.size(), per_page);
            const QString payload = dump(rows);

            if (stale())
                return;
            emit remoteFilesPageReady(payload, has_more, page, per_page, static_cast<int>(total));
            emit remoteFilesPageReadyForPath(label, payload, has_more, page, per_page, static_cast<int>(total));

            if (page == 1) {
                QStringList folder_paths;
                for (const Json& r : rows)
                    if (r["IsDir"] == true)
                        folder_paths << files::json_text(r["FullPath"]);
                fetch_folder_counts(folder_paths);
            }
            cache_thumbnails_for_rows(rows, generation);
            return;
        } catch (const std::exception& e) {
            qWarning().noquote() << QStringLiteral("Could not normalize API file list: ") + e.what();
        }
    }

    if (stale())
        return;
    if (page == 1) {
        {
            QMutexLocker l(&_list_lock);
            _pending_rclone_list_path = label;
        }
        emit rcloneListRequested(remote_path.isEmpty() ? QStringLiteral("/") : remote_path, path_generation);
    } else {
        emit remoteFilesPageReady(QStringLiteral("[]"), false, page, per_page, 0);
        emit remoteFilesPageReadyForPath(label, QStringLiteral("[]"), false, page, per_page, 0);
    }
}

void FileBrowser::list_remote_files(const QString& remote_path)
{
    list_remote_files_page(remote_path, 1, 200);
}

void FileBrowser::remote_files_listed(const QString& files_json, const QString& remote_path, int generation)
{
    // Answers wait behind other rclone work; each one is labelled with its own
    // folder, and one that a newer listing of that folder replaced is dropped.
    QString label;
    if (remote_path.isNull()) {
        label = pending_rclone_list_path_value();
    } else {
        label = files::normalize_api_path(remote_path);
        if (generation > 0 && list_path_generation(label) != generation)
            return;
    }
    if (label.isEmpty())
        label = QStringLiteral("/");
    emit remoteFilesReady(files_json);
    int total = 0;
    const auto parsed = parse_json(files_json.isEmpty() ? std::string("[]") : files_json.toStdString());
    if (parsed && parsed->is_array())
        total = static_cast<int>(parsed->size());
    emit remoteFilesPageReadyForPath(label, files_json, false, 1, std::max(total, 1), total);
}

void FileBrowser::list_trash()
{
    _workers.start("CorvaneListTrash", [this] {
        const auto answer = _api("trash/list", {{"last", 43200}});
        Json rows = Json::array();
        if (answered_ok(answer)) {
            try {
                const Json result =
                    checked_trash_result(answer->contains("result") ? (*answer)["result"] : Json::object());
                if (!result.is_object())
                    throw std::runtime_error("the trash result is not an object");
                const Json items = result.contains("items") ? result["items"] : Json::array();
                if (!items.is_array())
                    throw std::runtime_error("'items' is not a list");
                for (const Json& e : items) {
                    if (!e.is_object())
                        throw std::runtime_error("a trash entry is not an object");
                    rows.push_back(files::trash_row(e));
                }
            } catch (const std::exception& e) {
                qWarning().noquote() << QStringLiteral("Could not load trash list: ") + e.what();
            }
        }
        const QString payload = dump(rows);
        const int n = static_cast<int>(rows.size());
        emit remoteFilesReady(payload);
        emit remoteFilesPageReady(payload, false, 1, std::max(n, 1), n);
        emit remoteFilesPageReadyForPath(QStringLiteral("__trash__"), payload, false, 1, std::max(n, 1), n);
    });
}

bool FileBrowser::has_folder_count(const QString& path)
{
    QMutexLocker l(&_folder_count_lock);
    return _folder_count_cache.contains(path);
}

void FileBrowser::fetch_folder_counts(const QStringList& folder_paths)
{
    if (folder_paths.isEmpty())
        return;
    int generation = 0;
    Json cached = Json::object();
    {
        QMutexLocker l(&_folder_count_lock);
        for (const QString& p : folder_paths)
            if (_folder_count_cache.contains(p))
                cached[p.toStdString()] = _folder_count_cache.value(p).toLongLong();
        generation = ++_folder_count_generation;
    }
    if (!cached.empty())
        emit folderCountsReady(QString::fromStdString(cached.dump()));

    _workers.start("CorvaneFolderCounts", [this, folder_paths, generation] {
        const auto current = [this] {
            QMutexLocker l(&_folder_count_lock);
            return _folder_count_generation;
        };
        for (const QString& p : folder_paths) {
            if (current() != generation)
                return;
            const auto answer = _api("folder/list", page_params(files::normalize_api_path(p), 1, 1));
            if (!answered_ok(answer))
                continue;
            try {
                const Json result = answer->contains("result") ? (*answer)["result"] : Json::object();
                long long count = 0;
                if (result.is_object() && result.contains("files_total") && files::truthy(result["files_total"]))
                    count = files::json_integer(result["files_total"]);
                else if (!result.is_object())
                    throw std::runtime_error("no object");
                if (count == 0 && result.contains("folders_total") && files::truthy(result["folders_total"]) &&
                    files::json_integer(result["folders_total"]) > 0)
                    count = ONLY_FOLDERS;
                bool changed = false, newest = false;
                {
                    QMutexLocker l(&_folder_count_lock);
                    if (!_folder_count_cache.contains(p) || _folder_count_cache.value(p).toLongLong() != count) {
                        _folder_count_cache.insert(p, count);
                        changed = true;
                        newest = _folder_count_generation == generation;
                    }
                }
                if (changed && newest) {
                    Json one = Json::object();
                    one[p.toStdString()] = count;
                    emit folderCountsReady(QString::fromStdString(one.dump()));
                }
            } catch (const std::exception&) {
                // A count that cannot be read keeps the cached one.
            }
        }
    });
}

// ---- item operations ----

void FileBrowser::run_api_action(const QString& action, Action callback)
{
    // A change may make the first page listed ahead out of date.
    _ahead.forget();
    _workers.start(("CorvaneApi" + action).toStdString(), [this, action, callback = std::move(callback)] {
        const auto result = guarded(action, callback);
        emit actionFinished(action, result.first, result.second);
    });
}

void FileBrowser::run_api_action_in_order(const QString& action, Action callback)
{
    _ahead.forget();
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
        emit actionFinished(action, result.first, result.second);
        {
            std::lock_guard lock(_ordered_mutex);
            ++_ordered_serving;
        }
        _ordered_turn.notify_all();
    });
}

void FileBrowser::set_folder_upload_link(const QString& remote_path, bool enabled)
{
    run_api_action("Upload link", [this, remote_path, enabled]() -> std::pair<bool, QString> {
        const QString folder_path = files::normalize_api_path(remote_path);
        const Answer a = _api("folder/setting", {{"folder_path", folder_path}, {"filedrop", enabled ? 1 : 0}});
        if (!status_in(a, {200}))
            return {false, failure_text(a, "Request failed")};
        const qsizetype cut = folder_path.lastIndexOf('/');
        list_remote_files(cut < 0 ? QStringLiteral("/") : folder_path.left(cut));
        return {true, enabled ? "Upload link enabled" : "Upload link disabled"};
    });
}

void FileBrowser::create_remote_folder(const QString& remote_path)
{
    run_api_action("Create folder", [this, remote_path]() -> std::pair<bool, QString> {
        if (!crv::name_fits(files::normalize_api_path(remote_path).section('/', -1)))
            return {false, crv::name_too_long_text()};
        const Answer a = _api("folder/create", {{"folder_path", files::normalize_api_path(remote_path)}});
        return outcome(a, {200}, "Folder created", "Could not create folder");
    });
}

// Deletes, restores and sharing changes run on workers, so the window never waits for the
// service, and still answer in the order they were asked.
void FileBrowser::delete_remote_item(const QString& remote_path, bool is_folder, const QString& file_code)
{
    const QString path = files::normalize_api_path(remote_path);
    run_api_action_in_order("Delete", [=, this] {
        if (is_folder)
            return outcome(_api("folder/delete", {{"folder_path", path}}), {200, 202}, "Deleted",
                           "Could not delete folder");
        const Answer a = file_code.isEmpty() ? _api("file/remove", {{"file_path", path}})
                                             : _api("file/delete", {{"file_code", file_code}, {"remove", 0}});
        return outcome(a, {200}, "Deleted", "Could not delete file");
    });
}

void FileBrowser::remove_remote_item_for_good(const QString& remote_path, bool is_folder, const QString& file_code)
{
    const QString path = files::normalize_api_path(remote_path);
    // In order with the page's deletes and restores, so a bulk removal answers row by row.
    run_api_action_in_order("Delete for good", [=, this] {
        if (is_folder)
            return outcome(_api("folder/delete", {{"folder_path", path}, {"remove", 1}}), {200, 202},
                           "Deleted for good", "Could not delete folder");
        const Answer a = file_code.isEmpty() ? _api("file/remove", {{"file_path", path}})
                                             : _api("file/remove", {{"file_code", file_code}});
        return outcome(a, {200}, "Deleted for good", "Could not delete file");
    });
}

void FileBrowser::rename_remote_item(const QString& remote_path, const QString& new_name, bool is_folder,
                                     const QString& file_code, int fld_id)
{
    run_api_action("Rename", [=, this]() -> std::pair<bool, QString> {
        if (!crv::name_fits(new_name))
            return {false, crv::name_too_long_text()};
        const QString path = files::normalize_api_path(remote_path);
        const Answer a =
            _api(item_op(is_folder, "rename"), item_params(is_folder, path, file_code, fld_id, {{"name", new_name}}));
        return outcome(a, {200}, "Renamed", "Could not rename");
    });
}

void FileBrowser::paste_remote_path(const QString& source_path, const QString& destination_folder, const QString& name,
                                    const QString& mode_in, bool is_folder, const QString& file_code)
{
    const QString destination = destination_folder.isEmpty() ? QStringLiteral("/") : destination_folder;
    const QString mode = mode_in.isEmpty() ? QStringLiteral("Copy") : mode_in;
    if (!crv::name_fits(name)) {
        emit actionFinished(mode, false, crv::name_too_long_text());
        return;
    }
    if (is_folder) {
        emit rclonePasteRequested(source_path, destination, name, mode, true);
        return;
    }
    const bool move = mode.toLower() == "move";
    run_api_action(move ? "Move" : "Copy", [=, this]() -> std::pair<bool, QString> {
        const Answer a = _api(move ? "file/set_folder" : "file/clone",
                              {{"file_code", file_code},
                               {"file_path", files::normalize_api_path(source_path)},
                               {"destination_folder_path", files::normalize_api_path(destination)}});
        if (status_in(a, {200}))
            return {true, mode + " completed"};
        // A refusal is the service's answer and is shown; only an unreachable service falls back to rclone.
        if (mode.toLower() == "copy" && !a.has_value()) {
            emit rclonePasteRequested(source_path, destination, name, mode, false);
            return {true, "Copy started with rclone"};
        }
        return {false, failure_text(a, "Could not " + mode.toLower() + " file")};
    });
}

void FileBrowser::restore_remote_path(const QString& remote_path, bool is_folder)
{
    const QString path = files::normalize_api_path(remote_path);
    run_api_action_in_order("Restore", [=, this] {
        const Answer a =
            is_folder ? _api("folder/restore", {{"folder_path", path}}) : _api("file/restore", {{"file_path", path}});
        return outcome(a, {200}, "Restored", "Could not restore");
    });
}

void FileBrowser::copy_text(const QString& text)
{
    files::clipboard().set(text);
    emit actionFinished("Copy Link", true, "Link copied");
}

QString FileBrowser::clipboard_text()
{
    return files::clipboard().get();
}

void FileBrowser::set_public_state(const QString& remote_path, bool is_folder, bool make_public)
{
    const QString path = files::normalize_api_path(remote_path);
    run_api_action_in_order("Sharing", [=, this] {
        const Answer a = is_folder
                             ? _api("folder/setting", {{"folder_path", path}, {"fld_public", make_public ? 1 : 0}})
                             : _api("file/only_me", {{"file_path", path}, {"only_me", make_public ? 0 : 1}});
        return outcome(a, {200}, make_public ? "Sharing enabled" : "Sharing stopped",
                       is_folder ? "Could not update folder sharing" : "Could not update file sharing");
    });
}

// The service is asked on a worker; the clipboard is written on the GUI thread, and
// before the answer reaches the window, since both travel through its event queue.
void FileBrowser::share_and_copy_link(const QString& remote_path, bool is_folder, const QString& share_link,
                                      const QString& file_code, const QString& fld_token)
{
    const QString path = files::normalize_api_path(remote_path);
    const QString root = site_root();
    run_api_action_in_order("Copy Share Link", [=, this]() -> std::pair<bool, QString> {
        Answer a;
        QString link = share_link;
        if (is_folder) {
            a = _api("folder/setting", {{"folder_path", path}, {"fld_public", 1}});
            if (link.isEmpty() && !fld_token.isEmpty())
                link = root + "/f/" + fld_token;
        } else {
            ApiParams p = {{"file_path", path}, {"only_me", 0}};
            if (!file_code.isEmpty())
                p.append({"file_code", file_code});
            a = _api("file/only_me", p);
            if (link.isEmpty() && !file_code.isEmpty())
                link = root + "/" + file_code;
        }
        if (!status_in(a, {200}))
            return {false, failure_text(a, "Could not enable sharing")};
        if (link.isEmpty())
            return {false, "Sharing enabled, but no share link was available"};
        QMetaObject::invokeMethod(
            this, [link] { files::clipboard().set(link); }, Qt::QueuedConnection);
        return {true, "Link copied"};
    });
}

void FileBrowser::set_link_password(const QString& remote_path, bool is_folder, const QString& password)
{
    const QString path = files::normalize_api_path(remote_path);
    run_api_action_in_order("Password", [=, this] {
        const Answer a = _api(item_op(is_folder, "set_password"),
                              {{is_folder ? "folder_path" : "file_path", path}, {"password", password}});
        return outcome(a, {200}, "Link password updated", "Could not update link password");
    });
}

void FileBrowser::encrypt_remote_item(const QString& remote_path, bool is_folder, const QString& file_code, int fld_id)
{
    run_api_action("Encrypt", [=, this] {
        const QString path = files::normalize_api_path(remote_path);
        const Answer a = _api(item_op(is_folder, "encrypt"), item_params(is_folder, path, file_code, fld_id));
        return outcome(a, {200}, "Encryption queued", "Could not queue encryption");
    });
}

void FileBrowser::decrypt_remote_item(const QString& remote_path, bool is_folder, const QString& file_code, int fld_id,
                                      const QString& decryption_key)
{
    const QString key = files::key_to_hex(decryption_key);
    run_api_action("Decrypt", [=, this] {
        const QString path = files::normalize_api_path(remote_path);
        const Answer a = _api(item_op(is_folder, "decrypt"),
                              item_params(is_folder, path, file_code, fld_id, {{"decryption_key", key}}));
        return outcome(a, {200}, "Decryption queued", "Could not queue decryption");
    });
}

QString FileBrowser::read_text_key_file(const QUrl& file_url)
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

// ---- account picture and thumbnails ----

void FileBrowser::_write_cache_file(const QString& target, const std::string& body)
{
    std::lock_guard lock(_cache_write_lock);
    std::string error;
    if (!crv::write_file_atomically(QFile::encodeName(target).toStdString(), body, error))
        throw std::runtime_error("cannot write " + target.toStdString() + ": " + error);
}

void FileBrowser::refresh_account_info()
{
    _workers.start("CorvaneAccountInfo", [this] {
        std::optional<Json> answer = _api("account/info");
        cache_account_avatar(answer);
        emit accountInfoReady(answer ? QString::fromStdString(answer->dump()) : QStringLiteral("{}"));
    });
}

void FileBrowser::cache_account_avatar(std::optional<Json>& data)
{
    try {
        if (!data || !data->is_object() || !data->contains("result") || !files::truthy((*data)["result"]))
            return;
        Json& result = (*data)["result"];
        if (!result.is_object())
            throw std::runtime_error("the account result is not an object");
        if (!result.contains("avatar_url") || !files::truthy(result["avatar_url"]))
            return;
        const std::string url = files::json_text(result["avatar_url"]).toStdString();
        const QString dir = _services.cache_root();
        if (!QDir().mkpath(dir))
            throw std::runtime_error("cannot create " + dir.toStdString());
        const auto r = fetch(url, "CorvaneSyncDesktop/Avatar", 15000);
        const std::string& body = fetched_body(r);
        const QString type = QString::fromStdString(r.header("content-type")).toLower();
        const char* ext = type.contains("png")    ? ".png"
                          : type.contains("webp") ? ".webp"
                          : type.contains("gif")  ? ".gif"
                                                  : ".jpg";
        const QString target = QDir(dir).filePath(QStringLiteral("account_avatar") + ext);
        _write_cache_file(target, body);
        result["avatar_local_url"] = file_url(target).toStdString();
    } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("Account avatar cache failed: ") + e.what();
    }
}

QString FileBrowser::thumbnail_cache_dir()
{
    const QString dir = QDir(_services.cache_root()).filePath(QStringLiteral("thumbnails"));
    QDir().mkpath(dir);
    return QFileInfo(dir).absoluteFilePath();
}

QString FileBrowser::thumbnail_cache_file(const QString& url)
{
    const QByteArray hash = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(thumbnail_cache_dir()).filePath(QString::fromLatin1(hash) + ".jpg");
}

QString FileBrowser::local_thumbnail_url(const QString& url)
{
    if (url.isEmpty())
        return QString();
    const QString f = thumbnail_cache_file(url);
    return QFileInfo::exists(f) ? file_url(f) : QString();
}

Json& FileBrowser::add_cached_thumbnail_to_row(Json& row)
{
    const QString url =
        row.contains("thumbnail") && !row["thumbnail"].is_null() ? files::json_text(row["thumbnail"]) : QString();
    row["thumbnail_local"] = local_thumbnail_url(url).toStdString();
    return row;
}

void FileBrowser::cache_thumbnails_for_rows(const Json& rows, std::optional<int> generation)
{
    struct Item {
        QString full_path;
        QString url;
    };
    std::vector<Item> work;
    std::set<QString> seen;
    for (const Json& row : rows) {
        if (!row.is_object())
            continue;
        if ((row.contains("IsDir") && row["IsDir"] == true) || files::is_vault_item(row))
            continue;
        const auto text = [&](const char* k) {
            return row.contains(k) && !row[k].is_null() ? files::json_text(row[k]) : QString();
        };
        const QString url = text("thumbnail");
        const QString full_path = text("FullPath");
        if (url.isEmpty() || full_path.isEmpty() || seen.count(url) || !text("thumbnail_local").isEmpty())
            continue;
        seen.insert(url);
        work.push_back({full_path, url});
    }
    if (work.empty())
        return;

    _workers.start("CorvaneThumbnailCache", [this, work = std::move(work), generation] {
        const auto fetch_one = [&](const Item& item) {
            try {
                if (generation && *generation != list_generation())
                    return;
                const QString target = thumbnail_cache_file(item.url);
                if (!QFileInfo::exists(target)) {
                    const auto r = fetch(item.url.toStdString(), "CorvaneSyncDesktop/Thumbnail", 20000);
                    const std::string& body = fetched_body(r);
                    if (!QString::fromStdString(r.header("content-type")).toLower().contains("image"))
                        return;
                    _write_cache_file(target, body);
                }
                emit thumbnailCached(item.full_path, file_url(target));
            } catch (const std::exception& e) {
                qDebug().noquote() << QStringLiteral("Thumbnail cache failed for ") + item.url + ": " + e.what();
            }
        };
        std::atomic<size_t> next{0};
        std::vector<std::thread> pool;
        const size_t n = std::min<size_t>(THUMBNAIL_WORKERS, work.size());
        for (size_t i = 0; i < n; ++i)
            pool.emplace_back([&] {
                for (size_t k = next++; k < work.size(); k = next++)
                    fetch_one(work[k]);
            });
        for (auto& t : pool)
            t.join();
    });
}

}  // namespace crv::engine
