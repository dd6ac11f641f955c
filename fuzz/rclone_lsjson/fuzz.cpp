// The answer of `rclone lsjson`, as the sync runs read it (a file tree) and as the file page
// reads it (its rows); and the answer of `rclone backend features`, read for its times.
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
    (void)keeps_times_of_features(text);
    int too_long = 0;
    (void)process_listing(QString::fromUtf8(text), QStringLiteral("Docs/sub"), &too_long);
    if (too_long < 0)
        crvfuzz::broken("a negative count of long names");
    return 0;
}
