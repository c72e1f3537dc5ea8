#include "rates/FeedFetcher.h"

#include "rates/FeedLibraries.h"
#include "rates/Log.h"
#include "rates/ProxyText.h"
#include "rates/RateError.h"

#include "platform/SystemCertificates.h"

#include <QElapsedTimer>
#include <QFile>
#include <curl/curl.h>
#include <memory>

namespace rates {

namespace {

struct CurlDeleter {
    void operator()(CURL *curl) const noexcept { curlApi().curl_easy_cleanup(curl); }
};

struct Body {
    QByteArray data;
    qint64 limit = 0;
    bool tooLarge = false;
};

size_t collect(char *pointer, size_t size, size_t count, void *userdata)
{
    auto *body = static_cast<Body *>(userdata);
    const size_t bytes = size * count;
    if (body->data.size() + qint64(bytes) > body->limit) {
        body->tooLarge = true;
        return 0; // aborts the transfer
    }
    body->data.append(pointer, qsizetype(bytes));
    return bytes;
}

// Reads libcurl's informational lines for the route: "Uses proxy env variable NAME == ..."
// (only NAME is kept) and "Trying ADDRESS:PORT...".
int noteRoute(CURL *, curl_infotype type, char *data, size_t size, void *userdata)
{
    if (type != CURLINFO_TEXT)
        return 0;
    auto *route = static_cast<FetchRoute *>(userdata);
    const QByteArray text = QByteArray(data, qsizetype(size)).trimmed();
    static const QByteArray uses = "Uses proxy env variable ";
    static const QByteArray trying = "Trying ";
    if (text.startsWith(uses)) {
        const qsizetype end = text.indexOf(" ==", uses.size());
        const QByteArray name = text.mid(uses.size(), end < 0 ? 0 : end - uses.size());
        if (!name.isEmpty() && name.toLower() != "no_proxy")
            route->proxyVariable = QString::fromLatin1(name);
    } else if (text.startsWith(trying) && text.endsWith("...")) {
        route->address = QString::fromLatin1(text.mid(trying.size(), text.size() - trying.size() - 3));
    }
    return 0;
}

void ensureGlobalInit()
{
    static const bool initialised = curlApi().curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised)
        throw RateError("libcurl could not be initialised");
}

// Sets one option and fails the fetch when libcurl refuses it: an option left unset could
// drop a rule the fetch relies on (HTTPS only after a redirect, a time-out, the size limit).
template <typename Value>
void setOption(CURL *curl, CURLoption option, const char *name, Value value)
{
    const CURLcode result = curlApi().curl_easy_setopt(curl, option, value);
    if (result != CURLE_OK)
        throw RateError(std::string("libcurl refused the option ") + name + ": " + curlApi().curl_easy_strerror(result));
}

QByteArray readCaFile(const QString &caFile)
{
    QFile extra(caFile);
    if (!extra.open(QIODevice::ReadOnly))
        throw RateError("the CA file of the feed cannot be read: " + caFile.toStdString());
    return extra.readAll();
}

#ifndef _WIN32
// The system's trust anchors (libcurl's own bundle) followed by the extra one, as one PEM
// bundle: handing libcurl the extra file alone would replace the system's anchors.
QByteArray trustBundle(const QString &caFile)
{
    const QByteArray extra = readCaFile(caFile);
    QByteArray bundle;
    const curl_version_info_data *info = curlApi().curl_version_info(CURLVERSION_NOW);
    if (info && info->cainfo) {
        QFile system(QString::fromLocal8Bit(info->cainfo));
        if (system.open(QIODevice::ReadOnly))
            bundle = system.readAll() + '\n';
    }
    return bundle + extra;
}
#endif

} // namespace

