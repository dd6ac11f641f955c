#pragma once
// One table for both placeholder fillers (C++ and the window's i18n.fill), so they cannot drift apart.
#include <initializer_list>

namespace crvtest {

struct PlaceholderCase {
    const char* text;
    std::initializer_list<const char*> values;
    const char* want;
};

inline constexpr PlaceholderCase kPlaceholderCases[] = {
    {"%1 of %2", {"3", "40"}, "3 of 40"},
    {"Syncing %1 of %2 files", {"5"}, "Syncing 5 of %2 files"},
    {"just now", {"x"}, "just now"},
    {"%10", {"a"}, "a0"},
    {"%1 and %1 again", {"b"}, "b and b again"},
    {"%2 before %1", {"x", "y"}, "y before x"},
    {"%1 and %2", {"%2", "x"}, "x and x"},
    {"%1% used", {"41"}, "41% used"},
    {"100%", {"a"}, "100%"},
};

}  // namespace crvtest
