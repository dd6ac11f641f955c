// The remote file browser: listings, the trash and folder counts.
#include "engine/file_browser.h"

#include "base/file_utils.h"
#include "engine/engine_files.h"
#include "engine/service_rows.h"

#include <QMutexLocker>
#include <QtDebug>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace crv::engine {

namespace files = crv::engine::files;
using files::failure_text;
using files::outcome;
using files::status_in;
using Answer = std::optional<Json>;

namespace {

// Names one page request in `_list_inflight`. The line breaks keep the parts apart: path "Docs",
// page 2 and path generation 3 give "Docs\n2\n3". With the generation in the key, a page asked for
// again after the folder was relisted is not taken for the older request.
QString list_key(const QString& path, int page, int path_generation)
{
    return path + QChar('\n') + QString::number(page) + QChar('\n') + QString::number(path_generation);
}

QString dump(const Json& rows)
{
    return QString::fromStdString(rows.dump());
}

// Listings, the listing ahead and the folder counts all build their parameters here, so an answer
// fetched ahead belongs to the same request as the listing it stands in for.
ApiParams page_params(const QString& path, int page, int per_page)
{
    return {{"folder_path", path}, {"skip_error", 1}, {"page", page}, {"per_page", per_page}};
}

// The service's own `has_more` decides whenever it is present, as a number, a boolean or text.
// Without it only the first page can have more, and only when it is full: 200 rows of 200 with a
// total of 450 give true, 150 rows of 200 give false. A later page without the field ends the
// paging.
bool has_more_of(const Json& result, int page, long long total, size_t rows, int per_page)
{
    auto it = result.find("has_more");
    if (it != result.end()) {
        const QString t = files::json_text(*it).trimmed().toLower();
        return t == "1" || t == "true" || t == "yes";
    }
    return page == 1 && total > static_cast<long long>(rows) && static_cast<long long>(rows) >= per_page;
}

// The order of the tests matters: the optional is checked before it is dereferenced, and the key
// before it is read.
bool answered_ok(const Answer& answer)
{
    return answer && answer->contains("status") && json_number_is((*answer)["status"], 200);
}

}  // namespace

FileBrowser::FileBrowser(Services services, Workers& workers, QObject* parent)
    : QObject(parent)
    , _services(std::move(services))
    , _workers(workers)
    , _jobs(
          workers, [this](const FileJobProgress& p) { emit jobProgressed(p); },
          [this](const FileJobResult& r) { emit jobFinished(r); })
{
    // The signals leave from worker threads, and a queued connection can only copy argument types
    // that the meta-type system knows.
    qRegisterMetaType<ListedPage>();
    qRegisterMetaType<FileJobResult>();
    qRegisterMetaType<FileJobProgress>();
}

// ---- listings ----

int FileBrowser::list_generation()
{
    QMutexLocker l(&_list_lock);
    return _list_generation;
}

// A folder whose first page was never asked for has generation 0; each request for page 1 raises
// it by one.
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

