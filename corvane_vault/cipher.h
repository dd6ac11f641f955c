#pragma once
// The Vault file format and its streaming cipher.
//
// An encrypted file is nothing but AES-128-CBC under a per-file 16-byte key,
// with the fixed FILE_IV and PKCS#7 padding that is always present: no header,
// no stored IV, no length, no MAC. The padding test at the end of decryption is
// the format's only integrity test, so decrypted bytes are provisional until
// FileDecryptor::finish returned.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct evp_cipher_ctx_st;
struct evp_md_ctx_st;

namespace corvane_vault {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

class PublicKey;

inline constexpr std::int64_t BLOCK = 16;
inline constexpr std::array<std::uint8_t, 16> FILE_IV = {0x9e, 0x4b, 0x1d, 0x7c, 0xa3, 0x52, 0xf0, 0x8e,
                                                         0x6b, 0xd1, 0xa4, 0xc7, 0x35, 0x9e, 0x2f, 0x61};

// Encrypted size of a file of plain_size readable bytes: always a multiple of
// 16, 1 to 16 bytes larger. std::invalid_argument for a negative size.
std::int64_t encrypted_size(std::int64_t plain_size);

namespace detail {
struct CipherCtxDeleter {
    void operator()(evp_cipher_ctx_st* p) const;
};
struct MdCtxDeleter {
    void operator()(evp_md_ctx_st* p) const;
};
struct FileCodec;
}  // namespace detail

// Encrypts one file as a stream. A new encryptor (and so a new random key) is
// made for every content; a given file_key only serves repeatable results.
class FileEncryptor {
public:
    explicit FileEncryptor(const PublicKey* public_key = nullptr, std::optional<Bytes> file_key = std::nullopt);
    explicit FileEncryptor(const PublicKey& public_key, std::optional<Bytes> file_key = std::nullopt)
        : FileEncryptor(&public_key, std::move(file_key))
    {}
    ~FileEncryptor();
    FileEncryptor(FileEncryptor&&) noexcept;
    FileEncryptor& operator=(FileEncryptor&&) noexcept;
    FileEncryptor(const FileEncryptor&) = delete;
    FileEncryptor& operator=(const FileEncryptor&) = delete;

    // Encrypted bytes that are certain now: a multiple of 16 bytes, maybe empty.
    Bytes update(ByteView data);
    // The last block, which holds the padding: always 16 bytes.
    Bytes finish();

    const Bytes& file_key() const { return _file_key; }
    const std::optional<std::string>& wrapped_key_hex() const { return _wrapped_key_hex; }
    std::int64_t plain_size() const { return _plain_size; }
    std::int64_t encrypted_size() const { return _encrypted_size; }
    // MD5 of every encrypted byte returned so far (the stored object's ETag). std::logic_error
    // once the digest was left to the reader of the file (CopyDigest::by_the_reader).
    std::string md5_hex() const;

private:
    friend struct detail::FileCodec;
    void check_open() const;
    // Encrypts into out (room for data.size() + 16 bytes) without touching the digest.
    std::size_t encrypt_into(ByteView data, std::uint8_t* out);
    void digest(const std::uint8_t* data, std::size_t len);

    Bytes _file_key;
    std::optional<std::string> _wrapped_key_hex;
    std::unique_ptr<evp_cipher_ctx_st, detail::CipherCtxDeleter> _cipher;
    std::unique_ptr<evp_md_ctx_st, detail::MdCtxDeleter> _md5;
    std::int64_t _plain_size = 0;
    std::int64_t _encrypted_size = 0;
    bool _finished = false;
};

// Decrypts one file from its first byte. The last block received is held back
// until finish, which alone tells a wrong key or a damaged file.
class FileDecryptor {
public:
    explicit FileDecryptor(ByteView file_key);
    ~FileDecryptor();
    FileDecryptor(FileDecryptor&&) noexcept;
    FileDecryptor& operator=(FileDecryptor&&) noexcept;
    FileDecryptor(const FileDecryptor&) = delete;
    FileDecryptor& operator=(const FileDecryptor&) = delete;

