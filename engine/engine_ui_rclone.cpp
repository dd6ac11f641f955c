// The rclone option texts the advanced and mount pages keep, and the advanced record turned into flags.
#include "engine/engine_ui_helpers.h"
#include "engine/ftp_engine.h"

#include <QJsonDocument>
#include <QJsonObject>

void FTPEngine::save_rclone_extra_args(const QString& raw_args)
{
    _rclone_extra_args = raw_args.isEmpty() ? QString() : raw_args;
    _db->write("rclone_extra_args", _rclone_extra_args);
    // Sent after the member and the database are set, so a listener that reads back at once finds
    // the new value. The other savers here keep the same order.
    emit rclone_request_extra_args(_rclone_extra_args);
}

void FTPEngine::save_rclone_exclude_patterns(const QString& raw_patterns)
{
    _rclone_exclude_patterns = raw_patterns.isEmpty() ? QString() : raw_patterns;
    _db->write("rclone_exclude_patterns", _rclone_exclude_patterns);
    emit rclone_request_exclude_patterns(_rclone_exclude_patterns);
}

QString FTPEngine::get_rclone_exclude_patterns()
{
    return _rclone_exclude_patterns;
}

void FTPEngine::save_advanced_settings(const QString& settings_json)
{
    const QString text = settings_json.isEmpty() ? QStringLiteral("{}") : settings_json;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError) {
        // Unreadable: everything back to the defaults.
        _db->write("advanced_settings", QStringLiteral("{}"));
        save_rclone_extra_args(QString());
        emit qmlFileActionFinished("Advanced settings", true, "Saved");
        return;
    }
    if (!doc.isObject()) {
        // Kept as received; no flags and no answer.
        _db->write("advanced_settings", text);
        return;
    }
    // Written back from the parsed document, so get_advanced_settings returns compact JSON and not
    // the exact text received.
    _db->write("advanced_settings", QString::fromUtf8(doc.toJson(QJsonDocument::Compact)));
    // The flags replace the whole extra-args text, including one saved directly.
    // {"transfers":4,"checkers":16} stores "--transfers 4"; a record of nothing but defaults
    // stores an empty text and so clears earlier flags.
    save_rclone_extra_args(crv::ui::advanced_settings_to_args(doc.object()));
    emit qmlFileActionFinished("Advanced settings", true, "Saved");
}

QString FTPEngine::get_advanced_settings()
{
    const QVariant v = _db->read("advanced_settings");
    // Never saved, saved as null and saved empty all read as "{}", so the caller does not get an
    // empty text.
    if (!v.isValid() || crv::engine::is_settings_null(v) || v.toString().isEmpty())
        return QStringLiteral("{}");
    return v.toString();
}

void FTPEngine::save_rclone_mount_options(const QString& options_json)
{
    // Empty input becomes "{}" here, unlike the arguments and patterns, which stay empty.
    _rclone_mount_options = options_json.isEmpty() ? QStringLiteral("{}") : options_json;
    _db->write("rclone_mount_options", _rclone_mount_options);
    emit rclone_request_mount_options(_rclone_mount_options);
}

QString FTPEngine::get_rclone_mount_options()
{
    return _rclone_mount_options;
}
