#pragma once
// A text field of a held row in one pointer. Most of a row's texts are empty and an empty
// std::string still takes 32 bytes; ten thousand rows of a folder pay that for each field.
// Reads as a std::string (by value) or a string_view; a set text is one heap block.
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace crv {

class RowText {
public:
    RowText() = default;
    RowText(std::string_view s) { _assign(s); }                      // NOLINT(google-explicit-constructor)
    RowText(const std::string& s) : RowText(std::string_view(s)) {}  // NOLINT(google-explicit-constructor)
    RowText(const char* s) : RowText(std::string_view(s)) {}         // NOLINT(google-explicit-constructor)
    RowText(const RowText& o) : RowText(o.view()) {}
    RowText(RowText&&) noexcept = default;
    RowText& operator=(const RowText& o)
    {
        if (this != &o)
            _assign(o.view());
        return *this;
    }
    RowText& operator=(RowText&&) noexcept = default;
    ~RowText() = default;

    bool empty() const { return !_block; }
    std::size_t size() const
    {
        std::uint32_t n = 0;
        if (_block)
            std::memcpy(&n, _block.get(), sizeof n);
        return n;
    }
    std::string_view view() const
    {
        return _block ? std::string_view(_block.get() + sizeof(std::uint32_t), size()) : std::string_view();
    }
    std::string str() const { return std::string(view()); }
    operator std::string() const { return str(); }        // NOLINT(google-explicit-constructor)
    operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)
    void clear() { _block.reset(); }

    friend bool operator==(const RowText& a, std::string_view b) { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const RowText& t) { return out << t.view(); }

private:
    // The length, then the bytes; no block for "".
    void _assign(std::string_view s)
    {
        if (s.empty()) {
            _block.reset();
            return;
        }
        if (s.size() > UINT32_MAX)
            throw std::length_error("row text too long");
        const auto n = static_cast<std::uint32_t>(s.size());
        auto block = std::make_unique_for_overwrite<char[]>(sizeof n + s.size());
        std::memcpy(block.get(), &n, sizeof n);
        std::memcpy(block.get() + sizeof n, s.data(), s.size());
        _block = std::move(block);
    }

    std::unique_ptr<char[]> _block;
};

}  // namespace crv
