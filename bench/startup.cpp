// Time from starting the app to its first drawn frame, as a ratio to a Qt
// Quick window with one rectangle started the same way in the same run.
//
//   xvfb-run -a startup [runs=5]      (offscreen when there is no display)
//   CRV_BENCH_AGAINST=other/corvanesync also times another build, start for start
//
// A frame counts when Qt's render-loop timing log reports it. The kinds take turns so that each
// follows every other equally often, and each start's processes are gone before the next one
// begins. Also prints the
// cost of the web engine's start-up step alone, and whether Qt Multimedia's
// backend or GStreamer was loaded although no player was opened.
//
// With a display it also starts the app signed in to the fake service, whose
// root folder holds 2,000 files, and clicks My Files as a quick person does: in the
// first frame, and again every 100 ms while no click was taken. The time to the drawn
// listing is printed as a ratio to the signed-out start's first frame (the sign-in card,
// started between the signed-in starts on the same desktop, with no stored account),
// with the clicks the sidebar dropped. Until now the bench clicked no earlier than 150 ms
// after the first frame and only once the whole window was drawn, which put a floor of
// (card + 150 ms) / card under the ratio and timed a wait of the bench's own; that figure
// is printed beside the new one for this release, from starts of its own.
// The same start left idle, signed in, gives the resident memory. The stored password is
// read from a keyring of the bench's own (a session bus and gnome-keyring-daemon), as on a
// desktop. Each run also prints its signed-in first frame over the card's: how far two starts
// of the same moment drift apart before either draws anything of its own. CRV_BENCH_MARKS=1
// prints the app's lines of the signed-in starts as they come (its frames too) and the bench's
// clicks among them.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Another build of the app to time beside this tree's, start for start (CRV_BENCH_AGAINST=path
// of its corvanesync, with its cacert.pem beside it); empty for none.
QString against()
{
    return qEnvironmentVariable("CRV_BENCH_AGAINST");
}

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

// Each start runs in a process group of its own, so that what it leaves behind (the web engine's
// helper processes, rclone) can be waited for: the next start, of whichever kind, then begins on
// a machine that is no longer busy ending this one.
void start_in_own_group(QProcess& p)
{
    p.setChildProcessModifier([] { ::setsid(); });
    p.start();
}

// Ends a start and every process of its group, waiting for them to be gone.
void stop(QProcess& p)
{
    const qint64 group = p.processId();
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(3000);
    }
    if (group <= 0)
        return;
    ::kill(static_cast<pid_t>(-group), SIGTERM);
    QElapsedTimer clock;
    clock.start();
    while (::kill(static_cast<pid_t>(-group), 0) == 0) {
        if (clock.elapsed() > 5000) {
            ::kill(static_cast<pid_t>(-group), SIGKILL);
            break;
        }
        QThread::msleep(5);
    }
}

// Starts `p` as prepared and waits for its first frame.
Launch launch(QProcess& p)
{
    QElapsedTimer clock;
    clock.start();
    start_in_own_group(p);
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
    stop(p);
    return out;
}

// `cache`: the folder of the QML disk cache (XDG_CACHE_HOME); empty for the one under `home`.
Launch launch(const QString& program, const QString& home, const QString& cache = QString())
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CACHE_HOME", cache.isEmpty() ? home + "/.cache" : cache);
    env.insert("crvconsole", "1");
    env.insert("CRV_SITE_ROOT", "https://127.0.0.1:9");
    env.insert("QT_LOGGING_RULES", "qt.scenegraph.time.renderloop=true");
    if (!env.contains("DISPLAY"))
        env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    // crvconsole keeps the app's databases in the current folder.
    p.setWorkingDirectory(home);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setProgram(program);
    return launch(p);
}

// Resident memory of a process in MiB, from /proc/PID/smaps_rollup.
double rss_mib(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression rss(QStringLiteral("^Rss:\\s+(\\d+) kB"), QRegularExpression::MultilineOption);
    const auto m = rss.match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1).toDouble() / 1024 : -1;
}

