// Account information with its avatar, and the server thumbnail cache.
#include "engine/engine_files.h"
#include "engine/ftp_engine.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QtDebug>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using crv::engine::Json;
namespace files = crv::engine::files;

namespace {

// The avatar and the thumbnails both live under this folder. It sits beside the database file, so
// a database at /data/x.db gives /data/cache. The path is only built here; callers create the
// folder before they write.
QString cache_root(const QString& db_path)
{
    return QDir(QFileInfo(db_path).absolutePath()).filePath(QStringLiteral("cache"));
}

QString file_url(const QString& path)
{
    // The path is made absolute first, because a file URL built from a relative path would not
    // name a definite file.
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString();
}

// Blocks the calling thread, so it belongs on a worker. Error statuses are not judged here: each
// caller checks ok() first and then rejects a status of 400 or more.
crv::http::Response fetch(const std::string& url, const char* agent, long timeout_ms)
{
    crv::http::Request req;
    req.url = url;
    req.headers = {{"User-Agent", agent}};
    // The one limit is set for connecting and for reading separately, so a request may take longer
    // than timeout_ms in total.
    req.connect_timeout_ms = req.read_timeout_ms = timeout_ms;
    req.follow_redirects = true;
    return crv::http::perform(req);
}

// Writes `body` beside `target` and renames it into place.
void write_replacing(const QString& target, const QString& tmp, const std::string& body)
{
    {
        std::ofstream out(tmp.toStdString(), std::ios::binary | std::ios::trunc);
        if (!out)
            throw std::runtime_error("cannot open " + tmp.toStdString());
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
        // Flushing before the check brings out write errors that buffering would hide, such as a
        // full disk. The throw then comes before the rename and leaves the old target as it was.
        out.flush();
        if (!out)
            throw std::runtime_error("cannot write " + tmp.toStdString());
    }
    // The inner block has closed the stream by now, so the complete file is what gets renamed.
    if (std::rename(tmp.toStdString().c_str(), target.toStdString().c_str()) != 0)
        throw std::runtime_error("cannot replace " + target.toStdString());
}

}  // namespace

void FTPEngine::refresh_account_info()
{
    // The avatar step runs before the signal because it adds avatar_local_url to the same answer.
    // It catches its own exceptions, so a failed picture still lets the account data go out.
    // Without an answer the listeners receive an empty object.
    _workers.start("CorvaneAccountInfo", [this] {
        std::optional<Json> answer = api_get("account/info");
        cache_account_avatar(answer);
        emit qmlAccountInfoReady(answer ? QString::fromStdString(answer->dump()) : QStringLiteral("{}"));
    });
}

// Changes the answer in place, and only after the picture is stored. A missing result or avatar
// address is normal and returns quietly; a result of the wrong shape, a failed download or a
// failed write is logged and leaves the answer without avatar_local_url.
void FTPEngine::cache_account_avatar(std::optional<Json>& data)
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
        const QString dir = cache_root(db_path);
        if (!QDir().mkpath(dir))
            throw std::runtime_error("cannot create " + dir.toStdString());
        const auto r = fetch(url, "CorvaneSyncDesktop/Avatar", 15000);
        if (!r.ok())
            throw std::runtime_error(crv::engine::safe_error_text(r).toStdString());
        if (r.status >= 400)
            throw std::runtime_error("HTTP " + std::to_string(r.status));
        // The ending follows the content type the server sent, so image/png is stored as
        // account_avatar.png. Any type other than the three tested here, or none, gets .jpg.
        const QString type = QString::fromStdString(r.header("content-type")).toLower();
        const char* ext = type.contains("png")    ? ".png"
                          : type.contains("webp") ? ".webp"
                          : type.contains("gif")  ? ".gif"
                                                  : ".jpg";
        const QString target = QDir(dir).filePath(QStringLiteral("account_avatar") + ext);
        write_replacing(target, target + ".tmp", r.body);
        result["avatar_local_url"] = file_url(target).toStdString();
    } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("Account avatar cache failed: ") + e.what();
    }
}

