// Our two-way sync against "rclone bisync" on copies of the same local trees,
// in the same run. Our side goes through the rclone stand-in, whose service
// remote is an alias of a local folder.
//
//   twoway [--large] [--sizes N,N,...] [--modes real,now] [--rounds N] [--ours-only] [--without-bisync] [--cases N]
//          [--unwarmed-as-left]
//
// Cases per size and remote-time mode ("real": the remote lists its files'
// times; "now": every remote time reads as the moment of the listing, as the
// service's backend does): first run with the remote empty, first run with both
// sides equal, a run with nothing changed (twice: right after the first run, whose
// files were just made, and once at rest), and a run with 1% of the files changed
// on each side. bisync reads the local copies' real times in both modes.
//
// Every case is played in rounds, each set up anew for both (the remote emptied and
// the baselines gone for a first run, another 1% edited for the changed run). In a
// round ours, bisync and, beside a run with nothing changed, its floor (one hashed
// rclone listing of the remote folder plus one find of the local tree, one after the
// other; the listing is the very command our last run gave the rclone stand-in, given
// to the stand-in again, so that the floor pays what the stand-in adds, as the rewrite
// of every listed time in "now" mode) run one after another, who opens turning from round to round and case to
// case, so that a change of load falls on each alike.
// rclone's local backend drops from the page cache what it hashed or copied, so that
// a hashed listing of the stand-in's folder reads every file from disk, or does not,
// by what ran before it; on a disk others share that alone made single runs swing
// threefold. So before each run of a round the trees that run reads are read once,
// untimed, and a round during which the page cache was dropped (by anyone) is played
// again, at most twice. The first round is played unwarmed, twice, and printed beside the
// row ("unwarmed"): before each of its runs the trees that run reads are taken out of the
// page cache, so that each reads them from disk. Left as the run before left them, the
// first of two runs found the files a first run had just written in the cache and
// dropped them by hashing them, and the second read them all from disk. Even taken out,
// the run after another lost to the run that opened (by a sixth at 100k), so the
// unwarmed round is played in both orders, ours opening ("ours first") and then the
// others in the reverse order, ours last ("ours last"; each set up anew as a warmed
// round is), and the row gives each order's ratios and their mean. The row gives
// the medians of the warmed rounds (three unless --rounds says), the largest peaks and the
// spread (slowest over fastest round). A ratio is the median of the rounds' own ratios,
// each of two runs minutes apart under about the same load; the ratio of the medians,
// as the bench printed it before, stands beside it. Each round is printed with the
// processor time of each run (its own and its children's, and how much of it our process
// itself took), what it read from disk (and how much of it our process itself read, not
// its rclone) and
// our process's peak and resident memory as the run began: a run slowed by the load
// shows as more time for the same processor time and reads. The floor's least round
// is printed beside its median as "best floor", as before.
// Printed per row: the ratio of wall time to bisync, the rclone processes per run,
// the peak memory (our process, our largest rclone, bisync), the machine's load; per
// size the baseline bytes per file (after the first run, and once every entry holds
// its fingerprint) and, with --large (adds 100k and 300k files), the growth of ours
// and of bisync from 10k to 100k and from 100k to 300k, in time, processor time and
// peak memory, beside the growth of the floor, which no run can go below, and how much
// faster ours grew than bisync by their ratios (below 1: slower).
// --ours-only runs our side alone, for a profiler; --cases N plays the first N cases only
// (1: the first run with the remote empty; 3: up to the runs with nothing changed);
// --without-bisync plays ours beside the floor alone; --unwarmed-as-left plays the unwarmed
// round on the page cache as the run before left it, as the bench did before.

#include "rclone/rclone_wrapper.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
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

// `count` small files in folders of 100, the same each time.
void seed(const QString& root, int count)
{
    for (int d = 0; d * 100 < count; ++d)
        QDir().mkpath(root + QStringLiteral("/d%1").arg(d, 4, 10, QChar('0')));
    for (int i = 0; i < count; ++i)
        put_file(root + '/' + rel_of(i), "content of file " + QByteArray::number(i) + '\n', kTime);
}

