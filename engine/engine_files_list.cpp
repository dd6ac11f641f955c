// The paged remote listing, its rclone fallback, the trash and folder counts.
#include "engine/engine_files.h"
#include "engine/ftp_engine.h"

#include <QMutexLocker>
#include <QSet>
#include <QtDebug>

#include <set>
#include <stdexcept>

using crv::engine::Json;
namespace files = crv::engine::files;

namespace {

// Identifies one page request while it runs. The line breaks keep the parts apart: page 1 with
// generation 23 and page 12 with generation 3 would otherwise both end in 123.
QString list_key(const QString& path, int page, int path_generation)
{
    return path + QChar('\n') + QString::number(page) + QChar('\n') + QString::number(path_generation);
}

QString dump(const Json& rows)
{
    return QString::fromStdString(rows.dump());
}

// The service's own has_more wins whenever it is present, and anything other than 1, true or yes
// counts as no. Without it only page 1 can promise more: a total of 450 with 200 rows at 200 per
// page gives true, while 150 rows give false.
bool has_more_of(const Json& result, int page, long long total, size_t rows, int per_page)
{
    auto it = result.find("has_more");
    if (it != result.end()) {
        const QString t = files::json_text(*it).trimmed().toLower();
        return t == "1" || t == "true" || t == "yes";
    }
    return page == 1 && total > static_cast<long long>(rows) && static_cast<long long>(rows) >= per_page;
}

}  // namespace

QString FTPEngine::normalize_api_path(const QString& path)
{
    return files::normalize_api_path(path);
}
QString FTPEngine::make_full_path(const QString& base, const QString& name)
{
    return files::make_full_path(base, name);
}
bool FTPEngine::is_valid_remote_name(const QString& name)
{
    return files::is_valid_remote_name(name);
}

// This number rises with every first-page request for any folder. Thumbnail downloads compare
// against it, so moving to another folder stops them.
int FTPEngine::list_generation()
{
    QMutexLocker l(&_list_lock);
    return _list_generation;
}

// Counts the first-page requests of one folder, 0 if it had none. Answers are checked against this
// number and not the global one, so listing another folder does not discard them.
int FTPEngine::list_path_generation(const QString& path)
{
    QMutexLocker l(&_list_lock);
    return _list_path_generation.value(path, 0);
}

// The folder last handed to rclone, used to label an answer that names no folder itself.
QString FTPEngine::pending_rclone_list_path_value()
{
    QMutexLocker l(&_list_lock);
    return pending_rclone_list_path;
}

// Returns at once; the page arrives later through the signals. Asking for page 1 means a fresh
// listing and makes earlier answers for that folder out of date, while later pages belong to the
// listing already begun.
void FTPEngine::list_remote_files_page(const QString& remote_path, int page, int per_page, bool)
{
    const QString path = normalize_api_path(remote_path);
    // Out-of-range values are corrected, not refused: page 0 or -3 becomes 1, per_page 0 becomes
    // 200, and 5000 becomes 1000.
    page = std::max(1, page == 0 ? 1 : page);
    per_page = std::clamp(per_page == 0 ? 200 : per_page, 1, 1000);

    int generation = 0, path_generation = 0;
    QString key;
    {
        // Raising the numbers, reading them and claiming the key happen under one lock, so two
        // calls at the same time cannot claim the same key.
        QMutexLocker l(&_list_lock);
        if (page == 1) {
            ++_list_generation;
            _list_path_generation[path] = _list_path_generation.value(path, 0) + 1;
        }
        generation = _list_generation;
        path_generation = _list_path_generation.value(path, 0);
        key = list_key(path, page, path_generation);
        // This stops repeated requests for a later page while the first is still running. Page 1
        // always gets through, since its number was raised just above and makes the key new.
        if (_list_inflight.contains(key))
            return;
        _list_inflight.insert(key);
    }
    // Everything is captured by value because this method has returned by the time the worker
    // runs.
    _workers.start("CorvaneListPage", [=, this] {
        try {
            _list_remote_files_page_run(remote_path, path, page, per_page, generation, path_generation);
        } catch (const std::exception& e) {
            qWarning().noquote() << QStringLiteral("Could not load file list page: ") + e.what();
        }
        // Reached after a caught failure too. A key left behind would block that page until the
        // folder's first page is requested again.
        QMutexLocker l(&_list_lock);
        _list_inflight.remove(key);
    });
}

