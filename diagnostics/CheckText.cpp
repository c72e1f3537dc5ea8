/*
 * Turns raw values into report text: control characters by name, values in quotes, and a sentence
 * in place of an empty path.
 */
#include "diagnostics/CheckText.h"

namespace diagnostics {

QString controlsNamed(const QString &text)
{
    QString named;
    for (const QChar c : text) {
        // A tab, code 9, is padded to four hex digits: "<U+0009>".
        if (c.category() == QChar::Other_Control)
            named += QStringLiteral("<U+%1>").arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0'));
        else
            named += c;
    }
    return named;
}

QString shown(const QString &value)
{
    return u'"' + controlsNamed(value) + u'"';
}

QString shownPath(const QString &path)
{
    return path.isEmpty() ? QStringLiteral("no file (libpq has no folder to look in: no home folder, or on Windows no application-data folder)") : path;
}

} // namespace diagnostics
