// Dark mode, the legacy key path and the window's own settings.
#include "engine/ftp_engine.h"

#include <QDir>

#include <cstdio>

bool FTPEngine::get_dark_mode()
{
    // With nothing stored the read gives true, so the window starts dark.
    const QVariant v = _db->read("dark_mode", true);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    // A value of another type: read it by its truth.
    if (crv::engine::is_settings_null(v))
        return false;
    return !v.toString().isEmpty();
}

void FTPEngine::save_dark_mode(bool enabled)
{
    _db->write("dark_mode", enabled);
}

QString FTPEngine::take_startup_notice()
{
    // Set only once a notice has really been given. A call that finds nothing to tell leaves the
    // flag alone, so a later call can still report a file moved aside since.
    if (_startup_notice_taken)
        return {};
    QStringList parts;
    if (!_db->moved_aside().isEmpty())
        parts << QStringLiteral("Your settings file could not be read, so CorvaneSync started with its default "
                                "settings. The old file was kept as %1.")
                     .arg(QDir::toNativeSeparators(_db->moved_aside()));
    // The runner may not be made yet, hence the test of the pointer.
    if (_jobs && !_jobs->moved_aside().isEmpty())
        parts << QStringLiteral("Your sync job list could not be read, so CorvaneSync started without sync jobs. "
                                "The old file was kept as %1.")
                     .arg(QDir::toNativeSeparators(_jobs->moved_aside()));
    if (parts.isEmpty())
        return {};
    _startup_notice_taken = true;
    // If both files were moved aside, the two texts come as one notice with a blank line between
    // them.
    return parts.join(QStringLiteral("\n\n"));
}

// Only the stored value changes. `_key_path`, which importKeys uses, keeps its value until the
// sign-in code reads "corkey" again.
void FTPEngine::update_key_path(const QString& path)
{
    std::fprintf(stdout, "New key path %s\n", path.toUtf8().constData());
    std::fflush(stdout);
    if (!path.isEmpty())
        _db->write("corkey", path);
    else
        _db->write("corkey", crv::engine::settings_null());
}

void FTPEngine::importKeys()
{
    if (_key_path.isEmpty())
        return;
    if (_corcrypto_load_key)
        _corcrypto_load_key(_key_path);
}

QString FTPEngine::get_setting(const QString& key, const QString& default_value)
{
    // The prefix keeps the window's keys apart from the engine's own, such as "mounted".
    const QVariant v = _db->read("ui_" + key);
    if (!v.isValid())
        return default_value;
    // A stored null differs from a missing key: the first gives "None", the second the caller's
    // default.
    if (crv::engine::is_settings_null(v))
        return QStringLiteral("None");
    // toString would give a boolean in lower case, so it is spelled out here.
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    return v.toString();
}

void FTPEngine::save_setting(const QString& key, const QString& value)
{
    _db->write("ui_" + key, value);
}
