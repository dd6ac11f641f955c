/*
 * Carries a JSON request from the window to the service and brings the answer back as an
 * expiryResult signal. request reads the fields and builds the call's parameters on the calling
 * thread, then a worker makes the blocking call and shapes the record. The clipboard write and the
 * result signal belong on the GUI thread, so they are wrapped in a function and sent through
 * guiTask, which the constructor connects to a lambda that just runs it. The workers' functions
 * hold this, so the destructor joins them before the members go. copy_link needs no worker and
 * reports through the host.
 */
#include "controllers/link_expiry_controller.h"
#include "base/service_row.h"

#include "base/json_truthy.h"

#include "base/site.h"
#include "controllers/folder_settings_controller.h"
#include "controllers/link_expiry.h"
#include "controllers/setting_answers.h"
#include "base/json_text.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <cmath>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcLinkExpiry, "cor_link_expiry")

namespace cor_link_expiry {

using cor_folder_settings::api_result;
using cor_folder_settings::ApiParams;
using cor_folder_settings::SettingError;
using cor_folder_settings::value_text;

namespace {

QString text_field(const Json& obj, const char* key)
{
    const Json& v = field(obj, key);
    return crv::json_truthy(v) ? QString::fromStdString(value_text(v)) : QString();
}

// A whole number from the request's `value`; none when it cannot be read.
std::optional<qint64> whole_number(const Json& v)
{
    // A value that fails the truth test counts as 0 and is not refused.
    if (!crv::json_truthy(v))
        return 0;
    if (v.is_number_integer())
        return v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)
                   ? std::nullopt
                   : std::optional<qint64>(v.get<std::int64_t>());
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return std::nullopt;
        return static_cast<qint64>(std::trunc(d));
    }
    if (v.is_string()) {
        bool ok = false;
        // Text must be a whole decimal number: " 90 " reads as 90, but "1.5" gives none, although
        // the JSON number 1.5 is cut to 1.
        const qlonglong n = QString::fromStdString(v.get<std::string>()).trimmed().toLongLong(&ok, 10);
        if (ok)
            return n;
    }
    return std::nullopt;
}

// The whole text must be twelve word characters; with Unicode properties on, these include letters
// and digits beyond ASCII.
bool is_file_code(const QString& text)
{
    static const QRegularExpression code(QRegularExpression::anchoredPattern(QStringLiteral("\\w{12}")),
                                         QRegularExpression::UseUnicodePropertiesOption);
    return code.match(text).hasMatch();
}

// The call's parameters: which item (by id when it has one), and the expiry asked for; nothing when a
// timed expiry has no whole number to send.
std::optional<ApiParams> expiry_params(const Json& req, bool folder, const QString& path, const QString& mode,
                                       const QString& id, bool share)
{
    ApiParams params;
    if (folder) {
        // The id "0" counts as no id, so such a folder is named by its path.
        if (!id.isEmpty() && id != QLatin1String("0"))
            params.append({"fld_id", id});
        else
            params.append({"folder_path", cor_folder_settings::api_path(path)});
    } else {
        // An id without the shape of a file code is passed over in favour of the path.
        if (is_file_code(id))
            params.append({crv::service_keys::FILE_CODE, id});
        else
            params.append({"file_path", cor_folder_settings::api_path(path)});
    }
    // For a timed expiry the mode doubles as the parameter name: mode "minutes" with value "90"
    // and share on gives minutes=90 and share=1. A mode such as the default "read" adds no
    // parameter beyond the item itself.
    const bool timed = mode == QLatin1String("minutes") || mode == QLatin1String("at");
    if (mode == QLatin1String("never")) {
        params.append({"never", 1});
    } else if (timed) {
        const auto value = whole_number(field(req, "value"));
        if (!value)
            return std::nullopt;
        params.append({mode, *value});
    }
    if (share && timed)
        params.append({"share", 1});
    return params;
}

// The link of an item the answer says is shared: a folder's from its token, a file's from the
// window's own link or its code; empty when none can be made.
QString shared_link(bool folder, const Json& record, const Json& result, const QString& id, const QString& hint,
                    const QString& root)
{
    // For a folder the token in the answer wins, and the window's link serves only when there is
    // none. For a file the window's link comes first, then the code from the answer, then the
    // request's id.
    if (folder) {
        const std::string token = record["fld_token"].get<std::string>();
        return token.empty() ? hint : root + "/f/" + QString::fromStdString(token);
    }
    if (!hint.isEmpty())
        return hint;
    QString code = text_field(result, crv::service_keys::FILE_CODE);
    if (code.isEmpty())
        code = id;
    return is_file_code(code) ? root + "/" + code : QString();
}

}  // namespace

