#pragma once
// The one truth test of JSON values: null, false, 0, 0.0, "" , [] and {} are
// false, everything else (the text "0" included) is true. Header-only and
// free of Qt so plain libraries can use it too.
#include <nlohmann/json.hpp>

namespace crv {

template <class J>
bool json_truthy(const J& v)
{
    switch (v.type()) {
    case J::value_t::null:
    case J::value_t::discarded:
        return false;
    case J::value_t::boolean:
        return v.template get<bool>();
    case J::value_t::number_integer:
        return v.template get<std::int64_t>() != 0;
    case J::value_t::number_unsigned:
        return v.template get<std::uint64_t>() != 0;
    case J::value_t::number_float:
        return v.template get<double>() != 0.0;
    case J::value_t::string:
        return !v.template get_ref<const typename J::string_t&>().empty();
    case J::value_t::array:
    case J::value_t::object:
    case J::value_t::binary:
        return !v.empty();
    }
    return true;
}

}  // namespace crv
