/*
 * Runs decrypted downloads from the window's rows to the Transfers list. start_download takes a
 * hold on the Vault and registers a cancel flag, then a worker waits for _gate, runs the batch and
 * reports the outcome to the host and the window. _ended gives back both the hold and the flag, so
 * each must be passed on unchanged. download_route decides first whether a folder belongs here at
 * all, from the map or by asking on a worker.
 */
#include "vault_ui/vault_downloads.h"
#include "base/service_row.h"

#include "vault_ui/cor_vault_controller.h"
#include "vault_ui/qt_text.h"
#include "vault_ui/vault_host.h"
#include "vault_ui/vault_texts.h"

#include "vault/batch.h"

namespace cor_vault_qt {

namespace cv = cor_vault;
namespace fs = std::filesystem;

namespace {

// The sentence of the "failed" problem.
std::string generic_text()
{
    return cv::problem_text(cv::Problem::FAILED).second;
}

}  // namespace

void VaultDownloads::download_items(const QString& rows_json, const QUrl& folder_url)
{
    // Parsing with exceptions off yields a discarded value for bad text, which the next check
    // drops silently.
    const Json rows = Json::parse(rows_json.toStdString(), nullptr, false);
    if (rows.is_discarded() || !rows.is_array())
        return;
    std::vector<Json> kept;
    for (const Json& r : rows)
        if (r.is_object())
            kept.push_back(r);
    // A folder that is no local file becomes an empty string, which start_download refuses.
    start_download(kept, folder_url.isLocalFile() ? folder_url.toLocalFile() : QString());
}

bool VaultDownloads::start_download(const std::vector<Json>& rows, const QString& folder)
{
    if (rows.empty() || folder.isEmpty())
        return false;
    if (!_cx.vault().is_unlocked()) {
        _cx.say(QStringLiteral("error"), T_LOCKED);
        return false;
    }
    // The hold is taken before the worker exists, so it also covers the time the batch waits
    // behind another one at _gate.
    const cv::Owner owner = new_owner();
    _cx.vault().hold(owner);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard g(_cancels_lock);
        _cancels.insert(cancel);
    }
    const QString title = rows.size() == 1 ? QStringLiteral("Download %1").arg(q(crv::row_of_window(rows[0]).name))
                                           : QStringLiteral("%1 items").arg(rows.size());
    const std::string first = _norm(cv::field_text(rows[0], crv::row_keys::FULL_PATH));
    // The Transfers entry is noted under the first row's parent: "a/b/c.txt" gives "a/b", and a
    // path without a slash gives "/".
    const auto slash = first.rfind('/');
    _note_path(title, slash == std::string::npos ? QStringLiteral("/") : q(first.substr(0, slash)));
    _cx.host().transfer_started(title);
    try {
        _cx.spawn([this, title, rows, folder, owner, cancel] { _worker(title, rows, folder, owner, cancel); },
                  "CorVaultDownloads");
    } catch (...) {
        // No worker will run to call _ended, so the hold and the flag are given back here before
        // the exception goes on.
        _ended(owner, cancel);
        throw;
    }
    _cx.say(QStringLiteral("info"), q(cv::T_DL_STARTED), folder);
    return true;
}

void VaultDownloads::_ended(cv::Owner owner, const CancelFlag& cancel)
{
    _cx.vault().release(owner);
    std::lock_guard g(_cancels_lock);
    _cancels.erase(cancel);
}

