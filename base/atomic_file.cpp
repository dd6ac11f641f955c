#include "base/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace crv {

bool write_file_atomically(const std::string& path, const std::string& data, std::string& error, int* error_number)
{
    auto fail = [&](int e) {
        error = std::strerror(e);
        if (error_number)
            *error_number = e;
        return false;
    };
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(errno);
    std::size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int e = errno;
            ::close(fd);
            return fail(e);
        }
        off += static_cast<std::size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    const int sync_errno = errno;
    if (::close(fd) != 0 || !synced)
        return fail(synced ? errno : sync_errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0)
        return fail(errno);
    return true;
}

}  // namespace crv
