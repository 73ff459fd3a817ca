// Certificates made at run time for the HTTPS mode of the tests' server: a
// self-signed one, and a small CA that issues server certificates.

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "http_test_server.h"

namespace ostrel::test {

namespace {

// Takes the earliest error on this thread's OpenSSL error queue and truncates its text to fit 256
// bytes.
std::string openssl_error() {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return text;
}

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + openssl_error()); }

template <class Write>
std::string to_pem(Write write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return pem;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    // Gives the context both issuer and subject, so values such as "hash" and "keyid" can be
    // worked out from their keys.
    X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    if (ext == nullptr) fail("X509V3_EXT_conf_nid");
    // -1 appends the extension; the certificate keeps its own copy, so this one is freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `common_name`, valid from an hour ago for a
// day, not yet signed; issued by itself until the caller says otherwise.
X509* new_certificate(EVP_PKEY* key, const char* common_name) {
    X509* cert = X509_new();
    if (cert == nullptr) fail("X509_new");
    // Version numbers count from zero, so 2 makes an X.509 v3 certificate, which the extensions
    // need.
    X509_set_version(cert, 2);
    std::uint64_t serial = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
    // Shifting right by one clears the top bit, so the random serial always fits in 63 bits and is
    // positive.
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), serial >> 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    // Issuer set to subject: self-issued until issue_localhost replaces it.
    X509_set_issuer_name(cert, name);
    return cert;
}

EVP_PKEY* new_key() {
    // An EC key on the P-256 curve.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) fail("EVP_EC_gen");
    return key;
}

EVP_PKEY* read_key(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (key == nullptr) fail("PEM_read_bio_PrivateKey");
    return key;
}

X509* read_certificate(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) fail("PEM_read_bio_X509");
    return cert;
}

std::string cert_to_pem(X509* cert) {
    return to_pem([&](BIO* b) { PEM_write_bio_X509(b, cert); });
}

std::string key_pem(EVP_PKEY* key) {
    return to_pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

}  // namespace

TlsIdentity TlsIdentity::self_signed() {
    EVP_PKEY* key = new_key();
    X509* cert = new_certificate(key, "127.0.0.1");
    add_extension(cert, cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    if (X509_sign(cert, key, EVP_sha256()) == 0) fail("X509_sign");

    // PEM text is made before the OpenSSL objects are freed; the identity holds only strings.
    TlsIdentity identity{cert_to_pem(cert), key_pem(key)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return identity;
}

TlsAuthority TlsAuthority::create() {
    EVP_PKEY* key = new_key();
    X509* cert = new_certificate(key, "Ostrel test CA");
    add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The subject key identifier is what the keyid authority key identifier in issued certificates
    // copies.
    add_extension(cert, cert, NID_subject_key_identifier, "hash");
    if (X509_sign(cert, key, EVP_sha256()) == 0) fail("X509_sign");

    TlsAuthority authority{cert_to_pem(cert), key_pem(key)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return authority;
}

// Parses the CA back from its PEM strings on each call, makes a fresh key, puts the CA's subject
// in as issuer and signs with the CA key. Every object made here is freed once the PEM text
// exists.
TlsIdentity TlsAuthority::issue_localhost() const {
    X509* ca = read_certificate(certificate_pem);
    EVP_PKEY* ca_key = read_key(private_key_pem);
    EVP_PKEY* key = new_key();
    X509* cert = new_certificate(key, "127.0.0.1");
    X509_set_issuer_name(cert, X509_get_subject_name(ca));
    // The CA certificate is passed as issuer so that "keyid" can take the CA's subject key
    // identifier.
    add_extension(cert, ca, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, ca, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, ca, NID_ext_key_usage, "serverAuth");
    add_extension(cert, ca, NID_authority_key_identifier, "keyid");
    add_extension(cert, ca, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    if (X509_sign(cert, ca_key, EVP_sha256()) == 0) fail("X509_sign");

    TlsIdentity identity{cert_to_pem(cert), key_pem(key)};
    X509_free(cert);
    EVP_PKEY_free(key);
    EVP_PKEY_free(ca_key);
    X509_free(ca);
    return identity;
}

}  // namespace ostrel::test
