// Vault folders and encrypted files come down as decrypted copies, one batch at
// a time, each on a worker that holds the Vault open while it runs.

#include "vault_ui/cor_vault_controller.h"
#include "vault_ui/qt_text.h"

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

void CorVaultController::download_items(const QString& rows_json, const QUrl& folder_url)
{
    const Json rows = Json::parse(rows_json.toStdString(), nullptr, false);
    if (rows.is_discarded() || !rows.is_array())
        return;
    std::vector<Json> kept;
    for (const Json& r : rows)
        if (r.is_object())
            kept.push_back(r);
    start_download(kept, folder_url.isLocalFile() ? folder_url.toLocalFile() : QString());
}

bool CorVaultController::start_download(const std::vector<Json>& rows, const QString& folder)
{
    if (rows.empty() || folder.isEmpty())
        return false;
    if (!vault->is_unlocked()) {
        _say(QStringLiteral("error"), T_LOCKED);
        return false;
    }
    const cv::Owner owner = _new_owner();
    vault->hold(owner);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard g(_tasks_lock);
        _download_cancels.insert(cancel);
    }
    const QString title = rows.size() == 1 ? QStringLiteral("Download %1").arg(q(_row_name(rows[0])))
                                           : QStringLiteral("%1 items").arg(rows.size());
    const std::string first = _norm(cv::field_text(rows[0], "FullPath"));
    const auto slash = first.rfind('/');
    _note_path(title, slash == std::string::npos ? QStringLiteral("/") : q(first.substr(0, slash)));
    if (services.transfer_started)
        services.transfer_started(title);
    try {
        _spawn([this, title, rows, folder, owner, cancel] { _download_worker(title, rows, folder, owner, cancel); },
               "CorVaultDownloads");
    } catch (...) {
        _download_ended(owner, cancel);
        throw;
    }
    _say(QStringLiteral("info"), q(cv::T_DL_STARTED), folder);
    return true;
}

void CorVaultController::_download_ended(cv::Owner owner, const CancelFlag& cancel)
{
    vault->release(owner);
    std::lock_guard g(_tasks_lock);
    _download_cancels.erase(cancel);
}

void CorVaultController::_download_worker(const QString& title, const std::vector<Json>& rows, const QString& folder,
                                          cv::Owner owner, const CancelFlag& cancel)
{
    std::optional<cv::BatchReport> report;
    std::string message;
    try {
        std::lock_guard gate(_download_gate);
        if (services.transfer_progress)
            services.transfer_progress(title, 0.0, 0, 0, q(cv::M_CHECKING_FILES));
        try {
            report = cv::download_selection(
                *vault, rows, fs::u8path(folder.toStdString()), [cancel] { return cancel->load(); },
                [this, title](int done, int total, double frac, const std::string&) {
                    if (services.transfer_progress)
                        services.transfer_progress(title, frac, done, total, q(cv::M_DL_RUNNING));
                });
        } catch (const cv::CorVaultError& e) {
            message = e.problem() == cv::Problem::CANCELLED ? cv::M_CANCELLED : e.message();
        } catch (const std::system_error&) {
            message = cv::T_DISK;
        }
    } catch (const std::exception& e) {
        cv::log(cv::LogLevel::error, "cor_vault_qt", std::string("vault download: ") + e.what());
        report.reset();
        message = generic_text();
    }
    _download_ended(owner, cancel);

    Json out = Json::object();
    out["folder"] = folder.toStdString();
    out["title"] = title.toStdString();
    bool ok = false;
    if (report) {
        out.update(report->as_dict());
        ok = report->ok();
        message = ok ? cv::M_DL_DONE : report->first_reason();
        if (message.empty())
            message = generic_text();
    } else {
        for (const char* k : {"saved", "failed", "notSaved", "existing", "shared"})
            out[k] = 0;
        out["reasons"] = Json::array();
        out["cancelled"] = message == cv::M_CANCELLED;
        out["locked"] = false;
        out["planError"] = message;
    }
    if (services.transfer_finished)
        services.transfer_finished(title, ok, q(message));
    emit downloadFinished(q(out.dump()));
}

bool CorVaultController::download_route(const QString& remote_path, const QString& name, const QString& dest, Fn plain)
{
    const std::string norm = _norm(remote_path.toStdString());
    const std::optional<bool> known = map_now()->cached(norm);
    Json row = Json::object();
    row["IsDir"] = true;
    row["FullPath"] = norm;
    row["Name"] = name.isEmpty() ? norm.substr(norm.rfind('/') == std::string::npos ? 0 : norm.rfind('/') + 1)
                                 : name.toStdString();
    if (known == std::optional<bool>(false))
        return false;
    if (known) {
        start_download({row}, dest);
        return true;
    }
    _spawn(
        [this, remote_path, row, dest, plain = std::move(plain)] {
            bool answer = false;
            try {
                answer = in_vault(remote_path);
            } catch (const cv::CorVaultError& e) {
                _say_error(e);
                return;
            }
            emit _gui([this, answer, row, dest, plain] {
                if (answer)
                    start_download({row}, dest);
                else if (plain)
                    plain();
            });
        },
        "CorVaultDownloadCheck");
    return true;
}

}  // namespace cor_vault_qt
