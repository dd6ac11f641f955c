#include "engine/engine_listing.h"

#include "base/json_bounded.h"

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
    connect(&files.listing(), &RemoteListing::pageListed, this, &EngineListing::_listed, queued);
    connect(
        &files.counts(), &FolderCounts::folderCountsReady, this,
        [this](const QString& json) { emit countsListed(QJsonDocument::fromJson(json.toUtf8()).toVariant().toMap()); },
        queued);
    connect(&files.pictures(), &ServerPictures::thumbnailCached, this, &EngineListing::thumbnailListed, queued);
    connect(&files.actions(), &FileActions::jobFinished, this, &EngineListing::_job_finished, queued);
    connect(&files.actions(), &FileActions::jobProgressed, this, &EngineListing::jobProgressed, queued);
}

bool EngineListing::cancel_job(int id)
{
    return _files.actions().cancel_job(id);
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
    _files.listing().list_remote_files_page(path, page, per_page);
}

void EngineListing::list_trash()
{
    _files.listing().list_trash();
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
    // Rows rclone listed become rows here, with the Vault markers the service's listings gave.
    if (page.fallback && !page.rows) {
        const QByteArray text = page.json.toUtf8();
        const auto listed = crv::parse_bounded<crv::RowJson>(std::string_view(text.constData(), text.size()));
        if (listed.is_array()) {
            auto rows = std::make_shared<crv::ServiceRows>();
            for (const crv::RowJson& row : listed)
                if (row.is_object())
                    rows->push_back(crv::row_of_window(row));
            if (_shield)
                _shield(page.label == QLatin1String("/") ? QString() : page.label, *rows);
            page.rows = std::move(rows);
            page.json.clear();
        }
    }
    emit pageListed(page);
}

}  // namespace crv::engine
