#include "corvane_vault/cipher.h"

#include "corvane_vault/detail/files.h"
#include "corvane_vault/detail/ossl.h"
#include "corvane_vault/errors.h"
#include "corvane_vault/keys.h"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include <sched.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace corvane_vault {

namespace detail {
void CipherCtxDeleter::operator()(evp_cipher_ctx_st* p) const
{
    EVP_CIPHER_CTX_free(p);
}
void MdCtxDeleter::operator()(evp_md_ctx_st* p) const
{
    EVP_MD_CTX_free(p);
}
}  // namespace detail

namespace {

constexpr const char* kFinished = "finish() was already called";
constexpr const char* kBadPadding = "the file is damaged, cut short, or the key is wrong (bad padding)";
// EVP takes int lengths; big pieces go through in slices of this size.
constexpr std::size_t kSlice = std::size_t{1} << 30;

// MD5 only fingerprints the encrypted bytes (the ETag); ask for it as a
// non-security use and fall back to plain MD5 where that is refused.
const EVP_MD* md5_algorithm()
{
    static const EVP_MD* md = [] {
        const EVP_MD* m = EVP_MD_fetch(nullptr, "MD5", "-fips");
        if (!m) {
            detail::clear_openssl_errors();
            m = EVP_md5();
        }
        return m;
    }();
    return md;
}

std::unique_ptr<evp_md_ctx_st, detail::MdCtxDeleter> new_md5()
{
    std::unique_ptr<evp_md_ctx_st, detail::MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md5_algorithm(), nullptr) != 1)
        detail::throw_openssl("cannot start MD5");
    return ctx;
}

std::size_t cipher_update(EVP_CIPHER_CTX* ctx, const std::uint8_t* in, std::size_t len, std::uint8_t* out)
{
    std::size_t total = 0;
    while (len > 0) {
        std::size_t piece = std::min(len, kSlice);
        int outl = 0;
        if (EVP_CipherUpdate(ctx, out + total, &outl, in, static_cast<int>(piece)) != 1)
            detail::throw_openssl("AES-128-CBC failed");
        total += static_cast<std::size_t>(outl);
        in += piece;
        len -= piece;
    }
    return total;
}

bool padding_ok(const std::uint8_t* block)
{
    unsigned n = block[15];
    if (n < 1 || n > 16)
        return false;
    for (unsigned i = 16 - n; i < 16; ++i)
        if (block[i] != n)
            return false;
    return true;
}

}  // namespace

std::int64_t encrypted_size(std::int64_t plain_size)
{
    if (plain_size < 0)
        throw std::invalid_argument("plain_size must not be negative");
    if (plain_size > std::numeric_limits<std::int64_t>::max() - BLOCK)
        throw std::invalid_argument("plain_size is too large");
    return (plain_size / BLOCK + 1) * BLOCK;
}

// ---------------------------------------------------------------- FileEncryptor

FileEncryptor::FileEncryptor(const PublicKey* public_key, std::optional<Bytes> file_key)
{
    if (file_key && file_key->size() != 16)
        throw std::invalid_argument("a file key is 16 bytes");
    if (file_key) {
        _file_key = std::move(*file_key);
    } else {
        _file_key.resize(16);
        detail::random_bytes(_file_key.data(), _file_key.size());
    }
    if (public_key)
        _wrapped_key_hex = public_key->wrap_file_key(_file_key);
    _cipher.reset(detail::cbc(_file_key, FILE_IV, true).release());
    _md5 = new_md5();
}

FileEncryptor::~FileEncryptor()
{
    if (!_file_key.empty())
        OPENSSL_cleanse(_file_key.data(), _file_key.size());
}
FileEncryptor::FileEncryptor(FileEncryptor&&) noexcept = default;
FileEncryptor& FileEncryptor::operator=(FileEncryptor&&) noexcept = default;

void FileEncryptor::check_open() const
{
    if (_finished)
        throw std::invalid_argument(kFinished);
}

std::size_t FileEncryptor::encrypt_into(ByteView data, std::uint8_t* out)
{
    check_open();
    // OpenSSL keeps the partial block (0 to 15 bytes) between calls, so the
    // chaining value and the pending bytes carry over without copying the input.
    std::size_t n = cipher_update(_cipher.get(), data.data(), data.size(), out);
    _plain_size += static_cast<std::int64_t>(data.size());
    _encrypted_size += static_cast<std::int64_t>(n);
    return n;
}

