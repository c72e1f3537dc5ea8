/*
 * Fills the tables of libcurl and libxml2 function pointers that the import calls through, each at
 * the first call of its accessor, and reports a failed load as RateError.
 */
#include "rates/FeedLibraries.h"

#include "rates/RateError.h"

namespace rates {

namespace {

template <typename Fill>
auto loadOrThrow(Fill &&fill)
{
    try {
        return fill();
    } catch (const RateError &) {
        throw;
    } catch (const std::exception &error) {
        throw RateError(error.what());
    }
}

} // namespace

const CurlApi &curlApi()
{
    // When the fill throws, the static stays uninitialised and the next call tries again.
    static const CurlApi api = loadOrThrow([] {
#ifdef _WIN32
        // Static, so that the library object outlives the lambda whose resolved pointers remain in
        // use.
        static loader::LazyLibrary library({QStringLiteral("libcurl"), QStringLiteral("libcurl-4")}, -1);
#else
        static loader::LazyLibrary library({QStringLiteral("curl")}, 4);
#endif
        CurlApi loaded;
        ZAV_CURL_FUNCTIONS(ZAV_LAZY_RESOLVE)
        return loaded;
    });
    return api;
}

const XmlApi &xmlApi()
{
    static const XmlApi api = loadOrThrow([] {
#ifdef _WIN32
        static loader::LazyLibrary library({QStringLiteral("libxml2"), QStringLiteral("libxml2-2")}, -1);
#else
        static loader::LazyLibrary library({QStringLiteral("xml2")}, 2);
#endif
        XmlApi loaded;
        ZAV_XML_FUNCTIONS(ZAV_LAZY_RESOLVE)
        loaded.xmlFree = reinterpret_cast<xmlFreeFunc *>(library.resolve("xmlFree"));
        return loaded;
    });
    return api;
}

} // namespace rates