// 1% of the files edited on one side; `offset` picks a different set per side and round.
void edit_one_percent(const QString& root, int count, int offset)
{
    for (int i = offset; i < count; i += 100)
        put_file(root + '/' + rel_of(i), "edited file " + QByteArray::number(i) + " with more text\n", kTime + 500);
}

void run_tool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(-1);
}

void copy_tree(const QString& from, const QString& to)
{
    run_tool("cp", {"-a", from, to});
}

// An empty folder at `path`, whatever was there.
void empty_folder(const QString& path)
{
    run_tool("rm", {"-rf", path});
    QDir().mkpath(path);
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

// The number after `key` on its line of a /proc file (0 when none).
long proc_number(const QString& path, const QByteArray& key)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLong();
    return 0;
}

// This process's peak resident memory in KiB since the last reset.
long own_peak()
{
    return proc_number(QStringLiteral("/proc/self/status"), "VmHWM:");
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

// The arguments of the hashed remote listing among the stand-in's records in `log`; empty when none.
QStringList hashed_listing_of(const QString& log)
{
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& record : f.readAll().split('\x1e')) {
        QStringList args;
        for (const QByteArray& field : record.trimmed().split('\x1f'))
            args << QString::fromUtf8(field);
        // Each field ends with its mark: the last piece is empty.
        args.removeLast();
        if (args.contains("lsjson") && args.contains("--hash-type"))
            return args;
    }
    return {};
}

// Processor seconds and bytes read from disk of this process and of its children
// that have ended (theirs in turn included), so far.
struct Usage {
    double cpu_s = 0;
    double read_mib = 0;
    double own_read_mib = 0;  // of this process alone: what our run read itself, not its rclone
    double own_cpu_s = 0;     // of this process alone
};

Usage usage_now()
{
    struct rusage self {
    }, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    Usage u;
    u.cpu_s = seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
    // In blocks of 512 bytes.
    u.read_mib = static_cast<double>(self.ru_inblock + children.ru_inblock) * 512.0 / (1024.0 * 1024.0);
    u.own_read_mib = static_cast<double>(self.ru_inblock) * 512.0 / (1024.0 * 1024.0);
    u.own_cpu_s = seconds(self.ru_utime) + seconds(self.ru_stime);
    return u;
}

// How often the page cache was dropped on this machine since it started.
long cache_drops()
{
    return proc_number(QStringLiteral("/proc/vmstat"), "drop_pagecache ");
}

