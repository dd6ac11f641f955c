#pragma once
// The jobs of many rows still running, by id, and the one the page shows: the latest,
// with how far it is (jobText is the English line with %1 done of %2).
#include "engine/file_jobs.h"

#include <QObject>
#include <QString>

#include <map>

namespace crv::engine {

class FolderJobs : public QObject {
    Q_OBJECT
    Q_PROPERTY(int jobId READ job_id NOTIFY jobChanged)
    Q_PROPERTY(int jobDone READ job_done NOTIFY jobChanged)
    Q_PROPERTY(int jobTotal READ job_total NOTIFY jobChanged)
    Q_PROPERTY(QString jobText READ job_text NOTIFY jobChanged)

public:
    explicit FolderJobs(QObject* parent = nullptr) : QObject(parent) {}

    // 0 when none runs.
    int job_id() const;
    int job_done() const;
    int job_total() const;
    QString job_text() const;

    // A job of one row, or one that ended, is not shown.
    void take_progress(const FileJobProgress& progress);
    void finish(int id);
    void clear();

signals:
    void jobChanged();

private:
    std::map<int, FileJobProgress> _running;
};

}  // namespace crv::engine
