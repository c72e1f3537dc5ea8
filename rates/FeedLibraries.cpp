#include "rates/FeedLibraries.h"

#include "db/LazyLibrary.h"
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
    static const CurlApi api = loadOrThrow([] {
#ifdef _WIN32
        static db::LazyLibrary library({QStringLiteral("libcurl"), QStringLiteral("libcurl-4")}, -1);
#else
        static db::LazyLibrary library({QStringLiteral("curl")}, 4);
#endif
        CurlApi loaded;
        library.resolveInto(loaded.curl_global_init, "curl_global_init");
        library.resolveInto(loaded.curl_easy_init, "curl_easy_init");
        library.resolveInto(loaded.curl_easy_cleanup, "curl_easy_cleanup");
        library.resolveInto(loaded.curl_easy_setopt, "curl_easy_setopt");
        library.resolveInto(loaded.curl_easy_perform, "curl_easy_perform");
        library.resolveInto(loaded.curl_easy_strerror, "curl_easy_strerror");
        library.resolveInto(loaded.curl_version_info, "curl_version_info");
        return loaded;
    });
    return api;
}

const XmlApi &xmlApi()
{
    static const XmlApi api = loadOrThrow([] {
#ifdef _WIN32
        static db::LazyLibrary library({QStringLiteral("libxml2"), QStringLiteral("libxml2-2")}, -1);
#else
        static db::LazyLibrary library({QStringLiteral("xml2")}, 2);
#endif
        XmlApi loaded;
        library.resolveInto(loaded.xmlReadMemory, "xmlReadMemory");
        library.resolveInto(loaded.xmlFreeDoc, "xmlFreeDoc");
        library.resolveInto(loaded.xmlDocGetRootElement, "xmlDocGetRootElement");
        library.resolveInto(loaded.xmlDocDumpFormatMemoryEnc, "xmlDocDumpFormatMemoryEnc");
        library.resolveInto(loaded.xmlSetGenericErrorFunc, "xmlSetGenericErrorFunc");
        library.resolveInto(loaded.xmlSetStructuredErrorFunc, "xmlSetStructuredErrorFunc");
        loaded.xmlFree = reinterpret_cast<xmlFreeFunc *>(library.resolve("xmlFree"));
        return loaded;
    });
    return api;
}

} // namespace rates