// Takes every file below `roots` out of the page cache (written back first: a written page
// stays until it is), so that the run after it reads them from disk, whoever ran before.
void chill(const QStringList& roots)
{
    for (const QString& root : roots)
        for (QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
            const int fd = ::open(QFile::encodeName(it.next()).constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            ::fdatasync(fd);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
}

// Reads every file below `roots` once, so that the run after it finds them in the page cache.
void warm(const QStringList& roots)
{
    for (const QString& root : roots)
        run_tool("sh", {"-c", "find \"$0\" -type f -print0 | xargs -0 -r -P 8 -n 2000 cat > /dev/null", root});
}

// The one-minute load average, printed beside every figure.
QString load_now()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().split(' ').value(0)) : QStringLiteral("?");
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
        Usage used;  // processor time and disk reads of the run, children included
        int processes = 0;
        bool ok = false;
        long own_kib = 0, rclone_kib = 0;
        long own_start_kib = 0;      // this process's resident memory as the run began
        QString load;                // when it ended
        bool cache_dropped = false;  // while it ran
    };

    // Our two-way run of `local` against the stand-in's folder `remote_root`/Docs.
    Timing ours(const QString& local, const QString& remote_root)
    {
        qputenv("CRV_SHIM_ROOT", remote_root.toUtf8());
        QFile::remove(_log);
        QFile::remove(_peaks);
        reset_own_peak();
        Timing t;
        t.own_start_kib = own_peak();
        _timed(t, [&] { t.ok = _wrapper->parts().two_way.sync(local, "/Docs"); });
        t.processes = count_records(_log);
        if (const QStringList listing = hashed_listing_of(_log); !listing.isEmpty())
            _listing = listing;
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
        QProcess p;
        Timing t;
        _timed(t, [&] {
            p.start("/usr/bin/time", args);
            p.waitForFinished(-1);
        });
        t.processes = 1;
        t.rclone_kib = peak_of(peaks);
        t.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!t.ok)
            std::fprintf(stderr, "bisync failed: %s\n", p.readAllStandardError().left(400).constData());
        return t;
    }

    // What no two-way run can go below: one hashed listing of the remote folder and one
    // walk of the local tree that reads every file's status, one after the other. The
    // listing is the one our last run asked for, through the same stand-in, which pays
    // what the stand-in adds to it (the rewrite of every time in "now" mode); before our
    // first run, rclone's own.
    Timing floor(const QString& local, const QString& remote_root)
    {
        qputenv("CRV_SHIM_ROOT", remote_root.toUtf8());
        Timing t;
        t.ok = true;
        auto run = [&](const QString& program, const QStringList& args) {
            QProcess p;
            p.setStandardOutputFile(QProcess::nullDevice());
            p.start(program, args);
            p.waitForFinished(-1);
            if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
                std::fprintf(stderr, "floor: %s failed\n", qPrintable(program));
                t.ok = false;
            }
        };
        _timed(t, [&] {
            if (_listing.isEmpty())
                run("/usr/bin/rclone",
                    {"lsjson", "-R", "--hash-type", "MD5", "--config", "/dev/null", remote_root + "/Docs"});
            else
                run(QStringLiteral(CRV_RCLONE_SHIM), _listing);
            run("find", {local, "-type", "f", "-printf", "%s %T@ %P\n"});
        });
        return t;
    }

    QString baseline_of(const QString& local) const { return _wrapper->parts().two_way.state_path(local, "/Docs"); }

private:
    static void _timed(Timing& t, const std::function<void()>& run)
    {
        const Usage before = usage_now();
        const long drops = cache_drops();
        QElapsedTimer clock;
        clock.start();
        run();
        t.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        const Usage after = usage_now();
        t.used = {after.cpu_s - before.cpu_s, after.read_mib - before.read_mib,
                  after.own_read_mib - before.own_read_mib, after.own_cpu_s - before.own_cpu_s};
        t.load = load_now();
        t.cache_dropped = cache_drops() != drops;
    }

    QString _work;
    QString _log;
    QString _peaks;
    QStringList _listing;  // the arguments of our last run's hashed listing
    std::unique_ptr<RCloneWrapper> _wrapper;
};

using Timing = Bench::Timing;
using Runner = std::function<Timing()>;

// The runs of one side of a case, one a warmed round, and the unwarmed ones: [0] of the
// round ours opened, [1] of the round played in the reverse order.
struct Runs {
    std::vector<Timing> rounds;
    std::optional<Timing> unwarmed[2];

