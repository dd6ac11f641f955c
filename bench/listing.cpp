// The file page fed 10,000 rows in pages of 200 and of 1,000, then a page of
// 10,000 that replaces the 10,000 shown, and the longest time the GUI thread is
// held while it takes them (goal: at most 50 ms for pages of 1,000). The rows
// are those the engine's listing makes (file_row_of/folder_row_of, 21 and 26 fields),
// from entries shaped as the service sends them.
//
// Each case runs twice in one run: through today's page (the C++ row model), fed
// as the app feeds it (the browser's built rows, handed on by the listing side's
// pageListed), and through a copy of the page's former script path
// (listing_reference/, which took the rows as JSON text), and the GUI thread's
// work per page is printed as a ratio of the two.
//
//   listing [rows=10000]

#include "qml/window_fixture.h"

#include "engine/api.h"
#include "engine/engine_files.h"
#include "engine/file_rows.h"
#include "engine/folder_source.h"
#include "listing_reference/row_slots.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQuickItem>
#include <QTimer>

#include <malloc.h>

#include <cstdio>

using namespace qmltest;
using crv::engine::Json;
namespace files = crv::engine::files;

namespace {

int g_rows = 10000;

Json entry(int i, bool dir)
{
    const std::string n = std::to_string(i);
    if (dir)
        return {{"fld_id", 1000 + i},    {"name", "Folder " + n}, {"fld_token", "tk" + n},
                {"fld_public", i % 2},   {"shared_with", i % 3},  {"fld_color", i % 4 == 0 ? "#3b82f6" : ""},
                {"versions_enabled", 1}, {"fld_password", ""},    {"link_expires_in", nullptr}};
    return {{"file_code", "c0de" + n},
            {"name", "Report " + n + " final.pdf"},
            {"size", 1000 + i * 37},
            {"uploaded", "2026-10-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(1 + i % 28) + " 10:04:00"},
            {"link", "https://corvane.example/c0de" + n},
            {"thumbnail", i % 3 == 0 ? "https://corvane.example/th/c0de" + n + ".jpg" : ""},
            {"permalink", "https://corvane.example/p/c0de" + n},
            {"hash", "9e107d9d372bb6826bd81d3542a419d6"},
            {"public", i % 2},
            {"file_public", ""},
            {"versions", i % 5 == 0 ? 2 : 0},
            {"version_no", i % 5 == 0 ? 3 : 1},
            {"link_expires_in", nullptr}};
}

// A page's rows as the browser builds them: its folders first, then its files.
std::shared_ptr<const crv::ServiceRows> page_rows(int first, int count)
{
    crv::ServiceRows rows;
    for (int i = first; i < first + count; ++i) {
        // Folders come first, as the service lists them.
        const bool dir = i < g_rows / 20;
        const Json e = entry(i, dir);
        const QString name = QString::fromStdString(e["name"].get<std::string>());
        const QString path = files::make_full_path("Big", name);
        rows.push_back(dir ? crv::folder_row_of(e, name.toStdString(), path.toStdString())
                           : crv::file_row_of(e, name.toStdString(), path.toStdString()));
    }
    return std::make_shared<const crv::ServiceRows>(std::move(rows));
}

// A page made before the clock runs: the rows, and the same rows as the JSON text the former
// script path took.
struct Page {
    std::shared_ptr<const crv::ServiceRows> rows;
    QString json;
};

// The browser's answer for a page of "Big", as the listing side hands it to the folder view.
crv::engine::ListedPage listed_page(std::shared_ptr<const crv::ServiceRows> rows, bool more, int no, int size,
                                    int total)
{
    return crv::engine::ListedPage{QStringLiteral("Big"), std::move(rows), QString(), more, no, size, total};
}

// How long the GUI thread is held: a 5 ms timer's lateness.
struct Stalls {
    QElapsedTimer clock;
    QTimer tick;
    qint64 last = 0, worst = 0, total = 0;
    Stalls()
    {
        clock.start();
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            const qint64 late = std::max<qint64>(0, now - last - 5'000'000);
            worst = std::max(worst, late);
            total += late;
            last = now;
        });
    }
    void start()
    {
        worst = total = 0;
        last = clock.nsecsElapsed();
        tick.start(5);
    }
    void stop() { tick.stop(); }
};