// Tries the service first and returns once its page has been sent. A missing answer, a status
// other than 200 or a malformed result falls through to the fallback at the end. Both path forms
// are needed: path serves the request and the generation check, remote_path goes to rclone as the
// caller gave it.
void FTPEngine::_list_remote_files_page_run(const QString& remote_path, const QString& path, int page, int per_page,
                                            int generation, int path_generation)
{
    const auto answer =
        api_get("folder/list", {{"folder_path", path}, {"skip_error", 1}, {"page", page}, {"per_page", per_page}});
    // True once page 1 of this folder has been requested again. It is asked after the slow steps,
    // so an old answer cannot overwrite the newer listing.
    const auto stale = [&] { return list_path_generation(path) != path_generation; };
    if (stale())
        return;
    // The root is an empty text in path, but listeners get it as a slash.
    const QString label = path.isEmpty() ? QStringLiteral("/") : path;

    if (answer && answer->contains("status") && crv::engine::json_number_is((*answer)["status"], 200)) {
        try {
            const Json& a = *answer;
            const Json result = a.contains("result") ? a["result"] : Json::object();
            if (!result.is_object())
                throw std::runtime_error("the listing result is not an object");
            Json rows = Json::array();
            // The flag keeps a folder and a file of the same name apart. Paths are compared in
            // lower case, so of Docs and docs among the folders only the first is kept.
            std::set<std::pair<bool, QString>> seen;

            const Json folders = result.contains("folders") ? result["folders"] : Json::array();
            if (!folders.is_array())
                throw std::runtime_error("'folders' is not a list");
            for (const Json& e : folders) {
                if (!e.is_object())
                    throw std::runtime_error("a folder entry is not an object");
                const Json name_v = e.contains("name") ? e["name"] : Json("");
                // A bad name costs only its own entry, whereas an entry that is not an object
                // throws and sends the whole page to the fallback.
                if (!files::is_valid_remote_name(name_v))
                    continue;
                const QString name = files::json_text(name_v);
                QString folder_path;
                // The path the service sends is preferred; one is built from the listed folder and
                // the name only when it is absent or empty.
                if (e.contains("path") && files::truthy(e["path"]))
                    folder_path = files::json_text(e["path"]);
                else
                    folder_path = make_full_path(path, name);
                if (!seen.insert({true, normalize_api_path(folder_path).toLower()}).second)
                    continue;
                rows.push_back(files::folder_row(e, name, folder_path));
            }

            const Json file_list = result.contains("files") ? result["files"] : Json::array();
            if (!file_list.is_array())
                throw std::runtime_error("'files' is not a list");
            for (const Json& e : file_list) {
                if (!e.is_object())
                    throw std::runtime_error("a file entry is not an object");
                const Json name_v = e.contains("name") ? e["name"] : Json("");
                if (!files::is_valid_remote_name(name_v))
                    continue;
                const QString name = files::json_text(name_v);
                const QString file_path = make_full_path(path, name);
                if (!seen.insert({false, normalize_api_path(file_path).toLower()}).second)
                    continue;
                Json row = files::file_row(e, name, file_path);
                // Must come before the cache lookup below. With the address blank, the row gets no
                // local picture and cache_thumbnails_for_rows passes over it.
                if (!files::wrapped_key_of(row).isEmpty())
                    row["thumbnail"] = "";
                add_cached_thumbnail_to_row(row);
                rows.push_back(std::move(row));
            }

            files::sort_rows(rows);
            // Has its own catch, so a failed note is only logged; the outer one would discard a
            // good page and ask rclone instead.
            try {
                vault_ui->note_listing(path, page, rows);
            } catch (const std::exception& e) {
                qWarning().noquote() << "Vault listing note failed:" << e.what();
            }

            // Starts from the rows kept on this page and is replaced by the service's total if
            // that is present and not zero. A total that cannot be read as a whole number throws,
            // which leads to the fallback.
            long long total = static_cast<long long>(rows.size());
            if (result.contains("results_total") && files::truthy(result["results_total"]))
                total = files::json_integer(result["results_total"]);
            const bool has_more = has_more_of(result, page, total, rows.size(), per_page);
            const QString payload = dump(rows);

            // Asked again because building the rows took time. Nothing is sent in that case, since
            // the newer request brings its own answer.
            if (stale())
                return;
            emit qmlRemoteFilesPageReady(payload, has_more, page, per_page, static_cast<int>(total));
            emit qmlRemoteFilesPageReadyForPath(label, payload, has_more, page, per_page, static_cast<int>(total));

            // Counts are requested for the folders of page 1 only, after the rows have been sent.
            if (page == 1) {
                QStringList folder_paths;
                for (const Json& r : rows)
                    if (r["IsDir"] == true)
                        folder_paths << files::json_text(r["FullPath"]);
                fetch_folder_counts(folder_paths);
            }
            // Takes the global generation noted when the page was requested, not the folder's own.
            cache_thumbnails_for_rows(rows, generation);
            return;
        } catch (const std::exception& e) {
            qWarning().noquote() << QStringLiteral("Could not normalize API file list: ") + e.what();
        }
    }

    if (stale())
        return;
    // Only the first page can fall back, because rclone's answer is passed on as one complete
    // page. The folder's number travels with the request so that remote_files_listed can recognise
    // a late answer.
    if (page == 1) {
        {
            QMutexLocker l(&_list_lock);
            pending_rclone_list_path = label;
        }
        emit rclone_request_list_files(remote_path.isEmpty() ? QStringLiteral("/") : remote_path, path_generation);
    } else {
        // An empty page with no more to come ends the paging, so the listener is not left waiting
        // for this page.
        emit qmlRemoteFilesPageReady(QStringLiteral("[]"), false, page, per_page, 0);
        emit qmlRemoteFilesPageReadyForPath(label, QStringLiteral("[]"), false, page, per_page, 0);
    }
}