// A left click at a point of the screen, sent through the XTest extension.
class Clicker {
public:
    Clicker()
    {
        _xtst = dlopen("libXtst.so.6", RTLD_NOW);
        _display = XOpenDisplay(nullptr);
        if (_xtst) {
            _button = reinterpret_cast<Button>(dlsym(_xtst, "XTestFakeButtonEvent"));
            _motion = reinterpret_cast<Motion>(dlsym(_xtst, "XTestFakeMotionEvent"));
        }
    }
    ~Clicker()
    {
        if (_display)
            XCloseDisplay(_display);
        if (_xtst)
            dlclose(_xtst);
    }
    bool usable() const { return _display && _button && _motion; }
    // The window's origin on the screen: the top-level window named `title`.
    bool origin(const char* title, int& x, int& y)
    {
        Window root = DefaultRootWindow(_display), parent = 0, *children = nullptr;
        unsigned n = 0;
        bool found = false;
        if (XQueryTree(_display, root, &root, &parent, &children, &n)) {
            for (unsigned i = n; i-- > 0 && !found;) {
                char* name = nullptr;
                XWindowAttributes a;
                if (XFetchName(_display, children[i], &name) && name && std::strcmp(name, title) == 0 &&
                    XGetWindowAttributes(_display, children[i], &a) && a.map_state == IsViewable) {
                    Window child;
                    found = XTranslateCoordinates(_display, children[i], root, 0, 0, &x, &y, &child);
                }
                if (name)
                    XFree(name);
            }
            if (children)
                XFree(children);
        }
        return found;
    }
    void click(int x, int y)
    {
        _motion(_display, -1, x, y, 0);
        _button(_display, 1, True, 0);
        _button(_display, 1, False, 0);
        XFlush(_display);
    }

private:
    using Button = int (*)(Display*, unsigned, Bool, unsigned long);
    using Motion = int (*)(Display*, int, int, int, unsigned long);
    void* _xtst = nullptr;
    Display* _display = nullptr;
    Button _button = nullptr;
    Motion _motion = nullptr;
};

// The fake service with a root folder of 2,000 files, and an account the app signs in
// with by itself (stored again before each start: with no keyring the app forgets it).
class SignedIn {
public:
    static constexpr int FILES = 2000;

