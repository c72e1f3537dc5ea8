/*
 * Relays loopback TCP connections from one background thread, releasing each chunk a fixed delay
 * after it was read. The constructor opens the listener and the wake pipe before it starts run(),
 * which alone holds the links. Each turn of its loop polls, accepts, reads into queues stamped
 * with a due time, writes what has come due and drops finished links. Other threads reach the
 * running loop through the atomic counters, the stop flag and the pipe.
 */
#include "DelayProxy.h"
#include "tests/support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <chrono>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
    Clock::time_point due;
    std::vector<char> bytes;
};

// One relayed connection, with a queue for each direction. Every chunk gets the same delay from a
// steady clock, so a queue is in order of due time and looking at its front is enough.
struct Link {
    int client;
    int server;
    std::deque<Chunk> toServer;
    std::deque<Chunk> toClient;
    bool serverSpokeSinceClientSent = true; // the first send is a round trip
    bool closed = false;
};

// Without this, Nagle's algorithm could hold back small writes until earlier ones are
// acknowledged, adding waits to the configured delay.
void noDelay(int fd)
{
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

DelayProxy::DelayProxy(int targetPort, int delayMs)
    : targetPort_(targetPort), delayMs_(delayMs)
{
    const testsupport::LoopbackListener listener = testsupport::listenOnLoopback(16, "the delay proxy");
    listener_ = listener.socket;
    port_ = listener.port;
    const testsupport::WakePipe wake = testsupport::makeWakePipe(false, "the delay proxy");
    wakeRead_ = wake.read;
    wakeWrite_ = wake.write;
    // Started last, since run() reads the descriptors set above without a lock.
    thread_ = std::thread([this] { run(); });
}

DelayProxy::~DelayProxy()
{
    // The flag goes up before the byte is written: run() may be asleep in poll() with no time-out,
    // and once woken it must find the flag set. The descriptors are closed after the join, when
    // the loop no longer polls them.
    stop_ = true;
    [[maybe_unused]] ssize_t n = write(wakeWrite_, "x", 1);
    thread_.join();
    close(listener_);
    close(wakeRead_);
    close(wakeWrite_);
}

// Clears the counts but not the state of open links: if the server spoke last on one, the client's
// next send there counts as round trip 1.
void DelayProxy::reset()
{
    roundTrips_ = 0;
    connections_ = 0;
}

void DelayProxy::run()
{
    std::vector<Link> links;
    const auto delay = std::chrono::milliseconds(delayMs_);
    while (!stop_) {
        std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        auto next = Clock::time_point::max();
        for (const Link &link : links) {
            fds.push_back({link.client, POLLIN, 0});
            fds.push_back({link.server, POLLIN, 0});
            if (!link.toServer.empty())
                next = std::min(next, link.toServer.front().due);
            if (!link.toClient.empty())
                next = std::min(next, link.toClient.front().due);
        }
        // With nothing queued, poll() sleeps until a descriptor is ready.
        int timeout = -1;
        // The cast cuts off fractions, so 1 is added to keep poll() from waking before the chunk
        // is due: 4.3 ms left gives 4 + 1 = 5. A chunk 3 ms overdue gives -2, raised to 0, since a
        // negative time-out would mean waiting without end.
        if (next != Clock::time_point::max())
            timeout = int(std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1));
        poll(fds.data(), fds.size(), timeout);
        // A link accepted below was not polled: it is read from on the next turn.
        const size_t polled = links.size();

        if (fds[0].revents & POLLIN) {
            const int client = accept(listener_, nullptr, nullptr);
            if (client >= 0) {
                const int server = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in target{};
                target.sin_family = AF_INET;
                target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                target.sin_port = htons(uint16_t(targetPort_));
                if (connect(server, reinterpret_cast<sockaddr *>(&target), sizeof target) == 0) {
                    noDelay(client);
                    noDelay(server);
                    links.push_back(Link{client, server, {}, {}, true, false});
                    ++connections_;
                } else {
                    close(client);
                    close(server);
                }
            }
        }
        // Read what arrived, to be delivered after the delay.
        for (size_t i = 0; i < polled; ++i) {
            Link &link = links[i];
            // The listener and the pipe take entries 0 and 1, so link 0 has 2 and 3, link 1 has 4
            // and 5. This holds because links are erased only at the end of a turn.
            const pollfd &fromClient = fds[2 + 2 * i];
            const pollfd &fromServer = fds[3 + 2 * i];
            char buffer[65536];
            // Hang-up and error are read too: the read then returns 0 or less, which is how a link
            // gets marked closed.
            if (fromClient.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = read(link.client, buffer, sizeof buffer);
                if (n <= 0) {
                    link.closed = true;
                } else {
                    // Sends in a row count once: client, client, server, client makes two round
                    // trips, the second starting with the last send.
                    if (link.serverSpokeSinceClientSent)
                        ++roundTrips_;
                    link.serverSpokeSinceClientSent = false;
                    link.toServer.push_back({Clock::now() + delay, std::vector<char>(buffer, buffer + n)});
                }
            }
            if (fromServer.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = read(link.server, buffer, sizeof buffer);
                if (n <= 0) {
                    link.closed = true;
                } else {
                    link.serverSpokeSinceClientSent = true;
                    link.toClient.push_back({Clock::now() + delay, std::vector<char>(buffer, buffer + n)});
                }
            }
        }
        // Deliver what is due.
        const auto now = Clock::now();
        for (Link &link : links) {
            while (!link.toServer.empty() && link.toServer.front().due <= now) {
                const auto &bytes = link.toServer.front().bytes;
                [[maybe_unused]] ssize_t n = write(link.server, bytes.data(), bytes.size());
                link.toServer.pop_front();
            }
            while (!link.toClient.empty() && link.toClient.front().due <= now) {
                const auto &bytes = link.toClient.front().bytes;
                [[maybe_unused]] ssize_t n = write(link.client, bytes.data(), bytes.size());
                link.toClient.pop_front();
            }
        }
        for (auto it = links.begin(); it != links.end();) {
            // A closed link stays until both queues are empty, so that bytes read before the end
            // still go out after their full delay.
            if (it->closed && it->toServer.empty() && it->toClient.empty()) {
                close(it->client);
                close(it->server);
                it = links.erase(it);
            } else {
                ++it;
            }
        }
    }
    // On stop, chunks still queued are dropped with their links.
    for (Link &link : links) {
        close(link.client);
        close(link.server);
    }
}
