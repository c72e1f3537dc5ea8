#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace db {

// Stored statement lines joined by CR LF, white space trimmed at both ends of the whole text.
QString joinStatementLines(const QStringList &lines);

struct ConvertedSql {
    QString text;                       // ":name" placeholders replaced by "$n"
    std::vector<QString> usedNames;     // the names met, first occurrence order (lower case)
};

// Replaces each ":name" whose name (letter case ignored) stands in parameterNames with
// "$n", n being that name's position in parameterNames counted from 1. A colon after "="
// still starts a placeholder; nothing is replaced inside quoted text, quoted identifiers,
// comments, dollar-quoted text, or after a "::" cast. Names not in the list stay as written.
ConvertedSql convertPlaceholders(const QString &sql, const QStringList &parameterNames);

} // namespace db