    bool empty() const { return rounds.empty(); }
    // The run of the median time, with the largest peaks of all and whether all went well.
    Timing median() const
    {
        if (rounds.empty())
            return {};
        std::vector<Timing> by_time = rounds;
        std::sort(by_time.begin(), by_time.end(), [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
        Timing m = by_time[by_time.size() / 2];
        for (const Timing& t : rounds) {
            m.own_kib = std::max(m.own_kib, t.own_kib);
            m.rclone_kib = std::max(m.rclone_kib, t.rclone_kib);
            m.ok = m.ok && t.ok;
        }
        return m;
    }
    double least() const
    {
        double v = rounds.empty() ? 0.0 : rounds.front().seconds;
        for (const Timing& t : rounds)
            v = std::min(v, t.seconds);
        return v;
    }
    // Slowest round over fastest.
    double spread() const
    {
        double hi = 0;
        for (const Timing& t : rounds)
            hi = std::max(hi, t.seconds);
        return least() > 0 ? hi / least() : 0.0;
    }
};

struct Row {
    QString name;
    Runs ours, bisync, floor;
};

QString run_text(const char* who, const Timing& t)
{
    return QStringLiteral("%1 %2 s (cpu %3 s, %6 of it by itself, read %4 MiB, %5 of it by itself)")
        .arg(QString::fromLatin1(who))
        .arg(t.seconds, 0, 'f', 2)
        .arg(t.used.cpu_s, 0, 'f', 1)
        .arg(t.used.read_mib, 0, 'f', 0)
        .arg(t.used.own_read_mib, 0, 'f', 0)
        .arg(t.used.own_cpu_s, 0, 'f', 1);
}

// One round: ours, bisync and the floor where they ran.
struct Round {
    std::optional<Timing> ours, bisync, floor;
    bool cache_dropped() const
    {
        return (ours && ours->cache_dropped) || (bisync && bisync->cache_dropped) || (floor && floor->cache_dropped);
    }
};

void print_round(const QString& name, const QString& label, const Round& r, const char* note)
{
    QStringList parts;
    if (r.ours)
        parts << run_text("ours", *r.ours) + QStringLiteral(" peak %1 MiB from %2")
                                                 .arg(r.ours->own_kib / 1024.0, 0, 'f', 0)
                                                 .arg(r.ours->own_start_kib / 1024.0, 0, 'f', 0);
    if (r.bisync)
        parts << run_text("bisync", *r.bisync);
    if (r.floor) {
        parts << run_text("floor", *r.floor);
        if (r.ours)
            parts << QStringLiteral("ours/floor %1").arg(r.ours->seconds / r.floor->seconds, 0, 'f', 2);
    }
    std::printf("        %-31s %-20s %s  load %s%s\n", qPrintable(name), qPrintable(label),
                qPrintable(parts.join(", ")), qPrintable(r.ours ? r.ours->load : r.bisync->load), note);
    std::fflush(stdout);
}

double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The median, over the rounds, of one side's time over the other's in the same round. The
// two ran minutes apart at most, under about the same load, where the medians of each side
// may come from rounds far apart, one under twice the load of the other.
double round_ratio(const Runs& a, const Runs& b)
{
    std::vector<double> v;
    for (std::size_t k = 0; k < std::min(a.rounds.size(), b.rounds.size()); ++k)
        v.push_back(a.rounds[k].seconds / b.rounds[k].seconds);
    return median_of(v);
}

void print_row(int count, const char* mode, const Row& r)
{
    const Timing ours = r.ours.median(), theirs = r.bisync.median();
    const bool peer = !r.bisync.empty();
    QString floor;
    if (!r.floor.empty()) {
        const double f = r.floor.median().seconds, best = r.floor.least();
        floor = QStringLiteral("  floor %1 s, ours/floor %2 (of the medians %3; best floor %4 s, %5)")
                    .arg(f, 0, 'f', 2)
                    .arg(round_ratio(r.ours, r.floor), 0, 'f', 2)
                    .arg(ours.seconds / f, 0, 'f', 2)
                    .arg(best, 0, 'f', 2)
                    .arg(ours.seconds / best, 0, 'f', 2);
    }
    // The unwarmed rounds, as the bench played every run before, in both orders.
    auto unwarmed = [&](const char* what, const Runs& other) {
        const auto& a = r.ours.unwarmed;
        const auto& b = other.unwarmed;
        if (!a[0] || !b[0])
            return QString();
        const double first = a[0]->seconds / b[0]->seconds;
        if (!a[1] || !b[1])
            return QStringLiteral(", %1 %2 (ours first)").arg(QString::fromLatin1(what)).arg(first, 0, 'f', 2);
        const double last = a[1]->seconds / b[1]->seconds;
        return QStringLiteral(", %1 %2 ours first, %3 ours last, mean %4")
            .arg(QString::fromLatin1(what))
            .arg(first, 0, 'f', 2)
            .arg(last, 0, 'f', 2)
            .arg((first + last) / 2, 0, 'f', 2);
    };
    QString one;
    if (r.ours.unwarmed[0]) {
        one = QStringLiteral("  unwarmed: ours %1 s").arg(r.ours.unwarmed[0]->seconds, 0, 'f', 2);
        if (r.ours.unwarmed[1])
            one += QStringLiteral(" first, %1 s last").arg(r.ours.unwarmed[1]->seconds, 0, 'f', 2);
        if (peer)
            one += unwarmed("ratio", r.bisync);
        one += unwarmed("ours/floor", r.floor);
    }
    std::printf("%7d %-4s %-26s ours %8.2f s  bisync %7.2f s  ratio %6.2f (of the medians %.2f)  rclone processes %3d  "
                "peak MiB ours %5.0f + rclone %5.0f, bisync %5.0f  cpu s ours %6.1f bisync %6.1f  "
                "spread ours %.2f bisync %.2f%s%s  load %s%s\n",
                count, mode, qPrintable(r.name), ours.seconds, theirs.seconds,
                peer ? round_ratio(r.ours, r.bisync) : 0.0, peer ? ours.seconds / theirs.seconds : 0.0, ours.processes,
                ours.own_kib / 1024.0, ours.rclone_kib / 1024.0, theirs.rclone_kib / 1024.0, ours.used.cpu_s,
                theirs.used.cpu_s, r.ours.spread(), r.bisync.spread(), qPrintable(floor), qPrintable(one),
                qPrintable(load_now()), ours.ok && (!peer || theirs.ok) ? "" : "  (a run failed)");
    std::fflush(stdout);
}

// Medians of ours and of bisync, by case, and of every floor measured at the size.
struct CaseFigures {
    double ours_s = 0, bisync_s = 0;
    double ours_cpu = 0, bisync_cpu = 0;
    long ours_kib = 0, bisync_kib = 0;
    double ratio = 0;  // ours over bisync, round by round
};
struct SizeFigures {
    std::map<QString, CaseFigures> cases;
    std::vector<double> floors;
};

struct Options {
    int rounds = 3;
    bool ours_only = false;
    bool bisync = true;  // false: ours and the floor only
    int cases = 99;      // how many of the cases are played, in their order
    bool chill = true;   // false: the unwarmed round finds the page cache as the run before left it
};

SizeFigures run_size(int count, bool now_times, const Options& opt)
{
    QTemporaryDir tmp;
    const QString w = tmp.path();
    Bench bench(w);
    if (now_times)
        qputenv("CRV_SHIM_MODTIME_NOW", "1");
    else
        qunsetenv("CRV_SHIM_MODTIME_NOW");
    const char* mode = now_times ? "now" : "real";
    SizeFigures figures;
    // Who opens turns from round to round, and from case to case.
    int opener = 0;
    // `prepare` sets a round up anew for both sides before either runs; the first round finds it
    // set. Each side names the trees its runs read, for the warming.
    struct Side {
        Runner run;
        QStringList reads;
    };
    auto measure = [&](const QString& name, const std::function<void()>& prepare, const Side& ours, const Side& theirs,
                       const Side& floor = {}) {
        Row r{name, {}, {}, {}};
        std::vector<std::pair<std::optional<Timing> Round::*, const Side*>> sides{{&Round::ours, &ours}};
        if (!opt.ours_only) {
            if (opt.bisync)
                sides.push_back({&Round::bisync, &theirs});
            if (floor.run)
                sides.push_back({&Round::floor, &floor});
        }
        constexpr int kMostReplays = 2;
        int replays = 0;
        // Rounds -1 and 0 are the unwarmed ones: ours opens the first, the second runs the reverse order.
        const int first = sides.size() > 1 ? -1 : 0;
        for (int k = first; k <= opt.rounds; ++k) {
            const bool warmed = k > 0;
            const bool ours_first = k == first;
            for (;;) {
                if (k > first || replays > 0)
                    if (prepare)
                        prepare();
                Round round;
                const std::size_t n = sides.size();
                for (std::size_t i = 0; i < n; ++i) {
                    const std::size_t at = warmed       ? (i + static_cast<std::size_t>(k + opener)) % n
                                           : ours_first ? i
                                                        : n - 1 - i;
                    const auto& [slot, side] = sides[at];
                    if (warmed)
                        warm(side->reads);
                    else if (opt.chill)
                        chill(side->reads);
                    round.*slot = side->run();
                }
                const bool again = warmed && round.cache_dropped() && replays < kMostReplays;
                const QString label = warmed       ? QStringLiteral("round %1").arg(k)
                                      : ours_first ? QStringLiteral("unwarmed, ours first")
                                                   : QStringLiteral("unwarmed, ours last");
                print_round(name, label, round,
                            round.cache_dropped()
                                ? (again ? "  (page cache dropped: played again)" : "  (page cache dropped)")
                                : "");
                if (again) {
                    ++replays;
                    continue;
                }
                for (auto [slot, runs] : {std::pair{&Round::ours, &r.ours}, std::pair{&Round::bisync, &r.bisync},
                                          std::pair{&Round::floor, &r.floor}})
                    if (round.*slot) {
                        if (warmed)
                            runs->rounds.push_back(*(round.*slot));
                        else
                            runs->unwarmed[ours_first ? 0 : 1] = round.*slot;
                    }
                break;
            }
        }
        ++opener;
        print_row(count, mode, r);
        const Timing o = r.ours.median(), b = r.bisync.median();
        figures.cases[name] = {
            o.seconds, b.seconds, o.used.cpu_s, b.used.cpu_s, o.own_kib, b.rclone_kib, round_ratio(r.ours, r.bisync)};
        for (const Timing& t : r.floor.rounds)
            figures.floors.push_back(t.seconds);
    };
    const QStringList ours_reads{w + "/local", w + "/remote/Docs"}, bi_reads{w + "/bi_a", w + "/bi_b"};
    auto ours_run = [&]() -> Side { return {[&] { return bench.ours(w + "/local", w + "/remote"); }, ours_reads}; };
    auto bisync_run = [&](bool resync) -> Side {
        return {[&, resync] { return bench.bisync(w + "/bi_a", w + "/bi_b", w + "/bi_work", resync); }, bi_reads};
    };
    const Side floor_run{[&] { return bench.floor(w + "/local", w + "/remote"); }, ours_reads};

    // Remote empty: the whole tree goes up.
    seed(w + "/local", count);
    QDir().mkpath(w + "/remote/Docs");
    if (!opt.ours_only && opt.bisync)
        copy_tree(w + "/local", w + "/bi_a");
    QDir().mkpath(w + "/bi_b");
    QDir().mkpath(w + "/bi_work");
    measure(
        "first run, remote empty",
        [&] {
            empty_folder(w + "/remote/Docs");
            QFile::remove(bench.baseline_of(w + "/local"));
            empty_folder(w + "/bi_b");
            empty_folder(w + "/bi_work");
        },
        ours_run(), bisync_run(true));
    const qint64 baseline_bytes = QFileInfo(bench.baseline_of(w + "/local")).size();
    if (opt.cases <= 1)
        return figures;

    measure("no change", nullptr, ours_run(), bisync_run(false), floor_run);
    // The files were made just before the first run, so their stamps could not tell an
    // edit within that second and the run above read them again; this one is at rest.
    measure("no change, again", nullptr, ours_run(), bisync_run(false), floor_run);
    // The first run leaves the fingerprints of its uploads to the next one.
    const qint64 fingerprinted_bytes = QFileInfo(bench.baseline_of(w + "/local")).size();
    if (opt.cases <= 3)
        return figures;

    // Each round edits files no earlier round touched, on each side.
    int edits = 0;
    auto edit = [&] {
        edit_one_percent(w + "/local", count, 3 + edits);
        edit_one_percent(w + "/remote/Docs", count, 57 + edits);
        if (!opt.ours_only && opt.bisync) {
            edit_one_percent(w + "/bi_a", count, 3 + edits);
            edit_one_percent(w + "/bi_b", count, 57 + edits);
        }
        ++edits;
    };
    edit();
    measure("1% changed on each side", edit, ours_run(), bisync_run(false));

    // Both sides equal, no baseline yet. The trees of the cases above go first, so
    // that the page cache has room for these.
    for (const char* done : {"local", "remote", "bi_a", "bi_b", "bi_work"})
        run_tool("rm", {"-rf", w + '/' + done});
    seed(w + "/local2", count);
    QDir().mkpath(w + "/remote2");
    copy_tree(w + "/local2", w + "/remote2/Docs");
    if (!opt.ours_only && opt.bisync) {
        copy_tree(w + "/local2", w + "/bi_c");
        copy_tree(w + "/local2", w + "/bi_d");
    }
    QDir().mkpath(w + "/bi_work2");
    measure(
        "first run, both equal",
        [&] {
            QFile::remove(bench.baseline_of(w + "/local2"));
            empty_folder(w + "/bi_work2");
        },
        {[&] { return bench.ours(w + "/local2", w + "/remote2"); }, {w + "/local2", w + "/remote2/Docs"}},
        {[&] { return bench.bisync(w + "/bi_c", w + "/bi_d", w + "/bi_work2", true); }, {w + "/bi_c", w + "/bi_d"}});

    std::printf("%7d %-4s baseline %.1f bytes per file, %.1f with fingerprints\n", count, mode,
                static_cast<double>(baseline_bytes) / count, static_cast<double>(fingerprinted_bytes) / count);
    return figures;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QList<int> sizes{1000, 10000};
    QList<bool> modes{false, true};
    Options opt;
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
        } else if (args[i] == "--rounds" && i + 1 < args.size()) {
            opt.rounds = std::max(1, args[++i].toInt());
        } else if (args[i] == "--ours-only") {
            opt.ours_only = true;
        } else if (args[i] == "--without-bisync") {
            opt.bisync = false;
        } else if (args[i] == "--unwarmed-as-left") {
            opt.chill = false;
        } else if (args[i] == "--cases" && i + 1 < args.size()) {
            opt.cases = std::max(1, args[++i].toInt());
        } else {
            std::fprintf(stderr, "usage: twoway [--large] [--sizes N,N,...] [--modes real,now] [--rounds N] "
                                 "[--ours-only] [--without-bisync] [--cases N] [--unwarmed-as-left]\n");
            return 2;
        }
    }
    for (const bool now_times : modes) {
        std::map<int, SizeFigures> all;
        for (const int n : sizes)
            all[n] = run_size(n, now_times, opt);
        for (const auto& [from, to, label] :
             {std::tuple{10000, 100000, "10k -> 100k"}, std::tuple{100000, 300000, "100k -> 300k"}}) {
            if (!all.count(from) || !all.count(to))
                continue;
            const double floor_from = median_of(all[from].floors), floor_to = median_of(all[to].floors);
            for (const auto& [name, f] : all[to].cases) {
                const CaseFigures& was = all[from].cases[name];
                // Ours grew as fast as bisync times this: its ratio to bisync, round by round, at the
                // larger size over that at the smaller, which the load of either time weighs on least.
                std::printf("growth %-4s %-12s %-26s time ours %6.2fx  bisync %6.2fx  floor %6.2fx  ratio to bisync "
                            "%.2f -> %.2f (ours grew %.2fx as fast)   cpu ours %6.2fx  bisync %6.2fx   peak memory "
                            "ours %5.2fx  bisync %5.2fx\n",
                            now_times ? "now" : "real", label, qPrintable(name), f.ours_s / was.ours_s,
                            f.bisync_s / was.bisync_s, floor_to / floor_from, was.ratio, f.ratio, f.ratio / was.ratio,
                            f.ours_cpu / was.ours_cpu, f.bisync_cpu / was.bisync_cpu,
                            double(f.ours_kib) / double(was.ours_kib), double(f.bisync_kib) / double(was.bisync_kib));
            }
        }
    }
    return 0;
}