void VaultDownloads::_worker(const QString& title, const std::vector<Json>& rows, const QString& folder,
                             cv::Owner owner, const CancelFlag& cancel)
{
    std::optional<cv::BatchReport> report;
    std::string message;
    try {
        // Freed when this try block ends, so the next batch can start while this one is still
        // reporting its result.
        std::lock_guard gate(_gate);
        _cx.host().transfer_progress(title, 0.0, 0, 0, q(cv::M_CHECKING_FILES));
        // Expected failures become a text for the user here; other standard exceptions pass to the
        // outer catch, which logs the detail and shows only the generic sentence.
        try {
            report = cv::download_selection(
                _cx.vault(), rows, fs::u8path(folder.toStdString()), [cancel] { return cancel->load(); },
                [this, title](int done, int total, double frac, const std::string&) {
                    _cx.host().transfer_progress(title, frac, done, total, q(cv::M_DL_RUNNING));
                });
        } catch (const cv::CorVaultError& e) {
            message = e.problem() == cv::Problem::CANCELLED ? cv::M_CANCELLED : e.message();
        } catch (const std::system_error&) {
            // File system exceptions derive from std::system_error, so they get the disk text too.
            message = cv::T_DISK;
        }
    } catch (const std::exception& e) {
        cv::log(cv::LogLevel::error, "cor_vault_qt", std::string("vault download: ") + e.what());
        report.reset();
        message = generic_text();
    }
    _ended(owner, cancel);

    Json out = Json::object();
    out["folder"] = folder.toStdString();
    out["title"] = title.toStdString();
    bool ok = false;
    if (report) {
        out.update(cv::as_dict(*report));
        ok = cv::ended_well(*report);
        message = ok ? cv::M_DL_DONE : cv::first_reason(*report);
        // A report that did not end well may hold no reason, and the window should still get a
        // sentence.
        if (message.empty())
            message = generic_text();
    } else {
        // With no report the counts are zero and planError carries the text; cancelled is told by
        // comparing the message with M_CANCELLED, so that text must stay the one set above.
        for (const char* k : {"saved", "failed", "notSaved", "existing", "shared"})
            out[k] = 0;
        out["reasons"] = Json::array();
        out["cancelled"] = message == cv::M_CANCELLED;
        out["locked"] = false;
        out["planError"] = message;
    }
    _cx.host().transfer_finished(title, ok, q(message));
    emit _cx.ctl().downloadFinished(q(out.dump()));
}

bool VaultDownloads::download_route(const QString& remote_path, const QString& name, const QString& dest,
                                    VaultContext::Fn plain)
{
    const std::string norm = _norm(remote_path.toStdString());
    // Three outcomes: known plain returns false, known Vault starts here, and an empty optional
    // means the service must be asked.
    const std::optional<bool> known = _cx.map_now()->cached(norm);
    Json row = Json::object();
    row["IsDir"] = true;
    row[crv::row_keys::FULL_PATH] = norm;
    row["Name"] = name.isEmpty() ? norm.substr(norm.rfind('/') == std::string::npos ? 0 : norm.rfind('/') + 1)
                                 : name.toStdString();
    if (known == std::optional<bool>(false))
        return false;
    if (known) {
        // The result is ignored on purpose of the return value: true tells the caller not to
        // download the plain way, even when start_download refuses because the Vault is locked.
        start_download({row}, dest);
        return true;
    }
    _cx.spawn(
        [this, remote_path, row, dest, plain = std::move(plain)] {
            bool answer = false;
            try {
                answer = _cx.in_vault(remote_path);
            } catch (const cv::CorVaultError& e) {
                // When the question fails, neither way is started, since plain would be a guess
                // about a folder that may be encrypted.
                _cx.say_error(e);
                return;
            }
            // Back to the GUI thread, so plain runs there and not on this worker.
            _cx.gui([this, answer, row, dest, plain] {
                if (answer)
                    start_download({row}, dest);
                else if (plain)
                    plain();
            });
        },
        "CorVaultDownloadCheck");
    return true;
}

void VaultDownloads::cancel_all()
{
    // Only sets the flags; the entries stay until each worker notices and calls _ended, which
    // needs this same lock.
    std::lock_guard g(_cancels_lock);
    for (const auto& flag : _cancels)
        *flag = true;
}

void VaultDownloads::_note_path(const QString& title, const QString& folder)
{
    // A failure to note the path is swallowed, so it cannot stop a download that already holds the
    // Vault.
    try {
        _cx.host().note_path(title, folder);
    } catch (...) {
    }
}

}  // namespace cor_vault_qt
