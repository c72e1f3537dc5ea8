#include "diagnostics/CheckText.h"

namespace diagnostics {

QString shown(const QString &value)
{
    QString text;
    for (const QChar c : value) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            text += QStringLiteral("<U+%1>").arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0'));
        else
            text += c;
    }
    return u'"' + text + u'"';
}

QString shownPath(const QString &path)
{
    return path.isEmpty() ? QStringLiteral("no file (Windows names no application-data folder for libpq)") : path;
}

} // namespace diagnostics
