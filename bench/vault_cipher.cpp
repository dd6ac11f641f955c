// Throughput of the Vault streaming cipher against "openssl enc -aes-128-cbc"
// on the same file in the same run, on the disk and on tmpfs, plus the cost of
// one ranged read.
//
//   vault_cipher [size_mib=256] [runs=5] [busy=0]
//
// busy: that many threads spin while it measures, so that no core is free.
// Each run encrypts and decrypts the file once with every kind, in an order that
// turns from run to run and goes backwards every other run, so that a busy moment of
// the machine, or what the kind before left behind, weighs on every kind alike.
// "As the app runs it" is the uploader's own encrypted copy (CorVaultUploader::
// encrypt_file_to_temp: a new file in a new private folder, under a new file key
// wrapped with the account's public key, its source checked afterwards). Its MD5
// (the ETag) is not taken there: the upload takes it while it sends the copy's
// parts, so the copy costs the cipher, the read and the write, as openssl's does.
// "One thread" and "three threads" are encrypt_file, which takes the MD5 as it
// writes (with three threads: the cipher, the write and the MD5 side by side). Every kind
// writes a file of its own name and it is deleted after the run, as the app deletes
// its copy after the upload: no kind replaces a file whose writing-back the kind
// before left under way.
// Prints, for each place, the medians of the runs (and their spread) as ratios of
// OpenSSL's, for both directions, with encryption as the app does it (its threads
// chosen at that moment) and with one and three threads by force, and each run's
// ratio of the app's encryption to OpenSSL's in the same run beside the load then.
// On tmpfs also against the slower of raw AES-128-CBC and MD5 in memory, the most a
// file encryption can reach on one core. Then the load, the peak resident memory and
// the bytes a 1 MiB ranged read from the middle of the file fetches and decrypts.
// The disk is $TMPDIR (or /var/tmp); tmpfs is /dev/shm.

#include "vault/fixture.h"

#include "corvane_vault/cipher.h"
#include "corvane_vault/keys.h"
#include "corvane_vault/ranges.h"
#include "vault/uploader.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace corvane_vault;
using Clock = std::chrono::steady_clock;

namespace {

std::string hex(const std::uint8_t* p, std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += fmt::format("{:02x}", p[i]);
    return s;
}

void run_openssl(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "openssl", nullptr, nullptr, argv.data(), environ) != 0) {
        std::perror("openssl");
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "openssl failed\n");
        std::exit(1);
    }
}

template <class F>
double seconds(F&& f)
{
    auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

bool same_files(const fs::path& a, const fs::path& b)
{
    if (fs::file_size(a) != fs::file_size(b))
        return false;
    FILE* fa = std::fopen(a.c_str(), "rb");
    FILE* fb = std::fopen(b.c_str(), "rb");
    std::vector<char> ba(1 << 20), bb(1 << 20);
    bool same = true;
    for (;;) {
        std::size_t na = std::fread(ba.data(), 1, ba.size(), fa), nb = std::fread(bb.data(), 1, bb.size(), fb);
        if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) {
            same = false;
            break;
        }
        if (na == 0)
            break;
    }
    std::fclose(fa);
    std::fclose(fb);
    return same;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// MiB/s of one serial pass of AES-128-CBC and of MD5 over a buffer in memory, medians of the runs.
std::pair<double, double> raw_rates(const Bytes& key, int runs)
{
    std::vector<std::uint8_t> in(64 << 20, 0x5a), out(in.size() + 16);
    std::vector<double> aes, md5;
    for (int r = 0; r < runs; ++r) {
        aes.push_back(seconds([&] {
            EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
            EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, key.data(), FILE_IV.data());
            int n = 0;
            EVP_EncryptUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size()));
            EVP_CIPHER_CTX_free(c);
        }));
        md5.push_back(seconds([&] {
            unsigned char md[EVP_MAX_MD_SIZE];
            unsigned int n = 0;
            EVP_Digest(in.data(), in.size(), md, &n, EVP_md5(), nullptr);
        }));
    }
    const double mib = static_cast<double>(in.size()) / (1 << 20);
    return {mib / median(aes), mib / median(md5)};
}

// Seconds of each run, by kind.
struct Times {
    std::vector<double> enc_ossl, enc_auto, enc_one, enc_three, dec_ossl, dec_ours;
    std::vector<std::string> loads;  // the load when each run's encryption as the app runs it ended
    int auto_three = 0;              // runs in which the app's choice was three threads
    bool same = false;
};

// "median MiB/s (slowest-fastest)".
std::string rate(double mib, const std::vector<double>& secs)
{
    const auto [lo, hi] = std::minmax_element(secs.begin(), secs.end());
    return fmt::format("{:.0f} MiB/s ({:.0f}-{:.0f})", mib / median(secs), mib / *hi, mib / *lo);
}

