// "Email Log": a copy of the log goes into the person's own account, then a prepared mail to support.
#include "base/http_client.h"
#include "base/service_row.h"
#include "base/paths.h"
#include "engine/api.h"
#include "engine/engine_ui_helpers.h"
#include "engine/ftp_engine.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#ifndef CRV_SUPPORT_EMAIL
// The build can define its own address beforehand; whichever holds becomes the recipient of the
// prepared mail.
#define CRV_SUPPORT_EMAIL "support@corvane.com"
#endif

namespace {

using crv::engine::Json;

// Accepts a field whether the service sends it as text or as a number: 12 gives "12" and null
// gives "". Strings need their own branch because dump would keep the quotes around them.
std::string text_of(const Json& v)
{
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_null())
        return {};
    return v.dump();
}

bool answered_200(const std::optional<Json>& a)
{
    // The order matters: the answer must exist, be an object and hold the key before [] may read
    // it, since [] on a const object requires the key to be present.
    return a && a->is_object() && a->contains("status") && crv::engine::json_number_is((*a)["status"], 200);
}

void move_file_to_error_logs(FTPEngine& e, const QString& code, const QString& name)
{
    try {
        // This answer is not looked at; the outcome of the move below decides what is logged.
        e.api_get("folder/create", {{"folder_path", "Error Logs"}});
        const auto a = e.api_get("file/set_folder", {{crv::service_keys::FILE_CODE, code},
                                                     {"file_path", "/" + name},
                                                     {"destination_folder_path", "Error Logs"}});
        if (!answered_200(a))
            qWarning().noquote() << "Could not move support log into Error Logs: " +
                                        QString::fromStdString(a ? a->dump() : std::string("None"));
    } catch (const std::exception& ex) {
        // Ends here on purpose of the flow: the file is already uploaded, so a failed move is only
        // logged and the share link is still returned.
        qWarning().noquote() << "Support log folder move failed: " + QString::fromUtf8(ex.what());
    }
}

void mark_support_log_shared(FTPEngine& e, const QString& code, const QString& name)
{
    try {
        // The path names the file inside "Error Logs", so this call has to come after the move.
        const auto a =
            e.api_get("file/only_me",
                      {{crv::service_keys::FILE_CODE, code}, {"file_path", "Error Logs/" + name}, {"only_me", 0}});
        if (!answered_200(a))
            qWarning().noquote() << "Could not enable support log sharing: " +
                                        QString::fromStdString(a ? a->dump() : std::string("None"));
    } catch (const std::exception& ex) {
        qWarning().noquote() << "Support log sharing failed: " + QString::fromUtf8(ex.what());
    }
}

