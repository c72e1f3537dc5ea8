/*
 * Relays TCP connections between clients and a server on the loopback interface, cuts the traffic
 * into PostgreSQL or TLS frames and breaks one link after a chosen number of them. One background
 * thread, run(), polls the sockets; receive() reads a side, pass() forwards the bytes, counts
 * frames and calls strike() when the fault is due, and release() ends a stall. Links, recorded
 * frames and the armed fault are shared with the test's thread under mutex_. A test calls arm(),
 * lets its client work, then calls settle() to clear struck links away.
 */
#include "tests/support/FaultRelay.h"
#include "tests/support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Codes of the PostgreSQL protocol's first packets.
constexpr quint32 SslRequestCode = 80877103;
constexpr quint32 GssRequestCode = 80877104;
constexpr quint32 CancelRequestCode = 80877102;

quint32 bigEndian32(const unsigned char *bytes)
{
    return quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | quint32(bytes[3]);
}

// pass() changes a direction's framing as the conversation advances: the client's side goes from
// FirstPacket to Messages, or to Tls after an 'S'; the server's side goes through Answer after an
// SSL or GSS request.
enum class Framing {
    FirstPacket, // a length, a code and the rest: SSL/GSS/cancel request or startup packet
    Answer,      // one byte: the server's answer to an SSL or GSS request
    Tls,         // TLS records
    Messages,    // protocol messages: type byte and length
};

// The bytes needed before a frame can be measured and named. A first packet's length takes four,
// but the code in the next four tells what the packet is.
size_t headerSize(Framing framing)
{
    switch (framing) {
    case Framing::FirstPacket:
        return 8;
    case Framing::Answer:
        return 1;
    case Framing::Tls:
    case Framing::Messages:
        return 5;
    }
    return 5;
}

// One direction of a link: how its bytes are cut into frames, and where the current frame is.
struct Direction {
    explicit Direction(Framing f) : framing(f) {}
    Framing framing;
    // Keeps its bytes after the frame ends, until the next one overwrites them: pass() reads the
    // type or code from here once consume() has reported the frame complete.
    unsigned char header[8] = {};
    size_t headerHave = 0;
    size_t bodyLeft = 0;
    bool inBody = false;
    std::vector<char> held; // data held by a stall
    bool ended = false;     // the sending side closed

    // Takes bytes of the current frame from the front of data; true in `completed` when
    // the frame ends within them.
    size_t consume(const char *data, size_t size, bool &completed)
    {
        // A frame may come in pieces. Take a message of type Z with length 5, six bytes in all,
        // arriving three and three: the first call stores 3 header bytes and returns; the second
        // takes the other 2, finds 1 body byte due, takes it and completes.
        completed = false;
        size_t used = 0;
        if (!inBody) {
            const size_t need = headerSize(framing) - headerHave;
            const size_t take = std::min(need, size);
            std::memcpy(header + headerHave, data, take);
            headerHave += take;
            used += take;
            if (headerHave < headerSize(framing))
                return used;
            switch (framing) {
            case Framing::FirstPacket: {
                const quint32 length = bigEndian32(header);
                // The length counts the 8 header bytes. A smaller one is taken as an empty body,
                // because the unsigned subtraction would wrap to a huge count.
                bodyLeft = length >= 8 ? length - 8 : 0;
                break;
            }
            case Framing::Answer:
                bodyLeft = 0;
                break;
            case Framing::Tls:
                // A TLS length covers the body alone: the bytes 01 02 mean 258 more.
                bodyLeft = size_t(header[3]) << 8 | header[4];
                break;
            case Framing::Messages: {
                const quint32 length = bigEndian32(header + 1);
                bodyLeft = length >= 4 ? length - 4 : 0;
                break;
            }
            }
            inBody = true;
        }
        const size_t take = std::min(bodyLeft, size - used);
        bodyLeft -= take;
        used += take;
        if (bodyLeft == 0) {
            completed = true;
            inBody = false;
            headerHave = 0;
        }
        return used;
    }
};

// prepareSocket() limits a blocked send to two seconds, so a peer that takes nothing for that long
// is treated like one that has gone, and the rest is dropped.
void writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return; // the peer is gone: what it would have got is lost, as on a real link
        data += n;
        size -= size_t(n);
    }
}

void prepareSocket(int fd)
{
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A peer that stops reading must not hold the relay for good.
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

} // namespace

