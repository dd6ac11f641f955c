#pragma once
// What a folder view (`FolderView`) needs of the listing side: it asks for pages
// and the trash, and hears the answers, the folder counts, the thumbnails and the
// end of each item task, all on the GUI thread. The engine's side is
// `EngineListing`; tests give a stand-in.
#include "engine/api.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace crv::engine {

// One listing answer: the rows as built by the browser, or as JSON text (an rclone
// listing, a stand-in).
struct ListedPage {
    // The folder answered: its service form, "/" for the root, "__trash__" for the
    // trash; empty for an answer that names none.
    QString label;
    std::shared_ptr<const Json> rows;
    QString json;
    bool has_more = false;
    int page = 1;
    int per_page = 1;
    int total = 0;
    // The whole list of an answer that names no folder, without paging facts.
    bool whole = false;
    // Listed by rclone because the service gave no answer.
    bool fallback = false;
};

// The end of one item task: its id, its action word, the folders it changed (the
// service's form; none known: the list is empty) and its outcome.
struct TaskAnswer {
    int id = 0;
    QString action;
    QStringList folders;
    bool ok = false;
    QString message;
};

class FolderSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~FolderSource() override = default;

    // `append`: the page follows those held (the engine does not need it; a stand-in records it).
    virtual void list_page(const QString& path, int page, int per_page, bool append) = 0;
    virtual void list_trash() = 0;
    // Asks, without waiting, whether the service answers; the outcome comes as serviceChecked.
    // A source that cannot tell never answers.
    virtual void check_service() {}

signals:
    void pageListed(const crv::engine::ListedPage& page);
    // Item counts of folders: their FullPath to the number of files.
    void countsListed(const QVariantMap& counts);
    void thumbnailListed(const QString& fullPath, const QString& thumbnailUrl);
    void taskAnswered(const crv::engine::TaskAnswer& answer);
    void serviceChecked(bool answered);
};

}  // namespace crv::engine

Q_DECLARE_METATYPE(crv::engine::ListedPage)
Q_DECLARE_METATYPE(crv::engine::TaskAnswer)
