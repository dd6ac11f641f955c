#include "base/trust_store.h"

#include "base/ca_bundle.h"

#include <openssl/opensslv.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <memory>

namespace crv::http {
namespace {

using SetStore = decltype(&SSL_CTX_set1_cert_store);

// libssl's function that gives a TLS context a store of its own, from the libssl libcurl stands
// on; null when libcurl's TLS is not this build's OpenSSL (its SSL_CTX would be another type).
// libssl is not linked: libcurl brings it when it is loaded.
SetStore store_setter()
{
    static const SetStore setter = []() -> SetStore {
#if OPENSSL_VERSION_MAJOR == 3
        const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
        if (!v || !v->ssl_version || std::strncmp(v->ssl_version, "OpenSSL/3.", 10) != 0)
            return nullptr;
        void* ssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_NOLOAD);
        return ssl ? reinterpret_cast<SetStore>(dlsym(ssl, "SSL_CTX_set1_cert_store")) : nullptr;
#else
        return nullptr;
#endif
    }();
    return setter;
}

// libcurl calls it for each new TLS connection, before the handshake.
CURLcode hand_store(CURL*, void* ssl_ctx, void* pool)
{
    X509_STORE* store = static_cast<TrustedPool*>(pool)->store();
    if (!store)
        return CURLE_SSL_CACERT_BADFILE;
    store_setter()(static_cast<SSL_CTX*>(ssl_ctx), store);
    return CURLE_OK;
}

// The file as libcurl read it, with the two flags libcurl gives the store of each connection (it
// still sets them on this one, which has them already): the trusted issuers first, and an
// intermediate in the file trusted as a root is.
X509_STORE* read_store(const std::string& ca_file)
{
    X509_STORE* store = read_ca_bundle(ca_file);
    if (store && X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN) != 1) {
        X509_STORE_free(store);
        return nullptr;
    }
    return store;
}

}  // namespace

TrustedPool& TrustedPool::of(const std::string& ca_file)
{
    static std::mutex mutex;
    static auto* pools = new std::map<std::string, std::unique_ptr<TrustedPool>>;
    std::lock_guard lock(mutex);
    std::unique_ptr<TrustedPool>& pool = (*pools)[ca_file];
    if (!pool)
        pool.reset(new TrustedPool(ca_file));
    return *pool;
}

TrustedPool::TrustedPool(std::string ca_file) : _ca_file(std::move(ca_file)) {}

X509_STORE* TrustedPool::store()
{
    std::unique_lock lock(_mutex);
    _read_done.wait(lock, [this] { return !_reading; });
    if (_store)
        return _store;
    _reading = true;
    lock.unlock();
    X509_STORE* read = read_store(_ca_file);
    lock.lock();
    _store = read;
    _reading = false;
    _read_done.notify_all();
    return read;
}

ConnectionShare& TrustedPool::connections()
{
    std::call_once(_made_share, [this] { _connections = new ConnectionShare; });
    return *_connections;
}

void TrustedPool::trust(CURL* curl)
{
    // libcurl reads no file of its own then; without the hook it is named the file, as before.
    const bool hooked = store_setter() && curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, hand_store) == CURLE_OK;
    if (hooked) {
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this);
        // libcurl's own cache would keep the store of one transfer's first connection for the next.
        curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    }
    curl_easy_setopt(curl, CURLOPT_CAINFO, hooked ? nullptr : _ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SHARE, connections().curl_share());
}

}  // namespace crv::http
