#pragma once
#include <QList>
#include <QPair>
#include <QString>

namespace crv::rclone {

using ConfigValues = QList<QPair<QString, QString>>;

// Writes one section of the rclone configuration file, keeping the others.
// The file is replaced atomically and is readable by its owner only (0600).
bool write_config_section(const QString& path, const QString& section, const ConfigValues& values, QString& error);

// The key/value pairs of one section, for tests and checks; empty when absent.
ConfigValues read_config_section(const QString& path, const QString& section);

}  // namespace crv::rclone
