#pragma once
// The pictures the service serves: the account picture and the rows' thumbnails, each
// cached on disk by its address. Answers are emitted on the workers.
#include "engine/file_browser_services.h"
#include "engine/workers.h"

#include <QObject>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace crv::engine {

class ServerPictures : public QObject {
    Q_OBJECT

public:
    // `generation` is the listing's current generation: a batch of a page left behind stops.
    ServerPictures(const BrowserServices& services, Workers& workers, std::function<int()> generation,
                   QObject* parent = nullptr);

    // Account information with the cached picture.
    void refresh_account_info();
    // Adds `avatar_local_url` to the answer's result when the picture was saved.
    void cache_account_avatar(std::optional<Json>& data);

    // Server thumbnails, cached by their URL.
    QString thumbnail_cache_dir();
    QString thumbnail_cache_file(const QString& url);
    QString local_thumbnail_url(const QString& url);
    void add_cached_thumbnail_to_row(crv::ServiceRow& row);
    void cache_thumbnails_for_rows(const crv::ServiceRows& rows, std::optional<int> generation = std::nullopt);
    // Concurrent thumbnail downloads of one page.
    static constexpr int THUMBNAIL_WORKERS = 4;

signals:
    void thumbnailCached(const QString& fullPath, const QString& thumbnailUrl);
    void accountInfoReady(const QString& accountJson);

private:
    struct Thumb {
        QString full_path;
        QString url;
    };
    void _fetch_thumbnail(const Thumb& item, std::optional<int> generation);
    // Writes a cache file; one writer at a time, since the temporary name is shared.
    void _write_cache_file(const QString& target, const std::string& body);

    const BrowserServices& _services;
    Workers& _workers;
    std::function<int()> _generation;
    std::mutex _cache_write_lock;
};

}  // namespace crv::engine
