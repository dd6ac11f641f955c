/*
 * Holds crv::http::read_ca_bundle against OpenSSL's own X509_STORE_load_file. The helpers make PEM
 * text in memory, sound and broken, and the fixture writes it to files that both readers load.
 * They must agree on whether a file is read at all, and then on the result and error with which
 * each store verifies the same certificates. The last test shares one store between threads.
 */
#include "base/ca_bundle.h"
#include "support/https_server/https_server.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using crvtest::test_ca_file;

namespace {

// A file that cannot be opened gives an empty text rather than an error; the table test asserts
// that no readable case is empty.
std::string text_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using StorePtr = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

// The first certificate of a test file, or null if the file is missing or holds none. BIO_free
// accepts null, so both paths meet in one return.
X509Ptr certificate(const std::string& name)
{
    BIO* in = BIO_new_file(test_ca_file(name).c_str(), "r");
    X509Ptr x(in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr, X509_free);
    BIO_free(in);
    return x;
}

// What `write` puts into a memory BIO, as text.
std::string pem_of(const std::function<bool(BIO*)>& write)
{
    BIO* out = BIO_new(BIO_s_mem());
    std::string text;
    if (write(out)) {
        // `data` points into the BIO's own memory, so the text is copied out before the BIO is
        // freed. A failed write leaves the text empty.
        char* data = nullptr;
        const long n = BIO_get_mem_data(out, &data);
        text.assign(data, static_cast<size_t>(n));
    }
    BIO_free(out);
    return text;
}

// The test CA with trust settings of its own: trusted, or rejected, for TLS servers.
std::string ca_with_trust(bool trusted)
{
    X509Ptr ca = certificate("ca.pem");
    // A built-in object from OpenSSL's table, which needs no free; the add1 calls below store a
    // copy of it.
    ASN1_OBJECT* server_auth = OBJ_nid2obj(NID_server_auth);
    if (!ca ||
        !(trusted ? X509_add1_trust_object(ca.get(), server_auth) : X509_add1_reject_object(ca.get(), server_auth)))
        return {};
    // The AUX form writes the trust settings along with the certificate; the plain writer would
    // drop them, and both variants would read like the bare CA.
    return pem_of([&](BIO* out) { return PEM_write_bio_X509_AUX(out, ca.get()) == 1; });
}

// A CRL the test CA signed, revoking nothing.
std::string crl_of_the_ca()
{
    X509Ptr ca = certificate("ca.pem");
    BIO* in = BIO_new_file(test_ca_file("ca.key").c_str(), "r");
    EVP_PKEY* key = in ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    X509_CRL* crl = X509_CRL_new();
    ASN1_TIME* now = ASN1_TIME_adj(nullptr, time(nullptr), 0, 0);
    // 30 days after now, so the list is current whenever the test runs.
    ASN1_TIME* next = ASN1_TIME_adj(nullptr, time(nullptr), 30, 0);
    std::string text;
    // Each step runs only if those before it worked, and signing comes last because the signature
    // covers the issuer and times set before it. Version 1 stands for a v2 list, as X.509 counts
    // from zero.
    if (ca && key && crl && now && next && X509_CRL_set_version(crl, 1) &&
        X509_CRL_set_issuer_name(crl, X509_get_subject_name(ca.get())) && X509_CRL_set1_lastUpdate(crl, now) &&
        X509_CRL_set1_nextUpdate(crl, next) && X509_CRL_sign(crl, key, EVP_sha256()))
        text = pem_of([&](BIO* out) { return PEM_write_bio_X509_CRL(out, crl) == 1; });
    // The set1 calls made copies, so both times are still owned here. The free functions accept
    // null, which covers a step that failed early.
    ASN1_TIME_free(now);
    ASN1_TIME_free(next);
    X509_CRL_free(crl);
    EVP_PKEY_free(key);
    return text;
}

// `headers` goes between the BEGIN line and the body and must bring its own blank line, as in
// "Note: x\n\n"; `body` comes without a final newline.
std::string block(const std::string& kind, const std::string& body, const std::string& headers = {})
{
    return "-----BEGIN " + kind + "-----\n" + headers + body + "\n-----END " + kind + "-----\n";
}

// How a store verifies a TLS server's certificate: the result and OpenSSL's error.
std::pair<int, int> verify(X509_STORE* store, X509* leaf)
{
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    // -2 in both places means the verification was never run, apart from the 1 and 0 with which
    // OpenSSL accepts or refuses.
    std::pair<int, int> out{-2, -2};
    // The "ssl_server" profile asks for the purpose and trust of a TLS server, which is what the
    // CA's own trust settings speak about. No intermediates are passed, so a chain can be built
    // only from the store.
    if (ctx && X509_STORE_CTX_init(ctx, store, leaf, nullptr) == 1 && X509_STORE_CTX_set_default(ctx, "ssl_server")) {
        out.first = X509_verify_cert(ctx);
        out.second = X509_STORE_CTX_get_error(ctx);
    }
    X509_STORE_CTX_free(ctx);
    return out;
}

class CaBundle : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running side by side out of each other's folder.
        _dir = fs::temp_directory_path() / ("crv-ca-bundle-" + std::to_string(::getpid()));
        fs::create_directories(_dir);
    }
    void TearDown() override { fs::remove_all(_dir); }
    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = (_dir / name).string();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // when its path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

