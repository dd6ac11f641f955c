#pragma once
// Raw POSIX file access for the whole-file operations. Failures are
// std::filesystem::filesystem_error naming the path, so they reach callers as
// file-system errors and never as library errors.

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace corvane_vault::detail {

class InFile {
public:
    explicit InFile(const std::filesystem::path& path);
    ~InFile();
    InFile(const InFile&) = delete;
    InFile& operator=(const InFile&) = delete;
    // Fills buf up to len bytes; fewer only at the end of the file.
    std::size_t read(std::uint8_t* buf, std::size_t len);
    int fd() const { return _fd; }

private:
    std::filesystem::path _path;
    int _fd = -1;
};

class OutFile {
public:
    // Created or truncated, readable by this user only; `must_be_new`: a file that exists
    // already is an error (std::errc::file_exists), never truncated.
    explicit OutFile(const std::filesystem::path& path, bool must_be_new = false);
    ~OutFile();
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    void write(const std::uint8_t* buf, std::size_t len);
    void close();

private:
    std::filesystem::path _path;
    int _fd = -1;
};

}  // namespace corvane_vault::detail
