#include "vault/part_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace cor_vault {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& p, int code)
{
    throw fs::filesystem_error(what, p, std::error_code(code, std::generic_category()));
}

}  // namespace

bool exists_no_follow(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

void rename_no_replace(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS)
        fail("cannot move the file into place", to, errno);
    // File systems without the flag: a hard link refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0)
        fail("cannot move the file into place", to, errno);
    ::unlink(from.c_str());
}

PartFile::PartFile(fs::path target) : _target(std::move(target)), _path(_target.string() + ".part")
{
    struct stat st {};
    if (::lstat(_path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        ::unlink(_path.c_str());  // a leftover, or a link: the link goes, never what it points at
    _fd = ::open(_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (_fd < 0)
        fail("cannot write the file", _path, errno);
}

PartFile::~PartFile()
{
    if (_fd >= 0)
        ::close(_fd);
    if (!_kept)
        ::unlink(_path.c_str());
}

void PartFile::write(const char* data, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(_fd, data, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write the file", _path, errno);
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

void PartFile::finish()
{
    const int fd = _fd;
    _fd = -1;
    if (::close(fd) != 0)
        fail("cannot write the file", _path, errno);
    // Checked again at the last moment: something may have taken the name meanwhile.
    if (exists_no_follow(_target))
        fail("the name is taken", _target, EEXIST);
    rename_no_replace(_path, _target);
    _kept = true;
}

}  // namespace cor_vault
