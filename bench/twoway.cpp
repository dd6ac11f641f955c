// Our two-way sync against "rclone bisync" on copies of the same local trees,
// in the same run. Our side goes through the rclone stand-in, whose service
// remote is an alias of a local folder.
//
//   twoway [--large] [--sizes N,N,...] [--modes real,now]
//
// Cases per size and remote-time mode ("real": the remote lists its files'
// times; "now": every remote time reads as the moment of the listing, as the
// service's backend does): first run with the remote empty, first run with both
// sides equal, a run with nothing changed (twice: right after the first run, whose
// files were just made, and once at rest), and a run with 1% of the files changed
// on each side. Ours and bisync take turns going first, case by case.
// Prints each as a ratio of wall time to bisync, the rclone processes per run,
// the peak memory (our process, our largest rclone, bisync), the baseline bytes
// per file (after the first run, and once every entry holds its fingerprint),
// the machine's load, beside the run with nothing changed its floor (one hashed
// rclone listing of the remote folder plus one find of the local tree, each
// timed alone) and, with --large (adds 100k and 300k files), the growth of ours and of bisync
// from 10k to 100k and from 100k to 300k, in time and in peak memory. bisync reads the
// local copies' real times in both modes.
//
// A run with nothing changed is timed three times, taking turns with its floor, and
// each is printed; the row gives the medians. The floor was once the best of three
// listings one after the other, the later ones reading files the first had just
// brought into the page cache while ours ran once, cold: that ratio ("best floor")
// is printed beside the fair one.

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
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <tuple>
#include <memory>
#include <vector>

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

// Peak resident memory in KiB: the largest number /usr/bin/time wrote to `log`.
long peak_of(const QString& log)
{
    QFile f(log);
    long peak = 0;
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n')) {
            bool ok = false;
            const long v = line.trimmed().toLong(&ok);
            if (ok)
                peak = std::max(peak, v);
        }
    return peak;
}

// This process's peak resident memory in KiB since the last reset.
long own_peak()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

void reset_own_peak()
{
    // What earlier, larger cases freed goes back first; else the peak starts at their size.
    ::malloc_trim(0);
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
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
        // Every rclone the stand-in starts tells its peak memory.
        _peaks = work + "/peaks.log";
        const QString measured = work + "/measured-rclone";
        {
            QFile f(measured);
            if (!f.open(QIODevice::WriteOnly))
                std::exit(1);
            f.write("#!/bin/sh\nexec /usr/bin/time -a -o \"$CRV_BENCH_PEAKS\" -f %M /usr/bin/rclone \"$@\"\n");
        }
        QFile::setPermissions(measured, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("CRV_SHIM_REAL", measured.toUtf8());
        qputenv("CRV_BENCH_PEAKS", _peaks.toUtf8());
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
        long own_kib = 0, rclone_kib = 0;
    };

    // Our two-way run of `local` against the stand-in's folder `remote_root`/Docs.
    Timing ours(const QString& local, const QString& remote_root)
    {
        qputenv("CRV_SHIM_ROOT", remote_root.toUtf8());
        QFile::remove(_log);
        QFile::remove(_peaks);
        reset_own_peak();
        QElapsedTimer clock;
        clock.start();
        Timing t;
        t.ok = _wrapper->parts().two_way.sync(local, "/Docs");
        t.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        t.processes = count_records(_log);
        t.own_kib = own_peak();
        t.rclone_kib = peak_of(_peaks);
        if (!t.ok)
            std::fprintf(stderr, "two-way failed: %s\n",
                         qPrintable(_wrapper->parts().transfers.last_error().left(400)));
        return t;
    }

    Timing bisync(const QString& a, const QString& b, const QString& workdir, bool resync)
    {
        const QString peaks = _work + "/bisync-peak.log";
        QFile::remove(peaks);
        QStringList args{"-o", peaks,       "-f",    "%M",       "rclone",    "bisync", a,
                         b,    "--workdir", workdir, "--config", "/dev/null", "-q"};
        if (resync)
            args << "--resync";
        QElapsedTimer clock;
        clock.start();
        QProcess p;
        p.start("/usr/bin/time", args);
        p.waitForFinished(-1);
        Timing t;
        t.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        t.processes = 1;
        t.rclone_kib = peak_of(peaks);
        t.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!t.ok)
            std::fprintf(stderr, "bisync failed: %s\n", p.readAllStandardError().left(400).constData());
        return t;
    }

    // What no two-way run can go below: one hashed listing of the remote folder and one
    // walk of the local tree that reads every file's status, each timed alone.
    double floor(const QString& local, const QString& remote_root)
    {
        auto timed = [](const QString& program, const QStringList& args) {
            QElapsedTimer clock;
            clock.start();
            QProcess p;
            p.setStandardOutputFile(QProcess::nullDevice());
            p.start(program, args);
            p.waitForFinished(-1);
            if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
                std::fprintf(stderr, "floor: %s failed\n", qPrintable(program));
            return static_cast<double>(clock.nsecsElapsed()) / 1e9;
        };
        return timed("/usr/bin/rclone",
                     {"lsjson", "-R", "--hash-type", "MD5", "--config", "/dev/null", remote_root + "/Docs"}) +
               timed("find", {local, "-type", "f", "-printf", "%s %T@ %P\n"});
    }

    QString baseline_of(const QString& local) const { return _wrapper->parts().two_way.state_path(local, "/Docs"); }