void FTPEngine::list_remote_files(const QString& remote_path)
{
    list_remote_files_page(remote_path, 1, 200, false);
}

void FTPEngine::remote_files_listed(const QString& files_json, const QString& remote_path, int generation)
{
    // Answers wait behind other rclone work; each one is labelled with its own
    // folder, and one that a newer listing of that folder replaced is dropped.
    QString label;
    // Null and empty differ here: null means the sender named no folder, so the remembered one is
    // used, while an empty text is the root.
    if (remote_path.isNull()) {
        label = pending_rclone_list_path_value();
    } else {
        label = normalize_api_path(remote_path);
        // A generation of 0 or below skips this check. The comparison uses the normalized label
        // before an empty one becomes a slash, as the numbers are stored under the normalized
        // path.
        if (generation > 0 && list_path_generation(label) != generation)
            return;
    }
    if (label.isEmpty())
        label = QStringLiteral("/");
    emit qmlRemoteFilesReady(files_json);
    int total = 0;
    // Parsed only to count the entries; the text itself is passed on unchanged. If it is not a
    // valid list, the total stays 0.
    const auto parsed = crv::engine::parse_json(files_json.isEmpty() ? std::string("[]") : files_json.toStdString());
    if (parsed && parsed->is_array())
        total = static_cast<int>(parsed->size());
    // The whole answer counts as page 1 with nothing to follow. The page size is the number of
    // entries but at least 1, so an empty folder reports size 1 and total 0.
    emit qmlRemoteFilesPageReadyForPath(label, files_json, false, 1, std::max(total, 1), total);
}

