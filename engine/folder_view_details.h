#pragma once
// What a folder view's rows show beside their own fields: the counts of their folders, and
// the token that makes the page load its thumbnails anew.
#include <QObject>
#include <QVariantMap>

namespace crv::engine {

class FolderDetails : public QObject {
    Q_OBJECT
    Q_PROPERTY(int thumbnailReloadToken READ thumbnail_token NOTIFY thumbnailTokenChanged)
    Q_PROPERTY(QVariantMap folderCounts READ folder_counts NOTIFY folderCountsChanged)

public:
    explicit FolderDetails(QObject* parent = nullptr) : QObject(parent) {}

    int thumbnail_token() const { return _thumb_token; }
    const QVariantMap& folder_counts() const { return _counts; }
    // Counts of some folders; the others' stay.
    void take_counts(const QVariantMap& counts);
    void reload_thumbnails();

signals:
    void thumbnailTokenChanged();
    void folderCountsChanged();

private:
    int _thumb_token = 0;
    QVariantMap _counts;
};

}  // namespace crv::engine
