// Our two-way sync against "rclone bisync" on copies of the same local trees,
// in the same run. Our side goes through the rclone stand-in, whose service
// remote is an alias of a local folder.
//
//   twoway [--large] [--sizes N,N,...]
//
// Cases per size: first run with the remote empty, first run with both sides
// equal, a run with nothing changed, and a run with 1% of the files changed on
// each side. Prints each as a ratio of wall time to bisync, the rclone processes
// per run, the baseline bytes per file (after the first run, and once every
// entry holds its fingerprint) and, with --large (adds 100k and 300k files),
// the growth from 10k to 100k and from 100k to 300k.

#include "rclone/rclone_wrapper.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <tuple>
#include <memory>

namespace {

constexpr double kTime = 1714557600.0;

void put_file(const QString& path, const QByteArray& data, double mtime)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    f.close();
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(mtime);
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), ts, 0);
}

QString rel_of(int i)
{
    return QStringLiteral("d%1/file%2.txt").arg(i / 100, 4, 10, QChar('0')).arg(i);
}

// `count` small files in folders of 100.
void seed(const QString& root, int count)
{
    for (int d = 0; d * 100 < count; ++d)
        QDir().mkpath(root + QStringLiteral("/d%1").arg(d, 4, 10, QChar('0')));
    for (int i = 0; i < count; ++i)
        put_file(root + '/' + rel_of(i), "content of file " + QByteArray::number(i) + '\n', kTime);
}

// 1% of the files edited on one side; `offset` picks a different set per side.
void edit_one_percent(const QString& root, int count, int offset)
{
    for (int i = offset; i < count; i += 100)
        put_file(root + '/' + rel_of(i), "edited file " + QByteArray::number(i) + " with more text\n", kTime + 500);
}

void copy_tree(const QString& from, const QString& to)
{
    QProcess cp;
    cp.start("cp", {"-a", from, to});
    cp.waitForFinished(-1);
}

int count_records(const QString& log)
{
    QFile f(log);
    return f.open(QIODevice::ReadOnly) ? static_cast<int>(f.readAll().count('\x1e')) : 0;
}

class Bench {
public:
    explicit Bench(const QString& work) : _work(work)
    {
        qputenv("HOME", (work + "/home").toUtf8());
        QDir().mkpath(work + "/home");
        _log = work + "/argv.log";
        qputenv("CRV_SHIM_LOG", _log.toUtf8());
        _wrapper = std::make_unique<RCloneWrapper>(QStringLiteral(CRV_RCLONE_SHIM));
        QEventLoop loop;
        bool ok = false;
        QObject::connect(_wrapper.get(), &RCloneWrapper::configCreated, &loop, [&](bool success, const QString&) {
            ok = success;
            loop.quit();
        });
        _wrapper->create_config("bench", "bench password", work + "/config/rcfscor.conf");
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        if (!ok) {
            std::fprintf(stderr, "the rclone stand-in did not take the configuration\n");
            std::exit(1);
        }
    }

    struct Timing {
        double seconds = 0;
        int processes = 0;
        bool ok = false;
    };

    // Our two-way run of `local` against the stand-in's folder `remote_root`/Docs.
    Timing ours(const QString& local, const QString& remote_root)
    {
        qputenv("CRV_SHIM_ROOT", remote_root.toUtf8());
        QFile::remove(_log);
        QElapsedTimer clock;
        clock.start();
        Timing t;
        t.ok = _wrapper->two_way_sync(local, "/Docs");
        t.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        t.processes = count_records(_log);
        if (!t.ok)
            std::fprintf(stderr, "two-way failed: %s\n", qPrintable(_wrapper->last_transfer_error.left(400)));
        return t;
    }

    static Timing bisync(const QString& a, const QString& b, const QString& workdir, bool resync)
    {
        QStringList args{"bisync", a, b, "--workdir", workdir, "--config", "/dev/null", "-q"};
        if (resync)
            args << "--resync";
        QElapsedTimer clock;
        clock.start();
        QProcess p;
        p.start("rclone", args);
        p.waitForFinished(-1);
        Timing t;
        t.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        t.processes = 1;
        t.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!t.ok)
            std::fprintf(stderr, "bisync failed: %s\n", p.readAllStandardError().left(400).constData());
        return t;
    }

    QString baseline_of(const QString& local) const { return _wrapper->two_way_state_path(local, "/Docs"); }

