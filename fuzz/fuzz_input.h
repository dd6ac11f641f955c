#pragma once
// What every fuzz target reads its input with: the bytes as text, numbers taken off its front,
// and its lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace crvfuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : _text(reinterpret_cast<const char*>(data), size) {}

    // A number from the next eight bytes (fewer at the end), the rest of the input after it.
    std::int64_t take_int64()
    {
        std::uint64_t v = 0;
        const std::size_t n = std::min<std::size_t>(8, _text.size());
        std::memcpy(&v, _text.data(), n);
        _text.remove_prefix(n);
        return static_cast<std::int64_t>(v);
    }
    std::uint8_t take_byte()
    {
        if (_text.empty())
            return 0;
        const auto b = static_cast<std::uint8_t>(_text.front());
        _text.remove_prefix(1);
        return b;
    }
    std::string_view rest() const { return _text; }

private:
    std::string_view _text;
};

// The lines of a text, split at LF with a CR before it dropped, as the readers see them.
inline std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> out;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string line(text.substr(0, nl));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(std::move(line));
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// A finding that is no crash: a reader broke the rule it promises.
[[noreturn]] inline void broken(const char* what)
{
    std::fprintf(stderr, "broken rule: %s\n", what);
    std::abort();
}

}  // namespace crvfuzz
