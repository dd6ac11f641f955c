/*
 * The whole-string form hands its data as one piece to the piecewise form, which does all the file
 * work. The order of write, fsync, close and rename matters: the target's name moves to the new
 * content only after each earlier step has succeeded.
 */
#include "base/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace crv {

bool write_file_atomically(const std::string& path, const std::string& data, std::string& error, int* error_number)
{
    return write_file_atomically_in_pieces(
        path, [&](const std::function<bool(std::string_view)>& put) { put(data); }, error, error_number);
}

bool write_file_atomically_in_pieces(const std::string& path, const TextPieces& pieces, std::string& error,
                                     int* error_number)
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
    // Private also over a temporary file an earlier run left with other rights.
    ::fchmod(fd, 0600);
    auto fail_and_remove = [&](int e) {
        ::unlink(tmp.c_str());
        return fail(e);
    };
    int write_errno = 0;
    pieces([&](std::string_view piece) {
        // A write may take fewer bytes than asked: after 4096 of 10000, the next call gets the
        // remaining 5904. EINTR leaves the offset as it is and tries again; after any other error,
        // later pieces write nothing.
        for (std::size_t off = 0; write_errno == 0 && off < piece.size();) {
            const ssize_t n = ::write(fd, piece.data() + off, piece.size() - off);
            if (n >= 0)
                off += static_cast<std::size_t>(n);
            else if (errno != EINTR)
                write_errno = errno;
        }
        return write_errno == 0;
    });
    if (write_errno != 0) {
        ::close(fd);
        return fail_and_remove(write_errno);
    }
    const bool synced = ::fsync(fd) == 0;
    // Saved before close can change errno; close runs even when the sync failed, so the descriptor
    // is released.
    const int sync_errno = errno;
    if (::close(fd) != 0 || !synced)
        return fail_and_remove(synced ? errno : sync_errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0)
        return fail_and_remove(errno);
    return true;
}

}  // namespace crv
