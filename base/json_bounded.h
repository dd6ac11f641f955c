#pragma once
// Outside JSON read with a bound on its nesting. nlohmann's parser keeps its own stack, but a
// copy, a comparison or a dump of the value recurses once per level: an answer nested some
// thousand levels deep would end the process in the first copy made of it.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace crv {

// Deeper than any answer we read.
inline constexpr int MAX_JSON_DEPTH = 64;

// U+FDD0, a noncharacter: stands where outside text held bytes that are not UTF-8 or a lone
// surrogate escape, so only the value that held them is left out, not the whole answer.
inline constexpr std::string_view BAD_TEXT_MARK = "\xEF\xB7\x90";

// `json` with every invalid UTF-8 sequence and every lone "\uD800"…"\uDFFF" escape inside its
// strings replaced by BAD_TEXT_MARK; everything outside strings is left as it is.
std::string mark_bad_text(std::string_view json);

// Whether a text holds BAD_TEXT_MARK.
inline bool has_bad_text(std::string_view text)
{
    return text.find(BAD_TEXT_MARK) != std::string_view::npos;
}

namespace detail {

// The DOM builder with a count of open lists and maps: one more than allowed ends the parse.
template <class J>
class BoundedSax {
public:
    BoundedSax(J& out, int max_depth) : _dom(out, false), _max(max_depth) {}
    bool null() { return _dom.null(); }
    bool boolean(bool v) { return _dom.boolean(v); }
    bool number_integer(typename J::number_integer_t v) { return _dom.number_integer(v); }
    bool number_unsigned(typename J::number_unsigned_t v) { return _dom.number_unsigned(v); }
    bool number_float(typename J::number_float_t v, const typename J::string_t& s) { return _dom.number_float(v, s); }
    bool string(typename J::string_t& v) { return _dom.string(v); }
    bool binary(typename J::binary_t& v) { return _dom.binary(v); }
    bool start_object(std::size_t n) { return ++_depth <= _max && _dom.start_object(n); }
    bool end_object() { return --_depth, _dom.end_object(); }
    bool start_array(std::size_t n) { return ++_depth <= _max && _dom.start_array(n); }
    bool end_array() { return --_depth, _dom.end_array(); }
    bool key(typename J::string_t& k) { return _dom.key(k); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    nlohmann::detail::json_sax_dom_parser<J> _dom;
    int _max;
    int _depth = 0;
};

}  // namespace detail

// The value `text` holds, or a discarded value when it is no JSON or nests lists and maps
// deeper than max_depth. Nothing deeper is ever built.
template <class J>
J parse_bounded(std::string_view text, int max_depth = MAX_JSON_DEPTH)
{
    J out;
    detail::BoundedSax<J> sax(out, max_depth);
    if (!J::sax_parse(text.begin(), text.end(), &sax))
        return J(J::value_t::discarded);
    return out;
}

}  // namespace crv
