// Thumbnails of 500 encrypted photos through the queue (two picture workers),
// first cold (fetched from the fake file server over HTTPS, decrypted, scaled,
// cached encrypted) and then warm from the disk cache with an empty memory,
// against a reference that makes the same thumbnails in one thread the way a
// worker does: a link for each file, its size, the whole file fetched, its key
// unwrapped, decrypted and scaled, and the thumbnail sealed for the disk cache
// (under a new key wrapped with the account's public key, parsed once) and written
// to a file of its own, as the app must. The reference and the queue take turns, each
// run in the other order, and the medians of the runs are compared with their
// spread and the load. Goals: cold within 1.2x of the reference per worker; warm
// at least 10x faster than cold. Also the CPU time of both, apart from how soon a
// busy machine gives the workers their cores.
//
//   vault_thumbs [pictures=500] [runs=3]

#include "vault_ui/controller_fixture.h"

#include "base/http_client.h"
#include "corvane_vault/cipher.h"
#include "vault/link.h"
#include "vault_ui/thumbs.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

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

// Seconds of the reference's steps.
struct Steps {
    double total = 0, link_and_size = 0, fetch = 0, key = 0, decode = 0, seal = 0;
};

// The disk cache's work for one thumbnail: sealed under a new file key and written whole, then
// renamed into place.
void seal_into(const corvane_vault::PublicKey& key, const std::filesystem::path& dir, int n, const th::Png& png)
{
    corvane_vault::FileEncryptor enc(key);
    std::string all = enc.wrapped_key_hex().value_or("") + '\n';
    for (const Bytes& b : {enc.update({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()}), enc.finish()})
        all.append(reinterpret_cast<const char*>(b.data()), b.size());
    const auto temp = dir / (std::to_string(n) + ".tmp");
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f || std::fwrite(all.data(), 1, all.size(), f) != all.size() || std::fclose(f) != 0)
        std::printf("a sealed thumbnail was not written\n");
    std::filesystem::rename(temp, dir / (std::to_string(n) + ".vt"));
}

// What a picture worker does for each row, on this thread, without the caches.
Steps run_reference(cor_vault::CorVault& vault, const std::vector<Json>& rows, const std::filesystem::path& dir)
{
    Steps s;
    QElapsedTimer clock;
    clock.start();
    std::filesystem::create_directories(dir);
    const corvane_vault::PublicKey public_key = vault.keys()->public_key();
    int n = 0;
    const auto lap = [&](double& into, qint64& since) {
        const qint64 now = clock.nsecsElapsed();
        into += (now - since) / 1e9;
        since = now;
    };
    for (const Json& row : rows) {
        qint64 since = clock.nsecsElapsed();
        auto link = cor_vault::link_for(vault, row);
        const std::int64_t size = link->encrypted_size();
        lap(s.link_and_size, since);
        const Bytes encrypted = link->fetch(0, size - 1);
        link->close();
        lap(s.fetch, since);
        const Bytes key = vault.file_key_plain(cor_vault::wrapped_key_of(row));
        lap(s.key, since);
        corvane_vault::FileDecryptor dec(key);
        Bytes plain = dec.update(encrypted);
        const Bytes tail = dec.finish();
        plain.insert(plain.end(), tail.begin(), tail.end());
        const auto png = th::decode_picture(std::string(plain.begin(), plain.end()));
        lap(s.decode, since);
        if (!png)
            std::printf("a picture did not decode\n");
        else
            seal_into(public_key, dir, n++, *png);
        lap(s.seal, since);
    }
    s.total = clock.nsecsElapsed() / 1e9;
    return s;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string spread(const std::vector<double>& v)
{
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return QString("%1 s (%2-%3)").arg(median(v), 0, 'f', 3).arg(*lo, 0, 'f', 3).arg(*hi, 0, 'f', 3).toStdString();
}

// CPU seconds of this process so far, all threads (the fake file server runs in it too).
double cpu_now()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

std::string load_now()
{
    QFile f("/proc/loadavg");
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).trimmed().toStdString() : "?";
}

int g_runs = 3;

// The Vault's service call as the app makes it: the app's HTTPS client, whose connections the whole
// process shares (the tests' own call opens a connection, and reads the CA bundle, for each call).
cor_vault::ApiGet app_api(crvtest::FakeService& service)
{
    const std::string base = service.site_root() + "/corvanesync/";
    return [base](const std::string& op, cor_vault::Params params) -> std::optional<Json> {
        crv::http::Request req;
        req.url = base + op;
        for (auto& [k, v] : params)
            req.query.emplace_back(k, v);
        const crv::http::Response r = crv::http::perform(req);
        if (!crv::http::answered(r))
            return std::nullopt;
        Json j = Json::parse(r.body, nullptr, false);
        if (j.is_discarded())
            return std::nullopt;
        return j;
    };
}

}  // namespace

