#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct HostLookupResult {
    enum class Status { Found, NotFound, TimedOut };
    Status status = Status::NotFound;
    std::vector<std::string> addresses; // numeric, in the order the system prefers them
    std::string error;                  // the system's text, when not found
};

// The system's blocking look-up of a name for a TCP connection (getaddrinfo).
HostLookupResult resolveHost(const std::string &host);

// Whether the text is an IPv4 or IPv6 address already, so that nothing has to be looked up.
bool isNumericAddress(const std::string &host);

// Looks a host name up, waiting at most timeoutMs milliseconds (-1: no limit). The look-up
// runs on a thread of its own: one that does not end in time is left to end alone, and the
// caller goes on at once. The resolver is the system's unless a test gives another.
using Resolver = std::function<HostLookupResult(const std::string &host)>;
HostLookupResult lookupHost(const std::string &host, int timeoutMs, const Resolver &resolver = resolveHost);

// The same in two halves, so that several names can be looked up at once: the look-up
// starts on its own thread at once, and its answer can be waited for, at most timeoutMs each
// time (-1: no limit), as often as wanted. A wait that ends first gives TimedOut; the
// look-up goes on, and a later wait may still take its answer.
class PendingHostLookup;
std::shared_ptr<PendingHostLookup> startHostLookup(const std::string &host, const Resolver &resolver = resolveHost);
HostLookupResult waitForHostLookup(PendingHostLookup &lookup, int timeoutMs);
// Whether the answer has come (a wait would return at once).
bool hostLookupAnswered(PendingHostLookup &lookup);

} // namespace platform
