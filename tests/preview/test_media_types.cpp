// Kinds, media types, the native stream sets, outside players and text decoding.
#include "base/platform.h"
#include "preview/media_types.h"
#include "preview/text_decode.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace crv::preview;

// An extension is matched without regard to case, and a name that yields no known one falls back
// to "document". Only the file name counts: the dot in "dir.v1/plain" belongs to a folder and
// gives no extension.
TEST(MediaTypes, KindsByExtension)
{
    // Some kinds are not what the name suggests: "x.mp2" counts as video although mp2 is often
    // sound, and "show.ts" is video, not source text.
    const std::pair<const char*, const char*> cases[] = {
        {"Song.MP3", "audio"},        {"Clip.MKV", "video"},      {"a/b/photo.HEIC", "image"},
        {"notes.txt", "text"},        {"data.json", "text"},      {"page.html", "text"},
        {"README", "document"},       {".bashrc", "document"},    {"archive.tar.gz", "document"},
        {"stream.m3u8", "video"},     {"voice.opus", "audio"},    {"x.mp2", "video"},
        {"dir.v1/plain", "document"}, {"report.pdf", "document"}, {"trailing.", "document"},
        {"config.YAML", "text"},      {"subs.srt", "text"},       {"show.ts", "video"},
        {"clip.mpe", "video"},        {"notes.docx", "document"},
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(kind_for_name(name), kind) << name;
    EXPECT_EQ(extension_of("archive.tar.gz"), "gz");
    // Dots at the start of a name do not open an extension, so "..hidden" has none even though a
    // dot stands right before "hidden".
    EXPECT_EQ(extension_of("..hidden"), "");
    EXPECT_EQ(extension_of("a."), "");
    // A given name wins as it stands; the last part of the path is used only when the name is
    // empty.
    EXPECT_EQ(display_name("", "Music/Rock/song.mp3"), "song.mp3");
    EXPECT_EQ(display_name("Shown", "Music/x.mp3"), "Shown");
}

TEST(MediaTypes, MimeTableAndNativeStreams)
{
    EXPECT_EQ(media_mime_for_name("FILM.MKV", "video"), "video/x-matroska");
    // The kind only fills in when the name has no extension. With one, the table decides alone, so
    // a.mp2 asked for as audio still gives video/mpeg.
    EXPECT_EQ(media_mime_for_name("noext", "audio"), "audio/mpeg");
    EXPECT_EQ(media_mime_for_name("noext", "video"), "video/mp4");
    EXPECT_EQ(media_mime_for_name("a.mp2", "audio"), "video/mpeg");
    EXPECT_EQ(media_mime_for_name("a.rmvb", "video"), "application/vnd.rn-realmedia-vbr");
    // The extension must come in lower case and without its dot: "MP4" and ".mp4" are both
    // refused. It must also fit the kind, so mp3 is native as audio but not as video, while an
    // empty kind does not rule flac out.
    const struct {
        const char* ext;
        const char* kind;
        bool native;
    } cases[] = {{"mp4", "video", true},  {"mkv", "video", false}, {"mp3", "audio", true},  {"mp3", "video", false},
                 {"mp4", "audio", false}, {"mov", "image", false}, {"MP4", "video", false}, {".mp4", "video", false},
                 {"flac", "", true},      {"ogg", "audio", false}};
    for (const auto& c : cases)
        EXPECT_EQ(can_stream_natively(c.ext, c.kind), c.native) << c.ext << " " << c.kind;
}

TEST(MediaTypes, AddressesForOutsideUseAndTheLog)
{
    // The whole address is percent-encoded, so its own "?" and "&" stay inside the url parameter
    // and cannot add parameters to the viewer's address.
    EXPECT_EQ(document_viewer_url("https://view.example/v?", "https://f.example/a b.pdf?x=1&y"),
              "https://view.example/v?embedded=1&url=https%3A%2F%2Ff.example%2Fa%20b.pdf%3Fx%3D1%26y");
    // Plain http passes only for the loopback address on the port given, here 4000, so 4001 is
    // refused. A target that starts with a dash could be read as an option by the program that
    // receives it, and one with a user name and password would hand these on.
    const struct {
        const char* url;
        bool ok;
    } opens[] = {{"https://files.example/d/x.mkv", true},
                 {"http://127.0.0.1:4000/preview/t/x", true},
                 {"http://127.0.0.1:4001/preview/t/x", false},
                 {"http://files.example/x", false},
                 {"file:///etc/passwd", false},
                 {"--help", false},
                 {"-https://x", false},
                 {"https://user:pw@files.example/x", false},
                 {"javascript:alert(1)", false}};
    for (const auto& c : opens)
        EXPECT_EQ(may_open_outside(c.url, 4000), c.ok) << c.url;
    // A loopback address is cut down to its origin because the path holds the token. Other links
    // keep their path and lose the query and fragment.
    EXPECT_EQ(loggable_url("http://127.0.0.1:4000/preview/SECRETTOKEN/song.mp3"), "http://127.0.0.1:4000");
    EXPECT_EQ(loggable_url("https://files.example/d/abc/x.mp4?sig=1#k"), "https://files.example/d/abc/x.mp4");
}

TEST(MediaTypes, OutsidePlayerNamesAndDesktopEntries)
{
    // A closing slash is ignored and a known ending is dropped, unless nothing would be left:
    // "/opt/.app" stays ".app".
    const std::pair<const char*, const char*> names[] = {{"/Applications/Some Player.app/", "Some Player"},
                                                         {"/usr/share/applications/vlc.desktop", "vlc"},
                                                         {"/usr/bin/mpv", "mpv"},
                                                         {"", "External Player"},
                                                         {"/", "External Player"},
                                                         {"/opt/.app", ".app"}};
    for (const auto& [path, name] : names)
        EXPECT_EQ(external_player_name(path), name) << path;

    QTemporaryDir dir;
    // Each call rewrites the same file. Truncate matters, as the tail of a longer earlier text
    // would otherwise stay behind and be parsed too.
    const auto entry = [&](const QByteArray& text) {
        const QString path = dir.filePath("p.desktop");
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
        f.close();
        return crv::platform::desktop_entry_command(path, "https://x/a b");
    };
    // The address takes the place of %U as one argument, even with its space. The Exec of the
    // later action group must not replace the first.
    EXPECT_EQ(entry("[Desktop Entry]\nName=V\nExec=/usr/bin/vlc --started-from-file %U\n[Desktop Action x]\nExec=no\n"),
              (QStringList{"/usr/bin/vlc", "--started-from-file", "https://x/a b"}));
    // Quotes keep a program path with a space together. %c and %i are dropped, and as no field
    // code takes the address, it is added at the end.
    EXPECT_EQ(entry("[Desktop Entry]\nExec=\"/opt/My Player/run\" --name %c --icon %i\n"),
              (QStringList{"/opt/My Player/run", "--name", "--icon", "https://x/a b"}));
    // Two file codes still give the address only once.
    EXPECT_EQ(entry("[Desktop Entry]\nExec=mpv -- %f %F\n"), (QStringList{"mpv", "--", "https://x/a b"}));
    EXPECT_TRUE(entry("[Desktop Entry]\nName=none\n").isEmpty());
}

TEST(TextPreview, EncodingCascade)
{
    // Samples with a NUL inside carry their length, because QByteArray would otherwise stop at the
    // first NUL. The last one is 00 D8 41 62: read as little-endian UTF-16 it starts with the lone
    // surrogate D800, so it falls through to one character for each byte.
    const struct {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"", ""},
        {"\xEF\xBB\xBFh\xC3\xA9llo", QString::fromUtf8("h\xC3\xA9llo")},
        {QByteArray("\xFF\xFEh\0i\0", 6), "hi"},
        {QByteArray("\xFE\xFF\0h\0i", 6), "hi"},
        // Not UTF-8, an even count: little-endian UTF-16 comes before the code page.
        {QByteArray("\xE9\0", 2), QString(QChar(0xE9))},
        // Odd count: Windows-1252, where 0x80 is the euro sign.
        {"\x80 caf\xE9!", QString(QChar(0x20AC)) + " caf" + QChar(0xE9) + "!"},
        // An undefined byte of the code page: Latin-1.
        {"\x81\xE9x", QString(QChar(0x81)) + QChar(0xE9) + "x"},
        // An unpaired surrogate fails UTF-16 too.
        {QByteArray("\x00\xD8\x41", 3) + "b", QString(QChar(0)) + QChar(0xD8) + "Ab"},
    };
    // The bytes are printed as hex on failure, since many of them are not readable text.
    for (const auto& c : cases)
        EXPECT_EQ(decode_preview_text(c.bytes), c.text) << c.bytes.toHex().constData();
}
