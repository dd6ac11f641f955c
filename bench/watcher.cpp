// The folder watcher on a large tree, seen from the GUI thread.
//
//   watcher [--folders 10000] [--files 100000] [--idle 60]
//
// Prints the time until the whole tree is watched, the longest lateness of a
// 5 ms timer on the GUI thread while watches start, stop and are re-pointed
// (goal: at most 50 ms), the CPU time used while idle, and the time from a
// change deep in the tree to the signal on the GUI thread.

#include "jobs/observer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The longest delay past its due time of a 5 ms timer, from `reset` on.
class StallMeter {
public:
    StallMeter()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.nsecsElapsed();
            _worst = std::max(_worst, now - _last - kPeriod);
            _last = now;
        });
        _clock.start();
        _timer.start(5);
        reset();
    }
    void reset()
    {
        _timer.start(5);
        _last = _clock.nsecsElapsed();
        _worst = 0;
    }
    void pause() { _timer.stop(); }
    double worst_ms() const { return static_cast<double>(_worst) / 1e6; }

private:
    static constexpr qint64 kPeriod = 5'000'000;
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _worst = 0;
};

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double cpu_seconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int folders = 10000, files = 100000, idle = 60;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--folders")
            folders = args[i + 1].toInt();
        else if (args[i] == "--files")
            files = args[i + 1].toInt();
        else if (args[i] == "--idle")
            idle = args[i + 1].toInt();
    }
    if (folders < 1 || files < 0 || idle < 0 || args.size() % 2) {
        std::fprintf(stderr, "usage: watcher [--folders N] [--files N] [--idle seconds]\n");
        return 2;
    }

    QTemporaryDir tmp;
    const QString root = tmp.path() + "/tree";
    // Folders of 100 in two levels, the files spread over them.
    std::vector<QString> dirs;
    for (int i = 0; i < folders; ++i) {
        dirs.push_back(root + QStringLiteral("/g%1/f%2").arg(i / 100).arg(i));
        QDir().mkpath(dirs.back());
    }
    for (int i = 0; i < files; ++i) {
        QFile f(dirs[static_cast<std::size_t>(i) % dirs.size()] + QStringLiteral("/file%1.txt").arg(i));
        f.open(QIODevice::WriteOnly);
        f.write("x");
    }
    std::printf("tree: %d folders, %d files\n", folders, files);

    crv::jobs::FSMonitor mon;
    QElapsedTimer clock;
    qint64 ready_at = -1;
    qint64 event_at = -1;
    QObject::connect(&mon, &crv::jobs::FSMonitor::watchReady, &app, [&] { ready_at = clock.nsecsElapsed(); });
    QObject::connect(&mon, &crv::jobs::FSMonitor::fsEvent, &app, [&] {
        if (event_at < 0)
            event_at = clock.nsecsElapsed();
    });
    StallMeter stall;
    spin(100);

    // Start, and wait until the whole tree is watched.
    stall.reset();
    clock.start();
    mon.start_monitoring(root);
    const double start_call_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    while (ready_at < 0 && clock.elapsed() < 120000)
        spin(5);
    std::printf("time to watch the tree        %8.1f ms (start call %.1f ms)\n", static_cast<double>(ready_at) / 1e6,
                start_call_ms);
    std::printf("longest GUI stall, starting   %8.1f ms  (goal 50 ms: %.2fx)\n", stall.worst_ms(),
                stall.worst_ms() / 50.0);

    // Change-to-signal latency at the deepest level.
    std::vector<double> latencies;
    for (int i = 0; i < 20; ++i) {
        spin(50);
        event_at = -1;
        clock.restart();
        QFile f(dirs[static_cast<std::size_t>(i * 7919) % dirs.size()] + QStringLiteral("/change%1.txt").arg(i));
        f.open(QIODevice::WriteOnly);
        f.close();
        while (event_at < 0 && clock.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        latencies.push_back(static_cast<double>(event_at) / 1e6);
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("change to signal              %8.2f ms median, %.2f ms worst\n", latencies[latencies.size() / 2],
                latencies.back());

    // Idle: nothing changes while the watch runs.
    stall.pause();
    spin(500);
    const double cpu_before = cpu_seconds();
    spin(idle * 1000);
    const double cpu_idle = cpu_seconds() - cpu_before;
    std::printf("idle CPU over %d s            %8.3f s (%.3f%% of one core)\n", idle, cpu_idle,
                idle ? cpu_idle * 100.0 / idle : 0.0);

    // Stop, and re-point to the same tree while the previous walk may still run.
    stall.reset();
    mon.stop_monitoring(root);
    spin(50);
    ready_at = -1;
    clock.restart();
    mon.start_monitoring(root);
    mon.stop_monitoring(root);
    mon.start_monitoring(root);
    while (ready_at < 0 && clock.elapsed() < 120000)
        spin(5);
    std::printf("longest GUI stall, stop and re-point %5.1f ms  (goal 50 ms: %.2fx)\n", stall.worst_ms(),
                stall.worst_ms() / 50.0);
    mon.close();
    return 0;
}
