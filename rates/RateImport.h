#pragma once

#include "rates/FeedFetcher.h"
#include "rates/XmlDocument.h"

namespace db {
class PgStoredProc;
}

namespace rates {

// Hands the reference-rate document to the company database: sets the feed address,
// loads the document if none is held, writes it back as text and calls the stored
// function with it. Best effort: every error from the load to the call is dropped.
// Without a feed address nothing happens.
void importRates(XmlDocument &document, const QString &feedAddress, db::PgStoredProc &call);

// The loader that fetches over HTTPS with the given options.
XmlDocument::Loader httpsLoader(const FetchOptions &options);

} // namespace rates
