#include "rates/RateImport.h"

namespace rates {

void importRates(XmlDocument &document, const QString &feedAddress, const HandOver &handOver)
{
    if (feedAddress.isEmpty())
        return;
    document.setFileName(feedAddress);
    try {
        document.setActive(true);
        handOver(document.SaveToXML());
    } catch (...) {
        // The sign-on is complete whatever happens here.
    }
}

XmlDocument::Loader httpsLoader(const FetchOptions &options)
{
    return [options](const QString &address) { return fetchFeed(address, options); };
}

} // namespace rates
