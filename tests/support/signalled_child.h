#pragma once
// A test that ends its process by a signal runs the test binary again as its child, in one named
// situation: the child sets the situation up, says "ready" with the ids of the processes it
// started, waits in the event loop as the app does until a signal ends it, and then shuts down
// as the app does after its loop. The parent sends the signal and looks at what is left.
#include "base/platform.h"
#include "support/time_scale.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace crvtest {

inline constexpr const char* kSignalSituation = "CRV_TEST_SIGNAL_SITUATION";

// The situation this process is the child for; empty in the test run itself.
inline QString signalled_situation()
{
    return qEnvironmentVariable(kSignalSituation);
}

// Child side, once the situation is set up: the app's own signal handling and event loop.
inline int wait_for_signal_as_the_app_does(const QList<qint64>& started)
{
    crv::platform::quit_on_signals();
    QString line = "ready:";
    for (qint64 pid : started)
        line += " " + QString::number(pid);
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
    return crv::platform::exec_unless_signalled();
}

struct SignalledRun {
    bool ready = false;
    int exit_code = -1;  // -1: did not end within the bound and was killed; -2: ended by a signal
    QList<qint64> started;
    QString output;
};

// Parent side: runs `test_name` of this binary in `situation`, and once it is ready sends `sig`
// to it, or to its whole process group as a terminal's Ctrl+C or hang-up does.
inline SignalledRun run_signalled(const QString& test_name, const QString& situation, int sig, bool to_group,
                                  const QStringList& extra_env = {})
{
    SignalledRun run;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kSignalSituation, situation);
    for (const QString& kv : extra_env)
        env.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    // A group of its own: a signal to the group reaches the child and what it started, not the test.
    p.setChildProcessModifier([] { ::setpgid(0, 0); });
    p.start(QStringLiteral("/proc/self/exe"), {"--gtest_filter=" + test_name});
    if (!p.waitForStarted(10000))
        return run;
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (!run.ready && p.state() == QProcess::Running && t.elapsed() < 60000 * time_scale()) {
        p.waitForReadyRead(100);
        out += p.readAll();
        const int at = out.indexOf("ready:");
        const int end = at < 0 ? -1 : out.indexOf('\n', at);
        if (end > at) {
            run.ready = true;
            for (const QByteArray& pid : out.mid(at + 6, end - at - 6).trimmed().split(' '))
                if (pid.toLongLong() > 0)
                    run.started << pid.toLongLong();
        }
    }
    if (run.ready) {
        const pid_t pid = static_cast<pid_t>(p.processId());
        ::kill(to_group ? -pid : pid, sig);
    }
    if (p.waitForFinished(30000 * time_scale())) {
        run.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    } else {
        ::kill(-static_cast<pid_t>(p.processId()), SIGKILL);
        p.waitForFinished();
    }
    run.output = QString::fromUtf8(out + p.readAll());
    return run;
}

}  // namespace crvtest
