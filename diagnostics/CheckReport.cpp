/*
 * Collects the check's findings in order and prints them as aligned text. Lines are only appended,
 * so the index that add() and skipped() return stays valid as a line's number, and skipped() uses
 * it to lead back to the first cause. Callers must therefore pass skipped() a number this same
 * report gave them.
 */
#include "diagnostics/CheckReport.h"

#include "diagnostics/CheckText.h"

#include <QTextStream>
#include <algorithm>

namespace diagnostics {

qsizetype CheckReport::add(CheckLine::Status status, const QString &topic, const QString &reason)
{
    lines_.append({status, topic, reason, -1});
    return lines_.size() - 1;
}

qsizetype CheckReport::skipped(const QString &topic, const QString &what, qsizetype dependsOn)
{
    // A line skipped because of a skipped line depends on what that one depends on.
    while (lines_.at(dependsOn).dependsOn >= 0)
        dependsOn = lines_.at(dependsOn).dependsOn;
    // A reference into lines_: the new line's text is built in full before append() runs, since
    // growing the list may move its storage.
    const CheckLine &cause = lines_.at(dependsOn);
    // The head of the cause's reason: up to its first ": " (what follows is its detail).
    QString head = cause.reason.section(u'\n', 0, 0);
    // "not reached: no answer" is cut to "not reached"; a first line without ": " is quoted whole.
    const qsizetype colon = head.indexOf(QLatin1String(": "));
    if (colon > 0)
        head.truncate(colon);
    lines_.append({CheckLine::Status::Skipped, topic,
                   QStringLiteral("%1: depends on \"%2 %3: %4\"").arg(what, statusWord(cause.status), cause.topic, head),
                   dependsOn});
    return lines_.size() - 1;
}

bool CheckReport::allFine() const
{
    // A skipped line counts against it as a warning does; a report without lines counts as fine.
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
    case CheckLine::Status::Skipped:
        return QStringLiteral("skipped");
    case CheckLine::Status::Error:
        break;
    }
    return QStringLiteral("error");
}

void CheckReport::print(QTextStream &out) const
{
    for (const CheckLine &line : lines_) {
        QStringList parts;
        for (const QString &part : line.reason.split(u'\n')) {
            if (!part.trimmed().isEmpty())
                parts << controlsNamed(part.trimmed());
        }
        // Padding to 8 gives "ok" six blanks and "warning" one, so topics line up. value(0) yields
        // an empty string when the reason held only blanks.
        out << statusWord(line.status).leftJustified(8) << line.topic << QStringLiteral(": ") << parts.value(0) << '\n';
        for (qsizetype i = 1; i < parts.size(); ++i)
            out << QString(10, u' ') << parts[i] << '\n';
    }
    out.flush();
}

} // namespace diagnostics
