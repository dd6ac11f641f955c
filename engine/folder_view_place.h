#pragma once
// Which folder the file page shows, or the trash, and the path forms the page reads.
#include "engine/file_jobs.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace crv::engine {

class FolderPlace : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currentPath READ current_path NOTIFY placeChanged)
    Q_PROPERTY(bool trashMode READ trash_mode NOTIFY placeChanged)

public:
    explicit FolderPlace(QObject* parent = nullptr) : QObject(parent) {}

    const QString& current_path() const { return _path; }
    bool trash_mode() const { return _trash; }
    // Moves to the folder at `path` (a clean path), or to the trash; true when it moved.
    bool go(const QString& path, bool trash);
    // Whether a job of `kind` that changed `folders` changed what is shown (none known: yes).
    bool about_here(const QStringList& folders, FileJobKind kind) const;

    Q_INVOKABLE QString cleanPath(const QString& path) const;
    Q_INVOKABLE QString joinPath(const QString& base, const QString& name) const;
    Q_INVOKABLE QString parentPath(const QString& path) const;

signals:
    void placeChanged();

private:
    QString _path = QStringLiteral("/");
    bool _trash = false;
};

}  // namespace crv::engine
