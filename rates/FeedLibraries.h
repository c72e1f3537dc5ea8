#pragma once

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

namespace rates {

// The libcurl and libxml2 functions the import calls, from the libraries loaded at the
// first import rather than at start-up. Each throws RateError when its library cannot be
// loaded.
struct CurlApi {
    decltype(&::curl_global_init) curl_global_init = nullptr;
    decltype(&::curl_easy_init) curl_easy_init = nullptr;
    decltype(&::curl_easy_cleanup) curl_easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) curl_easy_setopt = nullptr;
    decltype(&::curl_easy_perform) curl_easy_perform = nullptr;
    decltype(&::curl_easy_strerror) curl_easy_strerror = nullptr;
    decltype(&::curl_version_info) curl_version_info = nullptr;
};
const CurlApi &curlApi();

struct XmlApi {
    decltype(&::xmlReadMemory) xmlReadMemory = nullptr;
    decltype(&::xmlFreeDoc) xmlFreeDoc = nullptr;
    decltype(&::xmlDocGetRootElement) xmlDocGetRootElement = nullptr;
    decltype(&::xmlDocDumpFormatMemoryEnc) xmlDocDumpFormatMemoryEnc = nullptr;
    decltype(&::xmlSetGenericErrorFunc) xmlSetGenericErrorFunc = nullptr;
    decltype(&::xmlSetStructuredErrorFunc) xmlSetStructuredErrorFunc = nullptr;
    xmlFreeFunc *xmlFree = nullptr; // libxml2's deallocator is a variable
};
const XmlApi &xmlApi();

} // namespace rates