LinkExpiryController::LinkExpiryController(std::unique_ptr<SharingHost> host, QObject* parent)
    : QObject(parent)
    , _host(std::move(host))
    , _frame("cor_link_expiry", "link expiry worker failed")
{
    _set_clipboard = &LinkExpiryController::system_clipboard;
    // A queued signal copies its argument into an event, which needs the type known to Qt's
    // meta-object system.
    qRegisterMetaType<cor_link_expiry::GuiTask>("cor_link_expiry::GuiTask");
    // Queued from a worker, at once on the GUI thread itself.
    connect(this, &LinkExpiryController::guiTask, this, [](const GuiTask& fn) { fn(); });
}

LinkExpiryController::~LinkExpiryController()
{
    _frame.join_all();
}

void LinkExpiryController::system_clipboard(const QString& text)
{
    // The cast also fails when no application object exists, so that case ends in the same
    // exception.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw std::runtime_error("no clipboard in this process");
    QClipboard* board = QGuiApplication::clipboard();
    if (!board)
        throw std::runtime_error("no clipboard in this process");
    board->setText(text);
}

QString LinkExpiryController::_root() const
{
    return _site_root.isEmpty() ? QString::fromStdString(crv::site_root()) : _site_root;
}

void LinkExpiryController::request(const QString& request_json)
{
    Json req;
    // Text that isn't JSON, or isn't an object, ends the call with no result signal.
    try {
        req = Json::parse(request_json.toStdString());
    } catch (const Json::exception&) {
        return;
    }
    if (!req.is_object())
        return;

    // Any kind other than the exact text "folder" is handled as a file.
    const bool folder = field(req, "kind") == Json("folder");
    const QString kind = folder ? "folder" : "file";
    const QString path = text_field(req, "path");
    QString purpose = text_field(req, "purpose");
    if (purpose.isEmpty())
        purpose = "set";
    QString mode = text_field(req, "mode");
    if (mode.isEmpty())
        mode = "read";
    const QString id = text_field(req, "id").trimmed();

    const bool share = crv::json_truthy(field(req, "share"));
    const std::optional<ApiParams> asked = expiry_params(req, folder, path, mode, id, share);
    if (!asked)
        return;  // nothing sensible to send
    const ApiParams params = *asked;

    const bool vault = crv::json_truthy(field(req, "vault"));
    const QString hint = text_field(req, "link").trimmed();

    auto work = [this, folder, kind, path, purpose, id, params, share, vault, hint] {
        Json result;
        try {
            result = api_result(_host->api_get(folder ? "folder/link_expiry" : "file/link_expiry", params));
        } catch (const SettingError& e) {
            // An error with a status gets its wording from refusal; one without, such as no answer
            // at all, keeps the text api_result gave it.
            const QString message = QString::fromStdString(e.status ? refusal(*e.status, Json(e.text)) : e.text);
            emit guiTask([this, path, purpose, message] { emit expiryResult(path, purpose, false, message, "{}"); });
            return;
        }
        Json record = tidy_result(kind.toStdString(), result);
        // A link is made only when sharing was asked for, the request isn't marked vault and the
        // answer says the item is shared. Otherwise it stays empty and the clipboard is left
        // alone.
        const QString link = share && !vault && record["shared"].get<bool>()
                                 ? shared_link(folder, record, result, id, hint, _root())
                                 : QString();
        record["link"] = link.toStdString();
        record["copied"] = false;
        // The record is turned into text after the clipboard attempt, so copied tells what really
        // happened. A failed copy still reports ok, since the server call itself succeeded.
        emit guiTask([this, path, purpose, link, record]() mutable {
            if (!link.isEmpty()) {
                try {
                    _set_clipboard(link);
                    record["copied"] = true;
                } catch (const std::exception&) {
                    qCWarning(lcLinkExpiry) << "the link could not be copied";
                }
            }
            emit expiryResult(path, purpose, true, {}, QString::fromStdString(crv::compact_json(record)));
        });
    };
    _frame.spawn(std::move(work), "CorLinkExpiry", !_spawn_threads);
}

void LinkExpiryController::copy_link(const QString& link)
{
    const QString text = link.trimmed();
    if (text.isEmpty())
        return;
    try {
        _set_clipboard(text);
    } catch (const std::exception&) {
        // Saying "Link copied" now would be untrue.
        qCWarning(lcLinkExpiry) << "the link could not be copied";
        return;
    }
    _host->file_action_finished(QStringLiteral("Copy Share Link"), true, QString::fromUtf8(T_LINK_COPIED));
}

}  // namespace cor_link_expiry
