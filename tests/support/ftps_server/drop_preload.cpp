// Loaded into the test's vsftpd (LD_PRELOAD): a session that sends one of the files named in
// CRV_FTPS_DROP (full paths separated by ":") ends its process after the file's first block, so
// the client sees the data and control connections drop in the middle of the transfer, TLS
// without its close, as when a server or the network between goes away. Files sent and files
// received alike: a file is named by one that exists when the server starts.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The files, by device and inode: sessions run in a chroot where the paths no longer lead.
constexpr int MAX_FILES = 16;
struct Id {
    dev_t dev;
    ino_t ino;
};
Id g_files[MAX_FILES];
int g_count = 0;
constexpr int MAX_FD = 4096;
int g_blocks[MAX_FD];  // blocks read from or written to a dropped file on this descriptor

__attribute__((constructor)) void read_names()
{
    const char* names = std::getenv("CRV_FTPS_DROP");
    for (std::string rest = names ? names : ""; !rest.empty() && g_count < MAX_FILES;) {
        const std::size_t colon = rest.find(':');
        const std::string path = rest.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            g_files[g_count++] = {st.st_dev, st.st_ino};
    }
}

bool dropped(int fd)
{
    struct stat st {};
    if (g_count == 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    for (int i = 0; i < g_count; ++i)
        if (g_files[i].dev == st.st_dev && g_files[i].ino == st.st_ino)
            return true;
    return false;
}

// The first block goes out; the session ends when it comes for the next.
std::size_t allowed(int fd, std::size_t count)
{
    if (fd >= 0 && fd < MAX_FD && dropped(fd)) {
        if (g_blocks[fd]++ > 0)
            _exit(1);
        if (count > 4096)
            count = 4096;
    }
    return count;
}

template <class F>
F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buf, size_t count)
{
    static auto next = real<ssize_t (*)(int, void*, size_t)>("read");
    return next(fd, buf, allowed(fd, count));
}

ssize_t write(int fd, const void* buf, size_t count)
{
    static auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    return next(fd, buf, allowed(fd, count));
}

int close(int fd)
{
    static auto next = real<int (*)(int)>("close");
    if (fd >= 0 && fd < MAX_FD)
        g_blocks[fd] = 0;
    return next(fd);
}

}  // extern "C"
