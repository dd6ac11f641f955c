// Thumbnails of 500 encrypted photos through the queue (two picture workers),
// first cold (fetched from the fake file server over HTTPS, decrypted, scaled,
// cached encrypted) and then warm from the disk cache with an empty memory,
// each as a ratio against decrypting and scaling the same photos in one
// thread in the same run. Goals: warm at least 10x faster than cold; cold
// within 1.2x of the one-thread reference per worker.
//
//   vault_thumbs [pictures=500]

#include "vault_ui/controller_fixture.h"

#include "corvane_vault/cipher.h"
#include "vault/link.h"
#include "vault_ui/thumbs.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>

#include <cstdio>
#include <cstdlib>

using namespace uitest;
namespace th = cor_vault_thumbs;

namespace {

int g_pictures = 500;

// A photo-like picture: a gradient with grain, so the JPEG has a camera's weight.
QByteArray photo(int variant)
{
    QImage img(1600, 1200, QImage::Format_RGB32);
    QRandomGenerator rng(variant + 1);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const int n = int(rng.bounded(40));
            line[x] = qRgb((x / 7 + variant * 20 + n) % 256, (y / 5 + n) % 256, (x + y) / 12 % 256);
        }
    }
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    QImageWriter(&b, "jpeg").write(img);
    return out;
}

double run_queue(th::VaultThumbs& thumbs, const std::vector<Json>& rows)
{
    std::atomic<int> left{static_cast<int>(rows.size())}, made{0};
    QElapsedTimer clock;
    clock.start();
    for (const Json& row : rows)
        thumbs.submit(row, [&](std::optional<th::Png> png) {
            made += png ? 1 : 0;
            --left;
        });
    while (left > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (made != static_cast<int>(rows.size()))
        std::printf("only %d of %zu thumbnails were made\n", made.load(), rows.size());
    return seconds;
}

}  // namespace

TEST(VaultThumbsBench, ColdAndWarmAgainstOneThread)
{
    Ctl t;
    std::vector<QByteArray> variants;
    for (int v = 0; v < 8; ++v)
        variants.push_back(photo(v));
    std::vector<std::string> names;
    for (int i = 0; i < g_pictures; ++i) {
        names.push_back(QString("photo%1.jpg").arg(i, 4, 10, QChar('0')).toStdString());
        const QByteArray& p = variants[i % variants.size()];
        t.put("V/" + names.back(), Bytes(p.begin(), p.end()), static_cast<unsigned>(i + 1));
    }
    const Json listing = t.c->vault_core().list_folder("V")["files"];
    ASSERT_TRUE(t.unlock_now());
    std::vector<Json> rows(listing.begin(), listing.end());
    ASSERT_EQ(rows.size(), static_cast<size_t>(g_pictures));

    // The reference: the same encrypted photos, already in memory, decrypted and scaled in one thread.
    std::vector<std::pair<std::string, Bytes>> encrypted;
    QElapsedTimer fetch_clock;
    fetch_clock.start();
    double sizing = 0;
    for (const Json& row : rows) {
        auto link = cor_vault::link_for(t.c->vault_core(), row);
        const qint64 before = fetch_clock.nsecsElapsed();
        const std::int64_t size = link->encrypted_size();
        sizing += (fetch_clock.nsecsElapsed() - before) / 1e9;
        encrypted.emplace_back(cor_vault::wrapped_key_of(row), link->fetch(0, size - 1));
    }
    const double fetching = fetch_clock.nsecsElapsed() / 1e9;
    QElapsedTimer clock;
    clock.start();
    for (const auto& [wrapped, data] : encrypted) {
        corvane_vault::FileDecryptor dec(t.c->vault_core().file_key_plain(wrapped));
        Bytes plain = dec.update(data);
        const Bytes tail = dec.finish();
        plain.insert(plain.end(), tail.begin(), tail.end());
        ASSERT_TRUE(th::decode_picture(std::string(plain.begin(), plain.end())));
    }
    const double reference = clock.nsecsElapsed() / 1e9;

    const int workers = 2;
    th::VaultThumbs cold(&t.c->vault_core(), t.root / "bench_thumbs");
    const double cold_s = run_queue(cold, rows);
    th::VaultThumbs warm(&t.c->vault_core(), t.root / "bench_thumbs");
    const double warm_s = run_queue(warm, rows);

    std::printf("pictures: %d (%lld KiB each on average), picture workers: %d\n", g_pictures,
                static_cast<long long>(encrypted.front().second.size() / 1024), workers);
    std::printf("reference, one thread, decrypt + scale: %.3f s\n", reference);
    std::printf("(fetching them once from the fake file server, one thread, untimed above: %.3f s, of which "
                "link and size requests %.3f s)\n",
                fetching, sizing);
    std::printf("cold through the queue:                 %.3f s  ratio to reference per worker: %.2f (goal <= 1.2)\n",
                cold_s, cold_s * workers / reference);
    std::printf("warm from the disk cache:               %.3f s  cold/warm: %.1fx (goal >= 10), "
                "warm/reference: %.3f\n",
                warm_s, cold_s / warm_s, warm_s / reference);
}

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1)
        g_pictures = std::max(1, std::atoi(argv[1]));
    return RUN_ALL_TESTS();
}