std::string load_now()
{
    std::string text = "?";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        char buf[128] = {};
        if (std::fgets(buf, sizeof buf, f))
            text = buf;
        std::fclose(f);
    }
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    const long size_mib = argc > 1 ? std::atol(argv[1]) : 256;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const int busy = argc > 3 ? std::atoi(argv[3]) : 0;
    if (size_mib <= 0 || runs <= 0 || busy < 0) {
        std::fprintf(stderr, "usage: vault_cipher [size_mib] [runs] [busy]\n");
        return 2;
    }
    std::atomic<bool> spin{busy > 0};
    std::vector<std::thread> spinners;
    for (int i = 0; i < busy; ++i)
        spinners.emplace_back([&spin] {
            volatile unsigned long n = 0;
            while (spin.load(std::memory_order_relaxed))
                n = n + 1;
        });
    const char* env_dir = std::getenv("TMPDIR");
    const std::string disk_root = env_dir && *env_dir ? env_dir : "/var/tmp";
    const std::string places[][2] = {{"disk", disk_root}, {"tmpfs", "/dev/shm"}};
    // A throw-away key made for this run only.
    Bytes key(16);
    RAND_bytes(key.data(), 16);
    const std::string key_hex = hex(key.data(), key.size());
    const std::string iv_hex = hex(FILE_IV.data(), FILE_IV.size());

    // The uploader's Vault: keys of a test account, no service behind it (making the copy asks none).
    cor_vault::CorVaultOptions options;
    options.wipe_on_start = false;
    cor_vault::CorVault vault([](const std::string&, cor_vault::Params) { return std::optional<cor_vault::Json>(); },
                              options);
    const corvane_vault::VaultKeys keys = corvane_vault::VaultKeys::from_api(vtest::device_keys());

    std::vector<std::string> dirs;
    auto measure = [&](const std::string& root) {
        std::string tmpl = root + "/crv-vault-bench-XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        dirs.push_back(tmpl);
        const fs::path dir = tmpl;
        const fs::path plain = dir / "plain", ours_enc = dir / "ours.enc", ossl_enc = dir / "openssl.enc";
        {  // the input file, written in pieces so this program never holds it whole
            FILE* f = std::fopen(plain.c_str(), "wb");
            std::vector<std::uint8_t> piece(1 << 20);
            for (long i = 0; i < size_mib; ++i) {
                RAND_bytes(piece.data(), static_cast<int>(piece.size()));
                std::fwrite(piece.data(), 1, piece.size(), f);
            }
            std::fclose(f);
        }
        auto openssl = [&](bool decrypt, const fs::path& in, const fs::path& out) {
            std::vector<std::string> a = {"openssl", "enc", "-aes-128-cbc"};
            if (decrypt)
                a.push_back("-d");
            for (auto s : {"-K", key_hex.c_str(), "-iv", iv_hex.c_str(), "-in", in.c_str(), "-out", out.c_str()})
                a.push_back(s);
            run_openssl(a);
        };
        Times t;
        using corvane_vault::detail::EncryptThreads;
        // The inputs of the decryptions, made once; every kind then writes a file of its own.
        openssl(false, plain, ossl_enc);
        detail::encrypt_file_with(EncryptThreads::three, plain, ours_enc, nullptr, 1048576, key);
        t.same = same_files(ours_enc, ossl_enc);
        const fs::path out = dir / "out";
        const auto check_and_delete = [&](bool check, const fs::path& written) {
            if (check)
                t.same = t.same && same_files(written, plain);
            std::error_code ec;
            fs::remove(out, ec);
        };
        cor_vault::CorVaultUploader uploader(&vault, dir.string());
        for (int i = 0; i < runs; ++i) {
            for (int k = 0; k < 6; ++k) {
                // Backwards every other run: no kind always follows the same one.
                switch ((i + (i % 2 ? 5 - k : k)) % 6) {
                case 0:
                    t.enc_ossl.push_back(seconds([&] { openssl(false, plain, out); }));
                    t.same = t.same && (i > 0 || same_files(out, ossl_enc));
                    check_and_delete(false, out);
                    break;
                case 1: {
                    t.auto_three += detail::encrypt_threads_now() == EncryptThreads::three ? 1 : 0;
                    cor_vault::EncryptedFile copy;
                    t.enc_auto.push_back(seconds([&] { copy = uploader.encrypt_file_to_temp(plain, keys); }));
                    t.loads.push_back(load_now());
                    if (i == 0) {
                        decrypt_file(copy.path, out, *copy.file_key);
                        check_and_delete(true, out);
                    }
                    cor_vault::CorVaultUploader::discard(&copy);
                    break;
                }
                case 2:
                    t.enc_one.push_back(seconds(
                        [&] { detail::encrypt_file_with(EncryptThreads::one, plain, out, nullptr, 1048576, key); }));
                    t.same = t.same && (i > 0 || same_files(out, ours_enc));
                    check_and_delete(false, out);
                    break;
                case 3:
                    t.enc_three.push_back(seconds(
                        [&] { detail::encrypt_file_with(EncryptThreads::three, plain, out, nullptr, 1048576, key); }));
                    t.same = t.same && (i > 0 || same_files(out, ours_enc));
                    check_and_delete(false, out);
                    break;
                case 4:
                    t.dec_ossl.push_back(seconds([&] { openssl(true, ossl_enc, out); }));
                    check_and_delete(i == 0, out);
                    break;
                default:
                    t.dec_ours.push_back(seconds([&] { decrypt_file(ours_enc, out, key); }));
                    check_and_delete(i == 0, out);
                    break;
                }
            }
        }
        return t;
    };
    const double mib = static_cast<double>(size_mib);
    const std::string load_before = load_now();
    const auto [raw_aes, raw_md5] = raw_rates(key, runs);
    fmt::print("file: {} MiB, medians of {} alternated runs (slowest-fastest); in memory: AES-128-CBC {:.0f} MiB/s, "
               "MD5 {:.0f} MiB/s\n",
               size_mib, runs, raw_aes, raw_md5);
    bool all_same = true;
    for (const auto& [name, root] : places) {
        const Times t = measure(root);
        all_same = all_same && t.same;
        const double ossl = median(t.enc_ossl);
        fmt::print("{} ({}): encrypt openssl {}\n", name, root, rate(mib, t.enc_ossl));
        fmt::print("  ours as the app runs it {}, ratio {:.2f} (three threads chosen in {} of {} runs)\n",
                   rate(mib, t.enc_auto), ossl / median(t.enc_auto), t.auto_three, runs);
        double worst = 1e9;
        fmt::print(
            "  each run's ratio to openssl in the same run (goal >= 1.00), with the load (/proc/loadavg) then:\n");
        for (int i = 0; i < runs; ++i) {
            fmt::print("    run {}: {:.2f}  load {}\n", i + 1, t.enc_ossl[i] / t.enc_auto[i], t.loads[i]);
            worst = std::min(worst, t.enc_ossl[i] / t.enc_auto[i]);
        }
        fmt::print("  worst {:.2f}\n", worst);
        fmt::print("  ours with one thread {}, ratio {:.2f}; with three threads {}, ratio {:.2f}\n",
                   rate(mib, t.enc_one), ossl / median(t.enc_one), rate(mib, t.enc_three), ossl / median(t.enc_three));
        fmt::print("  decrypt ours {}, openssl {}, ratio {:.2f}{}\n", rate(mib, t.dec_ours), rate(mib, t.dec_ossl),
                   median(t.dec_ossl) / median(t.dec_ours), t.same ? "" : "  OUTPUT DIFFERS");
        if (std::string(name) == "tmpfs")
            fmt::print("tmpfs: encrypt against the slower of raw AES-128-CBC and MD5: {:.2f}\n",
                       (mib / median(t.enc_auto)) / std::min(raw_aes, raw_md5));
    }
    fmt::print("load (/proc/loadavg) before: {}; after: {}; cores: {}; busy threads of this bench: {}\n", load_before,
               load_now(), std::thread::hardware_concurrency(), busy);
    spin = false;
    for (auto& t : spinners)
        t.join();
    const fs::path ours_enc = fs::path(dirs.back()) / "ours.enc";

    // One ranged read of 1 MiB from the middle, at an offset inside a block.
    const auto enc_size = static_cast<std::int64_t>(fs::file_size(ours_enc));
    int fd = ::open(ours_enc.c_str(), O_RDONLY | O_CLOEXEC);
    std::int64_t fetched = 0;
    RangeReader reader(key, enc_size, [&](std::int64_t a, std::int64_t b) {
        Bytes out(static_cast<std::size_t>(b - a + 1));
        ssize_t n = ::pread(fd, out.data(), out.size(), a);
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        fetched += static_cast<std::int64_t>(out.size());
        return out;
    });
    reader.size();
    const std::int64_t size_fetch = fetched;
    fetched = 0;
    const std::int64_t start = enc_size / 2 + 7, end = start + 1048576 - 1;
    Bytes part = reader.read(start, end);
    ::close(fd);
    const std::int64_t decrypted = fetched - BLOCK;  // the block in front only serves as the IV

    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    fmt::print("peak resident memory: {:.1f} MiB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
    fmt::print("ranged read of {} bytes at {}: size probe fetched {} bytes, read fetched {} bytes, decrypted {} bytes "
               "(limit {})\n",
               part.size(), start, size_fetch, fetched, decrypted, 1048576 + 32);

    std::error_code ec;
    for (const auto& d : dirs)
        fs::remove_all(d, ec);
    return all_same && part.size() == 1048576 && decrypted <= 1048576 + 32 ? 0 : 1;
}