// Always ends by sending a list, which is empty if the service gave no usable answer, so the page
// is never left waiting.
void FTPEngine::list_trash()
{
    _workers.start("CorvaneListTrash", [this] {
        const auto answer = api_get("trash/list", {{"last", 43200}});
        Json rows = Json::array();
        if (answer && answer->contains("status") && crv::engine::json_number_is((*answer)["status"], 200)) {
            try {
                const Json result = answer->contains("result") ? (*answer)["result"] : Json::object();
                if (!result.is_object())
                    throw std::runtime_error("the trash result is not an object");
                const Json items = result.contains("items") ? result["items"] : Json::array();
                if (!items.is_array())
                    throw std::runtime_error("'items' is not a list");
                for (const Json& e : items) {
                    // The rows gathered before a bad entry are kept: if the third entry is
                    // malformed, the first two are still shown.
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
        emit qmlRemoteFilesReady(payload);
        emit qmlRemoteFilesPageReady(payload, false, 1, std::max(n, 1), n);
        // The fixed label takes the place of a folder path, so listeners can tell the trash from a
        // folder's listing.
        emit qmlRemoteFilesPageReadyForPath(QStringLiteral("__trash__"), payload, false, 1, std::max(n, 1), n);
    });
}

// Sends the remembered counts at once and then asks the service about each folder in turn on a
// worker. Each non-empty call replaces the one before it; an empty list returns early and leaves a
// running worker alone.
void FTPEngine::fetch_folder_counts(const QStringList& folder_paths)
{
    if (folder_paths.isEmpty())
        return;
    int generation = 0;
    Json cached = Json::object();
    {
        QMutexLocker l(&_folder_count_lock);
        for (const QString& p : folder_paths)
            if (folder_count_cache.contains(p))
                cached[p.toStdString()] = folder_count_cache.value(p).toLongLong();
        // Raising the number makes an older worker stop before its next folder.
        generation = ++_folder_count_generation;
    }
    if (!cached.empty())
        emit qmlFolderCountsReady(QString::fromStdString(cached.dump()));

    _workers.start("CorvaneFolderCounts", [this, folder_paths, generation] {
        const auto current = [this] {
            QMutexLocker l(&_folder_count_lock);
            return _folder_count_generation;
        };
        for (const QString& p : folder_paths) {
            if (current() != generation)
                return;
            // Only the total is needed, so one entry per page keeps the answer small.
            const auto answer =
                api_get("folder/list",
                        {{"folder_path", normalize_api_path(p)}, {"skip_error", 1}, {"page", 1}, {"per_page", 1}});
            if (!answer || !answer->contains("status") || !crv::engine::json_number_is((*answer)["status"], 200))
                continue;
            try {
                const Json result = answer->contains("result") ? (*answer)["result"] : Json::object();
                long long count = 0;
                // A total that is absent or zero counts as 0. One that cannot be read throws, and
                // the remembered count stays.
                if (result.is_object() && result.contains("files_total") && files::truthy(result["files_total"]))
                    count = files::json_integer(result["files_total"]);
                else if (!result.is_object())
                    throw std::runtime_error("no object");
                bool changed = false, newest = false;
                {
                    // A new count is stored even if a newer call has taken over, as it is still
                    // useful later, but it is announced only by the newest run. The flags carry
                    // the decision out of the lock, so a directly connected listener may call back
                    // in without a deadlock.
                    QMutexLocker l(&_folder_count_lock);
                    if (!folder_count_cache.contains(p) || folder_count_cache.value(p).toLongLong() != count) {
                        folder_count_cache.insert(p, count);
                        changed = true;
                        newest = _folder_count_generation == generation;
                    }
                }
                // Unchanged counts are not sent again, because the first signal already delivered
                // them from the cache.
                if (changed && newest) {
                    Json one = Json::object();
                    one[p.toStdString()] = count;
                    emit qmlFolderCountsReady(QString::fromStdString(one.dump()));
                }
            } catch (const std::exception&) {
                // A count that cannot be read keeps the cached one.
            }
        }
    });
}

void FTPEngine::refresh_usage()
{
    emit rclone_request_about();
}
