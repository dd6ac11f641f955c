// Lines of a LIST answer: the entry of each line and whether its name may become a local name.
#include "fuzz/fuzz_input.h"
#include "ftp/ftp_text.h"

using namespace crv::ftp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    crvfuzz::Input in(data, size);
    for (const std::string& line : crvfuzz::lines_of(in.rest())) {
        const auto entry = parse_list_line(line);
        if (!entry)
            continue;
        if (entry->name.size() > line.size())
            crvfuzz::broken("a name longer than its line");
        if (name_problem(entry->name).empty()) {
            // A name that passed is one plain component: nothing a path could be built from.
            const std::string& n = entry->name;
            if (n.empty() || n == "." || n == ".." || n.find_first_of(std::string("/\\\r\n\0", 5)) != std::string::npos)
                crvfuzz::broken("a name that is no plain component passed");
        }
    }
    return 0;
}
