#include "rates/XmlDocument.h"

#include "rates/FeedLibraries.h"
#include "rates/RateError.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

namespace rates {

namespace {

// A handler that drops what it is given, whatever the handler type's parameters are.
template <typename Handler>
struct Ignore;
template <typename... Args>
struct Ignore<void (*)(Args...)> {
    static void handle(Args...) {}
};

void ignoreGeneric(void *, const char *, ...) {}

// libxml2 writes its own messages (a failed character conversion, an I/O error) to stderr
// unless handlers are set. Every failure here is reported through RateError instead, so both
// handlers are set to ones that drop the message. libxml2 keeps them per thread, so this
// touches only the thread that parses or writes back, and is done before each use.
void silenceLibxml()
{
    xmlApi().xmlSetGenericErrorFunc(nullptr, ignoreGeneric);
    xmlApi().xmlSetStructuredErrorFunc(nullptr, Ignore<xmlStructuredErrorFunc>::handle);
}

} // namespace

void XmlDocument::DocFree::operator()(void *doc) const noexcept
{
    xmlApi().xmlFreeDoc(static_cast<xmlDocPtr>(doc));
}

XmlDocument::XmlDocument(Loader loader)
    : loader_(std::move(loader))
{
}

XmlDocument::~XmlDocument() = default;

void XmlDocument::setFileName(const QString &address)
{
    if (address == fileName_)
        return;
    doc_.reset();
    fileName_ = address;
}

void XmlDocument::setActive(bool active)
{
    if (!active) {
        doc_.reset();
        return;
    }
    if (doc_)
        return;
    loadFromBytes(loader_(fileName_));
}

void XmlDocument::loadFromBytes(const QByteArray &bytes)
{
    // No network, no DTD loading, no entity substitution; blank text between elements dropped.
    const int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    silenceLibxml();
    xmlDocPtr doc = xmlApi().xmlReadMemory(bytes.constData(), int(bytes.size()), "nbrfxrates.xml", nullptr, options);
    if (!doc)
        throw RateError("the feed did not send a well-formed XML document");
    std::unique_ptr<void, DocFree> held(doc);
    if (doc->intSubset || doc->extSubset || !xmlApi().xmlDocGetRootElement(doc))
        throw RateError("the feed document declares a DTD or has no root element");
    doc_ = std::move(held);
}

QString XmlDocument::SaveToXML() const
{
    if (!doc_)
        throw RateError("no rate document is loaded");
    xmlChar *buffer = nullptr;
    int size = 0;
    silenceLibxml();
    xmlApi().xmlDocDumpFormatMemoryEnc(static_cast<xmlDocPtr>(doc_.get()), &buffer, &size, "UTF-8", 0);
    if (!buffer)
        throw RateError("the rate document could not be written back");
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(buffer), size);
    (*xmlApi().xmlFree)(buffer);
    return text;
}

} // namespace rates
