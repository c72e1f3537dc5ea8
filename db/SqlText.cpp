/*
 * Turns SQL written with named placeholders into the numbered form PostgreSQL takes.
 * convertPlaceholders walks the text once from left to right; at each position it recognises one
 * kind of token, copies or rewrites it whole, and moves past it. Quoted text, comments and casts
 * are recognised before a placeholder is tried, so a colon inside them is not touched.
 */
#include "db/SqlText.h"

#include <algorithm>

namespace db {

namespace {

bool isNameStart(QChar c) { return c.isLetter() || c == u'_'; }
bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// Length of a dollar-quote tag ("$$" or "$tag$") starting at i, or 0 when none starts there.
qsizetype dollarTagLength(const QString &s, qsizetype i)
{
    if (s[i] != u'$')
        return 0;
    // For "$fn$" at 0, j stops on index 3 and the length is 4. In "$1" a digit follows, which
    // cannot begin a tag, so the result is 0.
    qsizetype j = i + 1;
    if (j < s.size() && isNameStart(s[j])) {
        while (j < s.size() && isNameChar(s[j]))
            ++j;
    }
    if (j < s.size() && s[j] == u'$')
        return j - i + 1;
    return 0;
}

} // namespace

QString joinStatementLines(const QStringList &lines)
{
    return lines.join(QStringLiteral("\r\n")).trimmed();
}

ConvertedSql convertPlaceholders(const QString &sql, const QStringList &parameterNames)
{
    ConvertedSql out;
    out.text.reserve(sql.size());
    const qsizetype n = sql.size();
    qsizetype i = 0;

    // Copies from i up to end and moves i there, so a branch that uses it cannot handle the same
    // characters twice.
    auto copyUntil = [&](qsizetype end) {
        out.text += QStringView(sql).mid(i, end - i);
        i = end;
    };

    while (i < n) {
        const QChar c = sql[i];
        if (c == u'\'' || c == u'"') {
            // Quoted text or identifier; a doubled quote stands for itself.
            qsizetype j = i + 1;
            while (j < n) {
                if (sql[j] == c) {
                    // In 'it''s' the pair is stepped over and the text ends at the last quote. An
                    // unclosed quote runs to the end of the statement.
                    if (j + 1 < n && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            copyUntil(j);
        } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            qsizetype j = i + 2;
            while (j < n && sql[j] != u'\n')
                ++j;
            copyUntil(j);
        } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            // Block comments nest in PostgreSQL.
            qsizetype j = i + 2;
            int depth = 1;
            while (j < n && depth > 0) {
                if (sql[j] == u'/' && j + 1 < n && sql[j + 1] == u'*') {
                    ++depth;
                    j += 2;
                } else if (sql[j] == u'*' && j + 1 < n && sql[j + 1] == u'/') {
                    --depth;
                    j += 2;
                } else {
                    ++j;
                }
            }
            copyUntil(j);
        } else if (c == u'$' && (i == 0 || !isNameChar(sql[i - 1])) && dollarTagLength(sql, i) > 0) {
            // The same tag must close the text: $a$ ... $b$ ... $a$ is one piece. With no closing
            // tag the rest is copied as it is.
            const qsizetype tagLength = dollarTagLength(sql, i);
            const QStringView tag = QStringView(sql).mid(i, tagLength);
            const qsizetype close = sql.indexOf(tag, i + tagLength);
            copyUntil(close < 0 ? n : close + tagLength);
        } else if (c == u':' && i + 1 < n && sql[i + 1] == u':') {
            // A cast: the type name after it is no placeholder.
            qsizetype j = i + 2;
            while (j < n && isNameChar(sql[j]))
                ++j;
            copyUntil(j);
        } else if (c == u':' && i + 1 < n && isNameStart(sql[i + 1])) {
            qsizetype j = i + 1;
            while (j < n && isNameChar(sql[j]))
                ++j;
            const QString name = sql.mid(i + 1, j - i - 1);
            qsizetype position = -1;
            // The first match wins, so a name listed twice gets the lower number.
            for (qsizetype k = 0; k < parameterNames.size(); ++k) {
                if (parameterNames[k].compare(name, Qt::CaseInsensitive) == 0) {
                    position = k;
                    break;
                }
            }
            if (position < 0) {
                copyUntil(j);
                continue;
            }
            const QString lowered = name.toLower();
            if (std::find(out.usedNames.begin(), out.usedNames.end(), lowered) == out.usedNames.end())
                out.usedNames.push_back(lowered);
            // With the list emitent, operator_parola_sha, the text "=:operator_parola_sha" becomes
            // "=$2"; a repeated name gets the same number again.
            out.text += u'$';
            out.text += QString::number(position + 1);
            i = j;
        } else {
            out.text += c;
            ++i;
        }
    }
    return out;
}

} // namespace db
