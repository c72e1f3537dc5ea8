#pragma once

#include "rates/FeedFetcher.h"
#include "rates/XmlDocument.h"

#include <functional>

namespace rates {

// Passes the document's text to the company database; throws on failure.
using HandOver = std::function<void(const QString &documentText)>;

// Hands the reference-rate document to the company database: sets the feed address,
// loads the document if none is held, writes it back as text and hands that over.
// Best effort: every error from the load to the hand-over is dropped. Without a feed
// address nothing happens.
void importRates(XmlDocument &document, const QString &feedAddress, const HandOver &handOver);

// The loader that fetches over HTTPS with the given options.
XmlDocument::Loader httpsLoader(const FetchOptions &options);

} // namespace rates
