#include "rates/XmlDocument.h"

#include "rates/FeedLibraries.h"
#include "rates/RateError.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstring>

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

// libxml2 is loaded lazily, so names are compared here rather than with its xmlStrEqual.
bool named(const xmlChar *name, const char *wanted)
{
    return name && std::strcmp(reinterpret_cast<const char *>(name), wanted) == 0;
}

// The first element of that local name in document order, at or below the node.
xmlNodePtr findElement(xmlNodePtr node, const char *name)
{
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && named(node->name, name))
            return node;
        if (xmlNodePtr inside = findElement(node->children, name))
            return inside;
    }
    return nullptr;
}

// The text directly inside an element (its text and CDATA children, joined).
QString ownText(xmlNodePtr element)
{
    QByteArray text;
    for (xmlNodePtr child = element->children; child; child = child->next) {
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content)
            text += reinterpret_cast<const char *>(child->content);
    }
    return QString::fromUtf8(text).trimmed();
}

QString attributeText(xmlNodePtr element, const char *name)
{
    for (xmlAttrPtr attribute = element->properties; attribute; attribute = attribute->next) {
        if (named(attribute->name, name) && attribute->children)
            return ownText(reinterpret_cast<xmlNodePtr>(attribute));
    }
    return {};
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

QString XmlDocument::publishingDate() const
{
    if (!doc_)
        return {};
    xmlNodePtr root = static_cast<xmlDocPtr>(doc_.get())->children;
    if (xmlNodePtr published = findElement(root, "PublishingDate")) {
        const QString date = ownText(published);
        if (!date.isEmpty())
            return date;
    }
    if (xmlNodePtr cube = findElement(root, "Cube"))
        return attributeText(cube, "date");
    return {};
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