TEST(VaultThumbsBench, ColdAndWarmAgainstOneThread)
{
    Ctl t(v1_result(), 60.0, app_api);
    std::vector<QByteArray> variants;
    for (int v = 0; v < 8; ++v)
        variants.push_back(photo(v));
    std::vector<std::string> names;
    std::int64_t average_size = 0;
    for (int i = 0; i < g_pictures; ++i) {
        names.push_back(QString("photo%1.jpg").arg(i, 4, 10, QChar('0')).toStdString());
        const QByteArray& p = variants[i % variants.size()];
        t.put("V/" + names.back(), Bytes(p.begin(), p.end()), static_cast<unsigned>(i + 1));
        average_size += p.size() / g_pictures;
    }
    const Json listing = t.c->vault_core().list_folder("V")["files"];
    ASSERT_TRUE(t.unlock_now());
    std::vector<Json> rows(listing.begin(), listing.end());
    ASSERT_EQ(rows.size(), static_cast<size_t>(g_pictures));

    const int workers = 2;
    const std::string load_before = load_now();
    std::vector<std::string> loads;  // at the end of each run
    std::vector<double> reference, cold, warm, link_and_size, fetch, key, decode, seal, reference_cpu, cold_cpu;
    for (int i = 0; i < g_runs; ++i) {
        const auto dir = t.root / ("bench_thumbs_" + std::to_string(i));
        const auto queue = [&] {
            th::VaultThumbs first(&t.c->vault_core(), dir);
            const double cpu = cpu_now();
            cold.push_back(run_queue(first, rows));
            cold_cpu.push_back(cpu_now() - cpu);
            th::VaultThumbs again(&t.c->vault_core(), dir);
            warm.push_back(run_queue(again, rows));
        };
        const auto one_thread = [&] {
            const double cpu = cpu_now();
            const Steps s = run_reference(t.c->vault_core(), rows, t.root / ("bench_reference_" + std::to_string(i)));
            reference_cpu.push_back(cpu_now() - cpu);
            reference.push_back(s.total);
            link_and_size.push_back(s.link_and_size);
            fetch.push_back(s.fetch);
            key.push_back(s.key);
            decode.push_back(s.decode);
            seal.push_back(s.seal);
        };
        if (i % 2 == 0) {
            one_thread();
            queue();
        } else {
            queue();
            one_thread();
        }
        loads.push_back(load_now());
    }
    const double r = median(reference), c = median(cold), w = median(warm);
    std::printf("pictures: %d (%lld KiB each on average), picture workers: %d, medians of %d runs (min-max)\n",
                g_pictures, static_cast<long long>(average_size / 1024), workers, g_runs);
    std::printf("reference, one thread, as a worker does it:  %s\n", spread(reference).c_str());
    std::printf("  of it: link and size %.3f s, fetch %.3f s, key %.3f s, decrypt and scale %.3f s, "
                "sealed into the cache %.3f s\n",
                median(link_and_size), median(fetch), median(key), median(decode), median(seal));
    std::printf("cold through the queue:                      %s  ratio to reference per worker: %.2f "
                "(goal <= 1.2)\n",
                spread(cold).c_str(), c * workers / r);
    // Apart from how soon a busy machine gives the workers their cores: the work each side does.
    std::printf("  CPU of the process: reference %.3f s, cold queue %.3f s, ratio %.2f\n", median(reference_cpu),
                median(cold_cpu), median(cold_cpu) / median(reference_cpu));
    std::printf("warm from the disk cache:                    %s  cold/warm: %.1fx (goal >= 10), "
                "warm/reference: %.3f\n",
                spread(warm).c_str(), c / w, w / r);
    std::printf("each run's cold ratio per worker (goal <= 1.2) and CPU ratio, with the load then:\n");
    for (int i = 0; i < g_runs; ++i)
        std::printf("  run %d: %.2f  CPU %.2f  load %s\n", i + 1, cold[i] * workers / reference[i],
                    cold_cpu[i] / reference_cpu[i], loads[i].c_str());
    std::printf("load (/proc/loadavg) before: %s; after: %s; cores: %d\n", load_before.c_str(), load_now().c_str(),
                QThread::idealThreadCount());
}

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1)
        g_pictures = std::max(1, std::atoi(argv[1]));
    if (argc > 2)
        g_runs = std::max(1, std::atoi(argv[2]));
    return RUN_ALL_TESTS();
}
