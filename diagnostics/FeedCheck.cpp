#include "diagnostics/FeedCheck.h"

#include "diagnostics/CheckText.h"
#include "rates/FeedFetcher.h"
#include "rates/ProxyText.h"
#include "rates/RateError.h"
#include "rates/XmlDocument.h"

#include <QElapsedTimer>
#include <QFile>
#include <QUrl>
#include <optional>

namespace diagnostics {

namespace {

using topic::Feed;

// libcurl's proxy for an https address, from the same variables in the same order.
Source proxyInForce()
{
    for (const char *name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return {value, QLatin1String(name)};
    }
    return {};
}

// Whether libcurl's no_proxy list names the host (a name, a domain it ends in, or "*").
std::optional<QString> noProxyMatch(const QString &host)
{
    for (const char *name : {"no_proxy", "NO_PROXY"}) {
        const QString value = qEnvironmentVariable(name);
        if (value.isEmpty())
            continue;
        for (QString entry : value.split(u',', Qt::SkipEmptyParts)) {
            entry = entry.trimmed();
            if (entry == QLatin1String("*"))
                return QStringLiteral("%1=*").arg(QLatin1String(name));
            if (entry.startsWith(u'.'))
                entry.remove(0, 1);
            if (host.compare(entry, Qt::CaseInsensitive) == 0
                || host.endsWith(u'.' + entry, Qt::CaseInsensitive))
                return QStringLiteral("%1 names %2").arg(QLatin1String(name), entry);
        }
        return std::nullopt; // libcurl reads the first of the two that is set
    }
    return std::nullopt;
}

} // namespace

void checkFeed(CheckReport &report, const config::DeploymentSettings &settings)
{
    const QString address = settings.feedAddress();
    if (address.isEmpty()) {
        report.warning(Feed, QStringLiteral("no feed host in the settings file: no exchange rates are passed on at "
                                            "sign-on"));
        return;
    }
    report.ok(Feed, QStringLiteral("address %1").arg(address));
    const QString host = QUrl(address).host();
    const Source proxy = proxyInForce();
    if (proxy.value.isEmpty())
        report.ok(Feed, QStringLiteral("no proxy: the feed is reached directly"));
    else if (const auto excluded = noProxyMatch(host))
        report.ok(Feed, QStringLiteral("no proxy for %1 (%2), although %3 is set").arg(host, *excluded, proxy.from));
    else
    {
        // Only the host and port: the variable may hold a user name and password.
        const QString proxyHost = rates::proxyHostAndPort(proxy.value);
        report.ok(Feed, QStringLiteral("through the proxy %1 (from %2)")
                            .arg(proxyHost.isEmpty() ? QStringLiteral("set (not shown)") : proxyHost, proxy.from));
    }
    if (!settings.feedCaFile.isEmpty()) {
        if (QFile(settings.feedCaFile).open(QIODevice::ReadOnly))
            report.ok(Feed, QStringLiteral("the extra trusted certificate %1 can be read").arg(settings.feedCaFile));
        else
            report.error(Feed, QStringLiteral("the extra trusted certificate %1 cannot be read").arg(settings.feedCaFile));
    }

    rates::FetchOptions options;
    options.caFile = settings.feedCaFile;
    options.connectTimeoutSeconds = settings.feedConnectTimeoutSeconds;
    options.transferTimeoutSeconds = settings.feedTransferTimeoutSeconds;
    QElapsedTimer clock;
    clock.start();
    QByteArray body;
    try {
        body = rates::fetchFeed(address, options);
    } catch (const std::exception &error) {
        report.error(Feed, QStringLiteral("%1 (after %2 s; connect time-out %3 s, transfer time-out %4 s)")
                               .arg(QString::fromUtf8(error.what()), QString::number(clock.elapsed() / 1000.0, 'f', 1),
                                    QString::number(options.connectTimeoutSeconds),
                                    QString::number(options.transferTimeoutSeconds)));
        return;
    }
    report.ok(Feed, QStringLiteral("fetched over HTTPS with the certificate and its name verified: %1 bytes in %2 s, "
                                   "within the time-outs (connect %3 s, transfer %4 s) and the size limit (%5 bytes)")
                        .arg(QString::number(body.size()), QString::number(clock.elapsed() / 1000.0, 'f', 1),
                             QString::number(options.connectTimeoutSeconds),
                             QString::number(options.transferTimeoutSeconds), QString::number(options.maxBytes)));
    rates::XmlDocument document([](const QString &) { return QByteArray(); });
    try {
        document.loadFromBytes(body);
    } catch (const std::exception &error) {
        report.error(Feed, QStringLiteral("the document cannot be read: %1").arg(QString::fromUtf8(error.what())));
        return;
    }
    const QString date = document.publishingDate();
    if (date.isEmpty())
        report.warning(Feed, QStringLiteral("the document names no date (no PublishingDate, no Cube date): is it the "
                                            "rate document?"));
    else
        report.ok(Feed, QStringLiteral("the document is dated %1").arg(date));
}

} // namespace diagnostics
