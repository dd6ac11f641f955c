// The file page fed 10,000 rows in pages of 200 and of 1,000, as the engine
// sends them, and the longest time the GUI thread is held while it takes them
// (goal: at most 50 ms). The rows are those the engine's listing makes; the
// engine object is the window tests' stand-in, since the engine builds them on
// a worker thread and only the page's part runs on the GUI thread.
//
//   listing [rows=10000]

#include "qml/window_fixture.h"

#include <QTimer>

#include <cstdio>

using namespace qmltest;

namespace {

int g_rows = 10000;

QString page_json(int first, int count)
{
    QString out = "[";
    for (int i = first; i < first + count; ++i) {
        if (i > first)
            out += ',';
        // Folders come first, as the service lists them.
        const bool dir = i < g_rows / 20;
        const QString name = dir ? QString("Folder %1").arg(i) : QString("Report %1 final.pdf").arg(i);
        out += QString(R"({"Name":"%1","FullPath":"Big/%1","IsDir":%2,"Size":%3,"ModTime":"2026-10-%4T10:04:00",)"
                       R"("public":%5,"file_code":"c%6","fld_id":%6,"thumbnail":""})")
                   .arg(name, dir ? "true" : "false")
                   .arg(dir ? 0 : 1000 + i * 37)
                   .arg(1 + i % 28, 2, 10, QChar('0'))
                   .arg(i % 2)
                   .arg(i);
    }
    return out + "]";
}

}  // namespace

class Listing : public Window {};

TEST_F(Listing, LongestStallPerPageSize)
{
    load();
    obj("status")->setProperty("connected", true);
    call(root, "showPage", {"files"});
    spin(400);
    auto* files = obj("page_files");
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed(), worst_timer = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst_timer = std::max(worst_timer, now - last - 5'000'000);
        last = now;
    });
    for (const int per_page : {200, 1000}) {
        files->setProperty("filesPerPage", per_page);
        call(files, "navigate", {"Big"});
        spin(100);
        tick.start(5);
        last = clock.nsecsElapsed();
        worst_timer = 0;
        double worst_call = 0;
        for (int first = 0, page = 1; first < g_rows; first += per_page, ++page) {
            const QString json = page_json(first, std::min(per_page, g_rows - first));
            if (page > 1)
                call(files, "loadMoreFiles");
            QElapsedTimer t;
            t.start();
            emit engine->qmlRemoteFilesPageReadyForPath("Big", json, first + per_page < g_rows, page, per_page, g_rows);
            worst_call = std::max(worst_call, static_cast<double>(t.nsecsElapsed()) / 1e6);
            if (qEnvironmentVariableIsSet("CRV_BENCH_EACH"))
                std::printf("  page %d: %.1f ms\n", page, static_cast<double>(t.nsecsElapsed()) / 1e6);
            spin(60);
        }
        tick.stop();
        const int shown = files->property("shownRows").value<QJSValue>().property("length").toInt();
        std::printf("pages of %4d: longest GUI stall %6.1f ms (page handler %6.1f ms), goal 50 ms: %.2fx; %d rows "
                    "shown\n",
                    per_page, static_cast<double>(worst_timer) / 1e6, worst_call,
                    static_cast<double>(worst_timer) / 1e6 / 50.0, shown);
        std::fflush(stdout);
        EXPECT_EQ(shown, g_rows);
    }
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1)
        g_rows = std::max(1, std::atoi(argv[1]));
    return RUN_ALL_TESTS();
}
