/*
 * Encrypts and decrypts with AES-128-CBC, as byte streams or as whole files. The encryptor passes
 * its input through one cipher context, counts plain and encrypted bytes, and builds the padding
 * block itself in finish(); the decryptor keeps back the latest decrypted block until finish() can
 * check it as padding. FileCodec drives both over open files, either on the calling thread or with
 * a PieceLine that hands encrypted buffers to a writer thread and a digest thread. The whole-file
 * functions add the removal of their output when a run fails. A stream takes update() as often as
 * needed, then finish() once.
 */
#include "corvane_vault/cipher.h"

#include "corvane_vault/detail/files.h"
#include "corvane_vault/detail/ossl.h"
#include "corvane_vault/errors.h"
#include "corvane_vault/keys.h"
#include "corvane_vault/md5.h"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include <sched.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvane_vault {

namespace detail {
// Defined here because the header forward-declares the OpenSSL types without including OpenSSL.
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

// Returns the bytes written to out, which can differ from len by the partial block the context
// holds. Input of 2.5 GiB goes through as slices of 1, 1 and 0.5 GiB; empty input makes no EVP
// call and returns 0.
std::size_t cipher_update(EVP_CIPHER_CTX* ctx, const std::uint8_t* in, std::size_t len, std::uint8_t* out)
{
    std::size_t total = 0;
    while (len > 0) {
        std::size_t piece = std::min(len, kSlice);
        int outl = 0;
        // A slice of 2^30 bytes, plus the block EVP may add to its output, still fits the int
        // lengths.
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
    // The range test has to come first: n = 0 would skip the loop and pass, and n > 16 would wrap
    // 16 - n around. With n = 3 the loop compares bytes 13 to 15; with n = 16 it compares the
    // whole block.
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
    // Keeps the addition of a whole block below from overflowing.
    if (plain_size > std::numeric_limits<std::int64_t>::max() - BLOCK)
        throw std::invalid_argument("plain_size is too large");
    // The division rounds down and the + 1 adds the block that holds the padding: 0 gives 16, 20
    // gives 32, and an exact 16 also gives 32.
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
    // Must follow the choice of the key above, since it wraps those bytes. Without a public key
    // the wrapped form stays empty.
    if (public_key)
        _wrapped_key_hex = public_key->wrap_file_key(_file_key);
    _cipher.reset(detail::cbc(_file_key, FILE_IV, true).release());
    _md5 = detail::new_md5();
}

FileEncryptor::~FileEncryptor()
{
    // A moved-from encryptor has handed its key buffer on and has nothing left to wipe.
    // OPENSSL_cleanse is used because a plain memset before the memory is freed may be optimised
    // away.
    if (!_file_key.empty())
        OPENSSL_cleanse(_file_key.data(), _file_key.size());
}
FileEncryptor::FileEncryptor(FileEncryptor&&) noexcept = default;
FileEncryptor& FileEncryptor::operator=(FileEncryptor&&) noexcept = default;

// Guards the stream's entry points: after finish() the padding block has passed through the chain,
// so no more data may follow.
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
    // The two counters must move together: their difference is the number of bytes waiting in the
    // context, from which finish() works out the padding.
    _plain_size += static_cast<std::int64_t>(data.size());
    _encrypted_size += static_cast<std::int64_t>(n);
    return n;
}

void FileEncryptor::digest(const std::uint8_t* data, std::size_t len)
{
    // A null _md5 means the digest was left to the file's reader, and the call then does nothing.
    if (_md5)
        detail::md5_update(_md5.get(), data, len);
}

Bytes FileEncryptor::update(ByteView data)
{
    check_open();
    // Up to 15 bytes from earlier calls can complete one more block, so the output may be longer
    // than this input. The surplus is cut off below, before the digest sees the buffer.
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
    // Worked example: after 20 plain bytes 16 are out, so pending is 4 and n is 12, and twelve
    // bytes of value 12 fill the block. After 32 plain bytes pending is 0 and n is 16, a whole
    // block of padding.
    auto pending = static_cast<std::size_t>(_plain_size - _encrypted_size);
    auto n = static_cast<std::uint8_t>(16 - pending);
    std::uint8_t pad[16];
    std::memset(pad, n, sizeof pad);
    Bytes out(32);
    std::size_t got = cipher_update(_cipher.get(), pad, n, out.data());
    int tail = 0;
    // The padding was fed in by hand, so the context must yield exactly one block in total. A
    // context adding its own padding would yield 32 bytes and end in the error; out has room for
    // that.
    if (EVP_CipherFinal_ex(_cipher.get(), out.data() + got, &tail) != 1 || got + tail != 16)
        detail::throw_openssl("AES-128-CBC failed at the last block");
    out.resize(16);
    _encrypted_size += 16;
    digest(out.data(), out.size());
    return out;
}

std::string FileEncryptor::md5_hex() const
{
    // Never the digest of a part of the bytes: whoever reads the file back has the whole one.
    if (!_md5)
        throw std::logic_error("the MD5 of this file is taken by whoever reads it back");
    return detail::md5_hex_of(_md5.get());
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
    // The held block is decrypted content, so it is wiped like a key.
    OPENSSL_cleanse(_held.data(), _held.size());
}
FileDecryptor::FileDecryptor(FileDecryptor&&) noexcept = default;
FileDecryptor& FileDecryptor::operator=(FileDecryptor&&) noexcept = default;

void FileDecryptor::check_open() const
{
    if (_finished)
        throw std::invalid_argument(kFinished);
}

// Puts the block held from the last call in front of the newly decrypted bytes, then holds back
// the last 16 of the result, because any block might turn out to be the final one with the
// padding. If the first call decrypts 32 bytes, it returns 16 and holds 16; if the next decrypts
// 16, total is again 32 and 16 more are released.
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
    // Nothing was held and no block was completed, so there is no last block to copy. Otherwise
    // total is at least 16; a call that completes no block just puts the old one back and returns
    // 0.
    if (total == 0)
        return 0;
    std::memcpy(_held.data(), out + total - 16, 16);
    _has_held = true;
    return total - 16;
}

