// Previews and media playback: the dispatcher, the music player's addresses,
// the preview proxy, native players, outside players, download and play, text.
#include "engine/preview_service.h"
#include "base/service_row.h"

#include "engine/engine_files.h"
#include "engine/engine_ui_helpers.h"
#include "vault_ui/cor_vault_controller.h"
#include "vault_ui/vault_texts.h"

#include "base/http_client.h"
#include "base/platform.h"
#include "base/remote_path.h"
#include "preview/media_choice_dialog.h"
#include "preview/media_types.h"
#include "preview/media_kit.h"
#include "preview/preview_proxy.h"
#include "preview/text_decode.h"
#include "rclone/rclone_text.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QProcess>
#include <QUrl>
#include <QtDebug>

#include <cstdio>
#include <stdexcept>

namespace {

Q_LOGGING_CATEGORY(lc_preview, "preview")

const char* const kUserAgent = "CorvaneSyncDesktop/Preview";
// What a file of a Vault folder that no listing showed with its key gets in place of a plain road.
const QString kKeyless =
    QStringLiteral("This file is encrypted and was shared by someone else, it can't be opened here.");

// Addresses may carry a token, so log lines write this form instead of the raw one.
QString loggable(const QString& url)
{
    return crv::preview::loggable_url(url);
}

// A get<std::string>() on a null or a number would throw; such a value becomes an empty string,
// which callers treat as no link.
QString text_of(const crv::engine::Json& j)
{
    return j.is_string() ? QString::fromStdString(j.get<std::string>()) : QString();
}

}  // namespace

