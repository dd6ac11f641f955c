#pragma once
// What a folder view (`FolderView`) needs of the listing side: it asks for pages
// and the trash, and hears the answers, the folder counts, the thumbnails and the
// end of each item job, all on the GUI thread. The engine's side is
// `EngineListing`; tests give a stand-in.
#include "base/service_row.h"
#include "engine/api.h"
#include "engine/file_jobs.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace crv::engine {

// One listing answer: the typed rows the browser made, or the window's rows as JSON
// text (a stand-in).
struct ListedPage {
    // The folder answered: its service form, "/" for the root, "__trash__" for the
    // trash; empty for an answer that names none.
    QString label;
    std::shared_ptr<const crv::ServiceRows> rows;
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

class FolderSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~FolderSource() override = default;

    // `append`: the page follows those held (the engine does not need it; a stand-in records it).
    virtual void list_page(const QString& path, int page, int per_page, bool append) = 0;
    virtual void list_trash() = 0;
    // Asks a job to stop; false when it is not known (it ended).
    virtual bool cancel_job(int id) = 0;
    // Asks, without waiting, whether the service answers; the outcome comes as serviceChecked.
    // A source that cannot tell never answers.
    virtual void check_service() {}

signals:
    void pageListed(const crv::engine::ListedPage& page);
    // Item counts of folders: their FullPath to the number of files.
    void countsListed(const QVariantMap& counts);
    void thumbnailListed(const QString& fullPath, const QString& thumbnailUrl);
    // A job's one answer, and how far a job of many rows is.
    void jobAnswered(const crv::engine::FileJobResult& result);
    void jobProgressed(const crv::engine::FileJobProgress& progress);
    // An answer given without a job (a preview, a save, a refusal, a copy rclone made), once.
    void actionAnswered(const QString& action, bool ok, const QString& message);
    // Folders whose listing changed without a job of the browser (rclone pasted into them).
    void foldersChanged(const QStringList& folders);
    void serviceChecked(bool answered);
};

}  // namespace crv::engine

Q_DECLARE_METATYPE(crv::engine::ListedPage)