struct FaultRelay::Link {
    int number = 0;
    int client = -1;
    int server = -1;
    int serverSidePort = 0;
    Direction up{Framing::FirstPacket}; // client to server
    Direction down{Framing::Messages};  // server to client
    // Whole frames of both directions together, since the link opened or arm() last ran.
    int frames = 0;
    bool struck = false;           // its fault struck: no more counting, raw relaying
    bool clientLeft = false;       // the client said goodbye: what follows is not counted
    Fault active = Fault::None;    // Drop or Stall while in force
    Clock::time_point releaseAt;
    bool closed = false;
};

FaultRelay::FaultRelay(int targetPort)
    : targetPort_(targetPort)
{
    const LoopbackListener listener = listenOnLoopback(64, "the fault relay");
    listener_ = listener.socket;
    port_ = listener.port;
    const WakePipe wake = makeWakePipe(true, "the fault relay");
    wakeRead_ = wake.read;
    wakeWrite_ = wake.write;
    // Last, since run() needs the listener and the wake pipe at once.
    thread_ = std::thread([this] { run(); });
}

FaultRelay::~FaultRelay()
{
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake();
    thread_.join();
    // The thread has ended by now, so the links need no lock.
    for (Link *link : links_) {
        closeLink(*link, false);
        delete link;
    }
    ::close(listener_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

void FaultRelay::wake()
{
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, "x", 1);
}

// Renumbers the open links from 1 and counts afresh. With links 2 and 5 open, they become 1 and 2
// and the next client to connect is 3, so link 3 names a connection yet to come. A link struck
// earlier stays struck and uncounted; settle() closes such links. No wake is needed, since pass()
// looks at the fault when bytes arrive.
void FaultRelay::arm(Fault fault, int link, int afterFrames, int stallMs)
{
    const std::lock_guard lock(mutex_);
    frames_.assign(links_.size(), {});
    int number = 1;
    for (Link *open : links_) {
        open->number = number++;
        open->frames = 0;
    }
    nextNumber_ = number;
    fault_ = fault;
    faultLink_ = link;
    faultAfter_ = afterFrames;
    stallMs_ = stallMs;
    struck_ = false;
}

bool FaultRelay::struck() const
{
    const std::lock_guard lock(mutex_);
    return struck_;
}

std::vector<std::vector<FaultRelay::Frame>> FaultRelay::frames() const
{
    const std::lock_guard lock(mutex_);
    return frames_;
}

int FaultRelay::openLinks() const
{
    const std::lock_guard lock(mutex_);
    return int(links_.size());
}

// The ports of the relay's own ends, which the server sees as its clients' ports. A dropped link
// whose server side has closed is left out.
std::vector<int> FaultRelay::serverSidePorts() const
{
    const std::lock_guard lock(mutex_);
    std::vector<int> ports;
    for (const Link *link : links_) {
        if (link->server >= 0)
            ports.push_back(link->serverSidePort);
    }
    return ports;
}

// Leaves the work to the relay's thread. The request stays pending while a link is stalled, so
// this returns after held data has been released, struck links are closed and the fault is
// disarmed. The wait gives up the lock, which the thread needs to get that far.
void FaultRelay::settle()
{
    std::unique_lock lock(mutex_);
    settleRequested_ = true;
    wake();
    changed_.wait(lock, [this] { return !settleRequested_; });
}

void FaultRelay::accept()
{
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(uint16_t(targetPort_));
    // The server is reached before a link is made: when it refuses, the client is closed and no
    // number is used up, so later numbers do not shift.
    if (::connect(server, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0) {
        ::close(client);
        ::close(server);
        return;
    }
    prepareSocket(client);
    prepareSocket(server);
    auto *link = new Link;
    link->number = nextNumber_++;
    link->client = client;
    link->server = server;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(server, reinterpret_cast<sockaddr *>(&local), &length) == 0)
        link->serverSidePort = ntohs(local.sin_port);
    links_.push_back(link);
    // pass() records at index number - 1, so the entry must exist before the first bytes. It
    // outlives its link, until the next arm().
    if (frames_.size() < size_t(link->number))
        frames_.resize(size_t(link->number));
}

// Leaves the Link itself in place, since the callers still use it; run() deletes closed links at
// the end of its round. Sockets already at -1 are skipped, so a second call changes nothing.
void FaultRelay::closeLink(Link &link, bool reset)
{
    for (int *fd : {&link.client, &link.server}) {
        if (*fd < 0)
            continue;
        if (reset) {
            // Closing with a zero linger sends a reset instead of an orderly end.
            linger hard{1, 0};
            ::setsockopt(*fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(*fd);
        *fd = -1;
    }
    link.closed = true;
}

// link.struck keeps the fault from striking this link twice, although fault_ stays set until
// settle() or arm(); struck_ is what the test asks for.
void FaultRelay::strike(Link &link)
{
    link.struck = true;
    struck_ = true;
    switch (fault_) {
    case Fault::Reset:
        closeLink(link, true);
        break;
    case Fault::Drop:
        link.active = Fault::Drop;
        break;
    case Fault::Stall:
        link.active = Fault::Stall;
        link.releaseAt = Clock::now() + std::chrono::milliseconds(stallMs_);
        break;
    case Fault::None:
        break;
    }
}

// The link stays struck, so bytes that come after the held ones are relayed raw and uncounted.
void FaultRelay::release(Link &link)
{
    link.active = Fault::None;
    if (link.server >= 0)
        writeAll(link.server, link.up.held.data(), link.up.held.size());
    if (link.client >= 0)
        writeAll(link.client, link.down.held.data(), link.down.held.size());
    link.up.held.clear();
    link.down.held.clear();
    // A side that closed meanwhile: the other gets what was held, then the end.
    if (link.up.ended || link.down.ended)
        closeLink(link, false);
}

void FaultRelay::pass(Link &link, bool fromClient, const char *data, size_t size)
{
    Direction &direction = fromClient ? link.up : link.down;
    const int to = fromClient ? link.server : link.client;
    size_t offset = 0;
    while (offset < size && !link.closed) {
        // With faultAfter_ at 2, two whole frames pass and the next byte from either side strikes;
        // with 0 it is the link's first byte. The loop then goes round again, so that the reset,
        // drop or stall already applies to that byte.
        if (!link.struck && fault_ != Fault::None && link.number == faultLink_ && link.frames == faultAfter_) {
            strike(link);
            continue;
        }
        if (link.active == Fault::Drop)
            return;
        if (link.active == Fault::Stall) {
            direction.held.insert(direction.held.end(), data + offset, data + size);
            return;
        }
        if (link.struck || link.clientLeft) {
            writeAll(to, data + offset, size - offset);
            return;
        }
        bool completed = false;
        const size_t used = direction.consume(data + offset, size - offset, completed);
        // Forwarded before the frame is complete, so a large frame needs no buffer; it counts once
        // its last byte is through.
        writeAll(to, data + offset, used);
        offset += used;
        if (!completed)
            continue;

        // A whole frame has passed: name it, and see what the next ones will be.
        Frame frame;
        frame.fromClient = fromClient;
        switch (direction.framing) {
        case Framing::FirstPacket: {
            const quint32 code = bigEndian32(direction.header + 4);
            if (code == SslRequestCode || code == GssRequestCode) {
                frame.kind = code == SslRequestCode ? QStringLiteral("SSL request") : QStringLiteral("GSS request");
                // The server's answer is read later by this same thread, so the new framing is in
                // place before that byte is cut.
                link.down.framing = Framing::Answer;
            } else if (code == CancelRequestCode) {
                frame.kind = QStringLiteral("cancel request");
            } else {
                frame.kind = QStringLiteral("startup packet");
                link.up.framing = Framing::Messages;
                link.down.framing = Framing::Messages;
            }
            break;
        }
        case Framing::Answer:
            frame.kind = QStringLiteral("'%1'").arg(QChar(direction.header[0]));
            if (direction.header[0] == 'S') {
                link.up.framing = Framing::Tls;
                link.down.framing = Framing::Tls;
            } else {
                link.up.framing = Framing::FirstPacket;
                link.down.framing = Framing::Messages;
            }
            break;
        case Framing::Tls:
            switch (direction.header[0]) {
            case 20:
                frame.kind = QStringLiteral("TLS ChangeCipherSpec");
                break;
            case 21:
                frame.kind = QStringLiteral("TLS alert");
                link.clientLeft = link.clientLeft || fromClient; // libpq's closing alert (before TLS 1.3)
                break;
            case 22:
                frame.kind = QStringLiteral("TLS handshake");
                break;
            default:
                frame.kind = QStringLiteral("TLS data");
                // Under TLS 1.3 a record holds its plaintext, one byte naming the content
                // and a 16-byte tag: 22 bytes carry the 5 of libpq's Terminate message, the
                // only message of that size libpq sends on its own.
                if (fromClient && (size_t(direction.header[3]) << 8 | direction.header[4]) == 5 + 1 + 16)
                    link.clientLeft = true;
                break;
            }
            break;
        case Framing::Messages:
            frame.kind = QStringLiteral("message '%1'").arg(QChar(direction.header[0]));
            link.clientLeft = link.clientLeft || (fromClient && direction.header[0] == 'X'); // Terminate
            break;
        }
        frames_[size_t(link.number - 1)].push_back(frame);
        ++link.frames;
    }
}

void FaultRelay::receive(Link &link, bool fromClient)
{
    char buffer[65536];
    int &from = fromClient ? link.client : link.server;
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n > 0) {
        pass(link, fromClient, buffer, size_t(n));
        return;
    }
    Direction &direction = fromClient ? link.up : link.down;
    // run() stops polling a side that has ended. During a stall its socket stays open, and its end
    // would make every poll return at once.
    direction.ended = true;
    if (link.active == Fault::Drop) {
        // A dead link: the other side hears nothing of it.
        ::close(from);
        from = -1;
        if (link.client < 0 && link.server < 0)
            link.closed = true;
        return;
    }
    if (link.active == Fault::Stall)
        return; // the end follows the held data (release)
    closeLink(link, false);
}

void FaultRelay::run()
{
    for (;;) {
        std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        std::vector<std::pair<Link *, bool>> owners; // for each socket polled: its link and whether it is the client
        int timeout = -1;
        {
            // The list is made under the lock, but the poll itself runs without it, so the test's
            // thread can get in. This thread alone deletes links while it runs, so the pointers in
            // owners stay good.
            const std::lock_guard lock(mutex_);
            const auto now = Clock::now();
            for (Link *link : links_) {
                if (link->client >= 0 && !link->up.ended) {
                    fds.push_back({link->client, POLLIN, 0});
                    owners.emplace_back(link, true);
                }
                if (link->server >= 0 && !link->down.ended) {
                    fds.push_back({link->server, POLLIN, 0});
                    owners.emplace_back(link, false);
                }
                if (link->active == Fault::Stall) {
                    // The cast drops the fraction, so 1 is added to avoid waking early: 3.7 ms
                    // left gives 3, then a wait of 4. The max keeps a time long past from becoming
                    // a negative timeout, which poll takes as no limit.
                    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(link->releaseAt - now).count();
                    const int ms = int(std::max<long long>(0, wait + 1));
                    timeout = timeout < 0 ? ms : std::min(timeout, ms);
                }
            }
        }
        ::poll(fds.data(), fds.size(), timeout);

        const std::lock_guard lock(mutex_);
        if (stop_)
            return;
        if (fds[1].revents & POLLIN) {
            char drain[64];
            // Emptied so that the next poll does not return at once. The loop relies on a read end
            // that does not block when empty.
            while (::read(wakeRead_, drain, sizeof drain) > 0) {
            }
        }
        if (fds[0].revents & POLLIN)
            accept();
        // accept() may just have added a link, but owners was filled before the poll, so the new
        // one waits for the next round.
        for (size_t i = 0; i < owners.size(); ++i) {
            auto [link, fromClient] = owners[i];
            if (link->closed || !(fds[2 + i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if ((fromClient ? link->client : link->server) < 0)
                continue;
            receive(*link, fromClient);
        }
        const auto now = Clock::now();
        bool holding = false;
        for (Link *link : links_) {
            if (link->closed || link->active != Fault::Stall)
                continue;
            if (link->releaseAt <= now)
                release(*link);
            else
                holding = true;
        }
        // While a stall is held the request waits for a later round, which the poll timeout brings
        // about. Dropped links get their orderly end here.
        if (settleRequested_ && !holding) {
            for (Link *link : links_) {
                if (link->struck)
                    closeLink(*link, false);
            }
            fault_ = Fault::None;
            settleRequested_ = false;
            changed_.notify_all();
        }
        // Deleted last, when nothing in this round uses the pointers in owners any more.
        for (auto it = links_.begin(); it != links_.end();) {
            if ((*it)->closed) {
                delete *it;
                it = links_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

} // namespace testsupport