private:
    fs::path _dir;
};

}  // namespace

// The file is read as OpenSSL's own reader reads it, whose every answer libcurl passed on: the
// same files are refused, and a store of those it takes verifies each server as one read whole.
TEST_F(CaBundle, ReadsAndVerifiesAsOpenSslsOwnReader)
{
    // The header case takes the bare body out of this text: 28 characters for the BEGIN line with
    // its newline, 27 for the END line with the newlines around it. ca.pem must therefore hold
    // that one block and nothing else.
    const std::string ca = text_of(test_ca_file("ca.pem"));
    const std::string not_base64 = block("CERTIFICATE", "!!!!not base64!!!!");
    const std::string other_bytes = block("CERTIFICATE", "bm90IGEgY2VydGlmaWNhdGU=");  // "not a certificate"
    const struct {
        const char* what;
        std::string text;
        bool read;
    } cases[] = {
        {"the test bundle", text_of(test_ca_file("cacert.pem")), true},
        {"the CA alone", ca, true},
        {"a certificate and its key", text_of(test_ca_file("server-bundle.pem")), true},
        {"the CA trusted for servers", ca_with_trust(true), true},
        {"the CA rejected for servers", ca_with_trust(false), true},
        {"a CRL alone", crl_of_the_ca(), true},
        {"a block of another kind beside the CA", block("NOTE", "aGVsbG8=") + ca, true},
        {"nothing", "", false},
        {"text without a block", "hello\n", false},
        {"a block of another kind alone", block("NOTE", "aGVsbG8="), false},
        {"a block that is not base64", not_base64, false},
        {"a certificate block of other bytes", other_bytes, false},
        {"the CA, then a broken block", ca + not_base64, false},
        {"a block without its end", ca.substr(0, ca.size() / 2), false},
        {"a certificate with a header line", block("CERTIFICATE", ca.substr(28, ca.size() - 28 - 27), "Note: x\n\n"),
         false},
    };
    const X509Ptr server = certificate("server.pem"), rogue = certificate("rogue.pem"), root = certificate("ca.pem");
    ASSERT_TRUE(server && rogue && root);
    int n = 0;
    for (const auto& c : cases) {
        // A helper that failed returns an empty text, which would otherwise look like a reader
        // refusing a sound file.
        ASSERT_TRUE(!c.read || !c.text.empty()) << c.what << ": the fixture was not made";
        const std::string path = write("bundle-" + std::to_string(n++) + ".pem", c.text);
        StorePtr whole(X509_STORE_new(), X509_STORE_free);
        // Tests the table itself first: `read` has to match what the linked OpenSSL does with the
        // file.
        ASSERT_EQ(X509_STORE_load_file(whole.get(), path.c_str()) == 1, c.read) << c.what << ": OpenSSL's reader";
        StorePtr listed(crv::http::read_ca_bundle(path), X509_STORE_free);
        EXPECT_EQ(listed != nullptr, c.read) << c.what;
        if (!listed || !c.read)
            continue;
        // One leaf of the CA, one of another authority and the CA itself. The error is compared as
        // well, so both stores must refuse for the same reason.
        for (X509* leaf : {server.get(), rogue.get(), root.get()})
            EXPECT_EQ(verify(listed.get(), leaf), verify(whole.get(), leaf)) << c.what;
    }
    // A path that does not exist gives null, as unreadable content does.
    EXPECT_EQ(crv::http::read_ca_bundle((fs::temp_directory_path() / "crv-no-such-bundle.pem").string()), nullptr);
}

// Each certificate is decoded once, however many verifications, on however many threads, ask.
TEST_F(CaBundle, AStoreVerifiesOnManyThreadsAtOnce)
{
    StorePtr store(crv::http::read_ca_bundle(test_ca_file("cacert.pem")), X509_STORE_free);
    ASSERT_TRUE(store);
    const X509Ptr server = certificate("server.pem"), rogue = certificate("rogue.pem");
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Each round counts only if the server is accepted and the rogue refused, so 8 threads
            // of 20 rounds make 160. verify makes a context for each call; the store is all that
            // the threads share.
            for (int i = 0; i < 20; ++i)
                right += verify(store.get(), server.get()).first == 1 && verify(store.get(), rogue.get()).first == 0;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(right, 160);
}
