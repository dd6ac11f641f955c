// The two-way baseline file, read straight from its text where it is in the writer's form:
// whatever that way reads must be what the JSON reader reads, or a run would judge its files
// by entries the file does not hold.
#include "fuzz/fuzz_input.h"
#include "fuzz/qt_quiet.h"
#include "rclone/two_way_state.h"

using namespace crv::rclone;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    crvfuzz::quiet_qt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<Baseline> plain = plain_baseline_of_text(text);
    if (!plain)
        return 0;
    const Baseline general = baseline_of_text(text);
    if (general.damaged || !(general.items == plain->items) || general.initialised != plain->initialised)
        crvfuzz::broken("a baseline read straight from its text that the JSON reader reads otherwise");
    return 0;
}
