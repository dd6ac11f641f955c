#pragma once
// The compact JSON text our files are written in: ", " and ": " separators,
// non-ASCII as \uXXXX, members in insertion order, whole floats as "1.0".
#include <nlohmann/json.hpp>

#include <string>

namespace crv {

std::string compact_json(const nlohmann::ordered_json& value);
// A double in shortest round-trip form, ".0" added when it reads as an integer.
std::string float_text(double value);

}  // namespace crv
