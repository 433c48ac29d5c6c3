/*
 * Gives a receiver a TLS identity that lasts across restarts and wraps it in an OpenSSL server
 * context. LoadOrCreate reads the PEM pair from the state folder or generates and stores one, then
 * loads the pair into an SSL_CTX and computes the fingerprint from the same certificate object.
 * Both paths meet in that last part, so a pair read from disk and a fresh one get the same options
 * and the same check that key and certificate belong together.
 */
#include "net/tls_server_context.h"

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "base/atomic_file.h"
#include "net/certificate_fingerprint.h"
#include "net/openssl_error.h"

namespace nimbrel {
namespace {

namespace fs = std::filesystem;

// Ten years of 365 days, 315,360,000 seconds, which also fits a 32-bit long.
constexpr long kValiditySeconds = 10L * 365 * 24 * 60 * 60;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

[[noreturn]] void ThrowOpenSsl(const char* step) {
    throw std::runtime_error(OpenSslFailureText(step));
}

EvpPkeyPtr GenerateKey() {
    EvpPkeyPtr key(EVP_EC_gen("P-256"));
    if (!key) {
        ThrowOpenSsl("EVP_EC_gen");
    }
    return key;
}

X509Ptr MakeSelfSigned(EVP_PKEY* key, const std::string& common_name) {
    X509Ptr certificate(X509_new());
    if (!certificate) {
        ThrowOpenSsl("X509_new");
    }
    // The version field counts from zero, so 2 means X.509 v3.
    X509_set_version(certificate.get(), 2);
    std::uint8_t serial_bytes[16] = {};
    if (RAND_bytes(serial_bytes, sizeof(serial_bytes)) != 1) {
        ThrowOpenSsl("RAND_bytes");
    }
    serial_bytes[0] &= 0x7F;  // a positive serial number
    BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof(serial_bytes), nullptr);
    // The number is copied into the certificate's own serial field, so the BIGNUM is freed here.
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate.get()));
    BN_free(serial);
    // Valid from an hour ago, so a peer whose clock runs a little behind does not see a
    // certificate from the future.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60 * 60);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValiditySeconds);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    // The issuer equals the subject because the certificate signs itself. It is set before
    // X509_sign, since the signature covers these fields.
    X509_set_issuer_name(certificate.get(), name);
    if (X509_sign(certificate.get(), key, EVP_sha256()) <= 0) {
        ThrowOpenSsl("X509_sign");
    }
    return certificate;
}

// Writes a PEM file with the given mode through WriteFileAtomically, so a
// crash never leaves half a file behind.
template <typename Writer>
void WritePemFile(const fs::path& path, mode_t mode, Writer&& write) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> memory(BIO_new(BIO_s_mem()), &BIO_free);
    char* data = nullptr;
    if (!memory || write(memory.get()) != 1) {
        ThrowOpenSsl("PEM_write");
    }
    // data points into the BIO's own buffer, so it is written out while memory is still alive; an
    // empty result counts as a failure.
    const long size = BIO_get_mem_data(memory.get(), &data);
    if (size <= 0 ||
        !WriteFileAtomically(path, std::string_view(data, static_cast<std::size_t>(size)), mode)) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// T takes ownership of the raw pointer that read returns; a null one means that the file could not
// be parsed.
template <typename T, typename Reader>
T ReadPemFile(const fs::path& path, Reader&& read) {
    FilePtr file(std::fopen(path.c_str(), "r"));
    if (!file) {
        throw std::runtime_error("cannot read " + path.string());
    }
    T object(read(file.get()));
    if (!object) {
        throw std::runtime_error("invalid PEM in " + path.string());
    }
    return object;
}

}  // namespace

TlsServerContext::TlsServerContext(SslCtxPtr context, std::string fingerprint)
    : context_(std::move(context)), fingerprint_(std::move(fingerprint)) {}

TlsServerContext TlsServerContext::LoadOrCreate(const fs::path& state_dir,
                                                const std::string& common_name) {
    const fs::path certificate_path = state_dir / kCertificateFileName;
    const fs::path key_path = state_dir / kKeyFileName;
    const bool have_certificate = fs::exists(certificate_path);
    const bool have_key = fs::exists(key_path);
    // One file without the other is refused: generating a new pair here would change the
    // fingerprint that senders have pinned.
    if (have_certificate != have_key) {
        throw std::runtime_error("TLS state is incomplete in " + state_dir.string());
    }
    X509Ptr certificate;
    EvpPkeyPtr key;
    if (have_certificate) {
        certificate = ReadPemFile<X509Ptr>(certificate_path, [](FILE* file) {
            return PEM_read_X509(file, nullptr, nullptr, nullptr);
        });
        key = ReadPemFile<EvpPkeyPtr>(key_path, [](FILE* file) {
            return PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
        });
    } else {
        fs::create_directories(state_dir);
        key = GenerateKey();
        certificate = MakeSelfSigned(key.get(), common_name);
        // A stop between the two writes leaves the key alone, which the next start reports as
        // incomplete state.
        WritePemFile(key_path, 0600, [&](BIO* out) {
            return PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        });
        WritePemFile(certificate_path, 0644,
                     [&](BIO* out) { return PEM_write_bio_X509(out, certificate.get()); });
    }

    SslCtxPtr context(SSL_CTX_new(TLS_server_method()));
    if (!context) {
        ThrowOpenSsl("SSL_CTX_new");
    }
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // The context takes its own references, so the local handles may go at return. These calls
    // also catch a key file that does not belong to the certificate.
    if (SSL_CTX_use_certificate(context.get(), certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1 ||
        SSL_CTX_check_private_key(context.get()) != 1) {
        ThrowOpenSsl("SSL_CTX_use_PrivateKey");
    }
    return TlsServerContext(std::move(context), CertificateFingerprint(certificate.get()));
}

}  // namespace nimbrel
