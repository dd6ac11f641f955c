/*
 * Serves readable byte ranges out of a CBC-encrypted file without decrypting the rest. A reader
 * learns the readable size once from the file's tail, cuts the range to it, has cipher_span name
 * the encrypted bytes, fetches them and passes them to decrypt_span with the same start and end.
 * Header parsing stands apart and works on the readable size alone.
 */
#include "corvane_vault/ranges.h"

#include "corvane_vault/detail/ossl.h"
#include "corvane_vault/detail/text.h"
#include "corvane_vault/errors.h"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace corvane_vault {

std::pair<std::int64_t, std::int64_t> cipher_span(std::int64_t encrypted_size, std::int64_t start, std::int64_t end)
{
    if (start < 0 || end < start)
        throw std::invalid_argument("bad range");
    std::int64_t first_block = start / BLOCK;
    std::int64_t last_block = end / BLOCK;
    // With start 40, end 70 and size 96, the blocks are 2 to 4 and the span is 16..79: block 1
    // comes along as the IV. Block 0 has no block in front.
    std::int64_t from = first_block == 0 ? 0 : (first_block - 1) * BLOCK;
    std::int64_t to = std::min(encrypted_size - 1, last_block * BLOCK + (BLOCK - 1));  // no overflow near the top
    return {from, to};
}

Bytes decrypt_span(ByteView cipher_bytes, ByteView file_key, std::int64_t start, std::int64_t end)
{
    if (start < 0 || end < start)
        throw std::invalid_argument("bad range");
    ByteView iv = FILE_IV;
    ByteView body = cipher_bytes;
    // This test must agree with cipher_span: from block 1 on, the first 16 bytes are the IV and
    // not data. For 40..70 that leaves 48 bytes, of which 8 are skipped and 31 returned.
    if (start / BLOCK != 0) {
        if (cipher_bytes.size() < static_cast<std::size_t>(BLOCK))
            throw FormatError("the encrypted part is not a whole number of blocks");
        iv = cipher_bytes.first(16);
        body = cipher_bytes.subspan(16);
    }
    if (body.size() % BLOCK != 0)
        throw FormatError("the encrypted part is not a whole number of blocks");
    Bytes plain(body.size());
    detail::cbc_decrypt_raw(file_key, iv, body, plain.data());
    auto skip = static_cast<std::size_t>(start % BLOCK);
    // Unsigned, because start 0 with the largest end would overflow the signed type on adding 1.
    auto want = static_cast<std::uint64_t>(end - start) + 1;
    if (skip >= plain.size()) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return {};
    }
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(want, plain.size() - skip));
    if (skip > 0)
        std::memmove(plain.data(), plain.data() + skip, n);
    // Shrinking leaves the old bytes in the buffer, so the unwanted plain text is wiped before the
    // resize.
    OPENSSL_cleanse(plain.data() + n, plain.size() - n);
    plain.resize(n);
    return plain;
}

namespace {

// A run of ASCII digits; a value beyond the integer type saturates, which reads
// as larger than any size.
std::int64_t saturating_number(std::string_view digits)
{
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t v = 0;
    for (char c : digits) {
        int d = c - '0';
        // Tests whether v * 10 + d would pass kMax without computing it.
        if (v > (kMax - d) / 10)
            return kMax;
        v = v * 10 + d;
    }
    return v;
}

bool all_digits(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

HttpRange parse_http_range(std::optional<std::string_view> header, std::int64_t total)
{
    if (!header || header->empty())
        return {};
    std::string text = detail::trim(*header);
    std::string_view t = text;
    constexpr std::string_view unit = "bytes=";
    if (t.substr(0, unit.size()) != unit)
        return {};
    t.remove_prefix(unit.size());
    std::size_t dash = t.find('-');
    if (dash == std::string_view::npos)
        return {};
    std::string_view a = t.substr(0, dash);
    std::string_view b = t.substr(dash + 1);
    // An empty side passes as digits, which admits "5-" and "-5". A list such as "0-9,20-29" fails
    // on its comma and counts as no usable header.
    if (!all_digits(a) || !all_digits(b))
        return {};
    if (a.empty() && b.empty())
        return {};

    const HttpRange unsatisfiable{HttpRange::Kind::unsatisfiable};
    // No size is below 0; one that is would overflow the suffix form's arithmetic below.
    if (total <= 0)
        return unsatisfiable;
    std::int64_t start, end;
    if (a.empty()) {
        std::int64_t n = saturating_number(b);
        if (n == 0)
            return unsatisfiable;
        // Of 1000 bytes, "-200" gives 800..999 and "-5000" gives the whole file.
        start = std::max<std::int64_t>(0, total - n);
        end = total - 1;
    } else {
        start = saturating_number(a);
        end = b.empty() ? total - 1 : std::min(saturating_number(b), total - 1);
    }
    if (start >= total || start > end)
        return unsatisfiable;
    return {HttpRange::Kind::range, start, end};
}

RangeReader::RangeReader(ByteView file_key, std::int64_t encrypted_size, Fetch fetch)
    : _encrypted_size(encrypted_size)
    , _fetch(std::move(fetch))
{
    if (file_key.size() != 16)
        throw FormatError("a file key is 16 bytes");
    if (encrypted_size < BLOCK || encrypted_size % BLOCK != 0)
        throw FormatError(fmt::format("not an encrypted Vault file (size {})", encrypted_size));
    // Copied after the checks, since a throwing constructor would skip the destructor that wipes
    // it.
    _key.assign(file_key.begin(), file_key.end());
}

RangeReader::~RangeReader()
{
    OPENSSL_cleanse(_key.data(), _key.size());
}

Bytes RangeReader::get(std::int64_t first, std::int64_t last)
{
    Bytes data = _fetch(first, last);
    auto expected = last - first + 1;
    if (static_cast<std::int64_t>(data.size()) != expected)
        throw DamagedFileError(fmt::format("the file server sent {} bytes instead of {}", data.size(), expected));
    return data;
}

std::int64_t RangeReader::size()
{
    // Held during the fetch, so simultaneous first callers cause one request; the fetch must not
    // call size() or read() on this reader, which would lock again. If it throws, _size stays
    // empty and the next call retries.
    std::lock_guard lk(_lock);
    if (!_size) {
        std::int64_t n = std::min<std::int64_t>(32, _encrypted_size);
        Bytes tail = get(_encrypted_size - n, _encrypted_size - 1);
        _size = readable_size(_encrypted_size, tail, _key);
    }
    return *_size;
}

Bytes RangeReader::read(std::int64_t start, std::int64_t end)
{
    std::int64_t total = size();
    if (start < 0)
        throw std::invalid_argument("bad range");
    // Keeps padding out: with 90 readable bytes in 96 encrypted ones, an end of 95 becomes 89.
    end = std::min(end, total - 1);
    if (total == 0 || start >= total || end < start)
        return {};
    auto [from, to] = cipher_span(_encrypted_size, start, end);
    return decrypt_span(get(from, to), _key, start, end);
}

}  // namespace corvane_vault