QByteArray fetchFeed(const QString &url, const FetchOptions &options, FetchRoute *route)
{
    ensureGlobalInit();

    // Everything the handle is given a pointer to is declared before the handle, so that it
    // outlives it: the handle is cleaned up first when the function returns or throws.
    const QByteArray address = url.toUtf8();
    Body body;
    body.limit = options.maxBytes;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    QByteArray trust;
    curl_blob trustBlob{};

    std::unique_ptr<CURL, CurlDeleter> curl(curlApi().curl_easy_init());
    if (!curl)
        throw RateError("libcurl could not start a transfer");
    CURL *c = curl.get();

    setOption(c, CURLOPT_ERRORBUFFER, "CURLOPT_ERRORBUFFER", errorBuffer);
    setOption(c, CURLOPT_URL, "CURLOPT_URL", address.constData());
    setOption(c, CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", "https");
    setOption(c, CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR", "https");
    setOption(c, CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION", 1L);
    setOption(c, CURLOPT_MAXREDIRS, "CURLOPT_MAXREDIRS", 5L);
    setOption(c, CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER", 1L);
    setOption(c, CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST", 2L);
    setOption(c, CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL", 1L);
    setOption(c, CURLOPT_FAILONERROR, "CURLOPT_FAILONERROR", 1L);
    setOption(c, CURLOPT_CONNECTTIMEOUT, "CURLOPT_CONNECTTIMEOUT", long(options.connectTimeoutSeconds));
    setOption(c, CURLOPT_TIMEOUT, "CURLOPT_TIMEOUT", long(options.transferTimeoutSeconds));
    setOption(c, CURLOPT_MAXFILESIZE_LARGE, "CURLOPT_MAXFILESIZE_LARGE", curl_off_t(options.maxBytes));
    setOption(c, CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION", collect);
    setOption(c, CURLOPT_WRITEDATA, "CURLOPT_WRITEDATA", static_cast<void *>(&body));
#ifdef _WIN32
    // The certificates of the Windows store are trusted, and the CA file, when given, besides
    // them rather than in their place. With Schannel, libcurl checks the server against the
    // given certificates alone once it is handed any, so the store's roots go first.
    setOption(c, CURLOPT_SSL_OPTIONS, "CURLOPT_SSL_OPTIONS", long(CURLSSLOPT_NATIVE_CA));
    if (!options.caFile.isEmpty())
        trust = QByteArray::fromStdString(platform::systemRootCertificatesPem()) + '\n' + readCaFile(options.caFile);
#else
    if (!options.caFile.isEmpty())
        trust = trustBundle(options.caFile);
#endif
    if (route) {
        *route = {};
        setOption(c, CURLOPT_DEBUGFUNCTION, "CURLOPT_DEBUGFUNCTION", noteRoute);
        setOption(c, CURLOPT_DEBUGDATA, "CURLOPT_DEBUGDATA", static_cast<void *>(route));
        setOption(c, CURLOPT_VERBOSE, "CURLOPT_VERBOSE", 1L);
    }
    if (!options.caFile.isEmpty()) {
        trustBlob = curl_blob{trust.data(), size_t(trust.size()), CURL_BLOB_NOCOPY};
        setOption(c, CURLOPT_CAINFO_BLOB, "CURLOPT_CAINFO_BLOB", &trustBlob);
    }

    qCDebug(logRates).noquote() << QStringLiteral("fetching %1 (time-outs %2 s to connect, %3 s in all%4)")
                                       .arg(url, QString::number(options.connectTimeoutSeconds),
                                            QString::number(options.transferTimeoutSeconds),
                                            options.caFile.isEmpty() ? QString()
                                                                     : QStringLiteral("; also trusting ") + options.caFile);
    QElapsedTimer fetching;
    fetching.start();
    const CURLcode result = curlApi().curl_easy_perform(c);
    // libcurl's message may quote the proxy address as given, password and all.
    const QString failure = withoutProxySecrets(
        QString::fromUtf8(errorBuffer[0] ? errorBuffer : curlApi().curl_easy_strerror(result)));
    if (logRates().isDebugEnabled()) {
        long status = 0;
        curlApi().curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        const QString outcome =
            result == CURLE_OK ? QStringLiteral("fetched") : QStringLiteral("failed (%1)").arg(failure);
        qCDebug(logRates).noquote() << QStringLiteral("feed %1: HTTP status %2, %3 bytes, %4 ms")
                                           .arg(outcome, QString::number(status), QString::number(body.data.size()),
                                                QString::number(fetching.elapsed()));
    }
    if (route) {
        char *ip = nullptr;
        long port = 0;
        if (curlApi().curl_easy_getinfo(c, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip && *ip
            && curlApi().curl_easy_getinfo(c, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK && port > 0) {
            const QString address = QString::fromLatin1(ip);
            route->address = (address.contains(u':') ? u'[' + address + u']' : address) + u':' + QString::number(port);
            route->connected = true;
        }
    }
    if (body.tooLarge)
        throw RateError("the feed document is larger than the limit");
    if (result != CURLE_OK)
        throw RateError("the feed could not be fetched: " + failure.toStdString());
    return body.data;
}

} // namespace rates