    Bytes update(ByteView data);
    // Readable bytes of the last block (0 to 15); DamagedFileError on bad padding.
    Bytes finish();

private:
    friend struct detail::FileCodec;
    void check_open() const;
    // Decrypts into out (room for data.size() + 32 bytes); returns the bytes now certain.
    std::size_t decrypt_into(ByteView data, std::uint8_t* out);

    std::unique_ptr<evp_cipher_ctx_st, detail::CipherCtxDeleter> _cipher;
    std::int64_t _received = 0;  // encrypted bytes seen; its remainder mod 16 is the partial block
    std::array<std::uint8_t, 16> _held{};
    bool _has_held = false;
    bool _finished = false;
};

struct EncryptResult {
    std::optional<std::string> wrapped_key_hex;
    Bytes file_key;
    std::int64_t plain_size = 0;
    std::int64_t encrypted_size = 0;
    std::string md5_hex;
};

// Never holds the file key.
std::string to_string(const EncryptResult& result);

// Encrypts src into dst through dst + ".part", renamed into place only when
// complete. On any failure the ".part" is removed and dst is untouched.
EncryptResult encrypt_file(const std::filesystem::path& src_path, const std::filesystem::path& dst_path,
                           const PublicKey* public_key = nullptr, std::size_t chunk_size = 1048576,
                           std::optional<Bytes> file_key = std::nullopt);

// What encrypt_into_new_file tells its caller while it runs, on the calling thread. Either may
// throw to stop it; the new file is then removed.
struct EncryptWatch {
    // Before each piece of the source is read, with the plain bytes read so far.
    std::function<void(std::int64_t read)> before_read;
    // Once the source was read to its end, with its open descriptor (to tell whether it
    // changed meanwhile), before the last block is written.
    std::function<void(int source_fd)> source_read;
};

// Who takes the MD5 of a new file: the encryption as it writes, or whoever reads the file back
// anyway (an upload, as it sends it), so that making the file costs the cipher alone.
enum class CopyDigest { while_writing, by_the_reader };

// Encrypts src with enc into dst, which is made here, for this user only, and must not exist
// (std::errc::file_exists). The work is spread over threads as encrypt_file spreads it. On any
// failure dst is removed; enc then holds no usable result.
void encrypt_into_new_file(FileEncryptor& enc, const std::filesystem::path& src_path,
                           const std::filesystem::path& dst_path, const EncryptWatch& watch = {},
                           std::size_t chunk_size = 1048576, CopyDigest digest = CopyDigest::while_writing);

// Decrypts src into dst the same way; dst appears only when the padding checked.
void decrypt_file(const std::filesystem::path& src_path, const std::filesystem::path& dst_path, ByteView file_key,
                  std::size_t chunk_size = 1048576);

// Readable size from the encrypted size and the last min(32, size) encrypted bytes.
std::int64_t readable_size(std::int64_t encrypted_size_, ByteView last_two_blocks, ByteView file_key);

namespace detail {

// How encrypt_file spreads its work: the cipher, the MD5 and the write on three threads, which
// cost little more than the slowest of them, or all on the calling thread. Three also on a busy
// machine: with every core taken they get three turns where one thread gets one (bench/vault_cipher
// measures both). One thread only where the process may use a single core, on which three would
// just take turns.
enum class EncryptThreads { automatic, one, three };
// What `automatic` takes: three when this process may run on two cores or more.
EncryptThreads encrypt_threads_now();
// encrypt_file with the choice of threads made by the caller (bench/vault_cipher compares them).
EncryptResult encrypt_file_with(EncryptThreads threads, const std::filesystem::path& src_path,
                                const std::filesystem::path& dst_path, const PublicKey* public_key = nullptr,
                                std::size_t chunk_size = 1048576, std::optional<Bytes> file_key = std::nullopt);

}  // namespace detail

}  // namespace corvane_vault
