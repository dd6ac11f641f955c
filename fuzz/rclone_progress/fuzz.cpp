// rclone's progress output, in the pieces it arrives in: the percentage never goes back and
// stays within 0..1.
#include "fuzz/fuzz_input.h"
#include "fuzz/qt_quiet.h"
#include "rclone/transfer.h"

#include <QByteArray>

using namespace crv::rclone;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    crvfuzz::quiet_qt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    crvfuzz::Input in(data, size);
    // The first byte says where the output is cut into pieces.
    const std::size_t piece = 1 + in.take_byte();
    std::string_view rest = in.rest();
    TransferRecord record;
    double last = 0.0;
    while (!rest.empty()) {
        const std::size_t n = std::min(piece, rest.size());
        const QByteArray bytes(rest.data(), static_cast<qsizetype>(n));
        rest.remove_prefix(n);
        for (const ProgressStep& step : record.consume(bytes)) {
            if (step.has_progress && (step.fraction < last || step.fraction < 0.0 || step.fraction > 1.0))
                crvfuzz::broken("progress went back or out of 0..1");
            if (step.has_progress)
                last = step.fraction;
        }
    }
    (void)record.output_has_error();
    (void)download_counts_as_done(QStringLiteral("Downloading x"), record, false);
    return 0;
}
