// The answer of `rclone lsjson`, as the sync runs read it (a file tree, each row read straight
// from its text where it can be, which must read it as the JSON reader does), as the file page
// reads it (its rows), and as two-way joins the encrypted remote's names to the MD5 of its
// stored objects (with the answer of `cryptdecode --reverse`); and the answer of
// `rclone backend features`, read for its times.
#include "fuzz/fuzz_input.h"
#include "fuzz/qt_quiet.h"
#include "rclone/file_tree.h"
#include "rclone/rclone_text.h"

#include <QByteArray>
#include <QString>

using namespace crv::rclone;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    crvfuzz::quiet_qt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    FileTree tree;
    QStringList unreadable;
    if (read_listing(text, tree, &unreadable)) {
        for (const auto& [path, item] : tree) {
            if (path.isEmpty() || path.startsWith('/') || path.split('/').contains(QStringLiteral("..")))
                crvfuzz::broken("a listed path that leaves its folder");
            if (item.size < 0)
                crvfuzz::broken("a negative size");
        }
    }
    for (const std::string& line : crvfuzz::lines_of(std::string_view(text.constData(), std::size_t(text.size())))) {
        const std::optional<ListedRow> plain = plain_listed_row(line);
        if (plain && !(listed_row(line) == plain))
            crvfuzz::broken("a row read straight from its text that the JSON reader reads otherwise");
    }
    (void)keeps_times_of_features(text);
    // The input split at its first NUL: the encrypted names, then the stored objects.
    const qsizetype cut = text.indexOf('\0');
    const QByteArray names = cut < 0 ? text : text.left(cut), objects = cut < 0 ? text : text.mid(cut + 1);
    if (const auto md5 = stored_fingerprints(names, objects)) {
        for (auto it = md5->cbegin(); it != md5->cend(); ++it)
            if (it.key().isEmpty() || it.value().size() != 32)
                crvfuzz::broken("a fingerprint that is none, or one for no path");
    }
    (void)stored_name_in(text, QStringLiteral("Docs"));
    int too_long = 0;
    (void)process_listing(QString::fromUtf8(text), QStringLiteral("Docs/sub"), &too_long);
    if (too_long < 0)
        crvfuzz::broken("a negative count of long names");
    return 0;
}
