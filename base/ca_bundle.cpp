#include "base/ca_bundle.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace crv::http {
namespace {

using NamePtr = std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)>;

// A plain certificate block of the file, decoded on first use.
struct Listed {
    NamePtr subject;
    std::string der;
    bool with_trust = false;  // a TRUSTED CERTIFICATE: the certificate and its trust settings
    bool tried = false;       // decoded into the store, or found broken
};

// What the store's lookup reads from.
struct Bundle {
    std::mutex mutex;
    std::vector<Listed> certificates;
};

// The DER header at `p` (within `end`), of that kind and of a definite length; `p` moves onto its
// content, whose length goes to `length`.
bool enter(const unsigned char*& p, const unsigned char* end, int tag, int kind, long& length)
{
    int got_tag = 0, got_kind = 0;
    const int r = ASN1_get_object(&p, &length, &got_tag, &got_kind, end - p);
    return (r & 0x80) == 0 && (r & 1) == 0 && got_tag == tag && got_kind == kind;
}

bool skip(const unsigned char*& p, const unsigned char* end, int tag)
{
    long length = 0;
    if (!enter(p, end, tag, V_ASN1_UNIVERSAL, length))
        return false;
    p += length;
    return true;
}

// The subject of a certificate, from where X.509 puts it; null when the structure around it does
// not hold (the certificate would not decode).
X509_NAME* subject_of(const std::string& der)
{
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* end = p + der.size();
    long length = 0;
    // Certificate ::= SEQUENCE { tbsCertificate, ... }; tbsCertificate ::= SEQUENCE { [0] version
    // OPTIONAL, serialNumber, signature, issuer, validity, subject, ... }
    if (!enter(p, end, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, length))
        return nullptr;
    end = p + length;
    if (!enter(p, end, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, length))
        return nullptr;
    end = p + length;
    if (const unsigned char* version = p; enter(version, end, 0, V_ASN1_CONTEXT_SPECIFIC, length))
        p = version + length;
    if (!skip(p, end, V_ASN1_INTEGER) || !skip(p, end, V_ASN1_SEQUENCE) || !skip(p, end, V_ASN1_SEQUENCE) ||
        !skip(p, end, V_ASN1_SEQUENCE))
        return nullptr;
    const unsigned char* subject = p;
    if (!enter(p, end, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, length))
        return nullptr;
    return d2i_X509_NAME(nullptr, &subject, (p - subject) + length);
}

// The store's lookup by subject: the listed certificates of that subject are decoded into the
// store, and what the store then holds of it is lent to OpenSSL, which takes its own reference.
int find_listed(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret)
{
    auto* bundle = static_cast<Bundle*>(X509_LOOKUP_get_method_data(lookup));
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    if (type != X509_LU_X509 || !bundle || !store)
        return 0;
    {
        std::lock_guard lock(bundle->mutex);
        ERR_set_mark();  // a handshake's errors stay its own
        for (Listed& c : bundle->certificates) {
            if (c.tried || X509_NAME_cmp(c.subject.get(), name) != 0)
                continue;
            c.tried = true;
            const auto* p = reinterpret_cast<const unsigned char*>(c.der.data());
            const long size = static_cast<long>(c.der.size());
            X509* x = c.with_trust ? d2i_X509_AUX(nullptr, &p, size) : d2i_X509(nullptr, &p, size);
            if (x)
                X509_STORE_add_cert(store, x);
            X509_free(x);
        }
        ERR_pop_to_mark();
    }
    int found = 0;
    if (X509_STORE_lock(store) != 1)
        return 0;
    if (X509_OBJECT* held = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name)) {
        // The store keeps its reference for as long as it lives: the one set1 takes is given back.
        X509* x = X509_OBJECT_get0_X509(held);
        found = X509_OBJECT_set1_X509(ret, x);
        if (found)
            X509_free(x);
    }
    X509_STORE_unlock(store);
    return found;
}

X509_LOOKUP_METHOD* listed_lookup()
{
    // Made once and kept: every store of the process uses it.
    static X509_LOOKUP_METHOD* method = [] {
        X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("CA bundle decoded on use");
        if (m) {
            X509_LOOKUP_meth_set_get_by_subject(m, find_listed);
            X509_LOOKUP_meth_set_free(
                m, [](X509_LOOKUP* l) { delete static_cast<Bundle*>(X509_LOOKUP_get_method_data(l)); });
        }
        return m;
    }();
    return method;
}

// Reads every block of the file. Plain certificate blocks are listed for the lookup; every other
// block (keys, CRLs, blocks with headers) goes to OpenSSL's own reader as before. As that reader,
// it fails on a block that does not read and on a file with no certificate or CRL.
bool read_blocks(const std::string& ca_file, X509_STORE* store, Bundle& bundle)
{
    BIO* in = BIO_new_file(ca_file.c_str(), "r");
    if (!in)
        return false;
    BIO* others = BIO_new(BIO_s_mem());
    bool read = others != nullptr;
    bool any_other = false;
    while (read) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (PEM_read_bio(in, &name, &header, &data, &length) != 1) {
            // The file's end, as OpenSSL's reader tells it from a block that does not read.
            read = ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE;
            break;
        }
        const bool with_trust = std::strcmp(name, PEM_STRING_X509_TRUSTED) == 0;
        if ((with_trust || std::strcmp(name, PEM_STRING_X509) == 0 || std::strcmp(name, PEM_STRING_X509_OLD) == 0) &&
            (!header || header[0] == '\0')) {
            std::string der(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
            NamePtr subject(subject_of(der), X509_NAME_free);
            read = subject != nullptr;
            if (read)
                bundle.certificates.push_back({std::move(subject), std::move(der), with_trust});
        } else {
            read = PEM_write_bio(others, name, header, data, length) > 0;
            any_other = true;
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
    BIO_free(in);
    size_t count = bundle.certificates.size();
    if (read && any_other) {
        // What X509_STORE_load_file does with them.
        STACK_OF(X509_INFO)* infos =
            PEM_X509_INFO_read_bio_ex(others, nullptr, nullptr, const_cast<char*>(""), nullptr, nullptr);
        read = infos != nullptr;
        for (int i = 0; read && i < sk_X509_INFO_num(infos); ++i) {
            const X509_INFO* info = sk_X509_INFO_value(infos, i);
            if (info->x509) {
                read = X509_STORE_add_cert(store, info->x509) == 1;
                ++count;
            }
            if (read && info->crl) {
                read = X509_STORE_add_crl(store, info->crl) == 1;
                ++count;
            }
        }
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
    }
    BIO_free(others);
    ERR_clear_error();  // the reading thread's next handshake starts clean
    return read && count > 0;
}

}  // namespace

X509_STORE* read_ca_bundle(const std::string& ca_file)
{
    X509_STORE* store = X509_STORE_new();
    X509_LOOKUP* lookup = store && listed_lookup() ? X509_STORE_add_lookup(store, listed_lookup()) : nullptr;
    auto bundle = std::make_unique<Bundle>();
    if (!lookup || !read_blocks(ca_file, store, *bundle)) {
        X509_STORE_free(store);
        ERR_clear_error();
        return nullptr;
    }
    X509_LOOKUP_set_method_data(lookup, bundle.release());
    return store;
}

}  // namespace crv::http
