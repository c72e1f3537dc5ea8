#pragma once

#include <span>
#include <string>
#include <vector>

namespace platform {

// One socket to wait on, by the number libpq gives for it (PQsocket: an int on every
// system, -1 for none).
struct SocketInterest {
    int socket = -1;
    bool read = false;
    bool write = false;
    // A non-blocking connect() still under way: its end, accepted or refused, counts as
    // ready. Windows only tells a refusal this way reliably through select().
    bool connecting = false;
};

enum class SocketWaitStatus { Ready, TimedOut, Failed };

struct SocketWaitResult {
    SocketWaitStatus status = SocketWaitStatus::Failed;
    int error = 0; // errno, or WSAGetLastError() on Windows, when Failed
    // When Ready: for each socket, in the order given, whether it is the one ready.
    std::vector<bool> ready;
};

// Waits until at least one socket is ready for what it is waited on for (an error or a
// hang-up on it counts as ready: the caller finds out by using the socket), and says which
// are, or until
// timeoutMs milliseconds pass (-1: no limit). Fails at once, without waiting, for an empty
// list, a negative socket number or a socket the system does not know; fails when the
// system's wait itself fails.
SocketWaitResult waitForSockets(std::span<const SocketInterest> sockets, int timeoutMs);

// The system's text for an error of waitForSockets().
std::string socketErrorText(int error);

} // namespace platform
