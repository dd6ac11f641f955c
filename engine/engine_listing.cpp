#include "engine/engine_listing.h"

#include "engine/file_browser.h"

#include <QJsonDocument>

namespace crv::engine {

EngineListing::EngineListing(FileBrowser& files, Shield shield, Announce announce, QObject* parent)
    : FolderSource(parent)
    , _files(files)
    , _shield(std::move(shield))
    , _announce(std::move(announce))
{
    // The browser answers on its workers; the view hears them here, in order.
    const auto queued = Qt::QueuedConnection;
    connect(&files, &FileBrowser::pageListed, this, &EngineListing::_listed, queued);
    connect(
        &files, &FileBrowser::folderCountsReady, this,
        [this](const QString& json) { emit countsListed(QJsonDocument::fromJson(json.toUtf8()).toVariant().toMap()); },
        queued);
    connect(&files, &FileBrowser::thumbnailCached, this, &EngineListing::thumbnailListed, queued);
    connect(&files, &FileBrowser::jobFinished, this, &EngineListing::_job_finished, queued);
    connect(&files, &FileBrowser::jobProgressed, this, &EngineListing::jobProgressed, queued);
}

bool EngineListing::cancel_job(int id)
{
    return _files.cancel_job(id);
}

void EngineListing::_job_finished(const FileJobResult& result)
{
    emit jobAnswered(result);
    _announcing = true;
    if (_announce)
        _announce(result);
    _announcing = false;
}

void EngineListing::take_action_answer(const QString& action, bool ok, const QString& message)
{
    // An announce runs on this thread and reaches here directly, first of its receivers (this
    // connection is made with the engine): that one emission is the job's own.
    if (_announcing) {
        _announcing = false;
        return;
    }
    emit actionAnswered(action, ok, message);
}

void EngineListing::list_page(const QString& path, int page, int per_page, bool)
{
    _files.list_remote_files_page(path, page, per_page);
}

void EngineListing::list_trash()
{
    _files.list_trash();
}

void EngineListing::set_check(Check check, Workers* workers)
{
    _check = std::move(check);
    _workers = workers;
}

void EngineListing::check_service()
{
    if (!_check || !_workers)
        return;
    _workers->start("CorvaneCheck", [this] { emit serviceChecked(_check()); });
}

void EngineListing::_listed(ListedPage page)
{
    if (page.fallback && _shield) {
        auto rows = std::make_shared<Json>(Json::parse(page.json.toStdString(), nullptr, false));
        if (rows->is_array()) {
            _shield(page.label == QLatin1String("/") ? QString() : page.label, *rows);
            page.rows = std::move(rows);
            page.json.clear();
        }
    }
    emit pageListed(page);
}

}  // namespace crv::engine