private:
    QString _work;
    QString _log;
    QString _peaks;
    std::unique_ptr<RCloneWrapper> _wrapper;
};

struct Row {
    QString name;
    Bench::Timing ours, bisync;
    double floor = 0;
    double best_floor = 0;  // the least of the floors, as the bench once took it
};

// The one-minute load average, printed beside every figure.
QString load_now()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().split(' ').value(0)) : QStringLiteral("?");
}

void print(int count, const char* mode, const Row& r)
{
    const QString floor = r.floor > 0 ? QStringLiteral("  floor %1 s, ours/floor %2 (best floor %3 s, %4)")
                                            .arg(r.floor, 0, 'f', 2)
                                            .arg(r.ours.seconds / r.floor, 0, 'f', 2)
                                            .arg(r.best_floor, 0, 'f', 2)
                                            .arg(r.ours.seconds / r.best_floor, 0, 'f', 2)
                                      : QString();
    std::printf("%7d %-4s %-26s ours %8.2f s  bisync %7.2f s  ratio %6.2f  rclone processes %3d  "
                "peak MiB ours %5.0f + rclone %5.0f, bisync %5.0f%s  load %s%s\n",
                count, mode, qPrintable(r.name), r.ours.seconds, r.bisync.seconds, r.ours.seconds / r.bisync.seconds,
                r.ours.processes, r.ours.own_kib / 1024.0, r.ours.rclone_kib / 1024.0, r.bisync.rclone_kib / 1024.0,
                qPrintable(floor), qPrintable(load_now()), r.ours.ok && r.bisync.ok ? "" : "  (a run failed)");
    std::fflush(stdout);
}

// Seconds and peak memory of ours and of bisync, by case.
struct CaseFigures {
    double ours_s = 0, bisync_s = 0;
    long ours_kib = 0, bisync_kib = 0;
};
using Seconds = std::map<QString, CaseFigures>;

