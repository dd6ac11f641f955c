#pragma once
// The one table of file kinds by extension. The file page draws its rows by it,
// the preview dispatcher and the rclone preview copy pick a viewer by it, and
// the Vault chooses how to open an encrypted file by it.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace crv {

// In the table's order: a name is the first kind whose extensions hold its extension,
// so "ts" is a video although it is also a text type.
enum class FileKind { image, video, audio, pdf, office, text, archive, other };

// Lower-cased text after the last dot of the name's last "/" part; dots that open
// the part begin no extension (".mp4" and "..mp4" have none). Empty when there is none.
std::string file_extension(std::string_view name);
FileKind kind_of_extension(std::string_view lower_ext);
FileKind file_kind(std::string_view name);

// The window's word for a kind: "Image", "Video", "Audio", "PDF", "Office", "Text", "Archive", "File".
std::string_view kind_name(FileKind kind);
// The previews' word: "image", "video", "audio" or "text", and "document" for every other kind.
std::string_view preview_kind_name(FileKind kind);

// Every kind with its extensions, in the table's order (the window keeps the same table).
const std::vector<std::pair<FileKind, std::vector<std::string_view>>>& file_kind_table();

}  // namespace crv
