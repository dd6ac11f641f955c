// Requests to the preview proxy (request line and headers, the token in the path) over a real
// loopback connection. Its one record leads upstream to a closed loopback port, so a request
// that passes every check gets the proxy's answer for an upstream that cannot be reached.
#include "fuzz/fuzz_input.h"
#include "fuzz/loopback_client.h"
#include "preview/preview_proxy.h"

#include <memory>

using namespace crv::preview;

namespace {

struct Served {
    std::unique_ptr<PreviewProxy> proxy;
    std::string host, path;
};

Served& served()
{
    static Served s = [] {
        Served out;
        out.proxy = std::make_unique<PreviewProxy>([](bool, const std::string&) {});
        out.proxy->set_upstream_timeout_ms(2000);
        out.proxy->start();
        const std::string url = out.proxy->add({"http://127.0.0.1:9/clip.mp4", "video/mp4", "video", "clip.mp4"});
        out.host = "127.0.0.1:" + std::to_string(out.proxy->port());
        out.path = url.substr(url.find('/', 7));
        return out;
    }();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    served();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Served& s = served();
    crvfuzz::Input in(data, size);
    const std::string request = crvfuzz::filled(in.rest(), s.host, s.path);
    (void)PreviewProxy::token_of(request.substr(0, 4096), "preview");
    (void)crvfuzz::exchange(s.proxy->port(), request);
    return 0;
}