void FileEncryptor::digest(const std::uint8_t* data, std::size_t len)
{
    if (len > 0 && EVP_DigestUpdate(_md5.get(), data, len) != 1)
        detail::throw_openssl("MD5 failed");
}

Bytes FileEncryptor::update(ByteView data)
{
    check_open();
    Bytes out(data.size() + 16);
    std::size_t n = encrypt_into(data, out.data());
    out.resize(n);
    digest(out.data(), out.size());
    return out;
}

Bytes FileEncryptor::finish()
{
    check_open();
    _finished = true;
    auto pending = static_cast<std::size_t>(_plain_size - _encrypted_size);
    auto n = static_cast<std::uint8_t>(16 - pending);
    std::uint8_t pad[16];
    std::memset(pad, n, sizeof pad);
    Bytes out(32);
    std::size_t got = cipher_update(_cipher.get(), pad, n, out.data());
    int tail = 0;
    if (EVP_CipherFinal_ex(_cipher.get(), out.data() + got, &tail) != 1 || got + tail != 16)
        detail::throw_openssl("AES-128-CBC failed at the last block");
    out.resize(16);
    _encrypted_size += 16;
    digest(out.data(), out.size());
    return out;
}

std::string FileEncryptor::md5_hex() const
{
    detail::MdCtx copy(EVP_MD_CTX_new());
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), _md5.get()) != 1)
        detail::throw_openssl("cannot copy MD5 state");
    std::uint8_t md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (EVP_DigestFinal_ex(copy.get(), md, &len) != 1)
        detail::throw_openssl("MD5 failed");
    return detail::hex_lower({md, len});
}

// ---------------------------------------------------------------- FileDecryptor

FileDecryptor::FileDecryptor(ByteView file_key)
{
    if (file_key.size() != 16)
        throw FormatError("a file key is 16 bytes");
    _cipher.reset(detail::cbc(file_key, FILE_IV, false).release());
}

FileDecryptor::~FileDecryptor()
{
    OPENSSL_cleanse(_held.data(), _held.size());
}
FileDecryptor::FileDecryptor(FileDecryptor&&) noexcept = default;
FileDecryptor& FileDecryptor::operator=(FileDecryptor&&) noexcept = default;

void FileDecryptor::check_open() const
{
    if (_finished)
        throw std::invalid_argument(kFinished);
}

std::size_t FileDecryptor::decrypt_into(ByteView data, std::uint8_t* out)
{
    check_open();
    std::size_t off = 0;
    if (_has_held) {
        std::memcpy(out, _held.data(), 16);
        off = 16;
    }
    std::size_t total = off + cipher_update(_cipher.get(), data.data(), data.size(), out + off);
    _received += static_cast<std::int64_t>(data.size());
    if (total == 0)
        return 0;
    std::memcpy(_held.data(), out + total - 16, 16);
    _has_held = true;
    return total - 16;
}

Bytes FileDecryptor::update(ByteView data)
{
    check_open();
    Bytes out(data.size() + 32);
    out.resize(decrypt_into(data, out.data()));
    return out;
}

Bytes FileDecryptor::finish()
{
    check_open();
    _finished = true;
    if (_received % BLOCK != 0 || !_has_held || !padding_ok(_held.data()))
        throw DamagedFileError(kBadPadding);
    return Bytes(_held.begin(), _held.end() - _held[15]);
}

// ---------------------------------------------------------------- EncryptResult

std::string to_string(const EncryptResult& r)
{
    return fmt::format("EncryptResult(plain_size={}, encrypted_size={}, md5={}, wrapped_key={} hex chars)",
                       r.plain_size, r.encrypted_size, r.md5_hex, r.wrapped_key_hex ? r.wrapped_key_hex->size() : 0);
}

// ---------------------------------------------------------------- whole files

namespace detail {

struct FileCodec {
    // All on this thread: each piece is encrypted, digested while it is still in the cache, and
    // written.
    static void encrypt_stream_here(FileEncryptor& enc, InFile& in, OutFile& out, std::size_t chunk,
                                    const EncryptWatch& watch)
    {
        std::unique_ptr<std::uint8_t[]> inbuf(new std::uint8_t[chunk]);
        std::unique_ptr<std::uint8_t[]> outbuf(new std::uint8_t[chunk + 16]);
        // A slice the size of a core's own cache is digested right after it is encrypted.
        constexpr std::size_t kCacheSlice = 256 * 1024;
        for (;;) {
            if (watch.before_read)
                watch.before_read(enc.plain_size());
            const std::size_t got = in.read(inbuf.get(), chunk);
            if (got == 0)
                break;
            std::size_t n = 0;
            for (std::size_t done = 0; done < got;) {
                const std::size_t step = std::min(kCacheSlice, got - done);
                const std::size_t m = enc.encrypt_into({inbuf.get() + done, step}, outbuf.get() + n);
                enc.digest(outbuf.get() + n, m);
                n += m;
                done += step;
            }
            out.write(outbuf.get(), n);
        }
        if (watch.source_read)
            watch.source_read(in.fd());
        Bytes last = enc.finish();
        out.write(last.data(), last.size());
    }

