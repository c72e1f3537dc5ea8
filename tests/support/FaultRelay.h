#pragma once

#include <QString>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

// A TCP relay on 127.0.0.1 in front of a PostgreSQL server that breaks one link at a chosen
// point of its conversation: from then on it passes nothing and leaves both sockets open (a
// link that went dead without a word), resets both ends, or holds what comes for a while
// and then passes it on (a stalled link).
//
// A conversation is counted in frames, the units each side writes whole:
// - the client's first packet (SSL request, GSS request, startup or cancel packet), and
//   its startup packet after a refused SSL or GSS request;
// - the server's one-byte answer to an SSL or GSS request ('S' or 'N');
// - once the server has said 'S': TLS records, each with its 5-byte header;
// - otherwise protocol messages: a type byte and a 4-byte length.
// Frames are numbered per link, both directions together, in the order their first byte
// reaches the relay, up to the client's goodbye, its Terminate message: nobody waits for
// what the server still sends after it, and whether that reaches the relay before the
// client's last frames is a matter of timing. Under TLS 1.3, where every record looks alike
// from outside, the Terminate is told by its size: a record of 22 bytes, 5 of them
// plaintext (with TLS 1.2, libpq's closing alert ends the count instead). Under TLS the relay cannot see which message a record carries, so a
// record is the finest point it can break at; the server writes each flush of its output as
// one record, so a record is one answer of the server (a handshake message, the
// authentication request, the rows and ReadyForQuery of a statement).
class FaultRelay {
public:
    enum class Fault { None, Drop, Reset, Stall };

    struct Frame {
        bool fromClient = false;
        QString kind; // "SSL request", "'S'", "TLS handshake", "TLS data", "message 'Q'" ...
    };

    explicit FaultRelay(int targetPort);
    ~FaultRelay();
    FaultRelay(const FaultRelay &) = delete;
    FaultRelay &operator=(const FaultRelay &) = delete;

    int port() const { return port_; }

    // Starts a new count. Links still open are numbered first, in the order they were
    // accepted, then new links as they come, from 1; every link's frames are counted from 0
    // again. With a fault, link `link` is broken at the first byte of its frame number
    // `afterFrames` (0: at its first byte), whichever side sends it: Drop passes nothing more
    // either way, Reset closes both sockets with a reset, Stall holds everything that comes
    // either way for `stallMs` and then passes it on, in order, and goes on relaying.
    void arm(Fault fault = Fault::None, int link = 0, int afterFrames = 0, int stallMs = 0);
    // Whether the armed fault has struck.
    bool struck() const;
    // The frames of each link since arm(), links in their numbers' order; counting stops on
    // a link once its fault struck.
    std::vector<std::vector<Frame>> frames() const;
    // Waits until held data has been passed on, then closes the link the fault struck, if
    // it is still open (the server then sees the end of a link left dead), and forgets the
    // fault. Other links stay as they are.
    void settle();
    // Links open now.
    int openLinks() const;
    // The local ports of the relay's sockets towards the server, of the links open now: the
    // client ports the server sees for them.
    std::vector<int> serverSidePorts() const;

private:
    struct Link;
    void run();
    void wake();
    void accept();
    void receive(Link &link, bool fromClient);
    void pass(Link &link, bool fromClient, const char *data, size_t size);
    void strike(Link &link);
    void release(Link &link);
    void closeLink(Link &link, bool reset);

    int targetPort_;
    int listener_ = -1;
    int port_ = 0;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Link *> links_;         // open links, in order of acceptance
    std::vector<std::vector<Frame>> frames_;
    Fault fault_ = Fault::None;
    int faultLink_ = 0;
    int faultAfter_ = 0;
    int stallMs_ = 0;
    int nextNumber_ = 1;
    bool struck_ = false;
    bool settleRequested_ = false;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace testsupport
