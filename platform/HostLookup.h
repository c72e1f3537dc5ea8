#pragma once

#include <functional>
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

} // namespace platform