    // CBC encryption and MD5 are both serial, and a disk write can block: this thread reads and
    // encrypts while one thread digests and another writes the same output buffers, so the
    // three cost little more than the slowest of them.
    static void encrypt_stream(FileEncryptor& enc, InFile& in, OutFile& out, std::size_t chunk,
                               const EncryptWatch& watch)
    {
        struct Slot {
            std::unique_ptr<std::uint8_t[]> data;
            std::size_t len = 0;
            int users = 0;  // the digest and the write still to read it
        };
        // Spare slots let the cipher run ahead while a consumer waits for a core or the disk.
        constexpr int kSlots = 8;
        Slot slots[kSlots];
        std::mutex m;
        std::condition_variable cv;
        std::deque<Slot*> free_slots, to_digest, to_write;
        bool done = false;
        std::exception_ptr failure;
        for (auto& s : slots) {
            s.data.reset(new std::uint8_t[chunk + 16]);
            free_slots.push_back(&s);
        }
        std::unique_ptr<std::uint8_t[]> inbuf(new std::uint8_t[chunk]);

        // Takes slots from its queue in order and hands each back when both consumers are done.
        auto consumer = [&](std::deque<Slot*>& queue, auto&& use) {
            return std::thread([&, q = &queue, use] {
                try {
                    for (;;) {
                        Slot* s;
                        {
                            std::unique_lock lk(m);
                            cv.wait(lk, [&] { return !q->empty() || done || failure; });
                            if (q->empty() || failure)
                                return;
                            s = q->front();
                            q->pop_front();
                        }
                        use(*s);
                        std::lock_guard lk(m);
                        if (--s->users == 0)
                            free_slots.push_back(s);
                        cv.notify_all();
                    }
                } catch (...) {
                    std::lock_guard lk(m);
                    if (!failure)
                        failure = std::current_exception();
                    cv.notify_all();
                }
            });
        };
        std::thread digester = consumer(to_digest, [&](const Slot& s) { enc.digest(s.data.get(), s.len); });
        std::thread writer = consumer(to_write, [&](const Slot& s) { out.write(s.data.get(), s.len); });
        auto stop_consumers = [&] {
            {
                std::lock_guard lk(m);
                done = true;
            }
            cv.notify_all();
            digester.join();
            writer.join();
        };

        try {
            for (;;) {
                if (watch.before_read)
                    watch.before_read(enc.plain_size());
                std::size_t got = in.read(inbuf.get(), chunk);
                if (got == 0)
                    break;
                Slot* s;
                {
                    std::unique_lock lk(m);
                    cv.wait(lk, [&] { return !free_slots.empty() || failure; });
                    if (failure)
                        break;
                    s = free_slots.front();
                    free_slots.pop_front();
                }
                s->len = enc.encrypt_into({inbuf.get(), got}, s->data.get());
                {
                    std::lock_guard lk(m);
                    s->users = 2;
                    to_digest.push_back(s);
                    to_write.push_back(s);
                }
                cv.notify_all();
            }
        } catch (...) {
            stop_consumers();
            throw;
        }
        stop_consumers();
        if (failure)
            std::rethrow_exception(failure);
        if (watch.source_read)
            watch.source_read(in.fd());
        Bytes last = enc.finish();
        out.write(last.data(), last.size());
    }

    static void encrypt_with(EncryptThreads threads, FileEncryptor& enc, InFile& in, OutFile& out, std::size_t chunk,
                             const EncryptWatch& watch)
    {
        if (threads == EncryptThreads::three)
            encrypt_stream(enc, in, out, chunk, watch);
        else
            encrypt_stream_here(enc, in, out, chunk, watch);
    }

