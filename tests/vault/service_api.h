/*
 * Turns an operation and its parameters into a GET to the fake service and parses the reply. The
 * returned callable keeps its own copies of the base address and CA path and opens a new curl
 * handle per call, so calls share no connection state.
 */
#pragma once
// The engine's service call over real HTTPS to the fake service: operation
// name and ordered parameters in, parsed JSON out (nothing when no answer).
#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_vault.h"

#include "vault/service.h"

#include <curl/curl.h>

#include <string>

namespace vtest {

inline cor_vault::ApiGet service_api(crvtest::FakeService& service)
{
    const std::string base = service.site_root() + "/corvanesync/";
    const std::string ca = std::string(CRV_TEST_CA_DIR) + "/cacert.pem";
    return [base, ca](const std::string& op, cor_vault::Params params) -> std::optional<cor_vault::Json> {
        CURL* c = curl_easy_init();
        std::string url = base + op;
        char sep = '?';
        for (const auto& [k, v] : params) {
            char* ek = curl_easy_escape(c, k.c_str(), static_cast<int>(k.size()));
            char* ev = curl_easy_escape(c, v.c_str(), static_cast<int>(v.size()));
            // The first pair follows '?', later ones '&': a=1 and b=2 give op?a=1&b=2. Escaping
            // keeps an & inside a value from starting a new pair.
            url += sep + std::string(ek) + "=" + ev;
            sep = '&';
            curl_free(ek);
            curl_free(ev);
        }
        std::string body;
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
        // curl_easy_setopt is variadic, so the + is needed to turn the lambda into a plain
        // function pointer.
        curl_easy_setopt(
            c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
                static_cast<std::string*>(out)->append(p, s * n);
                return s * n;
            });
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
        curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
        const CURLcode code = curl_easy_perform(c);
        curl_easy_cleanup(c);
        // Only transport failures end here; the body of an HTTP error status is still parsed.
        if (code != CURLE_OK)
            return std::nullopt;
        cor_vault::Json j = cor_vault::Json::parse(body, nullptr, false);
        if (j.is_discarded())
            return std::nullopt;
        return j;
    };
}

}  // namespace vtest
