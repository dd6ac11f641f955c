#pragma once
// How an encrypted file is opened follows the kind of its name; decrypted
// text is decoded by a fixed chain; decrypted copies get free local names.

#include <QString>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace cor_vault_qt {

extern const std::set<std::string> IMAGE_EXTS;
extern const std::set<std::string> VIDEO_EXTS;
extern const std::set<std::string> AUDIO_EXTS;
extern const std::set<std::string> TEXT_EXTS;

// The lower-cased extension of a name's last part; leading dots begin none.
std::string extension_of(std::optional<std::string_view> name);
// "image", "video", "audio", "text" or "other".
std::string kind_of(std::optional<std::string_view> name);

// UTF-8 (byte-order mark dropped), else UTF-16, else Windows-1252, else Latin-1.
QString decode_text(const std::string& raw);

// A path in folder that replaces nothing, neither a file nor its ".part".
// A name cut to its length keeps its extension.
std::filesystem::path _unique_path(const std::filesystem::path& folder, const std::string& name);

}  // namespace cor_vault_qt
