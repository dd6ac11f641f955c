// Range headers of the players against a file's readable size: a range the answer takes lies
// inside the file, and the stream server's parts stay within their bound.
#include "fuzz/fuzz_input.h"
#include "corvane_vault/ranges.h"

using namespace corvane_vault;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    crvfuzz::Input in(data, size);
    const std::uint8_t how = in.take_byte();
    std::int64_t total = in.take_int64();
    if (how & 1)
        total &= 0xffffff;  // mostly sizes files have
    const std::string_view header = in.rest();
    const HttpRange r = parse_http_range(how & 2 ? std::nullopt : std::optional<std::string_view>(header), total);
    if (r.kind == HttpRange::Kind::range && (r.start < 0 || r.end < r.start || r.end >= total))
        crvfuzz::broken("a range outside the file");
    if (r.kind == HttpRange::Kind::range) {
        try {
            const auto [first, last] = cipher_span(encrypted_size(total), r.start, r.end);
            if (first < 0 || last < first || first % BLOCK != 0)
                crvfuzz::broken("a cipher span off its blocks");
        } catch (const std::invalid_argument&) {
        }
    }
    return 0;
}