// Asks for the folder to be created on every call, so callers can append a file name without
// preparing it themselves.
QString FTPEngine::thumbnail_cache_dir()
{
    const QString dir = QDir(cache_root(db_path)).filePath(QStringLiteral("thumbnails"));
    QDir().mkpath(dir);
    return QFileInfo(dir).absoluteFilePath();
}

QString FTPEngine::thumbnail_cache_file(const QString& url)
{
    // Hashing turns an address of any length and with any characters into a fixed name of 64 hex
    // digits. The same address maps to the same file on every run, while a changed address gets a
    // new one. The .jpg ending is fixed and says nothing about the real picture type.
    const QByteArray hash = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(thumbnail_cache_dir()).filePath(QString::fromLatin1(hash) + ".jpg");
}

// Looks on disk only and never downloads. An empty result means there is no address or no cached
// file yet.
QString FTPEngine::local_thumbnail_url(const QString& url)
{
    if (url.isEmpty())
        return QString();
    const QString f = thumbnail_cache_file(url);
    return QFileInfo::exists(f) ? file_url(f) : QString();
}

// Writes thumbnail_local even when nothing is cached. The empty text matters:
// cache_thumbnails_for_rows takes it as the sign that the picture is still to be fetched. The
// returned reference is the row passed in.
Json& FTPEngine::add_cached_thumbnail_to_row(Json& row)
{
    const QString url =
        row.contains("thumbnail") && !row["thumbnail"].is_null() ? files::json_text(row["thumbnail"]) : QString();
    row["thumbnail_local"] = local_thumbnail_url(url).toStdString();
    return row;
}

// Picks the rows on the calling thread and downloads on a worker, so the caller does not wait.
// Rows must have been through add_cached_thumbnail_to_row first, or pictures already on disk would
// be queued again.
void FTPEngine::cache_thumbnails_for_rows(const Json& rows, std::optional<int> generation)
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
        // Several rows with one address lead to a single download, announced under the path of the
        // first such row.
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
                // Tested before each item, so a newer first-page listing of any folder ends the
                // remaining work. A download already running is still finished and stored. Without
                // a generation the whole list is processed.
                if (generation && *generation != list_generation())
                    return;
                const QString target = thumbnail_cache_file(item.url);
                // The file may have appeared since the rows were chosen. Then the download is
                // skipped, but the signal below is still sent.
                if (!QFileInfo::exists(target)) {
                    const auto r = fetch(item.url.toStdString(), "CorvaneSyncDesktop/Thumbnail", 20000);
                    if (!r.ok())
                        throw std::runtime_error(crv::engine::safe_error_text(r).toStdString());
                    if (r.status >= 400)
                        throw std::runtime_error("HTTP " + std::to_string(r.status));
                    // A reply that is not a picture, such as an HTML page with status 200, must
                    // not be stored, because the existence check would then serve it from then on.
                    if (!QString::fromStdString(r.header("content-type")).toLower().contains("image"))
                        return;
                    // A temporary name of this thread's own, so two fetches never share one.
                    const QString tmp =
                        target + ".tmp" + QString::number(std::hash<std::thread::id>{}(std::this_thread::get_id()));
                    write_replacing(target, tmp, r.body);
                }
                emit qmlThumbnailCached(item.full_path, file_url(target));
            } catch (const std::exception& e) {
                // Caught for each item, so one bad address does not stop the others. An exception
                // leaving a pool thread would end the program.
                qDebug().noquote() << QStringLiteral("Thumbnail cache failed for ") + item.url + ": " + e.what();
            }
        };
        std::atomic<size_t> next{0};
        std::vector<std::thread> pool;
        // No more threads than items: with two pictures, at most two are started.
        const size_t n = std::min<size_t>(THUMBNAIL_WORKERS, work.size());
        for (size_t i = 0; i < n; ++i)
            pool.emplace_back([&] {
                // The shared atomic counter hands each index to exactly one thread, so a slow
                // download holds up only its own thread.
                for (size_t k = next++; k < work.size(); k = next++)
                    fetch_one(work[k]);
            });
        // The threads use work, next and fetch_one by reference, so they must end before this
        // worker's function returns.
        for (auto& t : pool)
            t.join();
    });
}
