// Time from starting the app to its first drawn frame, as a ratio to a Qt
// Quick window with one rectangle started the same way in the same run.
//
//   xvfb-run -a startup [runs=5]      (offscreen when there is no display)
//
// A frame counts when Qt's render-loop timing log reports it. Also prints the
// cost of the web engine's start-up step alone, and whether Qt Multimedia's
// backend or GStreamer was loaded although no player was opened.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Launch {
    double ms = -1;      // to the first frame; -1 when none came
    bool media = false;  // a media backend was loaded by then
};

bool media_loaded(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = maps.readAll();
    // The libraries and the QML module are linked in; a backend plugin means a player was made.
    return text.contains("libgst") || text.contains("plugins/multimedia/");
}

Launch launch(const QString& program, const QStringList& args, const QString& home)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("crvconsole", "1");
    env.insert("CRV_SITE_ROOT", "https://127.0.0.1:9");
    env.insert("QT_LOGGING_RULES", "qt.scenegraph.time.renderloop=true");
    if (!env.contains("DISPLAY"))
        env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    p.start(program, args);
    Launch out;
    QByteArray seen;
    while (clock.elapsed() < 60000 && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(20);
        seen += p.readAll();
        if (seen.contains("Frame rendered")) {
            out.ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            break;
        }
    }
    if (out.ms >= 0) {
        p.waitForFinished(1000);  // anything loaded just after the first frame counts too
        out.media = media_loaded(p.processId());
    }
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(3000);
    }
    return out;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir home;
    std::vector<double> reference, webengine, ours;
    bool media = false;
    bool failed = false;
    // Alternated, so that a busy moment of the machine weighs on every kind alike.
    for (int i = 0; i < runs; ++i) {
        const Launch r = launch(CRV_STARTUP_REFERENCE, {}, home.path());
        const Launch w = launch(CRV_STARTUP_REFERENCE, {"--webengine"}, home.path());
        const Launch a = launch(CRV_APP, {}, home.path());
        failed = failed || r.ms < 0 || w.ms < 0 || a.ms < 0;
        reference.push_back(r.ms);
        webengine.push_back(w.ms);
        ours.push_back(a.ms);
        media = media || a.media;
    }
    const double r = median(reference), w = median(webengine), a = median(ours);
    std::printf("first frame, median of %d: reference %.0f ms, app %.0f ms  ratio %.2f (goal 2.00)\n", runs, r, a,
                a / r);
    std::printf("web engine start-up step alone: %.0f ms (reference with it %.0f ms, ratio %.2f)\n", w - r, w, w / r);
    std::printf("Qt Multimedia backend or GStreamer loaded before any player: %s\n", media ? "yes" : "no");
    if (failed)
        std::printf("some launch drew no frame within 60 s\n");
    return failed ? 1 : 0;
}