Bytes FileDecryptor::update(ByteView data)
{
    check_open();
    // Room for the held block, the input, and one block completed from bytes of earlier calls.
    Bytes out(data.size() + 32);
    out.resize(decrypt_into(data, out.data()));
    return out;
}

Bytes FileDecryptor::finish()
{
    check_open();
    // Set before the test, so a failed finish() cannot be repeated or followed by more data.
    _finished = true;
    // The remainder test catches a file cut inside a block: the loose bytes stay in the context
    // and the held block alone would not show them. An empty input fails because nothing was held.
    if (_received % BLOCK != 0 || !_has_held || !padding_ok(_held.data()))
        throw DamagedFileError(kBadPadding);
    // The last byte is the padding length, checked above to be 1 to 16, so the end iterator stays
    // inside the block: a value of 12 leaves the first 4 bytes.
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

namespace {

// One encrypted piece on its way from the cipher to the consumers that read it.
struct Piece {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t len = 0;
    int users = 0;  // consumers still to read it
};

// The encrypted pieces between the cipher and its consumers (the write, the digest), each on a
// thread of its own that takes every piece in order. A piece goes back to the cipher once every
// consumer is done with it; spare pieces let the cipher run ahead while a consumer waits for a
// core or the disk. Ending the line joins the consumers.
class PieceLine {
public:
    explicit PieceLine(std::size_t chunk)
    {
        // All buffers are made up front, so a slow consumer makes the cipher wait instead of using
        // more memory: with chunks of 1 MiB the line holds about 8 MiB. The extra 16 bytes are the
        // room encrypt_into asks for, and plain new leaves the buffers unfilled.
        for (auto& p : _pieces) {
            p.data.reset(new std::uint8_t[chunk + 16]);
            _free.push_back(&p);
        }
    }
    ~PieceLine() { _end(); }
    PieceLine(const PieceLine&) = delete;
    PieceLine& operator=(const PieceLine&) = delete;

    // Before the first piece is handed on.
    void add_consumer(std::function<void(const Piece&)> use)
    {
        std::deque<Piece*>* queue;
        {
            std::lock_guard lk(_m);
            // hand_on() gives a piece to the queues that exist at that moment, so a consumer added
            // later would miss the earlier pieces.
            queue = &_queues.emplace_back();
        }
        _consumers.emplace_back([this, queue, use = std::move(use)] { _serve(*queue, use); });
    }
    // A piece to fill, or nullptr once a consumer failed.
    Piece* take_free()
    {
        std::unique_lock lk(_m);
        _cv.wait(lk, [&] { return !_free.empty() || _failure; });
        // Tested before the free list, so that the cipher stops at once even if spare pieces
        // remain. Until hand_on(), the returned piece is in no queue and can be filled without the
        // lock.
        if (_failure)
            return nullptr;
        Piece* p = _free.front();
        _free.pop_front();
        return p;
    }
    // Needs at least one consumer: with none the piece would enter no queue and never return to
    // the free list. The count and the queue entries are set under one lock, so no consumer can
    // lower users before it is complete.
    void hand_on(Piece* p)
    {
        {
            std::lock_guard lk(_m);
            p->users = static_cast<int>(_queues.size());
            for (auto& q : _queues)
                q.push_back(p);
        }
        // The cipher and the consumers wait on the same condition variable for different things,
        // so waking a single thread could wake the wrong one.
        _cv.notify_all();
    }
    // The consumers take what is queued and stop; the first failure of one is thrown here.
    void close()
    {
        _end();
        // Read without the lock, which is fine because _end() has joined the threads that write
        // it.
        if (_failure)
            std::rethrow_exception(_failure);
    }

private:
    // Runs twice on the normal path, from close() and from the destructor; the second time there
    // are no threads left to join.
    void _end()
    {
        {
            std::lock_guard lk(_m);
            _done = true;
        }
        _cv.notify_all();
        // Destroying a jthread joins it. The lock must be released by then, as the consumers need
        // it to finish.
        _consumers.clear();
    }
    void _serve(std::deque<Piece*>& queue, const std::function<void(const Piece&)>& use)
    {
        try {
            while (Piece* p = _next(queue)) {
                // Runs outside the lock, so the consumers can read the same piece at the same
                // time; it must not be changed until users reaches 0.
                use(*p);
                std::lock_guard lk(_m);
                if (--p->users == 0)
                    _free.push_back(p);
                _cv.notify_all();
            }
        } catch (...) {
            // The piece being used is not given back here, which does no harm: once _failure is
            // set, take_free() and _next() hand out nothing more. A later failure does not replace
            // the first.
            std::lock_guard lk(_m);
            if (!_failure)
                _failure = std::current_exception();
            _cv.notify_all();
        }
    }
    Piece* _next(std::deque<Piece*>& queue)
    {
        std::unique_lock lk(_m);
        _cv.wait(lk, [&] { return !queue.empty() || _done || _failure; });
        // After _done the queue is still emptied before the thread ends; after a failure the
        // queued pieces are left unread.
        if (queue.empty() || _failure)
            return nullptr;
        Piece* p = queue.front();
        queue.pop_front();
        return p;
    }

    static constexpr int kPieces = 8;
    Piece _pieces[kPieces];
    std::mutex _m;
    std::condition_variable _cv;
    std::deque<Piece*> _free;
    std::list<std::deque<Piece*>> _queues;  // a list: a consumer keeps its queue's address
    bool _done = false;
    std::exception_ptr _failure;
    std::vector<std::jthread> _consumers;  // last: joined before the queues go
};

}  // namespace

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
            // Also called before the read that finds the end of the source, so the last call
            // reports the full plain size.
            if (watch.before_read)
                watch.before_read(enc.plain_size());
            const std::size_t got = in.read(inbuf.get(), chunk);
            if (got == 0)
                break;
            std::size_t n = 0;
            // With a chunk of 1 MiB this makes four slices. Input and output have separate
            // offsets, since the bytes waiting in the context can make m differ from step.
            for (std::size_t done = 0; done < got;) {
                const std::size_t step = std::min(kCacheSlice, got - done);
                const std::size_t m = enc.encrypt_into({inbuf.get() + done, step}, outbuf.get() + n);
                enc.digest(outbuf.get() + n, m);
                n += m;
                done += step;
            }
            out.write(outbuf.get(), n);
        }
        write_last_block(enc, in, out, watch);
    }

    // CBC encryption and MD5 are both serial, and a disk write can block: this thread reads and
    // encrypts while one thread writes the same output pieces and another digests them (unless the
    // file's reader takes the digest), so they cost little more than the slowest of them.
    static void encrypt_stream(FileEncryptor& enc, InFile& in, OutFile& out, std::size_t chunk,
                               const EncryptWatch& watch)
    {
        {
            // The lambdas refer to enc and out, which outlive this block. If reading or encrypting
            // throws, the line's destructor joins the consumers before the exception leaves.
            PieceLine line(chunk);
            line.add_consumer([&](const Piece& p) { out.write(p.data.get(), p.len); });
            if (enc._md5)
                line.add_consumer([&](const Piece& p) { enc.digest(p.data.get(), p.len); });
            encrypt_pieces(enc, in, chunk, watch, line);
            // Must come before the last block: it waits until the queued pieces are written and
            // digested, so the padding follows them in both, and it turns a consumer's failure
            // into an exception here.
            line.close();
        }
        write_last_block(enc, in, out, watch);
    }

    // Reads and encrypts the source into the line's pieces until its end or a consumer's failure.
    static void encrypt_pieces(FileEncryptor& enc, InFile& in, std::size_t chunk, const EncryptWatch& watch,
                               PieceLine& line)
    {
        std::unique_ptr<std::uint8_t[]> inbuf(new std::uint8_t[chunk]);
        for (;;) {
            if (watch.before_read)
                watch.before_read(enc.plain_size());
            const std::size_t got = in.read(inbuf.get(), chunk);
            if (got == 0)
                return;
            Piece* p = line.take_free();
            // Returning quietly is enough, because close() in encrypt_stream throws the consumer's
            // error.
            if (!p)
                return;
            p->len = enc.encrypt_into({inbuf.get(), got}, p->data.get());
            line.hand_on(p);
        }
    }

    // Once the source is read whole: the watch's last look at it, then the padding block.
    static void write_last_block(FileEncryptor& enc, InFile& in, OutFile& out, const EncryptWatch& watch)
    {
        if (watch.source_read)
            watch.source_read(in.fd());
        // finish() also digests the block it returns, so just the write remains. If source_read
        // throws, the file never gets its padding.
        Bytes last = enc.finish();
        out.write(last.data(), last.size());
    }

    // Must run before encrypt_with: encrypt_stream looks at _md5 to decide whether to start a
    // digest consumer.
    static void leave_digest_to_reader(FileEncryptor& enc) { enc._md5.reset(); }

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
        // Declared after outbuf and therefore destroyed before it, so the decrypted bytes are
        // wiped while the buffer still exists, also when an exception passes through.
        struct Wipe {
            std::uint8_t* p;
            std::size_t n;
            ~Wipe() { OPENSSL_cleanse(p, n); }
        } wipe{outbuf.get(), chunk + 32};
        for (;;) {
            std::size_t got = in.read(inbuf.get(), chunk);
            if (got == 0)
                break;
            // The order in which the arguments are evaluated does not matter, as the pointer stays
            // the same while decrypt_into fills the buffer.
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
        // Closed before the rename, so an error reported by close() still keeps the file from
        // getting its final name.
        out.close();
        std::filesystem::rename(tmp, dst_path);
    } catch (...) {
        // The streams belong to the try block and are already destroyed here. The error_code
        // overload keeps a failed removal from replacing the original exception.
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        throw;
    }
}

