/*
 * Answers HTTPS requests from one in-memory blob and keeps a copy of each request for the test to
 * inspect. A request is recorded first, then answered by the next queued step, by fallback when
 * the queue is empty, or by the byte range it asks for when there is no fallback either. One mutex
 * guards the queue and the record, which the test and the handler both use.
 */
#pragma once
// A loopback HTTPS file server for the link and uploader tests: it serves
// one blob by ranges unless a script says otherwise, and records requests.

#include "support/https_server/https_server.h"

#include "corvane_vault/cipher.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vtest {

struct FileServer {
    std::string data;
    std::mutex m;
    std::deque<std::function<crvtest::HttpResponse(const crvtest::HttpRequest&)>> script;
    std::function<crvtest::HttpResponse(const crvtest::HttpRequest&)> fallback;
    std::vector<crvtest::HttpRequest> seen;
    // Declared last, so it is built after the members its handler uses and destroyed before them.
    crvtest::HttpsServer server;

    FileServer()
        : server([this](const crvtest::HttpRequest& r) { return handle(r); }, crvtest::test_ca_file("server.pem"),
                 crvtest::test_ca_file("server.key"))
    {}
    std::string url(const std::string& path = "/f/file.bin") const { return server.base_url() + path; }
    void then(std::function<crvtest::HttpResponse(const crvtest::HttpRequest&)> step)
    {
        std::lock_guard g(m);
        script.push_back(std::move(step));
    }
    void then_status(int status, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            then([status](const crvtest::HttpRequest&) { return crvtest::HttpResponse::text("", status); });
    }
    std::size_t count()
    {
        std::lock_guard g(m);
        return seen.size();
    }
    // Returns a copy, because a later request may move the vector's storage; at throws when i is
    // out of range.
    crvtest::HttpRequest request(std::size_t i)
    {
        std::lock_guard g(m);
        return seen.at(i);
    }

    // The blob served by the Range header: 206 with Content-Range.
    crvtest::HttpResponse ranged(const crvtest::HttpRequest& r)
    {
        // With 10 bytes of data, "bytes=2-5" gives first 2 and last 5: a body of 4 bytes and
        // "bytes 2-5/10". Without a Range header the whole blob goes out, still as 206.
        std::string range = r.header("Range");
        long long first = 0, last = static_cast<long long>(data.size()) - 1;
        if (range.rfind("bytes=", 0) == 0) {
            auto dash = range.find('-');
            first = std::stoll(range.substr(6, dash - 6));
            if (dash + 1 < range.size())
                last = std::min(last, std::stoll(range.substr(dash + 1)));
        }
        crvtest::HttpResponse resp;
        resp.status = 206;
        resp.body = data.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
        resp.headers = {{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                              std::to_string(data.size())}};
        return resp;
    }

private:
    crvtest::HttpResponse handle(const crvtest::HttpRequest& r)
    {
        std::function<crvtest::HttpResponse(const crvtest::HttpRequest&)> step;
        {
            std::lock_guard g(m);
            seen.push_back(r);
            if (!script.empty()) {
                // The step is taken out under the lock but run after its release, so it may itself
                // call then or count without a deadlock.
                step = std::move(script.front());
                script.pop_front();
            } else {
                step = fallback;
            }
        }
        return step ? step(r) : ranged(r);
    }
};

inline std::string as_text(const corvane_vault::Bytes& b)
{
    return std::string(b.begin(), b.end());
}

}  // namespace vtest