    static void decrypt_stream(FileDecryptor& dec, InFile& in, OutFile& out, std::size_t chunk)
    {
        std::unique_ptr<std::uint8_t[]> inbuf(new std::uint8_t[chunk]);
        std::unique_ptr<std::uint8_t[]> outbuf(new std::uint8_t[chunk + 32]);
        struct Wipe {
            std::uint8_t* p;
            std::size_t n;
            ~Wipe() { OPENSSL_cleanse(p, n); }
        } wipe{outbuf.get(), chunk + 32};
        for (;;) {
            std::size_t got = in.read(inbuf.get(), chunk);
            if (got == 0)
                break;
            out.write(outbuf.get(), dec.decrypt_into({inbuf.get(), got}, outbuf.get()));
        }
        Bytes last = dec.finish();
        out.write(last.data(), last.size());
    }
};

}  // namespace detail

namespace {

template <class Body>
void through_part_file(const std::filesystem::path& src_path, const std::filesystem::path& dst_path, Body body)
{
    std::filesystem::path tmp = dst_path;
    tmp += ".part";
    try {
        detail::InFile in(src_path);
        detail::OutFile out(tmp);
        body(in, out);
        out.close();
        std::filesystem::rename(tmp, dst_path);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        throw;
    }
}

void check_chunk(std::size_t chunk_size)
{
    if (chunk_size == 0)
        throw std::invalid_argument("chunk_size must be positive");
}

}  // namespace

EncryptResult encrypt_file(const std::filesystem::path& src_path, const std::filesystem::path& dst_path,
                           const PublicKey* public_key, std::size_t chunk_size, std::optional<Bytes> file_key)
{
    return detail::encrypt_file_with(detail::EncryptThreads::automatic, src_path, dst_path, public_key, chunk_size,
                                     std::move(file_key));
}

namespace detail {

EncryptThreads encrypt_threads_now()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return cores >= 2 ? EncryptThreads::three : EncryptThreads::one;
}

EncryptResult encrypt_file_with(EncryptThreads threads, const std::filesystem::path& src_path,
                                const std::filesystem::path& dst_path, const PublicKey* public_key,
                                std::size_t chunk_size, std::optional<Bytes> file_key)
{
    check_chunk(chunk_size);
    FileEncryptor enc(public_key, std::move(file_key));
    if (threads == EncryptThreads::automatic)
        threads = encrypt_threads_now();
    through_part_file(src_path, dst_path, [&](InFile& in, OutFile& out) {
        FileCodec::encrypt_with(threads, enc, in, out, chunk_size, {});
    });
    return EncryptResult{enc.wrapped_key_hex(), enc.file_key(), enc.plain_size(), enc.encrypted_size(), enc.md5_hex()};
}

}  // namespace detail

void encrypt_into_new_file(FileEncryptor& enc, const std::filesystem::path& src_path,
                           const std::filesystem::path& dst_path, const EncryptWatch& watch, std::size_t chunk_size)
{
    check_chunk(chunk_size);
    detail::InFile in(src_path);
    // Made here or not at all: a name someone else holds is never removed below.
    detail::OutFile out(dst_path, true);
    try {
        detail::FileCodec::encrypt_with(detail::encrypt_threads_now(), enc, in, out, chunk_size, watch);
        out.close();
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(dst_path, ignored);
        throw;
    }
}

void decrypt_file(const std::filesystem::path& src_path, const std::filesystem::path& dst_path, ByteView file_key,
                  std::size_t chunk_size)
{
    check_chunk(chunk_size);
    FileDecryptor dec(file_key);
    through_part_file(src_path, dst_path, [&](detail::InFile& in, detail::OutFile& out) {
        detail::FileCodec::decrypt_stream(dec, in, out, chunk_size);
    });
}

std::int64_t readable_size(std::int64_t encrypted_size_, ByteView last_two_blocks, ByteView file_key)
{
    if (encrypted_size_ < BLOCK || encrypted_size_ % BLOCK != 0)
        throw FormatError(fmt::format("not an encrypted Vault file (size {})", encrypted_size_));
    std::int64_t need = std::min<std::int64_t>(32, encrypted_size_);
    if (static_cast<std::int64_t>(last_two_blocks.size()) != need)
        throw FormatError(fmt::format("need exactly the last {} bytes", need));
    ByteView iv = encrypted_size_ == BLOCK ? ByteView(FILE_IV) : last_two_blocks.first(16);
    ByteView block = last_two_blocks.last(16);
    std::uint8_t last[16];
    detail::cbc_decrypt_raw(file_key, iv, block, last);
    bool ok = padding_ok(last);
    unsigned n = last[15];
    OPENSSL_cleanse(last, sizeof last);
    if (!ok)
        throw DamagedFileError("wrong key or damaged file (bad padding)");
    return encrypted_size_ - n;
}

}  // namespace corvane_vault
