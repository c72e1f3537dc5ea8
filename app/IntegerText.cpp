/*
 * Parses in one pass: an index moves past spaces, sign and base prefix, then the digits build up a
 * magnitude that gets its sign only at the end. Each refusal goes through one throwing lambda.
 */
#include "app/IntegerText.h"

#include <limits>

namespace app {

int StrToInt(const QString &text)
{
    auto fail = [&]() -> int {
        throw ConversionError(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
    };

    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // Stops texts that hold no digit, such as "", "-", "$" or "0x".
    if (i >= n)
        return fail();

    const qint64 limit = negative ? -qint64(std::numeric_limits<int>::min()) : std::numeric_limits<int>::max();
    qint64 value = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return fail();
        value = value * base + digit;
        // Testing after each digit keeps value at or below 2147483648 (the limit for a negative),
        // so the next value * 16 + 15 cannot overflow 64 bits.
        if (value > limit)
            return fail();
    }
    return static_cast<int>(negative ? -value : value);
}

} // namespace app
