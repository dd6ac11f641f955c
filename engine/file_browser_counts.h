#pragma once
// Each folder's count of files and of sub-folders, asked of the service one folder at a
// time and cached: a newer request ends an older one's walk, and only a changed count is
// told again.
#include "engine/file_browser_services.h"
#include "engine/workers.h"

#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace crv::engine {

class FolderCounts : public QObject {
    Q_OBJECT

public:
    FolderCounts(const BrowserServices& services, Workers& workers, QObject* parent = nullptr);

    // Each folder's count ({"files": n, "folders": m}): a folder of folders is not empty, and
    // its sub-folders are said beside its files. The cached ones are told at once.
    void fetch_folder_counts(const QStringList& folder_paths);
    bool has_folder_count(const QString& path);

signals:
    void folderCountsReady(const QString& countsJson);

private:
    void _count_run(const QStringList& folder_paths, int generation);
    int _generation();

    const BrowserServices& _services;
    Workers& _workers;
    QMutex _lock;  // guards the cache and its generation
    QVariantMap _cache;
    int _generation_now = 0;
};

}  // namespace crv::engine