    bool start()
    {
        const QString root = _dir.path();
        for (const char* sub : {"storage", "service", "home/.CorvaneSync", "run", "app"})
            QDir().mkpath(root + "/" + sub);
        QFile::setPermissions(root + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        for (int i = 0; i < FILES; ++i) {
            QFile f(QStringLiteral("%1/storage/Report %2.txt").arg(root).arg(i, 4, 10, QLatin1Char('0')));
            if (!f.open(QIODevice::WriteOnly))
                return false;
            f.write("x");
        }
        QFile users(root + "/service/users.json");
        if (!users.open(QIODevice::WriteOnly))
            return false;
        users.write(R"({"bench": {"password": "bench-password", "info": {"email": "bench@example.invalid",
                     "storage": 10737418240, "storage_used": 2000}}})");
        users.close();
        if (!install_app(CRV_APP, root + "/app") ||
            (!against().isEmpty() && !install_app(against(), root + "/app-against")))
            return false;
        start_keyring();
        _service.setProcessChannelMode(QProcess::MergedChannels);
        _service.start(CRV_FAKE_SERVICE, {"--data", root + "/service", "--seed-demo", root + "/storage"});
        QByteArray seen;
        QElapsedTimer clock;
        clock.start();
        while (!seen.contains("Vault key:") && clock.elapsed() < 60000 && _service.state() != QProcess::NotRunning) {
            _service.waitForReadyRead(100);
            seen += _service.readAll();
        }
        const auto m = QRegularExpression("Fake service on (https://127\\.0\\.0\\.1:\\d+)").match(seen);
        _site = m.hasMatch() ? m.captured(1) : QString();
        return !_site.isEmpty() && seen.contains("Vault key:");
    }
    ~SignedIn()
    {
        for (QProcess* p : {&_service, &_keyring, &_bus}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
    }
    // A session bus with an unlocked keyring, as a desktop has: a stored sign-in reads its
    // password there. Without them the app has no keyring and says so in a dialog.
    void start_keyring()
    {
        const QString root = _dir.path();
        _bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!_bus.waitForStarted(5000) || !_bus.waitForReadyRead(5000))
            return;
        const QString address = QString::fromUtf8(_bus.readLine()).trimmed();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", root + "/home");
        env.insert("XDG_RUNTIME_DIR", root + "/run");
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        _keyring.setProcessEnvironment(env);
        // Its password comes on standard input, as a desktop's login passes it.
        _keyring.start("sh", {"-c", "printf bench-keyring | exec gnome-keyring-daemon --foreground --unlock "
                                    "--components=secrets >/dev/null 2>&1"});
        if (!_keyring.waitForStarted(5000))
            return;
        QThread::msleep(500);
        if (_keyring.state() == QProcess::Running)
            _bus_address = address;
    }
    bool has_keyring() const { return !_bus_address.isEmpty(); }
    bool store_account()
    {
        QProcess p;
        p.start(CRV_DEMO_ACCOUNT, {_dir.path() + "/home/.CorvaneSync", "bench"});
        p.write("bench-password\n");
        p.closeWriteChannel();
        return p.waitForFinished(20000) && p.exitCode() == 0;
    }
    // card: the same desktop and app, but a home with no stored account (the sign-in card).
    // other: the build named by CRV_BENCH_AGAINST instead of this tree's.
    void prepare(QProcess& p, bool card = false, bool other = false) const
    {
        const QString root = _dir.path();
        const QString home = root + (card ? "/card-home" : "/home");
        QDir().mkpath(home + "/.CorvaneSync");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_RUNTIME_DIR", root + "/run");
        env.insert("DBUS_SESSION_BUS_ADDRESS", has_keyring() ? _bus_address : "unix:path=" + root + "/no-bus");
        env.insert("CRV_SITE_ROOT", _site);
        env.insert("CRV_SHIM_ROOT", root + "/storage");
        env.insert("PATH", QStringLiteral(CRV_SHIM_DIR) + ":" + env.value("PATH"));
        env.insert("crvconsole", "1");
        env.insert("QT_LOGGING_RULES", "qt.scenegraph.time.renderloop=true;crv.startup.info=true");
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(home + "/.CorvaneSync");
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setProgram(root + (other ? "/app-against" : "/app") + "/corvanesync");
    }

private:
    // The app's own folder, with a trust store that also holds the service's CA.
    static bool install_app(const QString& exe, const QString& dir)
    {
        QDir().mkpath(dir);
        const QString app_dir = QFileInfo(exe).absolutePath();
        QFile bundle(app_dir + "/cacert.pem"), ca(CRV_TEST_CA_PEM), out(dir + "/cacert.pem");
        if (!bundle.open(QIODevice::ReadOnly) || !ca.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
            return false;
        out.write(bundle.readAll() + ca.readAll());
        out.close();
        for (const QString& name : QDir(app_dir).entryList(QDir::Files))
            if (name != "cacert.pem" && !QFile::link(app_dir + "/" + name, dir + "/" + name))
                return false;
        // /proc/self/exe must lie in the folder with the trust store: a hard link, or a copy.
        QFile::remove(dir + "/corvanesync");
        return ::link(exe.toLocal8Bit().constData(), (dir + "/corvanesync").toLocal8Bit().constData()) == 0 ||
               QFile::copy(exe, dir + "/corvanesync");
    }
    QTemporaryDir _dir;
    QProcess _service;
    QProcess _bus;
    QProcess _keyring;
    QString _bus_address;
    QString _site;
};

