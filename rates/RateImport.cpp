#include "rates/RateImport.h"

#include "db/PgStoredProc.h"

namespace rates {

void importRates(XmlDocument &document, const QString &feedAddress, db::PgStoredProc &call)
{
    if (feedAddress.isEmpty())
        return;
    document.setFileName(feedAddress);
    try {
        document.setActive(true);
        const QString text = document.SaveToXML();
        call.ParamByName(QStringLiteral("pfisierxml")).setValue(text);
        call.Execute();
    } catch (...) {
        // The sign-on is complete whatever happens here.
    }
}

XmlDocument::Loader httpsLoader(const FetchOptions &options)
{
    return [options](const QString &address) { return fetchFeed(address, options); };
}

} // namespace rates
