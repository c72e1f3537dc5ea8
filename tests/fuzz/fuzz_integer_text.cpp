// The whole-number conversion the port box goes through, over any text read as UTF-8.
#include "app/IntegerText.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    int value = 0;
    try {
        value = app::StrToInt(text);
    } catch (const app::ConversionError &error) {
        // The message quotes the text exactly as typed (up to a NUL, where the C string of
        // the error ends).
        QString expected = QStringLiteral("'") + text + QStringLiteral("' is not a valid integer value");
        if (expected.contains(QChar(0)))
            expected.truncate(expected.indexOf(QChar(0)));
        FUZZ_CHECK(QString::fromUtf8(error.what()) == expected);
        return 0;
    }
    // Nothing may follow the digits of a text that converts.
    FUZZ_CHECK(!text.isEmpty() && !text.endsWith(u' '));
    // The value written out in decimal converts back to itself.
    FUZZ_CHECK(app::StrToInt(QString::number(value)) == value);
    // Plain decimal texts agree with Qt's own conversion.
    bool decimal = true;
    qsizetype start = 0;
    while (start < text.size() && text[start] == u' ')
        ++start;
    for (qsizetype i = start; i < text.size(); ++i) {
        const bool sign = i == start && (text[i] == u'+' || text[i] == u'-');
        if (!sign && !(text[i] >= u'0' && text[i] <= u'9'))
            decimal = false;
    }
    if (decimal) {
        bool ok = false;
        const qlonglong expected = text.mid(start).toLongLong(&ok);
        FUZZ_CHECK(ok && expected == value);
    }
    return 0;
}
