// The wait used while connections open, on real loopback sockets of this system.
#include "platform/SocketWait.h"
#include "tests/platform/Check.h"

#include <chrono>
#include <ostream>
#include <stdexcept>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using Socket = SOCKET;
constexpr int inProgress = WSAEWOULDBLOCK;
constexpr int refused = WSAECONNREFUSED;
int lastError() { return WSAGetLastError(); }
void closeSocket(Socket s) { closesocket(s); }
void setNonBlocking(Socket s)
{
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}
// libpq hands its socket over as an int.
int asInt(Socket s) { return int(s); }
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using Socket = int;
constexpr int inProgress = EINPROGRESS;
constexpr int refused = ECONNREFUSED;
int lastError() { return errno; }
void closeSocket(Socket s) { ::close(s); }
void setNonBlocking(Socket s) { fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK); }
int asInt(Socket s) { return s; }
#endif

using platform::SocketInterest;
using platform::SocketWaitStatus;
using platform::waitForSockets;

namespace platform {
inline std::ostream &operator<<(std::ostream &out, SocketWaitStatus status)
{
    return out << (status == SocketWaitStatus::Ready ? "Ready" : status == SocketWaitStatus::TimedOut ? "TimedOut" : "Failed");
}
} // namespace platform

namespace {

// A generous limit: a wait that ends for the right reason ends long before it.
constexpr int longWaitMs = 30000;

struct Network {
    Network()
    {
#ifdef _WIN32
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
#endif
    }
};

sockaddr_in loopback(unsigned short port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

Socket newSocket()
{
    static Network network;
    const Socket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
#ifdef _WIN32
    if (s == INVALID_SOCKET)
#else
    if (s < 0)
#endif
        throw std::runtime_error("socket() failed");
    return s;
}

// A listening socket on a port of its own choosing.
struct Listener {
    Listener()
    {
        socket = newSocket();
        sockaddr_in address = loopback(0);
        if (bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(socket, 4) != 0)
            throw std::runtime_error("cannot listen on loopback");
        socklen_t length = sizeof address;
        getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listener() { closeSocket(socket); }
    Socket socket;
    unsigned short port = 0;
};

// A connected pair on loopback.
struct Pair {
    Pair()
    {
        Listener listener;
        client = newSocket();
        sockaddr_in address = loopback(listener.port);
        if (connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect on loopback");
        server = accept(listener.socket, nullptr, nullptr);
    }
    ~Pair()
    {
        closeSocket(client);
        closeSocket(server);
    }
    Socket client;
    Socket server;
};

// A port on which nothing listens: taken, then given back.
unsigned short closedPort()
{
    Listener listener;
    return listener.port;
}

// A non-blocking connect to that port, under way or already ended.
struct Connecting {
    explicit Connecting(unsigned short port)
    {
        socket = newSocket();
        setNonBlocking(socket);
        sockaddr_in address = loopback(port);
        if (connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            startError = lastError();
    }
    ~Connecting() { closeSocket(socket); }
    int pendingError() const
    {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length);
        return error;
    }
    Socket socket;
    int startError = 0;
};

long long msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

PLATFORM_CASE(waitsForDataOnALoopbackPair)
{
    Pair pair;
    const std::vector<SocketInterest> reading{{asInt(pair.server), true, false, false}};
    CHECK_EQ(waitForSockets(reading, 50).status, SocketWaitStatus::TimedOut);
    CHECK_EQ(send(pair.client, "x", 1, 0), 1);
    CHECK_EQ(waitForSockets(reading, longWaitMs).status, SocketWaitStatus::Ready);
    CHECK_EQ(waitForSockets(reading, -1).status, SocketWaitStatus::Ready);
    // Writable at once, whatever the limit.
    const std::vector<SocketInterest> writing{{asInt(pair.client), false, true, false}};
    CHECK_EQ(waitForSockets(writing, -1).status, SocketWaitStatus::Ready);
    // The peer gone: ready, so that the reader learns of it.
    const std::vector<SocketInterest> peerReading{{asInt(pair.client), true, false, false}};
    CHECK_EQ(waitForSockets(peerReading, 50).status, SocketWaitStatus::TimedOut);
    closeSocket(pair.server);
    pair.server = newSocket();
    CHECK_EQ(waitForSockets(peerReading, longWaitMs).status, SocketWaitStatus::Ready);
}

PLATFORM_CASE(noSocketFailsAtOnce)
{
    // libpq's "no socket" is -1; as an unsigned Windows SOCKET it would look valid.
    const auto start = std::chrono::steady_clock::now();
    const std::vector<SocketInterest> none{{-1, true, false, false}};
    CHECK_EQ(waitForSockets(none, longWaitMs).status, SocketWaitStatus::Failed);
    const std::vector<SocketInterest> connecting{{-1, false, true, true}};
    CHECK_EQ(waitForSockets(connecting, -1).status, SocketWaitStatus::Failed);
    Pair pair;
    const std::vector<SocketInterest> oneBad{{asInt(pair.client), true, false, false}, {-5, true, false, false}};
    CHECK_EQ(waitForSockets(oneBad, longWaitMs).status, SocketWaitStatus::Failed);
    CHECK_EQ(waitForSockets({}, longWaitMs).status, SocketWaitStatus::Failed);
    CHECK(msSince(start) < longWaitMs);
}

PLATFORM_CASE(aFailingWaitEndsAndSaysWhy)
{
    // A socket closed meanwhile: the system's wait fails, and that must end the wait
    // rather than be taken for "not ready yet".
    const Socket gone = newSocket();
    closeSocket(gone);
    const auto start = std::chrono::steady_clock::now();
    for (const bool connecting : {false, true}) {
        const std::vector<SocketInterest> waiting{{asInt(gone), true, false, connecting}};
        const platform::SocketWaitResult result = waitForSockets(waiting, longWaitMs);
        CHECK_EQ(result.status, SocketWaitStatus::Failed);
        CHECK(result.error != 0);
        CHECK(!platform::socketErrorText(result.error).empty());
    }
    CHECK(msSince(start) < longWaitMs);
}

PLATFORM_CASE(refusedConnectIsReportedAtOnce)
{
    Connecting attempt(closedPort());
    if (attempt.startError == refused)
        return; // this system refused within connect() itself: nothing left to wait for
    CHECK_EQ(attempt.startError, inProgress);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<SocketInterest> waiting{{asInt(attempt.socket), false, true, true}};
    CHECK_EQ(waitForSockets(waiting, longWaitMs).status, SocketWaitStatus::Ready);
    CHECK(msSince(start) < longWaitMs);
    CHECK_EQ(attempt.pendingError(), refused);
}

PLATFORM_CASE(acceptedConnectIsReported)
{
    Listener listener;
    Connecting attempt(listener.port);
    CHECK(attempt.startError == 0 || attempt.startError == inProgress);
    const std::vector<SocketInterest> waiting{{asInt(attempt.socket), false, true, true}};
    CHECK_EQ(waitForSockets(waiting, longWaitMs).status, SocketWaitStatus::Ready);
    CHECK_EQ(attempt.pendingError(), 0);
}

PLATFORM_CASE(connectingBesideAReader)
{
    // Two connections opening at once: one still reading, one whose connect is refused.
    Pair pair;
    Connecting attempt(closedPort());
    const std::vector<SocketInterest> both{{asInt(pair.server), true, false, false},
                                           {asInt(attempt.socket), false, true, true}};
    CHECK_EQ(waitForSockets(both, longWaitMs).status, SocketWaitStatus::Ready);
    CHECK_EQ(attempt.pendingError() == refused || attempt.startError == refused, true);
    // With nothing to report on either, the limit ends the wait.
    Listener silent;
    Connecting accepted(silent.port);
    const std::vector<SocketInterest> reader{{asInt(pair.server), true, false, false},
                                             {asInt(accepted.socket), true, false, false}};
    CHECK_EQ(waitForSockets(reader, 50).status, SocketWaitStatus::TimedOut);
}

PLATFORM_CASE(theWaitNamesTheReadySockets)
{
    // Only the socket that showed its event is ready; the others are not, so that a caller
    // does not step a connection whose socket has nothing to say.
    Pair quiet;
    Pair talking;
    CHECK_EQ(send(talking.client, "x", 1, 0), 1);
    const std::vector<SocketInterest> readers{{asInt(quiet.server), true, false, false},
                                              {asInt(talking.server), true, false, false}};
    const platform::SocketWaitResult read = waitForSockets(readers, longWaitMs);
    CHECK_EQ(read.status, SocketWaitStatus::Ready);
    CHECK(read.ready == (std::vector<bool>{false, true}));

    // A refused connect beside a reader with nothing to read, and the other way round.
    Connecting refusedAttempt(closedPort());
    if (refusedAttempt.startError != refused) {
        const std::vector<SocketInterest> mixed{{asInt(quiet.server), true, false, false},
                                                {asInt(refusedAttempt.socket), false, true, true}};
        const platform::SocketWaitResult connected = waitForSockets(mixed, longWaitMs);
        CHECK_EQ(connected.status, SocketWaitStatus::Ready);
        CHECK(connected.ready == (std::vector<bool>{false, true}));
    }
    const std::vector<SocketInterest> reversed{{asInt(talking.server), true, false, false},
                                               {asInt(quiet.server), true, false, false}};
    const platform::SocketWaitResult second = waitForSockets(reversed, longWaitMs);
    CHECK(second.ready == (std::vector<bool>{true, false}));
    // Nothing ready: the limit ends the wait and names none.
    const std::vector<SocketInterest> silent{{asInt(quiet.server), true, false, false}};
    const platform::SocketWaitResult none = waitForSockets(silent, 50);
    CHECK_EQ(none.status, SocketWaitStatus::TimedOut);
    CHECK(none.ready.empty());
}
