// Host-name look-up with a deadline, on this system's resolver (and under Wine, Windows').
#include "platform/HostLookup.h"
#include "tests/platform/Check.h"

#include <chrono>
#include <thread>

PLATFORM_CASE(numericAddressesNeedNoLookUp)
{
    CHECK(platform::isNumericAddress("127.0.0.1"));
    CHECK(platform::isNumericAddress("::1"));
    CHECK(!platform::isNumericAddress("localhost"));
    CHECK(!platform::isNumericAddress("db.invalid"));
    CHECK(!platform::isNumericAddress(""));
    CHECK(platform::isNumericAddress("fe80::1%1"));
    CHECK(platform::isNumericAddress("fe80::1%eth0")); // an interface by its name
    CHECK(!platform::isNumericAddress("[::1]"));
    CHECK(!platform::isNumericAddress("[::1]:5432"));
    CHECK(!platform::isNumericAddress("127.0.0.1:5432"));
    CHECK(!platform::isNumericAddress("10.0.0.1%1"));
}

PLATFORM_CASE(localhostIsFoundByTheSystem)
{
    const platform::HostLookupResult found = platform::lookupHost("localhost", 10000);
    CHECK(found.status == platform::HostLookupResult::Status::Found);
    bool loopback = false;
    for (const std::string &address : found.addresses)
        loopback = loopback || address == "127.0.0.1" || address == "::1";
    CHECK(loopback);
}

PLATFORM_CASE(unknownNameIsNotFoundWithTheSystemsText)
{
    // A name below .invalid never exists; the answer may take the resolver's own time.
    const platform::HostLookupResult lost = platform::lookupHost("nowhere.invalid", 30000);
    CHECK(lost.status != platform::HostLookupResult::Status::Found);
    if (lost.status == platform::HostLookupResult::Status::NotFound)
        CHECK(!lost.error.empty());
}

PLATFORM_CASE(resolverThatDoesNotAnswerEndsAtTheDeadline)
{
    // A resolver stuck on a name server that never answers.
    const platform::Resolver stuck = [](const std::string &) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        platform::HostLookupResult late;
        late.status = platform::HostLookupResult::Status::Found;
        late.addresses = {"192.0.2.1"};
        return late;
    };
    const platform::HostLookupResult waited = platform::lookupHost("slow.example", 100, stuck);
    CHECK(waited.status == platform::HostLookupResult::Status::TimedOut);
    CHECK(waited.addresses.empty());
    // Without a deadline the same resolver's answer is taken.
    const platform::HostLookupResult answered = platform::lookupHost("slow.example", -1, stuck);
    CHECK(answered.status == platform::HostLookupResult::Status::Found);
}
