// The account picture and the server thumbnails, cached on disk.
#include "engine/file_browser_pictures.h"

#include "base/atomic_file.h"
#include "engine/engine_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace crv::engine {

namespace {

QString thumb_file_url(const QString& path)
{
    // The path is made absolute first, since a file URL built from a relative path would not name
    // the file.
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString();
}

// One limit serves the connect, the read and the whole transfer, so a slow server holds the
// calling worker no longer than timeout_ms: 15000 for the avatar, 20000 for a thumbnail.
crv::http::Response fetch_picture(const std::string& url, const char* agent, long timeout_ms)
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
    // No answer at all and an HTTP error both become exceptions, so callers handle every failed
    // download in their one catch block. The returned reference points into `r`, which must
    // outlive it; callers keep the response in a local for that reason.
    if (!answered(r))
        throw std::runtime_error(safe_error_text(r).toStdString());
    if (r.status >= 400)
        throw std::runtime_error("HTTP " + std::to_string(r.status));
    return r.body;
}

}  // namespace

ServerPictures::ServerPictures(const BrowserServices& services, Workers& workers, std::function<int()> generation,
                               QObject* parent)
    : QObject(parent)
    , _services(services)
    , _workers(workers)
    , _generation(std::move(generation))
{}

void ServerPictures::_write_cache_file(const QString& target, const std::string& body)
{
    // The avatar worker and up to four threads of each thumbnail batch can arrive here together. A
    // failed write throws, so no caller goes on to announce a file that was not saved.
    std::lock_guard lock(_cache_write_lock);
    std::string error;
    if (!crv::write_file_atomically(QFile::encodeName(target).toStdString(), body, error))
        throw std::runtime_error("cannot write " + target.toStdString() + ": " + error);
}

void ServerPictures::refresh_account_info()
{
    // The picture is fetched before the signal goes out, so the JSON text already carries
    // `avatar_local_url` when the download worked. Without an answer the listeners still hear
    // "{}".
    _workers.start("CorvaneAccountInfo", [this] {
        std::optional<Json> answer = _services.api_get("account/info", {});
        cache_account_avatar(answer);
        emit accountInfoReady(answer ? QString::fromStdString(answer->dump()) : QStringLiteral("{}"));
    });
}

void ServerPictures::cache_account_avatar(std::optional<Json>& data)
{
    // A missing answer, result or picture address is a plain return, while a wrong shape or a
    // failed download throws to the catch below. Either way `data` stays as it came, because the
    // local address is added only after the file is written.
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
        const auto r = fetch_picture(url, "CorvaneSyncDesktop/Avatar", 15000);
        const std::string& body = fetched_body(r);
        const QString type = QString::fromStdString(header_of(r, "content-type")).toLower();
        // The extension follows the content type: "image/png" gives account_avatar.png, and a type
        // that matches none of the three, or no type, gives .jpg.
        const char* ext = type.contains("png")    ? ".png"
                          : type.contains("webp") ? ".webp"
                          : type.contains("gif")  ? ".gif"
                                                  : ".jpg";
        const QString target = QDir(dir).filePath(QStringLiteral("account_avatar") + ext);
        _write_cache_file(target, body);
        result["avatar_local_url"] = thumb_file_url(target).toStdString();
    } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("Account avatar cache failed: ") + e.what();
    }
}

QString ServerPictures::thumbnail_cache_dir()
{
    const QString dir = QDir(_services.cache_root()).filePath(QStringLiteral("thumbnails"));
    QDir().mkpath(dir);
    return QFileInfo(dir).absoluteFilePath();
}

QString ServerPictures::thumbnail_cache_file(const QString& url)
{
    // The hex digest gives every URL a name of 64 characters plus ".jpg", whatever its length or
    // characters. The suffix stays .jpg for other picture types too, so lookup and download agree
    // on the name from the URL alone.
    const QByteArray hash = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(thumbnail_cache_dir()).filePath(QString::fromLatin1(hash) + ".jpg");
}

QString ServerPictures::local_thumbnail_url(const QString& url)
{
    // Looks on the disk only and never downloads; an empty result means there is no cached picture
    // yet.
    if (url.isEmpty())
        return QString();
    const QString f = thumbnail_cache_file(url);
    return QFileInfo::exists(f) ? thumb_file_url(f) : QString();
}

void ServerPictures::add_cached_thumbnail_to_row(crv::ServiceRow& row)
{
    // Run this before cache_thumbnails_for_rows: a row whose `thumbnail_local` is filled here is
    // skipped there, and one left empty is queued for download.
    row.thumbnail_local = local_thumbnail_url(QString::fromStdString(row.thumbnail)).toStdString();
}

void ServerPictures::cache_thumbnails_for_rows(const crv::ServiceRows& rows, std::optional<int> generation)
{
    std::vector<Thumb> work;
    std::set<QString> seen;
    for (const crv::ServiceRow& row : rows) {
        // A Vault item's picture is the Vault's to make.
        if (row.is_dir || row.in_vault.value_or(false) || !row.wrapped_key.empty())
            continue;
        const QString url = QString::fromStdString(row.thumbnail);
        const QString full_path = QString::fromStdString(row.path);
        // `seen` keeps two rows with the same URL from downloading and writing the same cache file
        // twice.
        if (url.isEmpty() || full_path.isEmpty() || seen.count(url) || !row.thumbnail_local.empty())
            continue;
        seen.insert(url);
        work.push_back({full_path, url});
    }
    if (work.empty())
        return;

    // The list is moved into the worker, because `rows` belongs to the caller and may be gone when
    // the worker runs.
    _workers.start("CorvaneThumbnailCache", [this, work = std::move(work), generation] {
        std::atomic<size_t> next{0};
        std::vector<std::thread> pool;
        // Ten thumbnails start four threads and two start two, so no thread is made without work.
        const size_t n = std::min<size_t>(THUMBNAIL_WORKERS, work.size());
        for (size_t i = 0; i < n; ++i)
            pool.emplace_back([&] {
                // The atomic counter hands each index to exactly one thread, and a thread that
                // finishes early takes the next one.
                for (size_t k = next++; k < work.size(); k = next++)
                    _fetch_thumbnail(work[k], generation);
            });
        // The threads use `next` and `work` by reference, so they must all end before this lambda
        // returns.
        for (auto& t : pool)
            t.join();
    });
}

void ServerPictures::_fetch_thumbnail(const Thumb& item, std::optional<int> generation)
{
    // An exception that leaves a std::thread ends the process, so failures stop here and cost only
    // this one picture.
    try {
        // Checked before each item: a batch of generation 7 skips its remaining items once the
        // listing is at 8, while a download already begun runs to its end. Without a generation
        // the batch is never cut short.
        if (generation && *generation != _generation())
            return;
        const QString target = thumbnail_cache_file(item.url);
        if (!QFileInfo::exists(target)) {
            const auto r = fetch_picture(item.url.toStdString(), "CorvaneSyncDesktop/Thumbnail", 20000);
            const std::string& body = fetched_body(r);
            // An existing cache file is not fetched again, so a text or HTML answer stored here
            // would stay as that URL's picture.
            if (!QString::fromStdString(header_of(r, "content-type")).toLower().contains("image"))
                return;
            _write_cache_file(target, body);
        }
        // Sent for a file that was already on disk too, so the row gets its picture either way.
        emit thumbnailCached(item.full_path, thumb_file_url(target));
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("Thumbnail cache failed for ") + item.url + ": " + e.what();
    }
}

}  // namespace crv::engine