struct Figures {
    double worst_ms = 0;
    double gui_ms_per_page = 0;
    int shown = 0;
};

// One way of handing the page its rows.
struct Path {
    std::function<void(const Page&, bool, int, int, int)> page;  // hasMore, pageNo, perPage, total
    std::function<void()> more;
    std::function<bool()> loading;
    std::function<int()> shown;
};

Figures run(QQmlEngine* qml, Stalls& stalls, const Path& path, int per_page, bool replace_all)
{
    // Garbage left by what ran before is not this run's work.
    // The pages are made before the clock runs: making them is not the page's work.
    std::vector<Page> made;
    for (int first = 0; first < g_rows; first += replace_all ? g_rows : per_page) {
        auto rows = page_rows(first, replace_all ? g_rows : std::min(per_page, g_rows - first));
        made.push_back(Page{rows, QString::fromStdString(crv::window_rows(*rows).dump())});
    }
    qml->collectGarbage();
    spin(200);
    Figures f;
    stalls.start();
    int pages = 0;
    const bool each = qEnvironmentVariableIsSet("CRV_BENCH_EACH");
    const auto take = [&](const Page& page, bool more, int no, int size) {
        const qint64 worst_before = stalls.worst;
        stalls.worst = 0;
        QElapsedTimer t;
        t.start();
        path.page(page, more, no, size, g_rows);
        const double call_ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        ++pages;
        spin_until([&] { return !path.loading(); }, 20000);
        spin(60);
        if (each)
            std::printf("  page %d: call %.1f ms, longest stall %.1f ms\n", no, call_ms,
                        static_cast<double>(stalls.worst) / 1e6);
        stalls.worst = std::max(stalls.worst, worst_before);
    };
    if (replace_all) {
        take(made[0], false, 1, g_rows);
    } else {
        for (int first = 0, no = 1; first < g_rows; first += per_page, ++no) {
            if (no > 1)
                path.more();
            take(made[no - 1], first + per_page < g_rows, no, per_page);
        }
    }
    stalls.stop();
    f.worst_ms = static_cast<double>(stalls.worst) / 1e6;
    f.gui_ms_per_page = static_cast<double>(stalls.total) / 1e6 / pages;
    f.shown = path.shown();
    return f;
}

// Bytes taken from the heap now.
double heap_bytes()
{
    return static_cast<double>(mallinfo2().uordblks);
}

}  // namespace

class Listing : public Window {};

