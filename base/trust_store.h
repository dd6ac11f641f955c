#pragma once
// The trust stores of the HTTPS client. OpenSSL 3 takes tens of milliseconds to parse a system
// bundle, and libcurl parsed it again for every new connection when it was named the file: each
// CA file is now read once per process, and every TLS connection libcurl opens is handed that one
// parsed store. Verifying the peer and its name stays libcurl's and OpenSSL's, as before.
#include "base/http_client.h"

#include <curl/curl.h>
#include <openssl/types.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace crv::http {

// One CA file: its store and the connections verified against it, so that a connection verified
// against one store is never handed to a request under another.
class TrustedPool {
public:
    // The pool of that file, made on first use and kept until the process ends: workers may still
    // make requests while it exits.
    static TrustedPool& of(const std::string& ca_file);
    TrustedPool(const TrustedPool&) = delete;
    TrustedPool& operator=(const TrustedPool&) = delete;

    // The parsed store: the first caller reads it, the others wait for that read. Null when the
    // file cannot be read or holds no certificate; the next connection then reads it again, as
    // libcurl did, and fails as libcurl failed until it can.
    X509_STORE* store();
    // Makes `curl` verify its TLS connections against this store and keep them in this pool.
    void trust(CURL* curl);
    ConnectionShare& connections();

private:
    explicit TrustedPool(std::string ca_file);

    const std::string _ca_file;
    std::mutex _mutex;
    std::condition_variable _read_done;
    bool _reading = false;
    X509_STORE* _store = nullptr;  // never freed, as the pool
    std::once_flag _made_share;
    ConnectionShare* _connections = nullptr;
};

}  // namespace crv::http
