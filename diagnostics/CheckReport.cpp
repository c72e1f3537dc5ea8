/*
 * Keeps findings in the order they were added, then reduces them to one verdict with allFine() or
 * writes them as aligned text with print().
 */
#include "diagnostics/CheckReport.h"

#include <QTextStream>
#include <algorithm>

namespace diagnostics {

void CheckReport::add(CheckLine::Status status, const QString &topic, const QString &reason)
{
    lines_.append({status, topic, reason});
}

bool CheckReport::allFine() const
{
    // A single warning makes this false; a report without lines counts as fine, since all_of is
    // true for no elements.
    return std::all_of(lines_.cbegin(), lines_.cend(),
                       [](const CheckLine &line) { return line.status == CheckLine::Status::Ok; });
}

QString CheckReport::statusWord(CheckLine::Status status)
{
    switch (status) {
    case CheckLine::Status::Ok:
        return QStringLiteral("ok");
    case CheckLine::Status::Warning:
        return QStringLiteral("warning");
    case CheckLine::Status::Error:
        break;
    }
    return QStringLiteral("error");
}

void CheckReport::print(QTextStream &out) const
{
    for (const CheckLine &line : lines_) {
        // Blank pieces are dropped, so "a\n\n b" prints "a" and, indented below it, "b".
        QStringList parts;
        for (const QString &part : line.reason.split(u'\n')) {
            if (!part.trimmed().isEmpty())
                parts << part.trimmed();
        }
        // value(0) gives an empty string for a reason without text, where parts[0] would be out of
        // range.
        out << statusWord(line.status).leftJustified(8) << line.topic << QStringLiteral(": ") << parts.value(0) << '\n';
        for (qsizetype i = 1; i < parts.size(); ++i)
            out << QString(10, u' ') << parts[i] << '\n';
    }
    out.flush();
}

} // namespace diagnostics
