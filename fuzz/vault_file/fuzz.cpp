// Encrypted Vault files from outside: decrypted whole in the pieces they arrive in, their
// readable size from their last blocks, and ranges of them decrypted on their own.
#include "fuzz/fuzz_input.h"
#include "corvane_vault/cipher.h"
#include "corvane_vault/errors.h"
#include "corvane_vault/ranges.h"

#include <array>

using namespace corvane_vault;

namespace {

const std::array<std::uint8_t, 16> KEY = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    crvfuzz::Input in(data, size);
    const std::size_t piece = 1 + in.take_byte() % 64;
    const std::int64_t a = in.take_int64(), b = in.take_int64();
    const std::string_view file = in.rest();
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    try {
        FileDecryptor d(KEY);
        std::size_t plain = 0;
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            plain += d.update(bytes.subspan(at, std::min(piece, bytes.size() - at))).size();
        plain += d.finish().size();
        if (plain > bytes.size())
            crvfuzz::broken("more readable bytes than encrypted ones");
    } catch (const std::exception&) {
        // A damaged or cut file: refused, as it must be.
    }
    const auto total = static_cast<std::int64_t>(bytes.size());
    try {
        const std::int64_t readable =
            readable_size(total, bytes.subspan(bytes.size() - std::min<std::size_t>(32, bytes.size())), KEY);
        if (readable < 0 || readable > total)
            crvfuzz::broken("a readable size outside the file");
    } catch (const std::exception&) {
    }
    try {
        const std::int64_t start = a, end = b;
        const auto [first, last] = cipher_span(total, start, end);
        // A range inside the file needs a span of it; past its end nothing is needed.
        if (end < total && (first < 0 || last < first))
            crvfuzz::broken("a cipher span that runs backwards");
        if (end < total && last < total) {
            const Bytes part =
                decrypt_span(bytes.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1)),
                             KEY, start, end);
            if (static_cast<std::int64_t>(part.size()) > end - start + 1)
                crvfuzz::broken("a span decrypted past its end");
        }
    } catch (const std::exception&) {
    }
    return 0;
}
