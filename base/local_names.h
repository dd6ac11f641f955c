#pragma once
// Free, safe local names for files the app saves.
#include <cstddef>
#include <filesystem>
#include <string>

namespace crv {

// Bytes a cleaned name may take: a Linux name holds 255, and " (n)" and ".part" must still fit.
inline constexpr std::size_t kMaxNameBytes = 255 - 16;

// The name made safe for the local disk (at most 120 characters and kMaxNameBytes bytes).
std::string safe_file_name(const std::string& name);
// A path in folder where neither the file nor its ".part" file exists; creates nothing.
std::filesystem::path unique_path(const std::filesystem::path& folder, const std::string& name);

}  // namespace crv
