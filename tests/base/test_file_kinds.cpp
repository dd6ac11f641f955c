// The one kind table: what each reader makes of a name.
#include "base/file_kinds.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using crv::FileKind;

// The last extension decides, in any letter case: "a.tar.gz" goes by "gz". A name of leading dots
// and one word, such as ".mp4" or "..mp4", has no extension, while "x..mp4" has one. A dot in a
// folder name does not count.
TEST(FileKinds, NamesFindTheirKind)
{
    const std::pair<const char*, FileKind> cases[] = {
        {"Clip.MP4", FileKind::video},      {"show.ts", FileKind::video},   {"notes.txt", FileKind::text},
        {"photo.HEIC", FileKind::image},    {"song.opus", FileKind::audio}, {"x..mp4", FileKind::video},
        {"a.tar.gz", FileKind::archive},    {"report.pdf", FileKind::pdf},  {"deck.pptx", FileKind::office},
        {"config.yaml", FileKind::text},    {"film.mpe", FileKind::video},  {"tune.mp2", FileKind::video},
        {"site/index.htm", FileKind::text}, {".mp4", FileKind::other},      {"..mp4", FileKind::other},
        {"ends.", FileKind::other},         {"", FileKind::other},          {"dir.v1/plain", FileKind::other},
        {"tool.exe", FileKind::other},
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(crv::file_kind(name), kind) << name;
    // The preview has names of its own: an archive shows as "document", and an unknown kind is
    // called "File" in the general naming.
    EXPECT_EQ(crv::preview_kind_name(crv::file_kind("page.html")), "text");
    EXPECT_EQ(crv::preview_kind_name(crv::file_kind("a.tar.gz")), "document");
    EXPECT_EQ(crv::kind_name(crv::file_kind("tool.exe")), "File");
}

// The lists the window draws its rows by: their sizes, and "ts" the only extension in two kinds.
TEST(FileKinds, TableHoldsEveryListOnce)
{
    // A kind in the table but not listed here makes at() throw, so a new kind needs its size
    // added.
    const std::map<FileKind, std::size_t> sizes = {
        {FileKind::image, 8},   {FileKind::video, 25}, {FileKind::audio, 11},  {FileKind::pdf, 1},
        {FileKind::office, 10}, {FileKind::text, 21},  {FileKind::archive, 10}};
    std::map<std::string_view, int> seen;
    for (const auto& [kind, exts] : crv::file_kind_table()) {
        EXPECT_EQ(exts.size(), sizes.at(kind)) << crv::kind_name(kind);
        // A set drops repeats, so equal sizes mean no extension stands twice within one list.
        EXPECT_EQ(std::set<std::string_view>(exts.begin(), exts.end()).size(), exts.size()) << crv::kind_name(kind);
        for (const auto ext : exts)
            ++seen[ext];
    }
    // Counts across kinds; "show.ts" above shows that video wins for the shared one.
    for (const auto& [ext, n] : seen)
        EXPECT_EQ(n, ext == "ts" ? 2 : 1) << ext;
}
