// Requests to the Vault's stream server (request line, headers, ranges) over a real loopback
// connection, against a small encrypted file.
#include "fuzz/fuzz_input.h"
#include "fuzz/loopback_client.h"
#include "corvane_vault/cipher.h"
#include "vault/loopback.h"

#include <memory>

using namespace corvane_vault;

namespace {

struct Served {
    std::unique_ptr<cor_vault::LoopbackServer> server;
    int port = 0;
    std::string host;
};

Served& served()
{
    // Built once, on the first call, and kept until the process exits, so every input talks to the
    // same server and the same encrypted file.
    static Served s = [] {
        const Bytes key(16, 7);
        FileEncryptor enc(nullptr, key);
        const std::string plain(100000, 'v');
        Bytes file = enc.update(ByteView(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
        // The encrypted file is what update returned followed by what finish returns; without this
        // tail it would be incomplete.
        const Bytes last = enc.finish();
        file.insert(file.end(), last.begin(), last.end());
        auto shared = std::make_shared<const Bytes>(std::move(file));
        // The lambda holds its own share of the bytes, which keeps them alive for the reader after
        // this initializer returns.
        auto reader = std::make_shared<RangeReader>(
            key, static_cast<std::int64_t>(shared->size()), [shared](std::int64_t first, std::int64_t last_byte) {
                // Both ends are inclusive, hence the + 1: first 0 and last_byte 15 copy 16 bytes.
                // The range must lie inside the file, as nothing here clamps it.
                return Bytes(shared->begin() + first, shared->begin() + last_byte + 1);
            });
        Served out;
        out.server = std::make_unique<cor_vault::LoopbackServer>(reader, "video/mp4", "clip.mp4", "127.0.0.1", 4096);
        const std::string url = out.server->start();
        out.host = url.substr(7, url.find('/', 7) - 7);
        out.port = std::stoi(out.host.substr(out.host.rfind(':') + 1));
        return out;
    }();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Encrypts the file and starts the server before the first input, so no input's run includes
    // that work.
    served();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Served& s = served();
    crvfuzz::Input in(data, size);
    (void)crvfuzz::exchange(s.port, crvfuzz::filled(in.rest(), s.host, s.server->path()));
    return 0;
}
