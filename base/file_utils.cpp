/*
 * Destroys a file's contents before deleting it, and scrambles text reversibly. shred_file()
 * checks the path, splits the size into chunks and runs one overwrite_pass() after another with a
 * shared buffer before it removes the file; its helpers report errors by throwing, and it turns
 * them into a log line and false. The scrambler is separate and keeps no state.
 */
#include "base/file_utils.h"

#include <QLoggingCategory>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace crv {
namespace {

Q_LOGGING_CATEGORY(lc_utils, "utils")

[[noreturn]] void fail_errno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void fill_random(unsigned char* buf, size_t len)
{
    // getrandom may give fewer bytes than asked or be interrupted by a signal, so the rest is
    // asked for until the buffer is full.
    while (len > 0) {
        const ssize_t n = ::getrandom(buf, len, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail_errno("random source");
        }
        buf += n;
        len -= static_cast<size_t>(n);
    }
}

// Closes the file when an error is thrown; the normal path takes the pointer out first to see the
// result of fclose.
struct FileCloser {
    FILE* f = nullptr;
    ~FileCloser()
    {
        if (f)
            std::fclose(f);
    }
};

void overwrite_pass(const std::string& path, std::int64_t size, std::int64_t chunk_size, std::int64_t chunks,
                    std::vector<unsigned char>& buf)
{
    // O_NOFOLLOW: a link swapped in after the check is refused, never followed.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        fail_errno("open");
    // "r+b" writes over the existing bytes without cutting the file; once this succeeds the FILE
    // owns fd.
    FileCloser file{::fdopen(fd, "r+b")};
    if (!file.f) {
        ::close(fd);
        fail_errno("fdopen");
    }
    for (std::int64_t n = 0; n < chunks; ++n) {
        const std::int64_t pos = n * chunk_size;
        // The last chunk may be short: 2500 bytes in chunks of 1000 are written as 1000, 1000 and
        // 500.
        const size_t len = static_cast<size_t>(std::min(chunk_size, size - pos));
        fill_random(buf.data(), len);
        if (::fseeko(file.f, pos, SEEK_SET) != 0)
            fail_errno("seek");
        if (std::fwrite(buf.data(), 1, len, file.f) != len)
            fail_errno("write");
        if (n % 10 == 0 && std::fflush(file.f) != 0)
            fail_errno("flush");
    }
    // Two steps are needed: fflush moves stdio's buffer to the kernel, fsync moves the kernel's
    // pages to the disk.
    if (std::fflush(file.f) != 0)
        fail_errno("flush");
    if (::fsync(::fileno(file.f)) != 0)
        fail_errno("fsync");
    FILE* f = file.f;
    file.f = nullptr;
    if (std::fclose(f) != 0)
        fail_errno("close");
}

}  // namespace

bool shred_file(const std::string& file_path, int passes, std::int64_t chunk_size)
{
    const QString qpath = QString::fromStdString(file_path);
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file_path, ec))) {
        qCWarning(lc_utils).noquote() << "Cannot shred: " + qpath + " does not exist or is not a file";
        return false;
    }
    try {
        const std::int64_t size = static_cast<std::int64_t>(fs::file_size(file_path));
        if (size == 0) {
            fs::remove(file_path);
            return true;
        }
        if (chunk_size <= 0)
            throw std::invalid_argument("chunk size must be positive");
        // Rounded up, so a partial chunk counts: (2500 + 999) / 1000 = 3.
        const std::int64_t chunks = (size + chunk_size - 1) / chunk_size;
        std::vector<unsigned char> buf(static_cast<size_t>(std::min(chunk_size, size)));
        for (int p = 0; p < passes; ++p)
            overwrite_pass(file_path, size, chunk_size, chunks, buf);
        if (!fs::remove(file_path))
            throw std::runtime_error("file vanished before removal");
        qCDebug(lc_utils).noquote() << "Successfully shredded file: " + qpath;
        return true;
    } catch (const std::exception& e) {
        qCCritical(lc_utils).noquote() << "Error shredding file " + qpath + ": " + QString::fromUtf8(e.what());
        return false;
    }
}

QString default_scramble_key()
{
    return QStringLiteral(CRV_SCRAMBLE_KEY);
}

QString xor_encdec(const QString& text, const QString& key)
{
    // Working in whole code points keeps a character outside the 16-bit range as one unit instead
    // of two surrogates. For example 'A' (0x41) with the key 'k' (0x6B) gives '*' (0x2A), and '*'
    // with 'k' gives 'A' again.
    const QList<uint> t = text.toUcs4();
    const QList<uint> k = key.toUcs4();
    if (t.isEmpty())
        return QString();
    if (k.isEmpty())
        throw std::invalid_argument("the scrambler key is empty");
    QList<uint> out;
    out.reserve(t.size());
    for (qsizetype i = 0; i < t.size(); ++i)
        out.push_back(t[i] ^ k[i % k.size()]);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(out.constData()), out.size());
}

}  // namespace crv
