#pragma once

#include <QLoggingCategory>

namespace rates {

// The rate import's diagnostic log ("zav.rates"), off unless QT_LOGGING_RULES turns it on:
// the feed's address, the answer's HTTP status, size and time. Never the document.
Q_DECLARE_LOGGING_CATEGORY(logRates)

} // namespace rates
