/*
 * Runs the rclone wrapper on a thread of its own and stops that thread once, from shutdown() or
 * the destructor, whichever comes first.
 */
#include "engine/ftp_engine.h"

#include "rclone/rclone_wrapper.h"

#include <QStandardPaths>

FTPEngine::FTPEngine(const QString& working_dir, const QString& version, QObject* parent)
    : QObject(parent)
    , _working_dir(working_dir)
    , _version(version)
{
    rclone_thread = new QThread(this);
    try {
        // Made without a parent, because Qt does not move an object that has one to another
        // thread.
        rclone = new RCloneWrapper(QStandardPaths::findExecutable("rclone"));
        rclone->moveToThread(rclone_thread);
        connect(rclone_thread, &QThread::finished, rclone, &QObject::deleteLater);
    } catch (const RCloneNotFoundError&) {
        rclone = nullptr;
    }
    rclone_thread->start();
}

FTPEngine::~FTPEngine()
{
    shutdown();
}

void FTPEngine::load_defaults() {}

void FTPEngine::shutdown()
{
    if (_shut_down)
        return;
    _shut_down = true;
    if (rclone)
        rclone->terminate_children();
    // quit() takes effect only when running work returns to the event loop, so the wait is
    // bounded: 3 seconds, then a forced stop and up to 2 more.
    rclone_thread->quit();
    if (!rclone_thread->wait(3000)) {
        rclone_thread->terminate();
        rclone_thread->wait(2000);
    }
}
