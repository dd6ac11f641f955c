// The file page's listings, counts, thumbnails and account information:
// FTPEngine's forwards to its file browser and the wiring of its answers.
#include "engine/engine_files.h"
#include "engine/engine_listing.h"
#include "engine/first_listing.h"
#include "engine/file_browser.h"
#include "engine/ftp_engine.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaMethod>

using crv::engine::FileBrowser;

void FTPEngine::_make_file_browser()
{
    FileBrowser::Services s;
    s.api_get = [this](const QString& op, const crv::engine::ApiParams& params) { return api_get(op, params); };
    s.cache_root = [this] { return QDir(QFileInfo(_db_path).absolutePath()).filePath(QStringLiteral("cache")); };
    s.note_listing = [this](const QString& path, int page, const crv::ServiceRows& rows) {
        if (_vault_ui)
            _vault_ui->note_listing(path, page, rows);
    };
    // The pages as text only for a listener of the signals that carry them: the window reads the
    // built rows through its folder view.
    s.text_wanted = [this] {
        return isSignalConnected(QMetaMethod::fromSignal(&FTPEngine::qmlRemoteFilesPageReadyForPath)) ||
               isSignalConnected(QMetaMethod::fromSignal(&FTPEngine::qmlRemoteFilesPageReady)) ||
               isSignalConnected(QMetaMethod::fromSignal(&FTPEngine::qmlRemoteFilesReady));
    };
    _files = std::make_unique<FileBrowser>(std::move(s), _workers);
    // Direct: the answers leave from the workers, as the engine's own signals always did.
    const auto direct = Qt::DirectConnection;
    using namespace crv::engine;
    RemoteListing* listing = &_files->listing();
    connect(listing, &RemoteListing::remoteFilesReady, this, &FTPEngine::qmlRemoteFilesReady, direct);
    connect(listing, &RemoteListing::remoteFilesPageReady, this, &FTPEngine::qmlRemoteFilesPageReady, direct);
    connect(listing, &RemoteListing::remoteFilesPageReadyForPath, this, &FTPEngine::qmlRemoteFilesPageReadyForPath,
            direct);
    connect(listing, &RemoteListing::rcloneListRequested, this, &FTPEngine::rclone_request_list_files, direct);
    connect(&_files->counts(), &FolderCounts::folderCountsReady, this, &FTPEngine::qmlFolderCountsReady, direct);
    ServerPictures* pictures = &_files->pictures();
    connect(pictures, &ServerPictures::thumbnailCached, this, &FTPEngine::qmlThumbnailCached, direct);
    connect(pictures, &ServerPictures::accountInfoReady, this, &FTPEngine::qmlAccountInfoReady, direct);
    FileActions* actions = &_files->actions();
    connect(actions, &FileActions::actionFinished, this, &FTPEngine::qmlFileActionFinished, direct);
    connect(actions, &FileActions::rclonePasteRequested, this, &FTPEngine::rclone_request_paste_path, direct);
    _listing = std::make_unique<crv::engine::EngineListing>(
        *_files,
        [this](const QString& folder, crv::ServiceRows& rows) {
            if (_vault_ui)
                _vault_ui->shield_unlisted_rows(folder, rows);
        },
        [this](const crv::engine::FileJobResult& r) {
            emit qmlFileActionFinished(crv::engine::file_job_label(r.kind),
                                       r.status == crv::engine::FileJobStatus::Done, r.message);
        },
        this);
    // The file page hears every other answer through its folder view, once; from a worker
    // it comes queued, on the GUI thread at once (so a job's announce is known as its own).
    crv::engine::EngineListing* l = _listing.get();
    connect(this, &FTPEngine::qmlFileActionFinished, l, &crv::engine::EngineListing::take_action_answer);
    _listing->set_check(
        [this] {
            const auto answer = api_get(QStringLiteral("account/info"));
            if (!answer || !answer->is_object() || !answer->contains("status"))
                return false;
            const auto& status = (*answer)["status"];
            return status.is_number() && status.get<double>() == 200;
        },
        &_workers);
    _first_listing = std::make_unique<crv::engine::FirstListing>(listing);
}

QObject* FTPEngine::listing() const
{
    return _listing.get();
}

QObject* FTPEngine::firstListing() const
{
    return _first_listing.get();
}

void FTPEngine::list_remote_files_page(const QString& remote_path, int page, int per_page, bool)
{
    _files->listing().list_remote_files_page(remote_path, page, per_page);
}

void FTPEngine::list_remote_files(const QString& remote_path)
{
    _files->listing().list_remote_files(remote_path);
}

void FTPEngine::remote_files_listed(const QString& files_json, const QString& remote_path, int generation)
{
    _files->listing().remote_files_listed(files_json, remote_path, generation);
}

void FTPEngine::list_trash()
{
    _files->listing().list_trash();
}

void FTPEngine::refresh_usage()
{
    emit rclone_request_about();
}

void FTPEngine::refresh_account_info()
{
    _files->pictures().refresh_account_info();
}
