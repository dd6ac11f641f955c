#include "corvane_vault/detail/files.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace corvane_vault::detail {

namespace {
// Whole pieces of 1 MiB went into a new file up to six times slower, each write alike, on ext4
// (Linux 6.18) right after another program had written and deleted a large file in small writes
// (likely the page cache then has to gather large blocks of memory for big writes); writes of this
// size never met it and cost about the same on tmpfs.
constexpr std::size_t kWriteSlice = 256 * 1024;

[[noreturn]] void fail(const char* what, const std::filesystem::path& path)
{
    throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}
}  // namespace

InFile::InFile(const std::filesystem::path& path) : _path(path)
{
    _fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (_fd < 0)
        fail("cannot open file", path);
    // Whole files are read from start to end: a longer read-ahead keeps the cipher fed.
    ::posix_fadvise(_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

InFile::~InFile()
{
    if (_fd >= 0)
        ::close(_fd);
}

std::size_t InFile::read(std::uint8_t* buf, std::size_t len)
{
    std::size_t total = 0;
    while (total < len) {
        ssize_t n = ::read(_fd, buf + total, len - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot read file", _path);
        }
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    return total;
}

OutFile::OutFile(const std::filesystem::path& path, bool must_be_new) : _path(path)
{
    _fd = ::open(path.c_str(), O_WRONLY | O_CREAT | (must_be_new ? O_EXCL : O_TRUNC) | O_CLOEXEC, 0600);
    if (_fd < 0)
        fail("cannot create file", path);
}

OutFile::~OutFile()
{
    if (_fd >= 0)
        ::close(_fd);
}

void OutFile::write(const std::uint8_t* buf, std::size_t len)
{
    while (len > 0) {
        ssize_t n = ::write(_fd, buf, std::min(len, kWriteSlice));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write file", _path);
        }
        buf += n;
        len -= static_cast<std::size_t>(n);
    }
}

void OutFile::close()
{
    int fd = _fd;
    _fd = -1;
    if (fd >= 0 && ::close(fd) != 0)
        fail("cannot close file", _path);
}

}  // namespace corvane_vault::detail
