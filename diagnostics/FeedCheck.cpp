/*
 * Follows the rate feed from its configured address to the date in the document, one report line
 * per step. checkFeed stops at the first step that leaves nothing to go on with. fetchFeed fills a
 * FetchRoute, which reportRoute turns into words whether the fetch worked or not. Trouble found
 * here is filed as a warning or as a skipped line, not as an error.
 */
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

// The proxy variable that is set, if any, for the report's words only (whether libcurl
// takes it is what libcurl itself says on the fetch).
Source proxyVariableSet()
{
    // The first variable with a value wins, lower case before upper case; an empty one counts as
    // not set.
    for (const char *name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return {value, QLatin1String(name)};
    }
    return {};
}

QString noProxyText()
{
    // Here a variable that is set but empty does count, and shows as "". The text begins with a
    // blank because it is joined straight onto the sentence in reportRoute.
    for (const char *name : {"no_proxy", "NO_PROXY"}) {
        if (qEnvironmentVariableIsSet(name))
            return QStringLiteral(" (%1 is %2)").arg(QLatin1String(name), shown(qEnvironmentVariable(name)));
    }
    return {};
}

// Which way libcurl went on the check's own fetch. Returns the line.
qsizetype reportRoute(CheckReport &report, const QString &host, const rates::FetchRoute &route,
                      std::optional<qsizetype> fetchFailed)
{
    const QString at = route.address.isEmpty() ? QString() : QStringLiteral(" to ") + route.address;
    if (!route.proxyVariable.isEmpty()) {
        // Only the host and port: the variable may hold a user name and password.
        const QString proxyHost = rates::proxyHostAndPort(qEnvironmentVariable(route.proxyVariable.toLatin1().constData()));
        // When no host and port can be taken from the variable, the line says "set (not shown)"
        // and does not fall back to the raw value.
        return report.ok(Feed, QStringLiteral("through the proxy %1 (from %2)%3")
                                   .arg(proxyHost.isEmpty() ? QStringLiteral("set (not shown)") : proxyHost,
                                        route.proxyVariable,
                                        route.address.isEmpty() ? QString()
                                                                : QStringLiteral(", libcurl went to ") + route.address));
    }
    // From here on the route names no proxy variable, so one found in the environment was not used
    // and is mentioned only to explain that.
    const Source proxy = proxyVariableSet();
    // No address and a failed fetch mean no connection was made, so the line hangs on the fetch's
    // line. If the fetch failed after an address was known, the way is still reported as ok below.
    if (route.address.isEmpty() && fetchFailed)
        return report.skipped(Feed, QStringLiteral("the way to %1 not known (libcurl stopped before it connected)").arg(host),
                              *fetchFailed);
    if (proxy.value.isEmpty())
        return report.ok(Feed, QStringLiteral("no proxy: libcurl goes directly%1").arg(at));
    return report.ok(Feed, QStringLiteral("no proxy for %1: libcurl went directly%2, although %3 is set%4")
                               .arg(host, at, proxy.from, noProxyText()));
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
    // What goes wrong with the feed is a warning: the import drops its own failures, so the
    // sign-on goes on, only without the day's rates.
    if (!settings.feedCaFile.isEmpty()) {
        // Opening is the test itself; the temporary QFile closes again as soon as the condition
        // has been evaluated.
        if (QFile(settings.feedCaFile).open(QIODevice::ReadOnly)) {
            report.ok(Feed, QStringLiteral("the extra trusted certificate %1 can be read").arg(settings.feedCaFile));
        } else {
            // Every fetch stops there: the fetch is not tried, so the cause is told once.
            const qsizetype unreadable = report.warning(
                Feed, QStringLiteral("the extra trusted certificate %1 cannot be read: no fetch of the feed can succeed")
                          .arg(settings.feedCaFile));
            report.skipped(Feed, QStringLiteral("the fetch not tried"), unreadable);
            return;
        }
    }

    // The same object goes to the fetch and into the report's wording, so the limits printed are
    // the ones handed over. maxBytes is not set here and keeps its default.
    rates::FetchOptions options;
    options.caFile = settings.feedCaFile;
    options.connectTimeoutSeconds = settings.feedConnectTimeoutSeconds;
    options.transferTimeoutSeconds = settings.feedTransferTimeoutSeconds;
    QElapsedTimer clock;
    // Started just before the fetch, so the time covers the fetch alone; 2340 ms prints as "2.3".
    clock.start();
    QByteArray body;
    // Declared outside the try so that the catch block can still read what fetchFeed filled in
    // before it threw.
    rates::FetchRoute route;
    try {
        body = rates::fetchFeed(address, options, &route);
    } catch (const std::exception &error) {
        const qsizetype failed =
            report.warning(Feed, QStringLiteral("%1 (after %2 s; connect time-out %3 s, transfer time-out %4 s)")
                                   .arg(QString::fromUtf8(error.what()), QString::number(clock.elapsed() / 1000.0, 'f', 1),
                                        QString::number(options.connectTimeoutSeconds),
                                        QString::number(options.transferTimeoutSeconds)));
        // Comes after the warning because reportRoute needs that line's number to refer to.
        reportRoute(report, host, route, failed);
        return;
    }
    // With no failed line to pass, an empty address leads to "libcurl goes directly" or its
    // variant, never to a skipped line.
    reportRoute(report, host, route, std::nullopt);
    report.ok(Feed, QStringLiteral("fetched over HTTPS with the certificate and its name verified: %1 bytes in %2 s, "
                                   "within the time-outs (connect %3 s, transfer %4 s) and the size limit (%5 bytes)")
                        .arg(QString::number(body.size()), QString::number(clock.elapsed() / 1000.0, 'f', 1),
                             QString::number(options.connectTimeoutSeconds),
                             QString::number(options.transferTimeoutSeconds), QString::number(options.maxBytes)));
    // The callback returns no bytes whatever it is asked for; the content read here is the body
    // already fetched.
    rates::XmlDocument document([](const QString &) { return QByteArray(); });
    try {
        document.loadFromBytes(body);
    } catch (const std::exception &error) {
        report.warning(Feed, QStringLiteral("the document cannot be read: %1").arg(QString::fromUtf8(error.what())));
        return;
    }
    // The document was readable at this point, so a missing date hints at the wrong document and
    // not at a broken one.
    const QString date = document.publishingDate();
    if (date.isEmpty())
        report.warning(Feed, QStringLiteral("the document names no date (no PublishingDate, no Cube date): is it the "
                                            "rate document?"));
    else
        report.ok(Feed, QStringLiteral("the document is dated %1").arg(date));
}

} // namespace diagnostics
