/*
 * Runs the rate import from feed address to hand-over. The address is set first, because a changed
 * one discards the document held; setActive() then loads only if none is left.
 */
#include "rates/RateImport.h"

#include "rates/Log.h"

namespace rates {

// Off by default, warnings included; QT_LOGGING_RULES="zav.rates=true" turns it on.
Q_LOGGING_CATEGORY(logRates, "zav.rates", QtFatalMsg)

void importRates(XmlDocument &document, const QString &feedAddress, const HandOver &handOver)
{
    if (feedAddress.isEmpty()) {
        qCDebug(logRates) << "rate import: no feed host in the settings, nothing imported";
        return;
    }
    document.setFileName(feedAddress);
    // Updated before the next step so that the catch can name where it stopped; a failure in
    // SaveToXML() counts as handing over.
    const char *stage = "loading the document";
    try {
        if (document.isActive())
            qCDebug(logRates) << "rate import: the document fetched earlier is handed over again";
        document.setActive(true);
        stage = "handing it over";
        handOver(document.SaveToXML());
        qCDebug(logRates) << "rate import: handed over";
    } catch (...) {
        // The sign-on is complete whatever happens here.
        qCDebug(logRates).noquote() << QStringLiteral("rate import: dropped while %1").arg(QLatin1String(stage));
    }
}

XmlDocument::Loader httpsLoader(const FetchOptions &options)
{
    // The options are captured by copy, so the loader may outlive the caller's.
    return [options](const QString &address) { return fetchFeed(address, options); };
}

} // namespace rates
