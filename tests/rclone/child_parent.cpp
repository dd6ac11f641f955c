// A program that starts an rclone child through the wrapper and waits there, for
// the test that kills it: `child_parent transfer|mount|two-way <folder>`.
#include "rclone/rclone_wrapper.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString work = QString::fromLocal8Bit(argv[2]);
    RCloneWrapper w(QStringLiteral(CRV_RCLONE_SHIM));
    if (mode == "transfer")
        return w.parts().transfers.run("Upload x", {"copy", work + "/src", work + "/dst"}) ? 0 : 1;
    // The wrapper may tell before the loop runs, and a loop quit before it runs waits on.
    QEventLoop loop;
    bool created = false;
    QObject::connect(&w, &RCloneWrapper::configCreated, &loop, [&] {
        created = true;
        loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    w.create_config("child", "child pass", work + "/config/rcfscor.conf");
    if (!created)
        loop.exec();
    // A two-way run's rclone is read line by line, on a roomier pipe.
    if (mode == "two-way")
        return w.parts().two_way.sync(work + "/src", "/Docs") ? 0 : 1;
    w.mount(work + "/mnt");
    return app.exec();
}
