#pragma once
// The paged listings of the service and the trash, and the rclone listing that stands in
// for a first page the service gave no answer to. Each first page raises the folder's
// generation, so that an answer a newer listing replaced is dropped. Answers are emitted
// on the workers.
#include "engine/file_browser_services.h"
#include "engine/folder_source.h"
#include "engine/listing_ahead.h"
#include "engine/workers.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>

namespace crv::engine {

class FolderCounts;
class ServerPictures;

class RemoteListing : public QObject {
    Q_OBJECT

public:
    RemoteListing(const BrowserServices& services, Workers& workers, ServerPictures& pictures, FolderCounts& counts,
                  QObject* parent = nullptr);

    // A page holds PAGE_ROWS rows unless asked otherwise.
    static constexpr int PAGE_ROWS = 200;
    void list_remote_files_page(const QString& remote_path, int page, int per_page);
    // Asks for the first page of `remote_path` now, for the first listing to come (the file
    // page's, once a sign-in opens its session); see ListingAhead. `turn` names the ask in
    // aheadAsked and aheadListed.
    void list_ahead(const QString& remote_path, int per_page = PAGE_ROWS, quint64 turn = 0);
    void forget_listing_ahead() { _ahead.forget(); }
    void list_remote_files(const QString& remote_path);
    void list_trash();
    // An rclone listing: `remote_path` and `generation` are those of the request it answers;
    // without a path it is for the folder of the last fallback request.
    void remote_files_listed(const QString& files_json, const QString& remote_path, int generation);
    int list_generation();
    int list_path_generation(const QString& path);
    QString pending_rclone_list_path_value();

signals:
    void remoteFilesReady(const QString& filesJson);
    void remoteFilesPageReady(const QString& filesJson, bool hasMore, int page, int perPage, int total);
    void remoteFilesPageReadyForPath(const QString& remotePath, const QString& filesJson, bool hasMore, int page,
                                     int perPage, int total);
    // A listed page with its rows as built, for a folder view; sent beside the JSON-text answers.
    void pageListed(const crv::engine::ListedPage& page);
    // A listing ahead was asked for, and its rows as the service gave them (`ok` false for
    // none), for whoever shows them before the listing that takes that answer; from the workers.
    void aheadAsked(quint64 turn);
    void aheadListed(const crv::engine::ListedPage& page, quint64 turn, bool ok);
    // A listing for rclone to make when the service gave none.
    void rcloneListRequested(const QString& remotePath, int generation);

private:
    struct Asked {
        QString remote_path;  // as the caller gave it
        QString path;         // as the service spells it
        QString label;        // as the answers name it
        int page = 1;
        int per_page = PAGE_ROWS;
        int generation = 0;
        int path_generation = 0;
    };
    struct Listed {
        crv::ServiceRows rows;
        bool has_more = false;
        int total = 0;
    };
    std::optional<Json> _api(const QString& op, const ApiParams& params) { return _services.api_get(op, params); }
    bool _text_wanted() const { return !_services.text_wanted || _services.text_wanted(); }
    bool _stale(const Asked& a) { return list_path_generation(a.path) != a.path_generation; }
    void _list_page_run(const Asked& asked);
    // A listing's answer read as its rows and paging facts; throws on an answer of the wrong shape.
    Listed _listed_of(const Json& answer, const Asked& asked);
    // The rows of a listing's result, at most `per_page`; throws on a result of the wrong shape.
    crv::ServiceRows _rows_of(const Json& result, const Asked& asked);
    void _send_page(const Asked& asked, const crv::ServiceRows& rows, bool has_more, int total);
    void _fall_back(const Asked& asked);

    const BrowserServices& _services;
    Workers& _workers;
    ServerPictures& _pictures;
    FolderCounts& _counts;
    ListingAhead _ahead;
    QMutex _lock;  // guards the listing state below
    int _list_generation = 0;
    QHash<QString, int> _list_path_generation;
    QSet<QString> _inflight;
    QString _pending_rclone_list_path = QStringLiteral("/");
};

}  // namespace crv::engine
