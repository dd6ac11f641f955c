/*
 * Answers a request for folder counts in two steps: cached counts go out at once on the caller's
 * thread, then one worker walks the folders and emits only counts that differ from the cache. Each
 * request with folders raises a generation number, and the walk compares its own with it before
 * each folder, so a newer request ends an older walk. The lock covers the cache and that number,
 * and is released before the service is asked or a signal is emitted.
 */
#include "engine/file_browser_counts.h"

#include "engine/engine_files.h"

#include <QMutexLocker>

#include <stdexcept>

namespace crv::engine {

FolderCounts::FolderCounts(const BrowserServices& services, Workers& workers, QObject* parent)
    : QObject(parent)
    , _services(services)
    , _workers(workers)
{}

bool FolderCounts::has_folder_count(const QString& path)
{
    QMutexLocker l(&_lock);
    return _cache.contains(path);
}

int FolderCounts::_generation()
{
    QMutexLocker l(&_lock);
    return _generation_now;
}

void FolderCounts::fetch_folder_counts(const QStringList& folder_paths)
{
    // Returning before the generation is raised means an empty request leaves a running walk
    // alone.
    if (folder_paths.isEmpty())
        return;
    int generation = 0;
    Json cached = Json::object();
    {
        QMutexLocker l(&_lock);
        for (const QString& p : folder_paths)
            if (_cache.contains(p)) {
                const QVariantMap c = _cache.value(p).toMap();
                cached[p.toStdString()] = {{"files", c.value("files").toLongLong()},
                                           {"folders", c.value("folders").toLongLong()}};
            }
        generation = ++_generation_now;
    }
    // Emitted with the lock released: the mutex is not recursive, so a directly connected slot
    // calling has_folder_count would otherwise deadlock.
    if (!cached.empty())
        emit folderCountsReady(QString::fromStdString(cached.dump()));
    _workers.start("CorvaneFolderCounts", [this, folder_paths, generation] { _count_run(folder_paths, generation); });
}

void FolderCounts::_count_run(const QStringList& folder_paths, int generation)
{
    for (const QString& p : folder_paths) {
        if (_generation() != generation)
            return;
        // A page of one row is enough, since only the totals are read from the answer.
        const auto answer = _services.api_get("folder/list", listing_params(files::normalize_api_path(p), 1, 1));
        if (!answered_ok(answer))
            continue;
        try {
            const Json result = answer->contains("result") ? (*answer)["result"] : Json::object();
            if (!result.is_object())
                throw std::runtime_error("no object");
            // A total that is missing or falsy counts as 0, and a negative one is raised to 0.
            const auto total = [&](const char* key) {
                return result.contains(key) && files::truthy(result[key])
                           ? std::max(0LL, files::json_integer(result[key]))
                           : 0LL;
            };
            const long long file_count = total("files_total"), folder_count = total("folders_total");
            const QVariantMap count{{"files", file_count}, {"folders", folder_count}};
            bool changed = false, newest = false;
            {
                QMutexLocker l(&_lock);
                if (!_cache.contains(p) || _cache.value(p).toMap() != count) {
                    _cache.insert(p, count);
                    changed = true;
                    newest = _generation_now == generation;
                }
            }
            if (changed && newest) {
                Json one = Json::object();
                one[p.toStdString()] = {{"files", file_count}, {"folders", folder_count}};
                emit folderCountsReady(QString::fromStdString(one.dump()));
            }
        } catch (const std::exception&) {
            // A count that cannot be read keeps the cached one.
        }
    }
}

}  // namespace crv::engine
