#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <map>

namespace crv::rclone {

using ConfigValues = QList<QPair<QString, QString>>;

// Writes one section of the rclone configuration file, keeping the others.
// The file is replaced atomically and is readable by its owner only (0600).
bool write_config_section(const QString& path, const QString& section, const ConfigValues& values, QString& error);

// The rclone remote name of the account: `prefix` followed by the user name
// when rclone 1.60 takes it as it is (the form earlier versions wrote, so
// their sections are still found). Otherwise every character outside A-Z,
// a-z, 0-9, "_", "-" and "." becomes "_" and "_" plus a digest of the exact
// name is appended, so distinct user names never share a section.
QString remote_section_name(const QString& prefix, const QString& username);

// Why `username` cannot go into the configuration file (empty when it can).
QString config_user_name_problem(const QString& username);

// The key/value pairs of one section, for tests and checks; empty when absent.
ConfigValues read_config_section(const QString& path, const QString& section);

// Each section's lines of the configuration `text` by its name, trimmed; blank lines and
// comments left out.
std::map<QByteArray, QList<QByteArray>> config_section_lines(const QByteArray& text);

}  // namespace crv::rclone
