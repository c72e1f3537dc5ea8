#include "rates/FeedFetcher.h"

#include "rates/FeedLibraries.h"
#include "rates/RateError.h"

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

void ensureGlobalInit()
{
    static const bool initialised = curlApi().curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised)
        throw RateError("libcurl could not be initialised");
}

// The system's trust anchors followed by the extra one, as one PEM bundle.
QByteArray trustBundle(const QString &caFile)
{
    QFile extra(caFile);
    if (!extra.open(QIODevice::ReadOnly))
        throw RateError("the CA file of the feed cannot be read: " + caFile.toStdString());
    QByteArray bundle;
    const curl_version_info_data *info = curlApi().curl_version_info(CURLVERSION_NOW);
    if (info && info->cainfo) {
        QFile system(QString::fromLocal8Bit(info->cainfo));
        if (system.open(QIODevice::ReadOnly))
            bundle = system.readAll() + '\n';
    }
    return bundle + extra.readAll();
}

} // namespace

QByteArray fetchFeed(const QString &url, const FetchOptions &options)
{
    ensureGlobalInit();
    std::unique_ptr<CURL, CurlDeleter> curl(curlApi().curl_easy_init());
    if (!curl)
        throw RateError("libcurl could not start a transfer");
    CURL *c = curl.get();

    const QByteArray address = url.toUtf8();
    Body body;
    body.limit = options.maxBytes;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    QByteArray bundle;

    curlApi().curl_easy_setopt(c, CURLOPT_URL, address.constData());
    curlApi().curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curlApi().curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curlApi().curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curlApi().curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curlApi().curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curlApi().curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curlApi().curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curlApi().curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curlApi().curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(options.connectTimeoutSeconds));
    curlApi().curl_easy_setopt(c, CURLOPT_TIMEOUT, long(options.transferTimeoutSeconds));
    curlApi().curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.maxBytes));
    curlApi().curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curlApi().curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curlApi().curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    if (!options.caFile.isEmpty()) {
        bundle = trustBundle(options.caFile);
        curl_blob blob{bundle.data(), size_t(bundle.size()), CURL_BLOB_NOCOPY};
        curlApi().curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    }

    const CURLcode result = curlApi().curl_easy_perform(c);
    if (body.tooLarge)
        throw RateError("the feed document is larger than the limit");
    if (result != CURLE_OK)
        throw RateError(std::string("the feed could not be fetched: ")
                        + (errorBuffer[0] ? errorBuffer : curlApi().curl_easy_strerror(result)));
    return body.data;
}

} // namespace rates