double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Ours and its floor, `rounds` times each, taking turns (`ours_first` picks who opens);
// each pair is printed. Ours is the run of the median time, with the largest peak of all.
void timed_with_floor(Row& r, int rounds, bool ours_first, const std::function<Bench::Timing()>& ours,
                      const std::function<double()>& floor)
{
    std::vector<Bench::Timing> runs;
    std::vector<double> floors;
    for (int k = 0; k < rounds; ++k) {
        if ((k % 2 == 0) == ours_first) {
            runs.push_back(ours());
            floors.push_back(floor());
        } else {
            floors.push_back(floor());
            runs.push_back(ours());
        }
        std::printf("        %-31s run %d: ours %.2f s, floor %.2f s, ours/floor %.2f  load %s\n", qPrintable(r.name),
                    k + 1, runs.back().seconds, floors.back(), runs.back().seconds / floors.back(),
                    qPrintable(load_now()));
    }
    std::vector<Bench::Timing> by_time = runs;
    std::sort(by_time.begin(), by_time.end(), [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
    r.ours = by_time[by_time.size() / 2];
    for (const Bench::Timing& t : runs) {
        r.ours.own_kib = std::max(r.ours.own_kib, t.own_kib);
        r.ours.rclone_kib = std::max(r.ours.rclone_kib, t.rclone_kib);
        r.ours.ok = r.ours.ok && t.ok;
    }
    r.floor = median_of(floors);
    r.best_floor = *std::min_element(floors.begin(), floors.end());
}

Seconds run_size(int count, bool now_times)
{
    QTemporaryDir tmp;
    const QString w = tmp.path();
    Bench bench(w);
    if (now_times)
        qputenv("CRV_SHIM_MODTIME_NOW", "1");
    else
        qunsetenv("CRV_SHIM_MODTIME_NOW");
    const char* mode = now_times ? "now" : "real";
    Seconds seconds;
    auto record = [&](const Row& r) {
        print(count, mode, r);
        seconds[r.name] = {r.ours.seconds, r.bisync.seconds, r.ours.own_kib, r.bisync.rclone_kib};
    };
    // The two take turns going first, so a change of load falls on both alike.
    bool ours_first = true;
    auto measure = [&](const QString& name, const std::function<Bench::Timing()>& ours,
                       const std::function<Bench::Timing()>& theirs, const std::function<double()>& floor = nullptr) {
        Row r{name, {}, {}};
        // The floor takes turns with ours, which opens in one case and not in the next.
        auto our_side = [&] {
            if (floor)
                timed_with_floor(r, 3, ours_first, ours, floor);
            else
                r.ours = ours();
        };
        if (ours_first) {
            our_side();
            r.bisync = theirs();
        } else {
            r.bisync = theirs();
            our_side();
        }
        ours_first = !ours_first;
        record(r);
    };

    // Remote empty: the whole tree goes up.
    seed(w + "/seed", count);
    copy_tree(w + "/seed", w + "/local");
    QDir().mkpath(w + "/remote/Docs");
    copy_tree(w + "/seed", w + "/bi_a");
    QDir().mkpath(w + "/bi_b");
    QDir().mkpath(w + "/bi_work");
    measure(
        "first run, remote empty", [&] { return bench.ours(w + "/local", w + "/remote"); },
        [&] { return bench.bisync(w + "/bi_a", w + "/bi_b", w + "/bi_work", true); });
    const qint64 baseline_bytes = QFileInfo(bench.baseline_of(w + "/local")).size();

    measure(
        "no change", [&] { return bench.ours(w + "/local", w + "/remote"); },
        [&] { return bench.bisync(w + "/bi_a", w + "/bi_b", w + "/bi_work", false); },
        [&] { return bench.floor(w + "/local", w + "/remote"); });
    // The files were made just before the first run, so their stamps could not tell an
    // edit within that second and the run above read them again; this one is at rest.
    measure(
        "no change, again", [&] { return bench.ours(w + "/local", w + "/remote"); },
        [&] { return bench.bisync(w + "/bi_a", w + "/bi_b", w + "/bi_work", false); },
        [&] { return bench.floor(w + "/local", w + "/remote"); });
    // The first run leaves the fingerprints of its uploads to the next one.
    const qint64 fingerprinted_bytes = QFileInfo(bench.baseline_of(w + "/local")).size();

    edit_one_percent(w + "/local", count, 3);
    edit_one_percent(w + "/remote/Docs", count, 57);
    edit_one_percent(w + "/bi_a", count, 3);
    edit_one_percent(w + "/bi_b", count, 57);
    measure(
        "1% changed on each side", [&] { return bench.ours(w + "/local", w + "/remote"); },
        [&] { return bench.bisync(w + "/bi_a", w + "/bi_b", w + "/bi_work", false); });

    // Both sides equal, no baseline yet.
    copy_tree(w + "/seed", w + "/local2");
    QDir().mkpath(w + "/remote2");
    copy_tree(w + "/seed", w + "/remote2/Docs");
    copy_tree(w + "/seed", w + "/bi_c");
    copy_tree(w + "/seed", w + "/bi_d");
    QDir().mkpath(w + "/bi_work2");
    measure(
        "first run, both equal", [&] { return bench.ours(w + "/local2", w + "/remote2"); },
        [&] { return bench.bisync(w + "/bi_c", w + "/bi_d", w + "/bi_work2", true); });

    std::printf("%7d %-4s baseline %.1f bytes per file, %.1f with fingerprints\n", count, mode,
                static_cast<double>(baseline_bytes) / count, static_cast<double>(fingerprinted_bytes) / count);
    return seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QList<int> sizes{1000, 10000};
    QList<bool> modes{false, true};
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--large")
            sizes << 100000 << 300000;
        else if (args[i] == "--sizes" && i + 1 < args.size()) {
            sizes.clear();
            for (const QString& n : args[++i].split(','))
                sizes << n.toInt();
        } else if (args[i] == "--modes" && i + 1 < args.size()) {
            modes.clear();
            for (const QString& m : args[++i].split(','))
                modes << (m == "now");
        } else {
            std::fprintf(stderr, "usage: twoway [--large] [--sizes N,N,...] [--modes real,now]\n");
            return 2;
        }
    }
    for (const bool now_times : modes) {
        std::map<int, Seconds> all;
        for (const int n : sizes)
            all[n] = run_size(n, now_times);
        for (const auto& [from, to, label] :
             {std::tuple{10000, 100000, "10k -> 100k"}, std::tuple{100000, 300000, "100k -> 300k"}})
            if (all.count(from) && all.count(to))
                for (const auto& [name, f] : all[to]) {
                    const CaseFigures& was = all[from][name];
                    std::printf("growth %-4s %-12s %-26s time ours %6.1fx  bisync %6.1fx   peak memory ours %5.1fx  "
                                "bisync %5.1fx\n",
                                now_times ? "now" : "real", label, qPrintable(name), f.ours_s / was.ours_s,
                                f.bisync_s / was.bisync_s, double(f.ours_kib) / double(was.ours_kib),
                                double(f.bisync_kib) / double(was.bisync_kib));
                }
    }
    return 0;
}