void check_chunk(std::size_t chunk_size)
{
    // A read of zero bytes could not be told from the end of the source.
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
    // Counts the cores this process may run on, not those of the machine; if the query fails, one
    // core is assumed.
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return cores >= 2 ? EncryptThreads::three : EncryptThreads::one;
}

EncryptResult encrypt_file_with(EncryptThreads threads, const std::filesystem::path& src_path,
                                const std::filesystem::path& dst_path, const PublicKey* public_key,
                                std::size_t chunk_size, std::optional<Bytes> file_key)
{
    check_chunk(chunk_size);
    FileEncryptor enc(public_key, std::move(file_key));
    // Resolved here because encrypt_with runs everything but three on the calling thread.
    if (threads == EncryptThreads::automatic)
        threads = encrypt_threads_now();
    through_part_file(src_path, dst_path, [&](InFile& in, OutFile& out) {
        FileCodec::encrypt_with(threads, enc, in, out, chunk_size, {});
    });
    // Read after the file is complete, so the sizes and the MD5 include the padding block.
    return EncryptResult{enc.wrapped_key_hex(), enc.file_key(), enc.plain_size(), enc.encrypted_size(), enc.md5_hex()};
}

}  // namespace detail

void encrypt_into_new_file(FileEncryptor& enc, const std::filesystem::path& src_path,
                           const std::filesystem::path& dst_path, const EncryptWatch& watch, std::size_t chunk_size,
                           CopyDigest digest)
{
    check_chunk(chunk_size);
    detail::InFile in(src_path);
    // Made here or not at all: a name someone else holds is never removed below.
    detail::OutFile out(dst_path, true);
    if (digest == CopyDigest::by_the_reader)
        detail::FileCodec::leave_digest_to_reader(enc);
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
    // Made before any file is opened, so a key of the wrong length fails without touching the
    // disk.
    FileDecryptor dec(file_key);
    through_part_file(src_path, dst_path, [&](detail::InFile& in, detail::OutFile& out) {
        detail::FileCodec::decrypt_stream(dec, in, out, chunk_size);
    });
}