TEST_F(Listing, LongestStallPerPageSize)
{
    qmlRegisterType<crv::bench::FileRowSlots>("Corvane.Reference", 1, 0, "CorRowSlots");
    QFile load_file("/proc/loadavg");
    load_file.open(QIODevice::ReadOnly);
    std::printf("load (1, 5, 15 min): %s", load_file.readAll().constData());
    std::printf("rows: %d (engine shape: %d fields a file, %d a folder)\n", g_rows,
                static_cast<int>(crv::window_row((*page_rows(g_rows - 1, 1))[0]).size()),
                static_cast<int>(crv::window_row((*page_rows(0, 1))[0]).size()));

    // What a held row costs: the rows alone, in a model of their own, before the window runs.
    {
        const auto all = page_rows(0, g_rows);
        crv::engine::FileRows rows;
        rows.set_inline_limit(1 << 30);
        const double before = heap_bytes();
        rows.take_listed(listed_page(all, false, 1, g_rows, g_rows), true);
        std::printf("heap a held row: %.0f bytes (goal 1 kB)\n", (heap_bytes() - before) / rows.held_count());
    }

    load();
    obj("status")->setProperty("connected", true);
    call(root, "showPage", {"files"});
    spin(400);
    auto* files = obj("page_files");
    auto* view = qobject_cast<QQuickItem*>(files);
    ASSERT_TRUE(view);

    // Today's path: the page and its C++ model.
    Path model;
    auto* listing = qobject_cast<crv::engine::FolderSource*>(engine->listing());
    ASSERT_TRUE(listing);
    model.page = [&](const Page& page, bool more, int no, int size, int total) {
        emit listing->pageListed(listed_page(page.rows, more, no, size, total));
    };
    model.more = [&] { call(files, "loadMoreFiles"); };
    // A page that replaces the rows shown is not waited for by the page; the model's work is.
    auto* rows_model = files->findChild<crv::engine::FileRows*>();
    ASSERT_TRUE(rows_model);
    model.loading = [&] { return files->property("filesLoadingMore").toBool() || rows_model->busy(); };
    model.shown = [&] { return call(files, "shownCount").toInt(); };

    // The former path: its copy over the same window, the page emptied below it.
    QQmlComponent component(qml.get());
    QFile source(CRV_SOURCE_DIR "/bench/listing_reference/ReferencePage.qml");
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    component.setData(source.readAll(), QUrl::fromLocalFile(CRV_SOURCE_DIR "/qml/ListingReference.qml"));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    QObject* ref = nullptr;
    Path former;
    former.page = [&](const Page& page, bool more, int no, int size, int total) {
        QMetaObject::invokeMethod(ref, "applyFilesPage", Q_ARG(QVariant, page.json), Q_ARG(QVariant, more),
                                  Q_ARG(QVariant, no), Q_ARG(QVariant, size), Q_ARG(QVariant, total));
    };
    former.more = [&] { ref->setProperty("filesLoadingMore", true); };
    former.loading = [&] { return ref->property("filesLoadingMore").toBool(); };
    former.shown = [&] { return ref->property("shownRows").value<QJSValue>().property("length").toInt(); };

    Stalls stalls;
    const struct {
        const char* label;
        int per_page;
        bool replace_all;
    } cases[] = {{"pages of  200", 200, false}, {"pages of 1000", 1000, false}, {"replace 10000", 0, true}};
    std::printf("%-14s %26s %26s %s\n", "", "longest GUI stall (ms)", "GUI work a page (ms)", "rows");
    std::printf("%-14s %8s %8s %8s %8s %8s %8s\n", "", "former", "model", "ratio", "former", "model", "ratio");
    for (const auto& c : cases) {
        // The former path, over the page with nothing shown.
        call(files, "navigate", {"Empty"});
        spin(100);
        ref = component.createWithInitialProperties({}, qmlContext(files));
        ASSERT_TRUE(ref);
        auto* item = qobject_cast<QQuickItem*>(ref);
        item->setParentItem(view);
        item->setSize(view->size());
        spin(50);
        if (c.replace_all)
            run(qml.get(), stalls, former, 1000, false);  // the 10,000 shown that the page replaces
        const Figures before = run(qml.get(), stalls, former, c.per_page, c.replace_all);
        delete ref;
        ref = nullptr;
        spin(100);

        files->setProperty("filesPerPage", c.replace_all ? 1000 : c.per_page);
        call(files, "navigate", {"Big"});
        spin(100);
        if (c.replace_all)
            run(qml.get(), stalls, model, 1000, false);
        const Figures now = run(qml.get(), stalls, model, c.per_page, c.replace_all);
        std::printf("%-14s %8.1f %8.1f %7.2fx %8.1f %8.1f %7.3fx %d/%d\n", c.label, before.worst_ms, now.worst_ms,
                    now.worst_ms / before.worst_ms, before.gui_ms_per_page, now.gui_ms_per_page,
                    now.gui_ms_per_page / before.gui_ms_per_page, now.shown, before.shown);
        std::fflush(stdout);
        EXPECT_EQ(now.shown, g_rows);
        EXPECT_EQ(before.shown, g_rows);
    }
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1)
        g_rows = std::max(1, std::atoi(argv[1]));
    return RUN_ALL_TESTS();
}
