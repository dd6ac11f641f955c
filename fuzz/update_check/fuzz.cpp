// The update check's answer: the body of a 200 answer, read against a version of ours taken
// off the input's first line.
#include "fuzz/fuzz_input.h"
#include "base/update_check.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const crvfuzz::Input in(data, size);
    const std::string_view text = in.rest();
    const std::size_t nl = text.find('\n');
    // Input without a newline is all body, with 1.4.2 as our version. Otherwise "2.0\n{}" gives
    // current "2.0" and body "{}", and a leading newline makes current empty.
    const std::string current = nl == std::string_view::npos ? std::string("1.4.2") : std::string(text.substr(0, nl));
    const std::string body(nl == std::string_view::npos ? text : text.substr(nl + 1));
    const crv::UpdateResult r = crv::read_update_answer(body, current);
    if (r.error_message.empty()) {
        const auto latest = crv::parse_release_version(r.latest_version);
        const auto ours = crv::parse_release_version(current);
        // Our version is fuzz text too, so a success also promises that it could be parsed, not
        // just the one in the answer.
        if (!latest || !ours)
            crvfuzz::broken("a check that succeeded with a version it cannot read");
        const int c = crv::compare_versions(*latest, *ours);
        if (r.update_available != (c > 0))
            crvfuzz::broken("an update offered that is not newer, or a newer one not offered");
        // Swapping the operands must turn "newer" into "older": when c is 0 or less, the swapped
        // call may not come out negative.
        if ((c > 0) != (crv::compare_versions(*ours, *latest) < 0))
            crvfuzz::broken("two versions that compare both ways alike");
    } else {
        if (r.update_available)
            crvfuzz::broken("a failed check that offers an update");
        // A failure hands our own version back unchanged, even when that text is no version at
        // all.
        if (r.latest_version != current)
            crvfuzz::broken("a failed check that names another version");
    }
    return 0;
}
