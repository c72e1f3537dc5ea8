/*
 * Turns host names into numeric addresses with a limit on the wait, although the system's look-up
 * itself has none. startHostLookup() runs the resolver on a detached thread and shares a
 * PendingHostLookup with it; the waiting functions read the answer from there under its mutex.
 * lookupHost() is the two steps in one, and isNumericAddress() tells beforehand whether a look-up
 * is needed.
 */
#include "platform/HostLookup.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace platform {

namespace {

#ifdef _WIN32
// Windows' sockets must be started once per process before a look-up.
void startSockets()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}
#else
void startSockets() {}
#endif

std::string numericName(const sockaddr *address, socklen_t length)
{
    char text[NI_MAXHOST] = {};
    if (getnameinfo(address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return text;
}

} // namespace

HostLookupResult resolveHost(const std::string &host)
{
    startSockets();
    addrinfo hints{};
    // Both address families are wanted. The socket type is fixed because getaddrinfo may otherwise
    // list one address once for each type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int error = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    HostLookupResult result;
    if (error != 0) {
        result.status = HostLookupResult::Status::NotFound;
        result.error = gai_strerror(error);
        return result;
    }
    for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
        const std::string address = numericName(entry->ai_addr, socklen_t(entry->ai_addrlen));
        bool known = address.empty();
        for (const std::string &earlier : result.addresses)
            known = known || earlier == address;
        if (!known)
            result.addresses.push_back(address);
    }
    freeaddrinfo(found);
    result.status = result.addresses.empty() ? HostLookupResult::Status::NotFound : HostLookupResult::Status::Found;
    if (result.addresses.empty())
        result.error = "no address";
    return result;
}

bool isNumericAddress(const std::string &host)
{
    startSockets();
    // Parsed, never looked up: Wine's getaddrinfo() asks the name server even when told
    // the text is numeric, and a look-up may take as long as it likes. An IPv6 address may
    // carry its interface after '%'.
    std::string address = host;
    if (const auto percent = address.find('%'); percent != std::string::npos && address.find(':') < percent)
        address.resize(percent);
    in_addr v4{};
    in6_addr v6{};
    return !address.empty()
           && (inet_pton(AF_INET, address.c_str(), &v4) == 1 || inet_pton(AF_INET6, address.c_str(), &v6) == 1);
}

// Shared with the thread, which may outlive every wait.
class PendingHostLookup {
public:
    // Guards done and result; result holds the answer only once done is true.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    HostLookupResult result;
};

std::shared_ptr<PendingHostLookup> startHostLookup(const std::string &host, const Resolver &resolver)
{
    auto shared = std::make_shared<PendingHostLookup>();
    // Everything is captured by value, since the thread may run on after the caller's strings are
    // gone. The resolver must not throw: an exception leaving a thread ends the program.
    std::thread([shared, host, resolver] {
        HostLookupResult result = resolver(host);
        // Locked only after the resolver has returned, so a slow look-up blocks neither
        // hostLookupAnswered() nor a timed wait.
        const std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
        shared->done = true;
        shared->ended.notify_all();
    }).detach();
    return shared;
}

HostLookupResult waitForHostLookup(PendingHostLookup &lookup, int timeoutMs)
{
    std::unique_lock lock(lookup.mutex);
    // The condition is tested before sleeping and after each wake-up, so an answer that came
    // earlier returns at once and a spurious wake-up does not end the wait. A timeout of 0 just
    // looks.
    if (timeoutMs < 0)
        lookup.ended.wait(lock, [&] { return lookup.done; });
    else
        lookup.ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return lookup.done; });
    if (!lookup.done) {
        HostLookupResult late;
        late.status = HostLookupResult::Status::TimedOut;
        return late;
    }
    // A copy, so further waits get the same answer.
    return lookup.result;
}

bool hostLookupAnswered(PendingHostLookup &lookup)
{
    const std::lock_guard lock(lookup.mutex);
    return lookup.done;
}

HostLookupResult lookupHost(const std::string &host, int timeoutMs, const Resolver &resolver)
{
    // The temporary pointer lives until the wait returns. After a timeout the thread holds the
    // last reference and frees the state when it ends.
    return waitForHostLookup(*startHostLookup(host, resolver), timeoutMs);
}

} // namespace platform