private:
    QString _work;
    QString _log;
    std::unique_ptr<RCloneWrapper> _wrapper;
};

struct Row {
    QString name;
    Bench::Timing ours, bisync;
};

void print(int count, const Row& r)
{
    std::printf("%7d  %-26s ours %8.2f s  bisync %7.2f s  ratio %6.2f  rclone processes %3d%s\n", count,
                qPrintable(r.name), r.ours.seconds, r.bisync.seconds, r.ours.seconds / r.bisync.seconds,
                r.ours.processes, r.ours.ok && r.bisync.ok ? "" : "  (a run failed)");
    std::fflush(stdout);
}

std::map<QString, double> run_size(int count)
{
    QTemporaryDir tmp;
    const QString w = tmp.path();
    Bench bench(w);
    std::map<QString, double> seconds;
    auto record = [&](const Row& r) {
        print(count, r);
        seconds[r.name] = r.ours.seconds;
    };

    // Remote empty: the whole tree goes up.
    seed(w + "/seed", count);
    copy_tree(w + "/seed", w + "/local");
    QDir().mkpath(w + "/remote/Docs");
    copy_tree(w + "/seed", w + "/bi_a");
    QDir().mkpath(w + "/bi_b");
    QDir().mkpath(w + "/bi_work");
    Row first{"first run, remote empty", bench.ours(w + "/local", w + "/remote"),
              Bench::bisync(w + "/bi_a", w + "/bi_b", w + "/bi_work", true)};
    record(first);
    const qint64 baseline_bytes = QFileInfo(bench.baseline_of(w + "/local")).size();

    Row same{"no change", bench.ours(w + "/local", w + "/remote"),
             Bench::bisync(w + "/bi_a", w + "/bi_b", w + "/bi_work", false)};
    record(same);
    // The first run leaves the fingerprints of its uploads to the next one.
    const qint64 fingerprinted_bytes = QFileInfo(bench.baseline_of(w + "/local")).size();

    edit_one_percent(w + "/local", count, 3);
    edit_one_percent(w + "/remote/Docs", count, 57);
    edit_one_percent(w + "/bi_a", count, 3);
    edit_one_percent(w + "/bi_b", count, 57);
    Row changed{"1% changed on each side", bench.ours(w + "/local", w + "/remote"),
                Bench::bisync(w + "/bi_a", w + "/bi_b", w + "/bi_work", false)};
    record(changed);

    // Both sides equal, no baseline yet.
    copy_tree(w + "/seed", w + "/local2");
    QDir().mkpath(w + "/remote2");
    copy_tree(w + "/seed", w + "/remote2/Docs");
    copy_tree(w + "/seed", w + "/bi_c");
    copy_tree(w + "/seed", w + "/bi_d");
    QDir().mkpath(w + "/bi_work2");
    Row equal{"first run, both equal", bench.ours(w + "/local2", w + "/remote2"),
              Bench::bisync(w + "/bi_c", w + "/bi_d", w + "/bi_work2", true)};
    record(equal);

    std::printf("%7d  baseline %.1f bytes per file, %.1f with fingerprints\n", count,
                static_cast<double>(baseline_bytes) / count, static_cast<double>(fingerprinted_bytes) / count);
    return seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QList<int> sizes{1000, 10000};
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--large")
            sizes << 100000 << 300000;
        else if (args[i] == "--sizes" && i + 1 < args.size()) {
            sizes.clear();
            for (const QString& n : args[++i].split(','))
                sizes << n.toInt();
        } else {
            std::fprintf(stderr, "usage: twoway [--large] [--sizes N,N,...]\n");
            return 2;
        }
    }
    std::map<int, std::map<QString, double>> all;
    for (const int n : sizes)
        all[n] = run_size(n);
    for (const auto& [from, to, label] :
         {std::tuple{10000, 100000, "10k -> 100k"}, std::tuple{100000, 300000, "100k -> 300k"}})
        if (all.count(from) && all.count(to))
            for (const auto& [name, secs] : all[to])
                std::printf("growth %-12s %-26s %6.1fx\n", label, qPrintable(name), secs / all[from][name]);
    return 0;
}