// Finds the size without decrypting the whole file: in CBC the last block needs just the key and
// the encrypted block before it. For 32 encrypted bytes whose last decrypted byte is 12, the
// result is 20.
std::int64_t readable_size(std::int64_t encrypted_size_, ByteView last_two_blocks, ByteView file_key)
{
    if (encrypted_size_ < BLOCK || encrypted_size_ % BLOCK != 0)
        throw FormatError(fmt::format("not an encrypted Vault file (size {})", encrypted_size_));
    std::int64_t need = std::min<std::int64_t>(32, encrypted_size_);
    if (static_cast<std::int64_t>(last_two_blocks.size()) != need)
        throw FormatError(fmt::format("need exactly the last {} bytes", need));
    // A file of a single block has no block before it, so the format's fixed IV takes that place.
    ByteView iv = encrypted_size_ == BLOCK ? ByteView(FILE_IV) : last_two_blocks.first(16);
    ByteView block = last_two_blocks.last(16);
    std::uint8_t last[16];
    detail::cbc_decrypt_raw(file_key, iv, block, last);
    bool ok = padding_ok(last);
    // Taken before the wipe below clears the block.
    unsigned n = last[15];
    OPENSSL_cleanse(last, sizeof last);
    if (!ok)
        throw DamagedFileError("wrong key or damaged file (bad padding)");
    return encrypted_size_ - n;
}

}  // namespace corvane_vault
