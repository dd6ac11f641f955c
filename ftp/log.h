/*
 * Declares the Qt logging category that the FTP code's warnings use.
 */
#pragma once
#include <QLoggingCategory>

namespace crv::ftp {
Q_DECLARE_LOGGING_CATEGORY(lcFtp)
}
