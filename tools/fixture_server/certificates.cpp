// Test certificates: a CA, server certificates it signs, and a self-signed one, made
// fresh with OpenSSL so that no key material lives in the repository.
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>

#include "fixture_server/fixture_server.h"

namespace fixture {
namespace {

// Builds P-256 keys and X.509 certificates in memory and writes them as PEM files into one folder.
// MakeTestCertificates makes the CA first, because its certificate and key sign the server and
// wrong-host certificates; the self-signed one stands alone. Writing starts once every key and
// certificate exists, and `out` is filled after the last file is written. The unique_ptr types
// free the OpenSSL objects on early returns too.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

std::string LastOpenSslError(const char* step) {
    char text[256] = {0};
    // Takes the oldest queued error, the one nearest the cause, and clears the rest so they cannot
    // turn up under a later step. With an empty queue, just the step and a colon remain.
    unsigned long code = ERR_get_error();
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return std::string(step) + ": " + text;
}

Key NewKey() { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject go into the context because "hash" and "keyid:always" are worked out from
    // these certificates.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) return false;
    // X509_add_ext stores a copy, so the extension is freed here whether or not that succeeded; -1
    // appends it.
    bool ok = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return ok;
}

// issuer/issuerKey null: self-signed with `key`.
Cert NewCertificate(EVP_PKEY* key, const char* commonName, bool isCa, const char* subjectAltName, X509* issuer,
                    EVP_PKEY* issuerKey) {
    Cert cert(X509_new());
    if (!cert) return nullptr;
    X509* x = cert.get();
    // The version field counts from zero, so 2 means version 3, which extensions require. After a
    // failure `ok` stays false and short-circuits the later steps, so one check at the end is
    // enough.
    bool ok = X509_set_version(x, 2) == 1;
    BIGNUM* serial = BN_new();
    ok = ok && serial != nullptr && BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
         BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x)) != nullptr;
    // BN_free accepts null, so a failed BN_new needs no branch.
    BN_free(serial);
    // Valid from one day ago, so a clock slightly behind still accepts it, until 3650 days ahead.
    ok = ok && X509_gmtime_adj(X509_getm_notBefore(x), -86400L) != nullptr &&
         X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 3650) != nullptr && X509_set_pubkey(x, key) == 1;
    X509_NAME* name = X509_get_subject_name(x);
    ok = ok &&
         X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>("Stub Test Fixtures"), -1, -1, 0) == 1 &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                                    -1, 0) == 1;
    X509* signer = issuer != nullptr ? issuer : x;
    ok = ok && X509_set_issuer_name(x, X509_get_subject_name(signer)) == 1;
    // Order matters: the authority identifier is taken from the signer's subject key identifier,
    // and a self-signed certificate is its own signer, so that extension must already be there.
    ok = ok && AddExtension(x, signer, NID_subject_key_identifier, "hash");
    ok = ok && AddExtension(x, signer, NID_authority_key_identifier, "keyid:always");
    if (isCa) {
        ok = ok && AddExtension(x, signer, NID_basic_constraints, "critical,CA:TRUE") &&
             AddExtension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok && AddExtension(x, signer, NID_basic_constraints, "critical,CA:FALSE") &&
             AddExtension(x, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
             AddExtension(x, signer, NID_ext_key_usage, "serverAuth") &&
             AddExtension(x, signer, NID_subject_alt_name, subjectAltName);
    }
    // Signing comes last because the signature covers everything set above. X509_sign returns the
    // signature's size, or 0 on failure.
    ok = ok && X509_sign(x, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0;
    if (!ok) return nullptr;
    return cert;
}

bool WriteKey(const std::string& path, EVP_PKEY* key) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose comes first in the expression so that it runs even after a failed write; its result
    // counts because buffered data may fail to be written at that point.
    return std::fclose(file) == 0 && ok;
}

bool WriteCerts(const std::string& path, X509* first, X509* second = nullptr) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = PEM_write_X509(file, first) == 1 && (second == nullptr || PEM_write_X509(file, second) == 1);
    return std::fclose(file) == 0 && ok;
}

}  // namespace

bool MakeTestCertificates(const std::string& folder, TestCertificates& out, std::string* error) {
    auto fail = [error](const char* step) {
        if (error != nullptr) *error = LastOpenSslError(step);
        return false;
    };
    std::string dir = folder;
    // An empty folder stays empty, which makes the paths relative to the working directory;
    // "certs" becomes "certs/".
    if (!dir.empty() && dir.back() != '/') dir += '/';
    // A client connecting by address compares it with IP entries, not DNS ones, so both kinds are
    // listed.
    const char* ourNames = "IP:127.0.0.1,DNS:localhost";

    Key caKey = NewKey();
    if (!caKey) return fail("CA key");
    Cert ca = NewCertificate(caKey.get(), "Stub Test CA", true, nullptr, nullptr, nullptr);
    if (!ca) return fail("CA certificate");

    Key serverKey = NewKey();
    if (!serverKey) return fail("server key");
    Cert server = NewCertificate(serverKey.get(), "127.0.0.1", false, ourNames, ca.get(), caKey.get());
    if (!server) return fail("server certificate");

    Key wrongKey = NewKey();
    if (!wrongKey) return fail("wrong-host key");
    Cert wrong = NewCertificate(wrongKey.get(), "other.invalid", false, "DNS:other.invalid", ca.get(), caKey.get());
    if (!wrong) return fail("wrong-host certificate");

    Key selfKey = NewKey();
    if (!selfKey) return fail("self-signed key");
    // Carries the server's names but has no issuer, so here the missing chain to the CA is what
    // fails.
    Cert self = NewCertificate(selfKey.get(), "127.0.0.1", false, ourNames, nullptr, nullptr);
    if (!self) return fail("self-signed certificate");

    TestCertificates paths;
    paths.caKey = dir + "ca.key";
    paths.caCert = dir + "ca.pem";
    paths.serverKey = dir + "server.key";
    paths.serverCert = dir + "server.pem";
    paths.serverChain = dir + "server-chain.pem";
    paths.wrongHostKey = dir + "wronghost.key";
    paths.wrongHostCert = dir + "wronghost.pem";
    paths.selfSignedKey = dir + "selfsigned.key";
    paths.selfSignedCert = dir + "selfsigned.pem";
    // Stops at the first failure; files already written stay in the folder and `out` is left
    // unchanged.
    if (!WriteKey(paths.caKey, caKey.get()) || !WriteCerts(paths.caCert, ca.get()) ||
        !WriteKey(paths.serverKey, serverKey.get()) || !WriteCerts(paths.serverCert, server.get()) ||
        !WriteCerts(paths.serverChain, server.get(), ca.get()) || !WriteKey(paths.wrongHostKey, wrongKey.get()) ||
        !WriteCerts(paths.wrongHostCert, wrong.get(), ca.get()) || !WriteKey(paths.selfSignedKey, selfKey.get()) ||
        !WriteCerts(paths.selfSignedCert, self.get())) {
        if (error != nullptr) *error = "cannot write the PEM files into " + folder;
        return false;
    }
    out = paths;
    return true;
}

}  // namespace fixture