// Registers the request under the lock and leaves the work to a worker. Asking for page 1 opens a
// new generation of the folder, which makes the answers still under way for it stale; a later page
// joins the current generation.
void FileBrowser::list_remote_files_page(const QString& remote_path, int page, int per_page)
{
    const QString path = files::normalize_api_path(remote_path);
    // Zero stands for the default and other values are forced into range: page -3 becomes 1, while
    // `per_page` 0 becomes 200, -5 becomes 1 and 5000 becomes 1000.
    page = std::max(1, page == 0 ? 1 : page);
    per_page = std::clamp(per_page == 0 ? PAGE_ROWS : per_page, 1, 1000);

    int generation = 0, path_generation = 0;
    QString key;
    {
        // Raising the generations, reading them back and claiming the key form one step under the
        // lock; otherwise two callers could see the same generation or both start the same page.
        QMutexLocker l(&_list_lock);
        if (page == 1) {
            ++_list_generation;
            _list_path_generation[path] = _list_path_generation.value(path, 0) + 1;
        }
        generation = _list_generation;
        path_generation = _list_path_generation.value(path, 0);
        key = list_key(path, page, path_generation);
        // Turns away a repeat of a later page still being loaded. A first page always passes,
        // since its generation was raised just above and its key is therefore new.
        if (_list_inflight.contains(key))
            return;
        _list_inflight.insert(key);
    }
    _workers.start("CorvaneListPage", [=, this] {
        // Exceptions end here so that the key is removed below in every case. A key left behind
        // would block this page until the folder is listed anew.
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
    // A promise cannot be copied, so the shared pointer is what makes the worker's lambda
    // copyable.
    auto answer = std::make_shared<std::promise<Answer>>();
    // Registered before the worker starts, so that a listing which comes at once finds the pending
    // answer instead of asking a second time.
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
    // An answer fetched ahead counts only with status 200; a failed one is dropped and the service
    // is asked again here.
    const auto answer =
        ahead && answered_ok(*ahead) ? std::move(*ahead) : _api("folder/list", page_params(path, page, per_page));
    // True once page 1 of this folder was asked for again. It is tested after each slow stretch,
    // so that an old answer does not overwrite a newer listing.
    const auto stale = [&] { return list_path_generation(path) != path_generation; };
    if (stale())
        return;
    const QString label = path.isEmpty() ? QStringLiteral("/") : path;

    if (answered_ok(answer)) {
        try {
            const Json& a = *answer;
            // With these constants both arms of the conditionals below are const lvalues, so
            // `list` can refer to the answer's own array without a copy or a dangling temporary.
            static const Json no_result = Json::object();
            static const Json no_list = Json::array();
            const Json result = checked_listing_result(a.contains("result") ? a["result"] : no_result, label);
            if (!result.is_object())
                throw std::runtime_error("the listing result is not an object");
            Json rows = Json::array();
            // The flag keeps folders and files apart, so a folder "a" and a file "a" can both be
            // listed. Paths are compared in lower case: of "Docs" and "docs" among the folders,
            // the first one stays.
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
                    // Goes on instead of leaving, so entries past the limit are still checked for
                    // their type. The limit covers both lists together: with `per_page` 5 and 3
                    // folders there is room for 2 files.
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
            // Folders come before files, so they take the page's places first. The path the
            // service gives is preferred, and one built from the parent and the name fills in when
            // it is missing or empty.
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
                // Has to come before the cache lookup, so that a row with a wrapped key goes into
                // it without a thumbnail address.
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
            // Sorted before anyone is told, so the note, the signals and the follow-up work all
            // see the same order.
            files::sort_rows(rows);
            if (_services.note_listing) {
                // Caught on its own: in the outer handler a failed note would turn a good page
                // into a fallback request.
                try {
                    _services.note_listing(path, page, rows);
                } catch (const std::exception& e) {
                    qWarning().noquote() << "Vault listing note failed:" << e.what();
                }
            }

            // Without a usable `results_total` the rows on this page are the total, which makes
            // `has_more_of` answer false unless the service sent its own flag.
            long long total = static_cast<long long>(rows.size());
            if (result.contains("results_total") && files::truthy(result["results_total"]))
                total = files::json_integer(result["results_total"]);
            const bool has_more = has_more_of(result, page, total, rows.size(), per_page);
            if (stale())
                return;
            // The rows are copied, not moved, because the text signals, the counts and the
            // thumbnails below still read them.
            ListedPage listed{label,
                              std::make_shared<const Json>(rows),
                              QString(),
                              has_more,
                              page,
                              per_page,
                              static_cast<int>(total)};
            emit pageListed(listed);
            if (_text_wanted()) {
                const QString payload = dump(rows);
                emit remoteFilesPageReady(payload, has_more, page, per_page, static_cast<int>(total));
                emit remoteFilesPageReadyForPath(label, payload, has_more, page, per_page, static_cast<int>(total));
            }

            // Counts are fetched for the first page alone. Each fetch raises the count generation,
            // so one for page 2 would stop the counts still running for page 1.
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
            // A malformed answer is treated like no answer: control falls through to the fallback
            // below.
            qWarning().noquote() << QStringLiteral("Could not normalize API file list: ") + e.what();
        }
    }

    if (stale())
        return;
    // The folder is stored before the signal goes out, because an rclone answer without a path
    // takes its label from it. The path generation travels along so that `remote_files_listed` can
    // drop a late answer.
    if (page == 1) {
        {
            QMutexLocker l(&_list_lock);
            _pending_rclone_list_path = label;
        }
        emit rcloneListRequested(remote_path.isEmpty() ? QStringLiteral("/") : remote_path, path_generation);
    } else {
        // A later page has no fallback; an empty page with no more to come ends the paging.
        emit pageListed(
            ListedPage{label, std::make_shared<const Json>(Json::array()), QString(), false, page, per_page, 0});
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
    // Null means that no path was given, while an empty path that is not null is the root. The
    // generation is looked up before "/" is put in, since the generations are keyed by the
    // normalized path. A generation of 0 or less skips the check.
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
    // This page carries its rows as text with a null row pointer. Text that is not a JSON array is
    // still passed on, with a total of 0, and the page size is kept at 1 or more.
    ListedPage listed{label, nullptr, files_json, false, 1, std::max(total, 1), total};
    listed.fallback = true;
    emit pageListed(listed);
    emit remoteFilesPageReadyForPath(label, files_json, false, 1, std::max(total, 1), total);
}

void FileBrowser::list_trash()
{
    _workers.start("CorvaneListTrash", [this] {
        const auto answer = _api("trash/list", {{"last", 43200}});
        Json rows = Json::array();
        // A failed call still ends in an empty listing being sent. If the third entry is
        // malformed, the two rows before it are kept and shown.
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
        // Count and text are taken first because the rows are moved into the page below. A null
        // payload marks that nobody wants text; an empty trash still gives "[]", which is not
        // null.
        const int n = static_cast<int>(rows.size());
        const QString payload = _text_wanted() ? dump(rows) : QString();
        if (!payload.isNull()) {
            emit remoteFilesReady(payload);
            emit remoteFilesPageReady(payload, false, 1, std::max(n, 1), n);
        }
        emit pageListed(ListedPage{QStringLiteral("__trash__"), std::make_shared<const Json>(std::move(rows)),
                                   QString(), false, 1, std::max(n, 1), n});
        if (!payload.isNull())
            emit remoteFilesPageReadyForPath(QStringLiteral("__trash__"), payload, false, 1, std::max(n, 1), n);
    });
}

bool FileBrowser::has_folder_count(const QString& path)
{
    QMutexLocker l(&_folder_count_lock);
    return _folder_count_cache.contains(path);
}

// Sends the cached counts at once, then asks for every folder again on a worker and reports just
// the counts that changed.
void FileBrowser::fetch_folder_counts(const QStringList& folder_paths)
{
    if (folder_paths.isEmpty())
        return;
    int generation = 0;
    Json cached = Json::object();
    {
        QMutexLocker l(&_folder_count_lock);
        for (const QString& p : folder_paths)
            if (_folder_count_cache.contains(p)) {
                const QVariantMap c = _folder_count_cache.value(p).toMap();
                cached[p.toStdString()] = {{"files", c.value("files").toLongLong()},
                                           {"folders", c.value("folders").toLongLong()}};
            }
        // Raised under the same lock; a worker from an earlier call sees the new number before its
        // next folder and stops.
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
            // One row per page is enough, since the counts come from the totals in the answer and
            // not from its rows.
            const auto answer = _api("folder/list", page_params(files::normalize_api_path(p), 1, 1));
            if (!answered_ok(answer))
                continue;
            try {
                const Json result = answer->contains("result") ? (*answer)["result"] : Json::object();
                if (!result.is_object())
                    throw std::runtime_error("no object");
                // A missing or empty total counts as 0, and a negative one is raised to 0.
                const auto total = [&](const char* key) {
                    return result.contains(key) && files::truthy(result[key])
                               ? std::max(0LL, files::json_integer(result[key]))
                               : 0LL;
                };
                const long long file_count = total("files_total"), folder_count = total("folders_total");
                const QVariantMap count{{"files", file_count}, {"folders", folder_count}};
                bool changed = false, newest = false;
                {
                    QMutexLocker l(&_folder_count_lock);
                    // A changed count is cached even if a newer fetch has begun meanwhile, but
                    // then it is not announced. With 3 files cached, an answer of 4 is stored and
                    // sent, and another 3 does neither.
                    if (!_folder_count_cache.contains(p) || _folder_count_cache.value(p).toMap() != count) {
                        _folder_count_cache.insert(p, count);
                        changed = true;
                        newest = _folder_count_generation == generation;
                    }
                }
                // Emitted after the lock is released: a directly connected slot that calls
                // `has_folder_count` would otherwise block on the same mutex.
                if (changed && newest) {
                    Json one = Json::object();
                    one[p.toStdString()] = {{"files", file_count}, {"folders", folder_count}};
                    emit folderCountsReady(QString::fromStdString(one.dump()));
                }
            } catch (const std::exception&) {
                // A count that cannot be read keeps the cached one.
            }
        }
    });
}

}  // namespace crv::engine