struct SignedInLaunch {
    double listing_ms = -1;   // start to the drawn listing; -1 when none came
    double frame_ms = -1;     // start to the first frame (the sign-in card)
    int clicks = 0;           // clicks on My Files sent
    int dropped = 0;          // of them, the ones the sidebar did not take
    double idle_mib = -1;     // resident, signed in, idle on the first page
    double listing_mib = -1;  // resident with the listing shown
    int rows = 0;             // rows the page holds then
};

// How a start clicks My Files. Idle leaves the app idle on its first page once signed in, to read
// its memory; Quick clicks from the first frame on; Late is the bench's old way, for comparison.
enum class Click { Idle, Quick, Late };

// Where My Files lies in the window, as a start's log said it: the same in every build of the
// window, so a start whose sidebar does not say it yet is clicked there all the same.
struct NavPlace {
    int x = -1, y = -1;
    bool known() const { return x >= 0; }
};

SignedInLaunch launch_signed_in(SignedIn& service, Clicker& clicker, Click how, NavPlace& place, bool other = false)
{
    const bool click = how != Click::Idle;
    SignedInLaunch out;
    if (!service.store_account())
        return out;
    QProcess p;
    service.prepare(p, false, other);
    QElapsedTimer clock;
    clock.start();
    start_in_own_group(p);
    QByteArray seen;
    const bool marks = qEnvironmentVariableIsSet("CRV_BENCH_MARKS");
    int nav_x = -1, nav_y = -1, win_x = 0, win_y = 0, clicks = 0;
    bool told = false, mapped = false;
    qint64 last_click = -1000, signed_in_at = -1, first_frame_at = -1;
    while (clock.elapsed() < 60000 && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(10);
        {
            // CRV_BENCH_MARKS=1 prints the app's lines with the time they came, to see where a start goes.
            const QByteArray got = p.readAll();
            if (marks)
                for (const QByteArray& l : got.split('\n'))
                    if (!l.isEmpty())
                        std::fprintf(stderr, "%6lld %s\n", static_cast<long long>(clock.elapsed()), l.constData());
            seen += got;
        }
        if (first_frame_at < 0 && seen.contains("Frame rendered")) {
            first_frame_at = clock.elapsed();
            out.frame_ms = static_cast<double>(first_frame_at);
        }
        if (!mapped && first_frame_at >= 0)
            mapped = clicker.origin("CorvaneSync", win_x, win_y);
        if (!told) {
            const auto m = QRegularExpression("My Files at (\\d+),(\\d+)").match(seen);
            if (m.hasMatch()) {
                told = true;
                place = {m.captured(1).toInt(), m.captured(2).toInt()};
            }
        }
        // The old way waits for the app to say where the entry is; a quick person knows the window.
        if (nav_x < 0 && mapped && (told || (how == Click::Quick && place.known()))) {
            nav_x = win_x + place.x;
            nav_y = win_y + place.y;
        }
        if (!click) {
            if (signed_in_at < 0 && seen.contains("signed in"))
                signed_in_at = clock.elapsed();
            // What the sign-in fetches (account, usage, avatar) has come by then.
            if (signed_in_at >= 0 && clock.elapsed() - signed_in_at > 5000) {
                out.idle_mib = rss_mib(p.processId());
                break;
            }
            continue;
        }
        const bool taken = seen.contains("sidebar took a click: files") || seen.contains("page shown: files") ||
                           seen.contains("page waits for the sign-in: files");
        // A quick person clicks in the first frame, and again when a click does nothing; the old
        // way clicked once the whole window was drawn and no earlier than 150 ms after the frame.
        const bool due = how == Click::Quick || clock.elapsed() - first_frame_at >= 150;
        if (!taken && nav_x >= 0 && first_frame_at >= 0 && due && clock.elapsed() - last_click >= 100) {
            clicker.click(nav_x, nav_y);
            last_click = clock.elapsed();
            if (marks)
                std::fprintf(stderr, "%6lld CLICK\n", static_cast<long long>(last_click));
            ++clicks;
        }
        const auto m = QRegularExpression("listing drawn: (\\d+) items, (\\d+) rows").match(seen);
        if (m.hasMatch()) {
            out.listing_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            out.rows = m.captured(2).toInt();
            if (how == Click::Quick) {
                QThread::msleep(3000);
                out.listing_mib = rss_mib(p.processId());
            }
            // A click sent while the app is busy waits in its queue and is taken late; one the
            // sidebar never took is dropped.
            seen += p.readAll();
            out.clicks = clicks;
            out.dropped = std::max<int>(0, clicks - static_cast<int>(seen.count("sidebar took a click: files")));
            break;
        }
    }
    stop(p);
    return out;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// "median ms (min-max)" of a series of times.
QString spread(const std::vector<double>& v)
{
    if (v.empty())
        return QStringLiteral("none");
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return QStringLiteral("%1 ms (%2-%3)").arg(median(v), 0, 'f', 0).arg(*lo, 0, 'f', 0).arg(*hi, 0, 'f', 0);
}

// The machine's load average over the last minute, and its cores.
QString load_now()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    const QString avg = f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(' ', 0, 0) : "?";
    return QStringLiteral("%1 on %2 cores").arg(avg).arg(QThread::idealThreadCount());
}