// The share link of the uploaded file, or "" on any failure.
QString upload_support_log(FTPEngine& e, const QString& path)
{
    try {
        const auto server = e.api_get("upload/server");
        if (!answered_200(server))
            return {};
        const std::string url = server->contains("result") ? text_of((*server)["result"]) : std::string();
        std::string sess = server->contains("sess_id") ? text_of((*server)["sess_id"]) : std::string();
        // The session named in the answer comes first; the account's own is used when it is
        // missing, null or empty.
        if (sess.empty())
            sess = e.account().session_id().toStdString();
        if (url.empty())
            return {};
        // The session id travels in the form: only over TLS.
        if (QUrl(QString::fromStdString(url)).scheme().toLower() != "https") {
            qWarning().noquote() << "Support log upload failed: the upload address is not https";
            return {};
        }
        crv::http::Request req;
        req.method = "POST";
        req.url = url;
        req.headers = {{"User-Agent", crv::engine::API_USER_AGENT}};
        // Plain fields fill only the name and the value; the file entry leaves the value empty and
        // gives the file's name, its path and its type instead.
        req.form = {{"sess_id", sess, "", "", ""},
                    {"utype", "prem", "", "", ""},
                    {"file_0", "", QFileInfo(path).fileName().toStdString(), path.toStdString(), "text/plain"}};
        req.connect_timeout_ms = 180000;
        req.read_timeout_ms = 180000;
        req.total_timeout_ms = 180000;
        const auto r = crv::http::perform(req);
        // Thrown errors land in the catch below, which logs them and returns the same empty link
        // as the quiet returns do.
        if (!answered(r))
            throw std::runtime_error(crv::engine::safe_error_text(r).toStdString());
        const auto body = crv::engine::parse_json(r.body);
        if (!body)
            throw std::runtime_error("the answer is not JSON");
        // The result is expected as a list whose first entry describes the file. An empty list, or
        // a body that is not a list, leaves this empty object, which has no file code and so ends
        // in an empty link.
        Json entry = Json::object();
        if (body->is_array() && !body->empty())
            entry = (*body)[0];
        if (!entry.is_object())
            throw std::runtime_error("the answer's entry is not an object");
        const std::string code =
            entry.contains(crv::service_keys::FILE_CODE) ? text_of(entry[crv::service_keys::FILE_CODE]) : std::string();
        // A missing status counts as success, and the comparison ignores case; a missing file code
        // does not pass.
        std::string status = entry.contains("file_status") ? text_of(entry["file_status"]) : std::string("OK");
        if (code.empty() || QString::fromStdString(status).toUpper() != "OK")
            return {};
        const QString qcode = QString::fromStdString(code);
        const QString name = QFileInfo(path).fileName();
        move_file_to_error_logs(e, qcode, name);
        mark_support_log_shared(e, qcode, name);
        return crv::engine::site_root() + "/" + qcode;
    } catch (const std::exception& ex) {
        qWarning().noquote() << "Support log upload failed: " + QString::fromUtf8(ex.what());
        return {};
    }
}

}  // namespace

// Works in two stages. The log is copied under a new name on the calling thread, and a failure
// there is reported and ends the call without a mail. The upload then runs on a worker, and the
// mail is opened whether or not it succeeds.
void FTPEngine::prepare_support_email()
{
    const QString user_part = crv::ui::support_user_part(_account->snapshot().username);
    const QString name = crv::ui::support_log_name(user_part, QDateTime::currentDateTime());
    QString target;
    try {
        const QDir logs(crv::get_working_app_folder(false, true));
        // Only our own log: never a file of that name wherever the app was started.
        const QString source = logs.filePath("app.log");
        target = logs.filePath(name);
        if (QFileInfo::exists(source)) {
            // QFile::copy does not overwrite, so a copy left under the same name, as from a call
            // in the same second, has to go first.
            QFile::remove(target);
            QFile in(source);
            if (!in.copy(target))
                throw std::runtime_error(in.errorString().toStdString());
        } else {
            // A one-line file stands in for the missing log, so the upload and the mail have
            // something to point to. It is closed at the end of this block, before the worker
            // reads it.
            QFile out(target);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write("No app.log file was found.\n") < 0)
                throw std::runtime_error(out.errorString().toStdString());
        }
    } catch (const std::exception& ex) {
        emit qmlFileActionFinished("Support log", false, QString::fromUtf8(ex.what()));
        return;
    }
    emit qmlSupportLogReady("Uploading log to your account...");
    // The path and user part are captured by value because this function returns before the worker
    // finishes; the engine is captured as a pointer and must still exist then.
    _workers.start("CorvaneSupportLog", [this, target, user_part] {
        const QString link = upload_support_log(*this, target);
        // An empty link is the only sign of failure; it switches the mail to the text that names
        // the local copy.
        const bool uploaded = !link.isEmpty();
        emit qmlSupportLogReady(uploaded ? "Log uploaded: " + link : "Upload failed; created local log: " + target);
        emit openUrlRequested(crv::ui::support_mail_url(QStringLiteral(CRV_SUPPORT_EMAIL), user_part, uploaded,
                                                        uploaded ? link : target));
    });
}
