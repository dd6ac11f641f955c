#pragma once
// A CA file read into an OpenSSL store whose certificates are decoded when verification first asks
// for their subject. OpenSSL 3 takes about a third of a millisecond to decode one (its public key
// above all): tens of milliseconds for a system bundle, of which a handshake needs one or two.
// The file is read and checked whole as OpenSSL's own reader (X509_STORE_load_file) reads it:
// what that reader refuses, this one refuses.
#include <openssl/types.h>

#include <string>

namespace crv::http {

// A new store (the caller's to free); null when the file cannot be read, a block of it is broken,
// or it holds no certificate or CRL.
X509_STORE* read_ca_bundle(const std::string& ca_file);

}  // namespace crv::http
