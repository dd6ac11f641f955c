#pragma once
// Byte ranges of encrypted files: which encrypted bytes hold a readable range,
// decrypting only those, HTTP Range headers, and a random-access reader over a
// caller's ranged fetch.

#include "corvane_vault/cipher.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvane_vault {

// Largest number of readable bytes in one partial answer of the stream server.
inline constexpr std::int64_t MAX_PART = 8388608;
inline constexpr std::string_view UNSATISFIABLE = "unsatisfiable";

// Encrypted bytes (both ends included) needed for readable bytes start..end:
// the blocks holding them plus the block in front, which serves as their IV.
// std::invalid_argument "bad range" when start < 0 or end < start.
std::pair<std::int64_t, std::int64_t> cipher_span(std::int64_t encrypted_size, std::int64_t start, std::int64_t end);

// Readable bytes start..end from exactly the bytes cipher_span named. Padding is
// neither checked nor removed: callers cut end to the readable size first.
Bytes decrypt_span(ByteView cipher_bytes, ByteView file_key, std::int64_t start, std::int64_t end);

// Result of parse_http_range: no usable header (answer the whole file), a range
// the file cannot satisfy, or one range with both ends included.
struct HttpRange {
    enum class Kind { none, unsatisfiable, range };
    Kind kind = Kind::none;
    std::int64_t start = 0;
    std::int64_t end = 0;

    bool operator==(const HttpRange&) const = default;
};

// One "bytes=A-B" range (or suffix "bytes=-N") against a readable size total.
HttpRange parse_http_range(std::optional<std::string_view> header, std::int64_t total);

// Ranged fetch of encrypted bytes first..last (both included). It must return
// exactly those bytes or fail, and be safe to call from several threads.
using Fetch = std::function<Bytes(std::int64_t first, std::int64_t last)>;

// Random access to the readable bytes of one encrypted file. Holds nothing but
// its key and the readable size once learned; safe to use from several threads.
class RangeReader {
public:
    RangeReader(ByteView file_key, std::int64_t encrypted_size, Fetch fetch);
    ~RangeReader();
    RangeReader(const RangeReader&) = delete;
    RangeReader& operator=(const RangeReader&) = delete;

    std::int64_t encrypted_size() const { return _encrypted_size; }
    // The readable size; the first successful call fetches the last two blocks.
    std::int64_t size();
    // Readable bytes start..end, end clamped to the file; one fetch per call.
    Bytes read(std::int64_t start, std::int64_t end);

private:
    Bytes get(std::int64_t first, std::int64_t last);

    Bytes _key;
    std::int64_t _encrypted_size;
    Fetch _fetch;
    std::optional<std::int64_t> _size;
    std::mutex _lock;
};

}  // namespace corvane_vault
