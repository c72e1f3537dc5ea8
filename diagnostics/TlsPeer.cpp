/*
 * Reads the subject and alternative names from the certificate of a live TLS session, and tries
 * whether a root certificate file loads, both through OpenSSL functions looked up at run time.
 * Both entry points first call sslApi(), which fills one function table for the process and throws
 * when a library cannot be had; they turn that exception into text for the caller. The helpers get
 * the table as a parameter and only borrow the certificate, which peerCertificate() frees once
 * both have run.
 */
#include "diagnostics/TlsPeer.h"

#include "loader/LazyLibrary.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QFile>
#include <memory>

namespace diagnostics {

namespace {

#define ZAV_SSL_FUNCTIONS(X) X(SSL_get1_peer_certificate)
// Stacks are read through OPENSSL_sk_num and OPENSSL_sk_value because the typed sk_GENERAL_NAME
// calls are inline wrappers in the headers, with no exported symbol to look up. A function missing
// from these lists has no member in the table.
#define ZAV_CRYPTO_FUNCTIONS(X) \
    X(X509_free) X(X509_get_subject_name) X(X509_NAME_print_ex) X(X509_get_ext_d2i) X(GENERAL_NAMES_free) \
    X(OPENSSL_sk_num) X(OPENSSL_sk_value) X(ASN1_STRING_get0_data) X(ASN1_STRING_length) X(BIO_new) \
    X(BIO_s_mem) X(BIO_free) X(BIO_read) X(X509_STORE_new) X(X509_STORE_free) X(X509_STORE_load_file) \
    X(ERR_get_error) X(ERR_reason_error_string) X(ERR_clear_error)

struct SslApi {
    ZAV_SSL_FUNCTIONS(ZAV_LAZY_FUNCTION)
    ZAV_CRYPTO_FUNCTIONS(ZAV_LAZY_FUNCTION)
};

// Throws std::runtime_error when OpenSSL cannot be found.
const SslApi &sslApi()
{
    // Filled once, even when several threads arrive together. If a look-up throws, the static
    // stays unset and the next call tries again.
    static const SslApi api = [] {
        SslApi loaded;
        {
#ifdef _WIN32
            static loader::LazyLibrary library({QStringLiteral("libssl-3-x64"), QStringLiteral("libssl-3")}, -1);
#else
            static loader::LazyLibrary library({QStringLiteral("ssl")}, 3);
#endif
            // The macro expects the names library and loaded in scope; a block for each library
            // lets both be called library.
            ZAV_SSL_FUNCTIONS(ZAV_LAZY_RESOLVE)
        }
        {
#ifdef _WIN32
            static loader::LazyLibrary library({QStringLiteral("libcrypto-3-x64"), QStringLiteral("libcrypto-3")}, -1);
#else
            static loader::LazyLibrary library({QStringLiteral("crypto")}, 3);
#endif
            ZAV_CRYPTO_FUNCTIONS(ZAV_LAZY_RESOLVE)
        }
        return loaded;
    }();
    return api;
}

QString subjectText(const SslApi &api, X509 *certificate)
{
    // X509_NAME_print_ex writes to a BIO, so the text is collected in memory and read back in
    // chunks. Clearing ASN1_STRFLGS_ESC_MSB keeps a letter such as ü as UTF-8 instead of the
    // escape \C3\BC.
    BIO *bio = api.BIO_new(api.BIO_s_mem());
    if (!bio)
        return {};
    // One line, "CN=..., O=...", in UTF-8.
    api.X509_NAME_print_ex(bio, api.X509_get_subject_name(certificate), 0,
                           XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    QByteArray text;
    char chunk[256];
    int read = 0;
    while ((read = api.BIO_read(bio, chunk, sizeof chunk)) > 0)
        text.append(chunk, read);
    api.BIO_free(bio);
    return QString::fromUtf8(text);
}

// Four bytes are IPv4. Other lengths are read as 16-bit groups, high byte first, in hex without
// leading zeros: 0x0d, 0xb8 gives db8. Runs of zeros are not shortened, so IPv6 loopback reads
// 0:0:0:0:0:0:0:1.
QString addressText(const unsigned char *bytes, int length)
{
    if (length == 4)
        return QStringLiteral("%1.%2.%3.%4").arg(bytes[0]).arg(bytes[1]).arg(bytes[2]).arg(bytes[3]);
    QStringList groups;
    for (int i = 0; i + 1 < length; i += 2)
        groups << QString::number((bytes[i] << 8) | bytes[i + 1], 16);
    return groups.join(u':');
}

QStringList alternativeNames(const SslApi &api, X509 *certificate)
{
    QStringList names;
    // A decoded copy, which GENERAL_NAMES_free must release. Null, as for a certificate without
    // this extension, gives an empty list.
    auto *general = static_cast<GENERAL_NAMES *>(api.X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (!general)
        return names;
    const int count = api.OPENSSL_sk_num(reinterpret_cast<const OPENSSL_STACK *>(general));
    for (int i = 0; i < count; ++i) {
        const auto *name =
            static_cast<const GENERAL_NAME *>(api.OPENSSL_sk_value(reinterpret_cast<const OPENSSL_STACK *>(general), i));
        // The union member d may be read only as the type says. Other kinds, such as e-mail
        // addresses, are passed over.
        if (name->type == GEN_DNS) {
            names << QString::fromUtf8(reinterpret_cast<const char *>(api.ASN1_STRING_get0_data(name->d.dNSName)),
                                       api.ASN1_STRING_length(name->d.dNSName));
        } else if (name->type == GEN_IPADD) {
            names << addressText(api.ASN1_STRING_get0_data(name->d.iPAddress), api.ASN1_STRING_length(name->d.iPAddress));
        }
    }
    api.GENERAL_NAMES_free(general);
    return names;
}

} // namespace

PeerCertificate peerCertificate(void *opensslSession)
{
    PeerCertificate result;
    if (!opensslSession) {
        result.why = QStringLiteral("libpq does not use OpenSSL for this connection");
        return result;
    }
    const SslApi *api = nullptr;
    try {
        api = &sslApi();
    } catch (const std::exception &error) {
        result.why = QStringLiteral("OpenSSL could not be reached: %1").arg(QString::fromUtf8(error.what()));
        return result;
    }
    // The get1 call takes a reference of its own, so X509_free is due here while the session stays
    // libpq's.
    X509 *certificate = api->SSL_get1_peer_certificate(static_cast<SSL *>(opensslSession));
    if (!certificate) {
        result.why = QStringLiteral("the server sent no certificate");
        return result;
    }
    result.read = true;
    result.subject = subjectText(*api, certificate);
    result.names = alternativeNames(*api, certificate);
    api->X509_free(certificate);
    return result;
}

std::optional<QString> rootCertificateProblem(const QString &path)
{
    const SslApi *api = nullptr;
    try {
        api = &sslApi();
    } catch (const std::exception &error) {
        return QStringLiteral("OpenSSL could not be reached: %1").arg(QString::fromUtf8(error.what()));
    }
    X509_STORE *store = api->X509_STORE_new();
    if (!store)
        return QStringLiteral("OpenSSL is out of memory");
    // OpenSSL queues errors per thread, and ERR_get_error takes the oldest. Without this, an
    // earlier failure could be reported as the reason for this file.
    api->ERR_clear_error();
    // libpq hands the file to SSL_CTX_load_verify_locations, which loads it into the
    // context's store just so: PEM certificates and CRLs, at least one of them.
    const int loaded = api->X509_STORE_load_file(store, QFile::encodeName(path).constData());
    std::optional<QString> problem;
    if (loaded != 1) {
        const unsigned long code = api->ERR_get_error();
        const char *reason = code ? api->ERR_reason_error_string(code) : nullptr;
        problem = reason ? QString::fromUtf8(reason) : QStringLiteral("OpenSSL loads nothing from it");
    }
    // Nothing of this trial stays queued for later OpenSSL calls on the same thread to find.
    api->ERR_clear_error();
    api->X509_STORE_free(store);
    return problem;
}

} // namespace diagnostics
