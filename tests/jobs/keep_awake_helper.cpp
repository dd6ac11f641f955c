// Stands for the app: takes a keep-awake hold, prints the inhibitor's process
// id and waits to be killed.
#include "jobs/sleepguard.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    crv::jobs::SleepGuard guard;
    guard.acquire();
    std::printf("%lld\n", static_cast<long long>(guard.process()));
    std::fflush(stdout);
    QThread::sleep(120);
    return 0;
}
