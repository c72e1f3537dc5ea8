#pragma once

#include "loader/LazyLibrary.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

namespace rates {

// The libcurl and libxml2 functions the import calls, from the libraries loaded at the
// first import rather than at start-up. Each throws RateError when its library cannot be
// loaded.
#define ZAV_CURL_FUNCTIONS(X) \
    X(curl_global_init) X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_setopt) X(curl_easy_perform) \
    X(curl_easy_strerror) X(curl_version_info) X(curl_easy_getinfo)

struct CurlApi {
    ZAV_CURL_FUNCTIONS(ZAV_LAZY_FUNCTION)
};
const CurlApi &curlApi();

#define ZAV_XML_FUNCTIONS(X) \
    X(xmlReadMemory) X(xmlFreeDoc) X(xmlDocGetRootElement) X(xmlDocDumpFormatMemoryEnc) X(xmlSetGenericErrorFunc) \
    X(xmlSetStructuredErrorFunc)

struct XmlApi {
    ZAV_XML_FUNCTIONS(ZAV_LAZY_FUNCTION)
    xmlFreeFunc *xmlFree = nullptr; // libxml2's deallocator is a variable, not a function
};
const XmlApi &xmlApi();

} // namespace rates