// The kind that starts `k`-th in round `round` of `kinds` kinds: a Williams design, in which over
// `kinds` rounds (twice that for an odd number) each kind comes right after every other equally
// often, so that what a start leaves behind weighs on every kind alike.
int balanced_turn(int round, int k, int kinds)
{
    // The first round: 0, 1, n-1, 2, n-2, ...; the others shifted by the round.
    const int step = (k + 1) / 2;
    int kind = k == 0 ? 0 : (k % 2 == 1 ? step : kinds - step);
    if (kinds % 2 == 1 && (round / kinds) % 2 == 1)
        kind = (kinds - kind) % kinds;
    return (kind + round) % kinds;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir home;
    const QString load_before = load_now();
    std::vector<double> reference, webengine, ours, first_start, theirs;
    bool media = false;
    bool failed = false;
    const QString other = against();
    const int kinds = other.isEmpty() ? 4 : 5;
    // The QML disk cache under `home` is filled once before the timed starts, as on any start but
    // the first after an install; the other build keeps a cache of its own.
    failed = launch(CRV_APP, home.path()).ms < 0;
    if (!other.isEmpty())
        failed = launch(other, home.path(), home.path() + "/.cache-against").ms < 0 || failed;
    // Alternated, each round in another order, so that a busy moment weighs on every kind alike,
    // and each kind follows every other as often: a start right after the web engine's ran slower
    // than the same build after another kind, and the app always came after it.
    for (int i = 0; i < runs; ++i) {
        for (int k = 0; k < kinds; ++k) {
            switch (balanced_turn(i, k, kinds)) {
            case 0: {
                const Launch r = launch(CRV_STARTUP_REFERENCE, home.path());
                failed = failed || r.ms < 0;
                reference.push_back(r.ms);
                break;
            }
            case 1: {
                const Launch w = launch(CRV_STARTUP_WEBENGINE, home.path());
                failed = failed || w.ms < 0;
                webengine.push_back(w.ms);
                break;
            }
            case 2: {
                const Launch a = launch(CRV_APP, home.path());
                failed = failed || a.ms < 0;
                ours.push_back(a.ms);
                media = media || a.media;
                break;
            }
            case 3: {
                // The first start after an install: nothing in the QML disk cache.
                QTemporaryDir cache;
                const Launch c = launch(CRV_APP, home.path(), cache.path());
                failed = failed || c.ms < 0;
                first_start.push_back(c.ms);
                break;
            }
            default: {
                const Launch o = launch(other, home.path(), home.path() + "/.cache-against");
                failed = failed || o.ms < 0;
                theirs.push_back(o.ms);
                break;
            }
            }
        }
    }
    // Signed in: only with a display, where the sidebar can be clicked.
    std::vector<double> listing, late, idle, with_rows, signed_in_frame, after_frame, cards;
    std::vector<int> dropped, sent;
    // The other build's cards and listings, started beside this tree's (card, listings, in turn).
    std::vector<double> their_cards, their_listing, their_late;
    std::vector<int> their_dropped, their_sent;
    int rows = 0;
    bool signed_in_ok = false;
    Clicker clicker;
    SignedIn service;
    NavPlace place;
    const QString load_signed_in = load_now();
    if (qEnvironmentVariableIsSet("DISPLAY") && clicker.usable() && service.start()) {
        signed_in_ok = true;
        for (int i = 0; i < runs; ++i) {
            // The other build's card and listings, before this tree's in every other run.
            const auto theirs_now = [&] {
                QProcess their_card;
                service.prepare(their_card, true, true);
                const Launch tc = launch(their_card);
                const SignedInLaunch tl = launch_signed_in(service, clicker, Click::Quick, place, true);
                const SignedInLaunch tlate = launch_signed_in(service, clicker, Click::Late, place, true);
                failed = failed || tc.ms < 0 || tl.listing_ms < 0 || tlate.listing_ms < 0;
                their_cards.push_back(tc.ms);
                their_listing.push_back(tl.listing_ms);
                their_late.push_back(tlate.listing_ms);
                their_dropped.push_back(tl.dropped);
                their_sent.push_back(tl.clicks);
            };
            if (!other.isEmpty() && i % 2 == 1)
                theirs_now();
            // The card again, between the signed-in starts and on the same desktop: the ratio
            // compares starts of the same moment that differ only in the stored account.
            QProcess card_process;
            service.prepare(card_process, true);
            const Launch card = launch(card_process);
            failed = failed || card.ms < 0;
            cards.push_back(card.ms);
            const SignedInLaunch l = launch_signed_in(service, clicker, Click::Quick, place);
            const SignedInLaunch o = launch_signed_in(service, clicker, Click::Late, place);
            const SignedInLaunch s = launch_signed_in(service, clicker, Click::Idle, place);
            signed_in_ok = signed_in_ok && l.listing_ms >= 0 && o.listing_ms >= 0 && s.idle_mib >= 0;
            listing.push_back(l.listing_ms);
            late.push_back(o.listing_ms);
            signed_in_frame.push_back(l.frame_ms);
            after_frame.push_back(l.listing_ms - l.frame_ms);
            dropped.push_back(l.dropped);
            sent.push_back(l.clicks);
            with_rows.push_back(l.listing_mib);
            idle.push_back(s.idle_mib);
            rows = std::max(rows, l.rows);
            if (!other.isEmpty() && i % 2 == 0)
                theirs_now();
        }
    }
    const double r = median(reference), w = median(webengine), a = median(ours), c = median(first_start);
    std::printf("load average %s before the first-frame starts, %s after\n", qPrintable(load_before),
                qPrintable(load_now()));
    std::printf("first frame, median of %d alternated starts (min-max): reference %s, app %s  ratio %.2f (goal 2.00)\n",
                runs, qPrintable(spread(reference)), qPrintable(spread(ours)), a / r);
    std::printf("  the app's first start after an install (empty QML disk cache): %s  ratio %.2f\n",
                qPrintable(spread(first_start)), c / r);
    std::printf("web engine start-up step alone: %.0f ms (reference with it %s, ratio %.2f)\n", w - r,
                qPrintable(spread(webengine)), w / r);
    std::printf("Qt Multimedia backend or GStreamer loaded before any player: %s\n", media ? "yes" : "no");
    if (!other.isEmpty())
        std::printf("  beside it, %s: %s  ratio %.2f\n", qPrintable(other), qPrintable(spread(theirs)),
                    median(theirs) / r);
    if (failed)
        std::printf("some launch drew no frame within 60 s\n");
    if (!qEnvironmentVariableIsSet("DISPLAY") || !clicker.usable()) {
        std::printf("signed-in cases skipped: they need a display with XTest (xvfb-run -a startup)\n");
    } else if (!signed_in_ok) {
        std::printf("signed-in cases failed: the fake service did not start, or a start drew no listing within 60 s\n");
        failed = true;
    } else {
        const double l = median(listing), m = median(idle), rm = median(with_rows), card = median(cards);
        // Each run's ratio of a listing to the card started beside it, and the worst of them.
        const auto ratios = [](const std::vector<double>& listings, const std::vector<double>& card_times) {
            QStringList each;
            double worst = 0;
            for (size_t i = 0; i < listings.size() && i < card_times.size(); ++i) {
                each << QString::number(listings[i] / card_times[i], 'f', 2);
                worst = std::max(worst, listings[i] / card_times[i]);
            }
            return QStringLiteral("%1 (worst %2)").arg(each.join(' ')).arg(worst, 0, 'f', 2);
        };
        const auto drops = [](const std::vector<int>& lost, const std::vector<int>& clicks) {
            QStringList out;
            for (size_t i = 0; i < lost.size(); ++i)
                out << QString("%1/%2").arg(lost[i]).arg(clicks[i]);
            return out.join(' ');
        };
        std::printf("load average %s before the signed-in starts, %s after\n", qPrintable(load_signed_in),
                    qPrintable(load_now()));
        std::printf("signed in, median of %d, My Files clicked from the first frame: start to a drawn listing of %d "
                    "items %s, to the sign-in card %s  ratio %.2f (goal 1.50)\n",
                    runs, SignedIn::FILES, qPrintable(spread(listing)), qPrintable(spread(cards)), l / card);
        std::printf("  each run's ratio, a card and a listing started one after the other: %s\n",
                    qPrintable(ratios(listing, cards)));
        std::printf("  of it: start to the first frame %.0f ms, then to the listing %.0f ms\n", median(signed_in_frame),
                    median(after_frame));
        // How far two starts of the same moment drift apart before either draws anything of its own: a
        // run's ratio swings by this much whatever the listing costs.
        QStringList tails;
        for (double t : after_frame)
            tails << QString::number(t, 'f', 0);
        std::printf("  each run's first frame signed in over the card's: %s; then to the listing, ms: %s\n",
                    qPrintable(ratios(signed_in_frame, cards)), qPrintable(tails.join(' ')));
        // The bench's old figure, for this release only: it timed a wait of its own (see the header).
        std::printf("  the old figure, clicked once the window was drawn and 150 ms after the first frame: listing "
                    "%s  ratio %.2f; each run: %s\n",
                    qPrintable(spread(late)), median(late) / card, qPrintable(ratios(late, cards)));
        std::printf("clicks on My Files the sidebar dropped, of those sent from the first frame, per run: %s\n",
                    qPrintable(drops(dropped, sent)));
        if (!other.isEmpty()) {
            std::printf("  beside it, %s: listing %s, card %s  ratio %.2f; each run: %s\n", qPrintable(other),
                        qPrintable(spread(their_listing)), qPrintable(spread(their_cards)),
                        median(their_listing) / median(their_cards), qPrintable(ratios(their_listing, their_cards)));
            std::printf("    its old figure: listing %s  ratio %.2f; each run: %s\n", qPrintable(spread(their_late)),
                        median(their_late) / median(their_cards), qPrintable(ratios(their_late, their_cards)));
            std::printf("    its clicks dropped, of those sent from the first frame, per run: %s\n",
                        qPrintable(drops(their_dropped, their_sent)));
        }
        if (!service.has_keyring())
            std::printf("no dbus-daemon or gnome-keyring-daemon: signed in without a keyring, whose notice can "
                        "take the click\n");
        std::printf("resident memory, signed in and idle: %.0f MiB (goal 120)\n", m);
        std::printf(
            "with the listing shown (%d rows held): %.0f MiB, %.1f MiB over idle (the file page and its rows)\n", rows,
            rm, rm - m);
    }
    return failed ? 1 : 0;
}