namespace crv::engine {

// The host is owned here, but the workers are only referenced and must outlive this object. Their
// jobs capture this, so a job still under way must be over before the service is destroyed.
PreviewService::PreviewService(std::unique_ptr<PreviewHost> host, Workers& workers, QObject* parent)
    : QObject(parent)
    , _host(std::move(host))
    , _workers(workers)
{
    // The proxy starts listening on the first proxy URL; copies of an earlier run are wiped now.
    _proxy = std::make_unique<crv::preview::PreviewProxy>([](bool warning, const std::string& line) {
        if (warning)
            qWarning().noquote() << QString::fromStdString(line);
        else
            qInfo().noquote() << QString::fromStdString(line);
    });
    clear_preview_folders();
}

// Defined here because the header only declares PreviewProxy, and the unique_ptr needs the
// complete type to delete it.
PreviewService::~PreviewService() = default;

void PreviewService::stop()
{
    // At quit no event loop is left to finish a window's close: they go now.
    const QList<QObject*> players = _video_players;
    // The loop runs over a copy: deleting a window emits destroyed, and the handler connected in
    // open_native_media_player takes it out of _video_players during the loop.
    for (QObject* window : players) {
        // A player there means its module is loaded.
        crv::media::media_kit()->shut_player(window);
        delete window;
    }
    // Stopped last, once the windows that may be playing from it are gone.
    _proxy->stop();
}

// ---- shared helpers ----

QString PreviewService::direct_link_for(const QString& remote_path, const QString& file_code)
{
    crv::engine::ApiParams params;
    // The file code wins when there is one; the path is sent only without it, so the request names
    // the file in one way.
    if (!file_code.isEmpty())
        params.emplace_back(crv::service_keys::FILE_CODE, file_code);
    else
        params.emplace_back("file_path", crv::engine::files::normalize_api_path(remote_path));
    const auto answer = _host->api_get("file/direct_link", params);
    if (!answer || !answer->is_object())
        return QString();
    const auto status = answer->find("status");
    // Both 200 and 200.0 pass, while a status sent as the text "200" does not. Each missing or
    // mistyped field ends in an empty link, which callers take as the sign to try another source
    // or report a failure.
    if (status == answer->end() || !status->is_number() || status->get<double>() != 200)
        return QString();
    const auto result = answer->find("result");
    if (result == answer->end() || !result->is_object())
        return QString();
    const auto url = result->find("url");
    return url == result->end() ? QString() : text_of(*url);
}

// True means the file has been dealt with, by opening it or by refusing it, and the caller must
// stop. Only false lets it go on to the plain way. Call it after _vault_unknown has returned
// false, since it relies on the folder's state being known.
bool PreviewService::_open_vault_item(const QString& remote_path, const QString& file_code)
{
    cor_vault_qt::CorVaultController* vault = _host->vault();
    QString code = file_code;
    // A code the vault has no row for is replaced by the one found through the path. With no path
    // either, the code becomes empty and open_code is not tried.
    if (vault->row_for_code(code).isEmpty())
        code = remote_path.isEmpty() ? QString() : vault->code_for_path(remote_path);
    if (!code.isEmpty() && !vault->open_code(code).isEmpty())
        return true;
    // In a Vault folder a file without a known key is never fetched plain: its bytes are encrypted.
    if (!remote_path.isEmpty() && vault->is_vault_path(crv::remote_path::parent_of(remote_path))) {
        emit previewStatus(remote_path, false, kKeyless);
        return true;
    }
    return false;
}

// True means the question is still open and the caller must return at once. The retry runs the
// caller again from its start with the same arguments, so nothing may be emitted or started before
// this check. It asks about the parent folder: for /a/b.txt that is /a.
bool PreviewService::_vault_unknown(const QString& remote_path, std::function<void()> retry,
                                    std::function<void(const QString&)> refuse)
{
    return _host->vault()->ask_first(crv::remote_path::parent_of(remote_path), std::move(retry), std::move(refuse));
}

void PreviewService::open_url(const QString& url)
{
    // Our own support mail, https links and our own loopback stream; nothing that could read as an option.
    const bool mail = url.startsWith("mailto:", Qt::CaseInsensitive);
    if (!mail && !crv::preview::may_open_outside(url, preview_proxy_port())) {
        qCWarning(lc_preview).noquote() << "Refused to open an address of this kind: " + loggable(url);
        return;
    }
    crv::platform::open(url);
}

void PreviewService::open_preview_outside(const QString& url, const QString& remote_path)
{
    const QUrl u(url, QUrl::StrictMode);
    bool opened = false;
    if (u.isLocalFile() && u.host().isEmpty()) {
        // Resolved first, so a link inside the folder cannot lead out of it.
        const QString folder = QFileInfo(preview_folder()).canonicalFilePath();
        const QFileInfo file(u.toLocalFile());
        const QString path = file.canonicalFilePath();
        // canonicalFilePath() is empty for something that does not exist, so an empty folder has
        // to be refused first: the prefix would shrink to "/" and match every absolute path. The
        // added slash keeps /tmp/p2/x from passing as part of /tmp/p.
        if (folder.isEmpty() || !file.isFile() || !path.startsWith(folder + '/')) {
            qCWarning(lc_preview).noquote() << "Refused to open a local file outside the preview folder";
            emit previewStatus(remote_path, false, "This link cannot be opened with another application.");
            return;
        }
        // The resolved path is opened, the one just checked, and not the address as it was given.
        opened = crv::platform::open(path);
    } else if (crv::preview::may_open_outside(url, preview_proxy_port())) {
        opened = crv::platform::open_link_by_file(url);
    } else {
        qCWarning(lc_preview).noquote() << "Refused to open an address of this kind: " + loggable(url);
        emit previewStatus(remote_path, false, "This link cannot be opened with another application.");
        return;
    }
    if (opened)
        emit previewStatus(remote_path, true, "Opened with system default");
    else
        emit previewStatus(remote_path, false, "Couldn't open the file");
}

// ---- private preview folders ----

QString PreviewService::preview_folder()
{
    return crv::rclone::private_preview_folder();
}

void PreviewService::clear_preview_folders()
{
    // Only this run's own folder: another running instance's copies are not ours to remove.
    const QString folder = preview_folder();
    if (!folder.isEmpty()) {
        QDir dir(folder);
        for (const QFileInfo& entry :
             dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            // A link to a folder is removed as a file, which deletes the link alone. Going into it
            // with removeRecursively() would empty the folder it points to, which may lie
            // elsewhere.
            if (entry.isDir() && !entry.isSymLink())
                QDir(entry.absoluteFilePath()).removeRecursively();
            else
                QFile::remove(entry.absoluteFilePath());
        }
    }
}

void PreviewService::sign_out()
{
    // Players are told to close before their proxy addresses and local copies are taken away, so
    // that they do not go on playing from something already gone.
    close_video_players();
    _proxy->clear();
    clear_preview_folders();
}

// ---- the preview proxy ----

void PreviewService::ensure_preview_proxy()
{
    _proxy->start();
}

int PreviewService::preview_proxy_port() const
{
    // 0 stands for a proxy that is not running. The checks for opening an address outside get this
    // value as the port of our own stream.
    return _proxy && _proxy->running() ? _proxy->port() : 0;
}

QString PreviewService::make_preview_proxy_url(const QString& direct_url, const QString& name, const QString& kind)
{
    // The direct address stays in the record, with the type worked out from the name and kind; the
    // caller gets only the address that add() returns for it. preview_direct_url_for_proxy_url is
    // the way back.
    crv::preview::ProxyRecord record{direct_url.toStdString(),
                                     crv::preview::media_mime_for_name(name, kind).toStdString(), kind.toStdString(),
                                     name.toStdString()};
    return QString::fromStdString(_proxy->add(std::move(record)));
}

QString PreviewService::preview_direct_url_for_proxy_url(const QString& preview_url)
{
    // Only the path is looked up, so the host and port of the given address are not compared. An
    // address the proxy has no record for gives an empty string.
    const QString path = QUrl::fromUserInput(preview_url).path();
    const auto record = _proxy->record_for_url(path.toStdString());
    return record ? QString::fromStdString(record->url) : QString();
}

std::pair<bool, QString> PreviewService::check_preview_proxy_url(const QString& preview_url)
{
    const auto [ok, message] = crv::preview::check_proxy_url(preview_url.toStdString());
    const QString text = QString::fromStdString(message);
    // The prefix is 14 characters long, so mid(14) leaves just the reason. It decides only how the
    // result is logged; the caller gets the whole text and the flag unchanged.
    if (text.startsWith("Proxy failed: "))
        qCWarning(lc_preview).noquote() << "Preview proxy self-test failed for " + loggable(preview_url) + ": " +
                                               text.mid(14);
    else
        qCInfo(lc_preview).noquote() << "Preview proxy self-test " + text + " url=" + loggable(preview_url);
    return {ok, text};
}

// ---- the dispatcher ----

void PreviewService::preview_remote_file(const QString& remote_path)
{
    // The copy has no Vault check of its own: a Vault file, or one whose state is unknown, never gets it.
    if (_vault_unknown(
            remote_path, [=, this] { preview_remote_file(remote_path); },
            [=, this](const QString& why) { emit previewStatus(remote_path, false, why); }))
        return;
    if (_open_vault_item(remote_path, QString()))
        return;
    // The last part of the path serves as the name: /a/b.txt gives b.txt.
    emit rclonePreviewRequested(remote_path, remote_path.section('/', -1));
}

void PreviewService::preview_remote_file_with_meta(const QString& remote_path, const QString& file_code,
                                                   const QString& share_link, const QString& thumbnail,
                                                   const QString& name)
{
    // While the folder's Vault state is unknown nothing goes the plain way: asked first, then again.
    if (_vault_unknown(
            remote_path,
            [=, this] { preview_remote_file_with_meta(remote_path, file_code, share_link, thumbnail, name); },
            [=, this](const QString& why) { emit previewStatus(remote_path, false, why); }))
        return;
    if (_open_vault_item(remote_path, file_code))
        return;
    const QString shown = crv::preview::display_name(name, remote_path);
    // The given name decides the kind, and the path stands in only when the name is empty. A wrong
    // kind would send the file down the wrong branch below.
    const QString kind = crv::preview::kind_for_name(name.isEmpty() ? remote_path : name);
    if (kind == "text") {
        // Text has its own worker job and signal. preview_text_file repeats the Vault checks
        // because it can also be called directly.
        preview_text_file(remote_path, file_code, shown);
        return;
    }
    // Read before the job starts and captured by value: of the host's calls only api_get is
    // declared fit for any thread.
    const QString viewer = _host->setting("document_viewer_url");
    // The link request and the proxy's self-test wait on the network: a worker does both.
    _workers.start("CorvanePreview", [=, this] {
        const QString link = direct_link_for(remote_path, file_code);
        const QString source = link.isEmpty() ? share_link : link;
        QString address;
        if (kind == "audio" || kind == "video") {
            // Media the built-in player cannot stream is offered to the person as a choice. This
            // runs on a worker and a dialog belongs to the window's thread, so the question is
            // queued there and the job ends.
            if (!source.isEmpty() && !crv::preview::can_stream_natively(
                                         crv::preview::extension_of(shown.isEmpty() ? remote_path : shown), kind)) {
                QMetaObject::invokeMethod(
                    this, [=, this] { ask_media_preview_choice(source, shown, kind, remote_path); },
                    Qt::QueuedConnection);
                return;
            }
            if (!source.isEmpty())
                address = make_preview_proxy_url(source, shown, kind);
        } else if (kind == "document") {
            // Without a viewer the address stays empty on purpose, which leads to the rclone copy
            // below. The status tells the person why a local copy opens instead.
            if (!source.isEmpty() && viewer.isEmpty())
                emit previewStatus(remote_path, true, "No document viewer is set; opening a local copy");
            else if (!source.isEmpty())
                address = crv::preview::document_viewer_url(viewer, source);
        } else {
            // Other kinds, such as pictures, need no proxy: the direct link comes first, then the
            // thumbnail, then the share link. With no link but a thumbnail, the thumbnail is
            // shown.
            address = !link.isEmpty() ? link : (!thumbnail.isEmpty() ? thumbnail : share_link);
        }
        if (address.isEmpty()) {
            emit rclonePreviewRequested(remote_path, shown);
            return;
        }
        // Sent before the self-test, so that the card need not wait for it; the test's result
        // follows as a status. Other kinds do not pass through the proxy and have nothing to test.
        emit previewReady(address, kind, shown, remote_path);
        if (kind == "audio" || kind == "video") {
            const auto [ok, message] = check_preview_proxy_url(address);
            emit previewStatus(remote_path, ok, message);
        } else {
            emit previewStatus(remote_path, true, "Preview loaded");
        }
    });
}

void PreviewService::request_audio_url(const QString& remote_path, const QString& file_code, const QString& share_link,
                                       const QString& name)
{
    const QString shown = crv::preview::display_name(name, remote_path);
    if (_vault_unknown(
            remote_path, [=, this] { request_audio_url(remote_path, file_code, share_link, name); },
            [=, this](const QString& why) { emit audioUrlReady(remote_path, QString(), shown, why); }))
        return;
    // True means the vault has taken the request over. The check after it catches a file in a
    // Vault folder that it did not take, which must not be streamed as plain audio because its
    // bytes are encrypted.
    if (_host->vault()->open_audio_url(remote_path, file_code, shown))
        return;
    if (_host->vault()->is_vault_path(crv::remote_path::parent_of(remote_path))) {
        emit audioUrlReady(remote_path, QString(), shown, kKeyless);
        return;
    }
    // The music player gets no choice dialog as the preview does; the message tells it to take the
    // download way. An empty address always comes with a message here, and an empty message goes
    // with a usable address.
    if (!crv::preview::can_stream_natively(crv::preview::extension_of(shown), "audio")) {
        emit audioUrlReady(remote_path, QString(), shown, "This format needs the download player");
        return;
    }
    _workers.start("CorvaneAudioLink", [=, this] {
        const QString link = direct_link_for(remote_path, file_code);
        const QString source = link.isEmpty() ? share_link : link;
        if (source.isEmpty()) {
            emit audioUrlReady(remote_path, QString(), shown, "Could not get a link for this track");
            return;
        }
        emit audioUrlReady(remote_path, make_preview_proxy_url(source, shown, "audio"), shown, QString());
    });
}

// ---- native players ----

QObject* PreviewService::open_native_media_player(const QString& url, const QString& name, const QString& kind)
{
    if (url.isEmpty())
        return nullptr;
    // For video the player also gets the direct address behind the proxy one, as a second way to
    // the same file. It is empty when the proxy has no record of the address.
    const QString fallback = kind == "video" ? preview_direct_url_for_proxy_url(url) : QString();
    // The window speaks the person's language, as the main window does.
    const QString language = _host->setting(QStringLiteral("language"));
    const QStringList dirs = crv::ui::language_dirs();
    crv::media::MediaKit* kit = crv::media::media_kit();
    if (!kit)
        return nullptr;
    crv::media::PlayerRequest request;
    request.url = url;
    request.title = name;
    request.kind = kind.isEmpty() ? QStringLiteral("video") : kind;
    request.fallback_url = fallback;
    request.words = crv::ui::words_of(dirs, language);
    request.outside = crv::media::app_outside();
    // Asked later, when the window wants to open something, so the port is read at that moment and
    // not fixed now. It replaces the check that came with app_outside().
    request.outside.may_open_outside = [this](const QString& address) {
        return crv::preview::may_open_outside(address, preview_proxy_port());
    };
    QDialog* window = kit->make_player(request);
    if (crv::ui::language_rtl(dirs, language))
        window->setLayoutDirection(Qt::RightToLeft);
    window->setAttribute(Qt::WA_DeleteOnClose, true);
    // The window deletes itself on close, and this keeps the list free of dangling pointers. By
    // then the window is partly destroyed, so the pointer serves only for comparison and must not
    // be used otherwise.
    connect(window, &QObject::destroyed, this, [this, window] { _video_players.removeAll(window); });
    _video_players.append(window);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void PreviewService::close_video_players()
{
    // A copy again, since a window that goes away during the loop changes _video_players.
    const QList<QObject*> players = _video_players;
    for (QObject* window : players)
        crv::media::media_kit()->shut_player(window);
}

qint64 PreviewService::launch_media_helper(const QString& file_path, const QString& title, const QString& kind)
{
    QString program = _media_helper_program;
    if (program.isEmpty()) {
        program = QCoreApplication::applicationFilePath();
        // If the application path is not a file, the first argument the program was started with
        // is made absolute and used instead.
        if (!QFileInfo(program).isFile() && !QCoreApplication::arguments().isEmpty())
            program = QFileInfo(QCoreApplication::arguments().first()).absoluteFilePath();
    }
    qint64 pid = 0;
    const QString language = _host->setting(QStringLiteral("language"));
    // Detached, so the player lives on when this program quits. The arguments are positional and
    // go as a list without a shell, so spaces in a path or title need no quoting; their order must
    // match what the helper reads.
    if (!QProcess::startDetached(program, {"--media-player", file_path, title, kind, language}, QString(), &pid))
        throw std::runtime_error("the media player could not be started");
    return pid;
}

// ---- outside players ----

QString PreviewService::choose_external_player()
{
    const QString path = _pick_external_player ? _pick_external_player() : crv::preview::choose_player_path();
    // A cancelled chooser gives an empty path, and the earlier choice stays saved.
    if (!path.isEmpty())
        _host->save_setting("external_media_player", path);
    return path;
}

void PreviewService::open_in_external_player(const QString& source_url, const QString& remote_path)
{
    // Checked before the setting is read, so that nobody is asked to pick a player for an address
    // that will be refused.
    if (!crv::preview::may_open_outside(source_url, preview_proxy_port())) {
        emit previewStatus(remote_path, false, "This link cannot be opened with another application.");
        return;
    }
    QString player = _host->setting("external_media_player");
    // A saved player that has since been removed counts as none, and the person is asked again.
    if (player.isEmpty() || !QFileInfo::exists(player))
        player = choose_external_player();
    // The address carries its token: the player gets it from a private file, never as an argument.
    if (!player.isEmpty()) {
        if (crv::platform::open_link_by_file(source_url, player)) {
            emit previewStatus(remote_path, true, "Opened in " + crv::preview::external_player_name(player));
            return;
        }
        qCWarning(lc_preview).noquote() << "External player launch failed (" + player + "): it did not start";
    }
    // Reached when no player was picked or the picked one did not start: the system's default gets
    // the address, again through a file.
    crv::platform::open_link_by_file(source_url);
    emit previewStatus(remote_path, true, "Opened with system default");
}

void PreviewService::ask_media_preview_choice(const QString& source_url, const QString& name, const QString& kind,
                                              const QString& remote_path)
{
    const QString saved = _host->setting("external_media_player");
    const QString label = !saved.isEmpty() && QFileInfo::exists(saved)
                              ? "Open in " + crv::preview::external_player_name(saved)
                              : QStringLiteral("Open in External Player...");
    // The dialog writes the answer here through the pointer, so this must be declared before the
    // dialog and outlive it. Closing it without a choice leaves the string empty, which ends in
    // the cancelled branch.
    QString choice;
    std::unique_ptr<QDialog> dialog(crv::preview::make_media_choice_dialog(name, label, &choice));
    dialog->exec();
    dialog.reset();
    if (choice == "external") {
        open_in_external_player(source_url, remote_path);
    } else if (choice == "change") {
        // The new player is saved by the chooser, and open_in_external_player then reads it back
        // from the settings.
        if (!choose_external_player().isEmpty())
            open_in_external_player(source_url, remote_path);
        else
            emit previewStatus(remote_path, true, "Preview cancelled");
    } else if (choice == "download") {
        download_and_play_media(source_url, name, kind, remote_path);
    } else {
        emit previewStatus(remote_path, true, "Preview cancelled");
    }
}

// ---- download and play ----

void PreviewService::download_and_play_media(const QString& source_url, const QString& name, const QString& kind,
                                             const QString& remote_path)
{
    // Only the last part is kept, with both kinds of slash as separators: a/b\c.mp3 becomes c.mp3.
    // The name comes from outside and must not lead out of the preview folder.
    QString safe = name.section('/', -1).section('\\', -1);
    // "." and ".." would name a folder instead of a file, and a zero character would cut the path
    // short in the C call to rename.
    if (safe.isEmpty() || safe == "." || safe == ".." || safe.contains(QChar(0)))
        safe = QStringLiteral("media");
    emit previewStatus(remote_path, true, "Downloading " + safe + " for preview...");
    _workers.start("CorvanePreviewDownload", [=, this] {
        QString error;
        try {
            const QString folder = preview_folder();
            if (folder.isEmpty())
                throw std::runtime_error("the preview folder could not be made");
            const QString target = QDir(folder).filePath(safe);
            // Written beside the target under another name and renamed at the end, so the target
            // name does not show a half-written copy. The same folder keeps the rename on one file
            // system.
            const QString part = target + ".part";
            QFile out(part);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw std::runtime_error(out.errorString().toStdString());
            crv::http::Request req;
            req.url = source_url.toStdString();
            req.headers = {{"User-Agent", kUserAgent}};
            req.connect_timeout_ms = req.read_timeout_ms = _preview_download_timeout_ms;
            qint64 expected = 0, written = 0;
            int threshold = 25;
            long status = 0;
            bool disk_failed = false;
            req.on_head = [&](long s, const crv::http::Pairs& headers) {
                status = s;
                // The name is compared in lower case. Without this header expected stays 0 and no
                // progress is reported, but the download itself goes on.
                for (const auto& [k, v] : headers)
                    if (k == "content-length")
                        expected = QString::fromStdString(v).toLongLong();
                // Anything but 200 ends the transfer here, so the body of an error page is not
                // saved as media.
                return s == 200;
            };
            req.on_data = [&](const char* data, size_t size) {
                if (size == 0)
                    return true;
                if (out.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size)) {
                    disk_failed = true;
                    return false;
                }
                written += static_cast<qint64>(size);
                if (expected > 0) {
                    // With 1000 bytes expected, 260 written give 26 percent: that is reported and
                    // the threshold moves to 50. At the full 1000 the text says 99%, because the
                    // copy still has to be renamed and the player started.
                    const qint64 percent = written * 100 / expected;
                    if (percent >= threshold) {
                        emit previewStatus(remote_path, true,
                                           "Downloading " + safe + "... " +
                                               QString::number(std::min<qint64>(percent, 99)) + "%");
                        threshold += 25;
                    }
                }
                return true;
            };
            const crv::http::Response r = crv::http::perform(req);
            // Closed before the checks: this flushes what is still buffered, and a full disk may
            // show in out.error() only then.
            out.close();
            // A status of 0 means no reply head came at all; that case falls through to the next
            // check, which has the connection's own error to report.
            if (status != 0 && status != 200) {
                QFile::remove(part);
                throw std::runtime_error("download status " + std::to_string(status));
            }
            if (!answered(r) || disk_failed || out.error() != QFileDevice::NoError) {
                QFile::remove(part);
                throw std::runtime_error(disk_failed ? out.errorString().toStdString() : r.error);
            }
            // A later copy of the same name replaces the earlier one.
            if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0) {
                QFile::remove(part);
                throw std::runtime_error("the downloaded copy could not be put in place");
            }
            // A failed start throws into the same catch as a failed download, so it is reported
            // that way. The finished copy then stays in the folder until the next wipe.
            launch_media_helper(target, safe, kind);
            emit previewStatus(remote_path, true, "Playing " + safe);
            return;
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        qCWarning(lc_preview).noquote() << "Preview download failed for " + loggable(source_url) + ": " + error;
        emit previewStatus(remote_path, false, "Preview download failed: " + error);
    });
}

// ---- text preview ----

std::pair<QString, bool> PreviewService::_fetch_text(const QString& url)
{
    crv::http::Request req;
    req.url = url.toStdString();
    req.headers = {{"User-Agent", kUserAgent}};
    req.connect_timeout_ms = req.read_timeout_ms = 60000;
    QByteArray buffer;
    bool truncated = false;
    long status = 0;
    req.on_head = [&](long s, const crv::http::Pairs&) {
        status = s;
        return s < 400;
    };
    req.on_data = [&](const char* data, size_t size) {
        buffer.append(data, static_cast<qsizetype>(size));
        // A file of exactly 2 MB, 2097152 bytes, already counts as truncated, since the transfer
        // is stopped before it is known whether more would follow.
        if (buffer.size() >= TEXT_PREVIEW_LIMIT) {
            truncated = true;
            return false;
        }
        return true;
    };
    const crv::http::Response r = crv::http::perform(req);
    // Checked before the transfer's own error: on_head stopped the transfer for this status, and
    // the status says more than a broken-off call.
    if (status >= 400)
        throw std::runtime_error("HTTP status " + std::to_string(status));
    // Stopping at the limit is also a transfer that did not run to its end, so truncated keeps
    // that from being taken as a failure.
    if (!answered(r) && !truncated)
        throw std::runtime_error(r.error);
    // The last chunk may go past the limit: 2097000 bytes held plus 16384 more are cut back to
    // 2097152.
    buffer.truncate(TEXT_PREVIEW_LIMIT);
    return {crv::preview::decode_preview_text(buffer), truncated};
}

void PreviewService::preview_text_file(const QString& remote_path, const QString& file_code, const QString& name)
{
    if (_vault_unknown(
            remote_path, [=, this] { preview_text_file(remote_path, file_code, name); },
            [=, this](const QString& why) { emit previewStatus(remote_path, false, why); }))
        return;
    if (_open_vault_item(remote_path, file_code))
        return;
    const QString shown = crv::preview::display_name(name, remote_path);
    _workers.start("CorvaneTextPreview", [=, this] {
        QString error;
        try {
            const QString link = direct_link_for(remote_path, file_code);
            // There is no share link to fall back on here, unlike in the dispatcher, so no direct
            // link is a failure.
            if (link.isEmpty())
                throw std::runtime_error("Could not get a download link for this file");
            const auto [text, truncated] = _fetch_text(link);
            emit textPreviewReady(remote_path, shown, text, truncated);
            emit previewStatus(remote_path, true,
                               truncated ? QStringLiteral("Preview loaded (first 2 MB)")
                                         : QStringLiteral("Preview loaded"));
            return;
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        qCWarning(lc_preview).noquote() << "Text preview failed for " + remote_path + ": " + error;
        // A failure sends this signal too, with empty text, so whoever waits for the text gets an
        // answer; the status after it carries the reason.
        emit textPreviewReady(remote_path, shown, QString(), false);
        emit previewStatus(remote_path, false, "Could not load text: " + error);
    });
}

}  // namespace crv::engine
