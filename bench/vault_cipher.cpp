// Throughput of the Vault streaming cipher against "openssl enc -aes-128-cbc"
// on the same file in the same run, on the disk and on tmpfs, plus the cost of
// one ranged read.
//
//   vault_cipher [size_mib=256] [runs=3]
//
// Prints, for each place, our throughput as a ratio of OpenSSL's for both
// directions (best run of each); on tmpfs also against the slower of raw
// AES-128-CBC and MD5 in memory, the most a file encryption can reach. Then the
// peak resident memory and the bytes a 1 MiB ranged read from the middle of the
// file fetches and decrypts. The disk is $TMPDIR (or /var/tmp); tmpfs is /dev/shm.

#include "corvane_vault/cipher.h"
#include "corvane_vault/ranges.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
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

// MiB/s of one serial pass of AES-128-CBC and of MD5 over a buffer in memory.
std::pair<double, double> raw_rates(const Bytes& key, int runs)
{
    std::vector<std::uint8_t> in(64 << 20, 0x5a), out(in.size() + 16);
    double best_aes = 1e9, best_md5 = 1e9;
    for (int r = 0; r < runs; ++r) {
        best_aes = std::min(best_aes, seconds([&] {
                                EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
                                EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, key.data(), FILE_IV.data());
                                int n = 0;
                                EVP_EncryptUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size()));
                                EVP_CIPHER_CTX_free(c);
                            }));
        best_md5 = std::min(best_md5, seconds([&] {
                                unsigned char md[EVP_MAX_MD_SIZE];
                                unsigned int n = 0;
                                EVP_Digest(in.data(), in.size(), md, &n, EVP_md5(), nullptr);
                            }));
    }
    const double mib = static_cast<double>(in.size()) / (1 << 20);
    return {mib / best_aes, mib / best_md5};
}

struct Rates {
    double enc_ours, enc_ossl, dec_ours, dec_ossl;
    bool same;
};

}  // namespace

int main(int argc, char** argv)
{
    const long size_mib = argc > 1 ? std::atol(argv[1]) : 256;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    if (size_mib <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: vault_cipher [size_mib] [runs]\n");
        return 2;
    }
    const char* env_dir = std::getenv("TMPDIR");
    const std::string disk_root = env_dir && *env_dir ? env_dir : "/var/tmp";
    const std::string places[][2] = {{"disk", disk_root}, {"tmpfs", "/dev/shm"}};
    // A throw-away key made for this run only.
    Bytes key(16);
    RAND_bytes(key.data(), 16);
    const std::string key_hex = hex(key.data(), key.size());
    const std::string iv_hex = hex(FILE_IV.data(), FILE_IV.size());

    std::vector<std::string> dirs;
    auto measure = [&](const std::string& root) {
        std::string tmpl = root + "/crv-vault-bench-XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        dirs.push_back(tmpl);
        const fs::path dir = tmpl;
        const fs::path plain = dir / "plain", ours_enc = dir / "ours.enc", ossl_enc = dir / "openssl.enc",
                       ours_dec = dir / "ours.dec", ossl_dec = dir / "openssl.dec";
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
        Rates r{1e9, 1e9, 1e9, 1e9, false};
        for (int i = 0; i < runs; ++i) {
            r.enc_ossl = std::min(r.enc_ossl, seconds([&] { openssl(false, plain, ossl_enc); }));
            r.enc_ours = std::min(r.enc_ours, seconds([&] { encrypt_file(plain, ours_enc, nullptr, 1048576, key); }));
            r.dec_ossl = std::min(r.dec_ossl, seconds([&] { openssl(true, ossl_enc, ossl_dec); }));
            r.dec_ours = std::min(r.dec_ours, seconds([&] { decrypt_file(ours_enc, ours_dec, key); }));
        }
        r.same = same_files(ours_enc, ossl_enc) && same_files(ours_dec, plain) && same_files(ossl_dec, plain);
        return r;
    };
    const double mib = static_cast<double>(size_mib);
    const auto [raw_aes, raw_md5] = raw_rates(key, runs);
    fmt::print("file: {} MiB, best of {} runs; in memory: AES-128-CBC {:.0f} MiB/s, MD5 {:.0f} MiB/s\n", size_mib, runs,
               raw_aes, raw_md5);
    bool all_same = true;
    for (const auto& [name, root] : places) {
        const Rates r = measure(root);
        all_same = all_same && r.same;
        fmt::print("{} ({}): encrypt ours {:.0f} MiB/s, openssl {:.0f} MiB/s, ratio {:.2f}; decrypt ours {:.0f} "
                   "MiB/s, openssl {:.0f} MiB/s, ratio {:.2f}{}\n",
                   name, root, mib / r.enc_ours, mib / r.enc_ossl, r.enc_ossl / r.enc_ours, mib / r.dec_ours,
                   mib / r.dec_ossl, r.dec_ossl / r.dec_ours, r.same ? "" : "  OUTPUT DIFFERS");
        if (std::string(name) == "tmpfs")
            fmt::print("tmpfs: encrypt against the slower of raw AES-128-CBC and MD5: {:.2f}\n",
                       (mib / r.enc_ours) / std::min(raw_aes, raw_md5));
    }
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
