// Slots whose work other parts of the system provide. Until then each one
// does nothing visible or answers with a clear failure, never with success.
#include "engine/ftp_engine.h"

namespace {
const QString kNotYet = QStringLiteral("This is not available in this version yet.");
}

// Edit in place and new files.
void FTPEngine::save_text_file(const QString&, const QString&, const QString&, const QString&)
{
    emit qmlFileActionFinished("Save", false, kNotYet);
}
void FTPEngine::edit_file_locally(const QString&, const QString&, const QString&)
{
    emit qmlFileActionFinished("Edit", false, kNotYet);
}
void FTPEngine::_open_local_path(const QString&)
{
    emit qmlFileActionFinished("Edit", false, kNotYet);
}
void FTPEngine::_edited_file_changed(const QString&) {}
void FTPEngine::_edited_dir_changed(const QString&) {}
void FTPEngine::create_new_file(const QString&, const QString&, const QString&)
{
    emit qmlFileActionFinished("Create file", false, kNotYet);
}
