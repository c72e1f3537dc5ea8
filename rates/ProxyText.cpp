#include "rates/ProxyText.h"

#include <QRegularExpression>
#include <QStringList>

namespace rates {

namespace {

// Where an address's authority starts in a word: after "scheme://" when there is one (an
// opening quote or bracket before it is kept), else at the word's start.
qsizetype authorityStart(const QString &word)
{
    const qsizetype scheme = word.indexOf(QLatin1String("://"));
    const qsizetype at = word.indexOf(u'@');
    if (scheme >= 0 && scheme < at)
        return scheme + 3;
    qsizetype start = 0;
    while (start < word.size() && QStringLiteral("'\"(<[`").contains(word[start]))
        ++start;
    return start;
}

} // namespace

QString withoutUserInfo(const QString &text)
{
    QString result;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i].isSpace()) {
            result += text[i++];
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && !text[end].isSpace())
            ++end;
        const QString word = text.mid(i, end - i);
        const qsizetype lastAt = word.lastIndexOf(u'@');
        if (lastAt < 0)
            result += word;
        else
            result += word.left(authorityStart(word)) + word.mid(lastAt + 1);
        i = end;
    }
    return result;
}

QString withoutProxySecrets(const QString &curlMessage)
{
    QString text = curlMessage;
    for (const char *name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const QString value = qEnvironmentVariable(name).trimmed();
        if (!value.isEmpty())
            text.replace(value, QStringLiteral("(the proxy address)"));
    }
    return withoutUserInfo(text);
}

QString proxyHostAndPort(const QString &address)
{
    QString rest = address.trimmed();
    const qsizetype scheme = rest.indexOf(QLatin1String("://"));
    if (scheme >= 0)
        rest = rest.mid(scheme + 3);
    const qsizetype lastAt = rest.lastIndexOf(u'@');
    // A '/' before the last '@' leaves unclear where libcurl takes the host to be.
    for (const QChar c : {u'/', u'?', u'#'}) {
        const qsizetype at = rest.indexOf(c);
        if (at >= 0 && at < lastAt)
            return {};
    }
    rest = rest.mid(lastAt + 1); // the user name and password, if any, go
    const qsizetype pathStart = rest.indexOf(u'/');
    if (pathStart >= 0)
        rest = rest.left(pathStart);
    static const QRegularExpression hostPort(
        QStringLiteral("^([A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9.])?|\\[[0-9A-Fa-f:.]+\\])(:[0-9]{1,5})?$"));
    if (!hostPort.match(rest).hasMatch())
        return {};
    return rest;
}

} // namespace rates
