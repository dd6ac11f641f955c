// The remote file browser's listings: paged folders, the trash and the rclone fallback.
#include "engine/file_browser_listing.h"

#include "base/file_utils.h"
#include "engine/engine_files.h"
#include "engine/file_browser_counts.h"
#include "engine/file_browser_pictures.h"
#include "engine/service_rows.h"

#include <QMutexLocker>
#include <QtDebug>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace crv::engine {

namespace {

// Docs, page 2, path generation 3 gives "Docs", "2" and "3" joined by newlines. With the
// generation in the key, a folder listed anew is not held back by a request of its earlier listing
// that is still running.
QString list_key(const QString& path, int page, int path_generation)
{
    return path + QChar('\n') + QString::number(page) + QChar('\n') + QString::number(path_generation);
}

QString dump(const Json& rows)
{
    return QString::fromStdString(rows.dump());
}

// An explicit has_more decides alone: 1, true or yes in any letter case mean more, anything else
// means none. Without it only page 1 can have more, and only when it is full: 200 rows of 200
// asked with a total of 450 gives true, 150 rows with the same total gives false.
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

RemoteListing::RemoteListing(const BrowserServices& services, Workers& workers, ServerPictures& pictures,
                             FolderCounts& counts, QObject* parent)
    : QObject(parent)
    , _services(services)
    , _workers(workers)
    , _pictures(pictures)
    , _counts(counts)
{
    // The pages are emitted from worker threads, and Qt can queue a signal to another thread only
    // when its argument type is registered.
    qRegisterMetaType<ListedPage>();
}

int RemoteListing::list_generation()
{
    QMutexLocker l(&_lock);
    return _list_generation;
}

// 0 means the folder was not listed yet; the first listing makes it 1.
int RemoteListing::list_path_generation(const QString& path)
{
    QMutexLocker l(&_lock);
    return _list_path_generation.value(path, 0);
}

QString RemoteListing::pending_rclone_list_path_value()
{
    QMutexLocker l(&_lock);
    return _pending_rclone_list_path;
}

void RemoteListing::list_remote_files_page(const QString& remote_path, int page, int per_page)
{
    Asked asked;
    asked.remote_path = remote_path;
    asked.path = files::normalize_api_path(remote_path);
    asked.label = asked.path.isEmpty() ? QStringLiteral("/") : asked.path;
    // Page 0 and negative pages become 1. A page size of 0 takes the default, and others are held
    // to 1 to 1000, so 5000 becomes 1000 and -3 becomes 1.
    asked.page = std::max(1, page == 0 ? 1 : page);
    asked.per_page = std::clamp(per_page == 0 ? PAGE_ROWS : per_page, 1, 1000);
    QString key;
    {
        QMutexLocker l(&_lock);
        // Only a first page starts a new listing. Later pages keep the current generations, so
        // they belong to the listing they continue.
        if (asked.page == 1) {
            ++_list_generation;
            _list_path_generation[asked.path] = _list_path_generation.value(asked.path, 0) + 1;
        }
        // Read under the same lock as the raise above, so the request and its key carry one
        // consistent pair of generations.
        asked.generation = _list_generation;
        asked.path_generation = _list_path_generation.value(asked.path, 0);
        key = list_key(asked.path, asked.page, asked.path_generation);
        // This stops a later page asked twice while the first request runs. A first page has just
        // raised its path generation, so its key is new and it passes.
        if (_inflight.contains(key))
            return;
        _inflight.insert(key);
    }
    _workers.start("CorvaneListPage", [this, asked, key] {
        // Exceptions are caught here so that the key is removed below. A key left behind would
        // block this page until the folder's first page is listed again.
        try {
            _list_page_run(asked);
        } catch (const std::exception& e) {
            qWarning().noquote() << QStringLiteral("Could not load file list page: ") + e.what();
        }
        QMutexLocker l(&_lock);
        _inflight.remove(key);
    });
}

void RemoteListing::list_ahead(const QString& remote_path, int per_page, quint64 turn)
{
    Asked asked;
    asked.path = files::normalize_api_path(remote_path);
    asked.remote_path = remote_path;
    asked.label = asked.path.isEmpty() ? QStringLiteral("/") : asked.path;
    asked.per_page = per_page;
    // A promise cannot be copied, so the worker's lambda shares it through a pointer.
    auto answer = std::make_shared<std::promise<ListingAhead::Answer>>();
    // Registered before the worker starts, so a listing that comes while the request is still
    // running can already find the future.
    _ahead.expect(asked.path, per_page, answer->get_future().share());
    emit aheadAsked(turn);
    // A body that throws breaks the promise; the listing then asks the service itself.
    _workers.start("CorvaneListAhead", [this, asked, answer, turn] {
        // What is sent when no rows can be read: the label, a null row pointer and a total of 0.
        ListedPage page{asked.label, nullptr, QString(), false, 1, asked.per_page, 0};
        ListingAhead::Answer got;
        try {
            got = _api("folder/list", listing_params(asked.path, 1, asked.per_page));
        } catch (...) {
            // The turn was announced by aheadAsked, so a failed request must also answer it before
            // the exception goes on.
            emit aheadListed(page, turn, false);
            throw;
        }
        // The rows for whoever shows them before the listing that takes this answer (which says
        // what is wrong with an answer it cannot read).
        std::optional<Listed> listed;
        if (answered_ok(got)) {
            try {
                listed = _listed_of(*got, asked);
            } catch (const std::exception&) {
                listed.reset();
            }
        }
        if (listed) {
            page.rows = std::make_shared<const crv::ServiceRows>(std::move(listed->rows));
            page.has_more = listed->has_more;
            page.total = listed->total;
        }
        // Before the listing waiting for the answer takes it: what it shows replaces these rows.
        emit aheadListed(page, turn, listed.has_value());
        // Handed over even when the service reported an error; _list_page_run then sees that it is
        // not ok and asks again itself.
        answer->set_value(got);
    });
}

// Turns an answer into rows, total and has_more, for both the listing and the one made ahead. It
// throws on an answer of the wrong shape, so callers need a handler.
RemoteListing::Listed RemoteListing::_listed_of(const Json& answer, const Asked& asked)
{
    const Json result =
        checked_listing_result(answer.contains("result") ? answer["result"] : Json::object(), asked.label);
    if (!result.is_object())
        throw std::runtime_error("the listing result is not an object");
    Listed out;
    out.rows = _rows_of(result, asked);
    // The number of rows kept stands in when results_total is missing or falsy: 30 rows without it
    // give a total of 30.
    long long total = static_cast<long long>(out.rows.size());
    if (result.contains("results_total") && files::truthy(result["results_total"]))
        total = files::json_integer(result["results_total"]);
    out.has_more = has_more_of(result, asked.page, total, out.rows.size(), asked.per_page);
    out.total = static_cast<int>(total);
    return out;
}

// Uses the answer fetched ahead if there is a good one, otherwise asks the service. A page that
// was sent returns at once; a failed or malformed answer falls through to _fall_back at the end.
void RemoteListing::_list_page_run(const Asked& asked)
{
    auto ahead = _ahead.take(asked.path, asked.page, asked.per_page);
    const auto answer = ahead && answered_ok(*ahead)
                            ? std::move(*ahead)
                            : _api("folder/list", listing_params(asked.path, asked.page, asked.per_page));
    if (_stale(asked))
        return;
    if (answered_ok(answer)) {
        try {
            Listed listed = _listed_of(*answer, asked);
            if (_services.note_listing) {
                // A failing note is only logged, inside its own handler, so that it does not send
                // a readable listing to the fallback.
                try {
                    _services.note_listing(asked.path, asked.page, listed.rows);
                } catch (const std::exception& e) {
                    qWarning().noquote() << "Vault listing note failed:" << e.what();
                }
            }
            // Checked again because reading and noting the rows took time in which the request may
            // have become outdated.
            if (_stale(asked))
                return;
            _send_page(asked, listed.rows, listed.has_more, listed.total);
            return;
        } catch (const std::exception& e) {
            qWarning().noquote() << QStringLiteral("Could not normalize API file list: ") + e.what();
        }
    }
    // An outdated request must not fall back, or it would overwrite the pending rclone path and
    // ask rclone for nothing.
    if (!_stale(asked))
        _fall_back(asked);
}

crv::ServiceRows RemoteListing::_rows_of(const Json& result, const Asked& asked)
{
    // A named constant lets the choice below bind a reference to either list without copying the
    // answer's rows.
    static const Json no_list = Json::array();
    crv::ServiceRows rows;
    // Keyed by kind and lower-cased path: folders "Docs" and "docs" yield one row, the first,
    // while a file "docs" beside them is kept.
    std::set<std::pair<bool, QString>> seen;
    size_t too_long = 0;
    // Each entry of one of the answer's lists that carries a valid name, with that name.
    // A page holds at most the rows asked for, whatever the service sent.
    const auto each_named = [&](const char* key, const char* what, const auto& take) {
        const Json& list = result.contains(key) ? result[key] : no_list;
        // A wrong shape rejects the whole page by throwing, whereas an entry with a missing or
        // invalid name is only skipped.
        if (!list.is_array())
            throw std::runtime_error(std::string("'") + key + "' is not a list");
        for (const Json& e : list) {
            if (!e.is_object())
                throw std::runtime_error(std::string("a ") + what + " entry is not an object");
            // The limit is shared by both lists, folders first: with 200 rows asked, 150 folders
            // leave room for 50 files. Continuing instead of breaking still checks the shape of
            // the entries left over.
            if (rows.size() >= static_cast<size_t>(asked.per_page))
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
        // The service's own path wins when it gives one; otherwise the path is joined from the
        // listed folder and the name. The row keeps that path as it is, and only the duplicate
        // check normalizes it.
        if (e.contains("path") && files::truthy(e["path"]))
            folder_path = files::json_text(e["path"]);
        else
            folder_path = files::make_full_path(asked.path, name);
        if (seen.insert({true, files::normalize_api_path(folder_path).toLower()}).second)
            rows.push_back(crv::folder_row_of(e, name.toStdString(), folder_path.toStdString()));
    });
    each_named("files", "file", [&](const Json& e, const QString& name) {
        const QString file_path = files::make_full_path(asked.path, name);
        if (!seen.insert({false, files::normalize_api_path(file_path).toLower()}).second)
            return;
        crv::ServiceRow row = crv::file_row_of(e, name.toStdString(), file_path.toStdString());
        // The answer's thumbnail is dropped for a row with a wrapped key. This must come before
        // the cached one is added, which it would otherwise wipe.
        if (!row.wrapped_key.empty())
            row.thumbnail.clear();
        _pictures.add_cached_thumbnail_to_row(row);
        rows.push_back(std::move(row));
    });
    if (too_long > 0)
        qWarning().noquote() << QStringLiteral("Left out %1 listed name(s) longer than %2 bytes in %3")
                                    .arg(too_long)
                                    .arg(crv::MAX_NAME_BYTES)
                                    .arg(asked.label);
    // Sorted after the limit was applied, so the service's order decides which rows are kept and
    // this only decides how they are shown.
    files::sort_rows(rows);
    return rows;
}

// The page goes out built and, for whoever reads them, as text; a first page then asks for
// its folders' counts, and every page for its thumbnails.
void RemoteListing::_send_page(const Asked& asked, const crv::ServiceRows& listed, bool has_more, int total)
{
    emit pageListed(ListedPage{asked.label, std::make_shared<const crv::ServiceRows>(listed), QString(), has_more,
                               asked.page, asked.per_page, total});
    // Turning the rows into text is skipped when nobody wants it.
    if (_text_wanted()) {
        const QString payload = dump(crv::window_rows(listed));
        emit remoteFilesPageReady(payload, has_more, asked.page, asked.per_page, total);
        emit remoteFilesPageReadyForPath(asked.label, payload, has_more, asked.page, asked.per_page, total);
    }
    // Counts are asked for on the first page only: a second request would raise the generation in
    // FolderCounts and end the walk over the first page's folders.
    if (asked.page == 1) {
        QStringList folder_paths;
        for (const crv::ServiceRow& r : listed)
            if (r.is_dir)
                folder_paths << QString::fromStdString(r.path);
        _counts.fetch_folder_counts(folder_paths);
    }
    _pictures.cache_thumbnails_for_rows(listed, asked.generation);
}

// No readable answer: a first page is asked of rclone, a later one ends the folder.
void RemoteListing::_fall_back(const Asked& asked)
{
    if (asked.page == 1) {
        {
            // Stored before the signal goes out, since an answer that comes back without a path
            // takes its label from here.
            QMutexLocker l(&_lock);
            _pending_rclone_list_path = asked.label;
        }
        // The path generation travels with the request, so that remote_files_listed can tell an
        // answer to a replaced listing.
        emit rcloneListRequested(asked.remote_path.isEmpty() ? QStringLiteral("/") : asked.remote_path,
                                 asked.path_generation);
        return;
    }
    emit pageListed(ListedPage{asked.label, std::make_shared<const crv::ServiceRows>(), QString(), false, asked.page,
                               asked.per_page, 0});
    emit remoteFilesPageReady(QStringLiteral("[]"), false, asked.page, asked.per_page, 0);
    emit remoteFilesPageReadyForPath(asked.label, QStringLiteral("[]"), false, asked.page, asked.per_page, 0);
}

void RemoteListing::list_remote_files(const QString& remote_path)
{
    list_remote_files_page(remote_path, 1, 200);
}

void RemoteListing::remote_files_listed(const QString& files_json, const QString& remote_path, int generation)
{
    // Answers wait behind other rclone work; each one is labelled with its own
    // folder, and one that a newer listing of that folder replaced is dropped.
    QString label;
    // A null path means the caller named no folder, so the pending one is used. An empty but
    // non-null path is the root.
    if (remote_path.isNull()) {
        label = pending_rclone_list_path_value();
    } else {
        label = files::normalize_api_path(remote_path);
        // If the folder was listed again and went from 3 to 4, an answer carrying 3 is dropped. A
        // generation of 0 skips the check.
        if (generation > 0 && list_path_generation(label) != generation)
            return;
    }
    // Done after the lookup above, because generations are stored under the normalized path, where
    // the root is empty and not "/".
    if (label.isEmpty())
        label = QStringLiteral("/");
    emit remoteFilesReady(files_json);
    // Text that is not a readable list counts as 0 rows but is still passed on; the page size is
    // then given as 1, never 0.
    int total = 0;
    const auto parsed = parse_json(files_json.isEmpty() ? std::string("[]") : files_json.toStdString());
    if (parsed && parsed->is_array())
        total = static_cast<int>(parsed->size());
    ListedPage listed{label, nullptr, files_json, false, 1, std::max(total, 1), total};
    listed.fallback = true;
    emit pageListed(listed);
    emit remoteFilesPageReadyForPath(label, files_json, false, 1, std::max(total, 1), total);
}

void RemoteListing::list_trash()
{
    _workers.start("CorvaneListTrash", [this] {
        const auto answer = _api("trash/list", {{"last", 43200}});
        crv::ServiceRows listed;
        // A failed request gives an empty page. A malformed entry ends the reading, and the rows
        // gathered before it are still sent.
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
                    listed.push_back(crv::trash_row_of(e));
                }
            } catch (const std::exception& e) {
                qWarning().noquote() << QStringLiteral("Could not load trash list: ") + e.what();
            }
        }
        // The count and the text are taken first, because the rows are moved into the page below.
        const int n = static_cast<int>(listed.size());
        // A null string marks that no text is wanted; an empty trash still gives "[]", which is
        // not null.
        const QString payload = _text_wanted() ? dump(crv::window_rows(listed)) : QString();
        if (!payload.isNull()) {
            emit remoteFilesReady(payload);
            emit remoteFilesPageReady(payload, false, 1, std::max(n, 1), n);
        }
        emit pageListed(ListedPage{QStringLiteral("__trash__"),
                                   std::make_shared<const crv::ServiceRows>(std::move(listed)), QString(), false, 1,
                                   std::max(n, 1), n});
        if (!payload.isNull())
            emit remoteFilesPageReadyForPath(QStringLiteral("__trash__"), payload, false, 1, std::max(n, 1), n);
    });
}

}  // namespace crv::engine
