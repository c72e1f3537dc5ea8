// The rate document's load and write-back over any bytes, with no network: a document that
// loads is written back as a text that loads again and is written back again.
#include "rates/RateError.h"
#include "rates/XmlDocument.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    rates::XmlDocument document([](const QString &) -> QByteArray { throw rates::RateError("no network here"); });
    try {
        document.loadFromBytes(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    } catch (const rates::RateError &) {
        FUZZ_CHECK(!document.isActive());
        return 0;
    }
    FUZZ_CHECK(document.isActive());
    const QString text = document.SaveToXML();
    // Written back in UTF-8 and saying so, whatever the feed's encoding was; the version and
    // standalone declaration are the document's own.
    const QStringView declaration = QStringView(text).left(text.indexOf(u'\n'));
    FUZZ_CHECK(declaration.startsWith(u"<?xml version=\"") && declaration.contains(u" encoding=\"UTF-8\"")
               && declaration.endsWith(u"?>"));

    // The text handed on is one well-formed document: it loads again.
    rates::XmlDocument again([](const QString &) -> QByteArray { throw rates::RateError("no network here"); });
    bool reloaded = true;
    try {
        again.loadFromBytes(text.toUtf8());
    } catch (const rates::RateError &) {
        reloaded = false;
    }
    FUZZ_CHECK(reloaded);
    FUZZ_CHECK(!again.SaveToXML().isEmpty());
    return 0;
}
