/*
 * Plays the server end of a PostgreSQL sign-on on loopback just far enough to record the user,
 * database and password a client sends, and lets nobody in. The constructor opens the listener and
 * a wake pipe and starts one thread, where run() polls them together with the open conversations.
 * A conversation goes from encryption requests, answered with a no, through the startup packet to
 * one password message, and is recorded when it closes. The records, the count of open
 * conversations and the stop flag are shared with the caller's thread under mutex_; a test calls
 * waitUntilIdle() and then logins().
 */
#include "tests/support/FakePgServer.h"
#include "tests/support/LoopbackSocket.h"

#include <QDeadlineTimer>
#include <QThread>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace {

constexpr quint32 SslRequestCode = 80877103;
constexpr quint32 GssRequestCode = 80877104;
// Major version in the upper 16 bits: 3 * 65536.
constexpr quint32 ProtocolVersion3 = 196608;

quint32 readBigEndian(const char *bytes)
{
    // Read as unsigned: a plain char of 0x80 or more may be negative and would spoil the upper
    // bits when widened.
    const auto *u = reinterpret_cast<const unsigned char *>(bytes);
    return quint32(u[0]) << 24 | quint32(u[1]) << 16 | quint32(u[2]) << 8 | quint32(u[3]);
}

void appendBigEndian(QByteArray &out, quint32 value)
{
    out.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
}

QByteArray message(char type, const QByteArray &body)
{
    QByteArray out(1, type);
    // The length counts its own four bytes but not the type byte: a 4-byte body gives length 8 and
    // 9 bytes on the wire.
    appendBigEndian(out, quint32(body.size() + 4));
    return out + body;
}

void sendAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A client that has already gone must give an error here, not a SIGPIPE that ends the test
        // program.
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += n;
    }
}

struct Conversation {
    int fd = -1;
    QByteArray in;
    bool started = false; // the startup packet has come
    FakePgServer::Login login;
};

} // namespace

FakePgServer::FakePgServer(Ask ask)
    : ask_(ask)
{
    const LoopbackListener listener = listenOnLoopback(16, "the fake server");
    listener_ = listener.socket;
    port_ = listener.port;
    const WakePipe wake = makeWakePipe(false, "the fake server");
    wakeRead_ = wake.read;
    wakeWrite_ = wake.write;
    // Started last, because run() uses the listener and the pipe at once.
    thread_ = std::thread([this] { run(); });
}

FakePgServer::~FakePgServer()
{
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // The poll in run() has no time-out, so this byte is what wakes it to see stop_. The
    // descriptors are closed only after the join, when the thread no longer uses them.
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, "x", 1);
    thread_.join();
    ::close(listener_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

QList<FakePgServer::Login> FakePgServer::logins() const
{
    const std::lock_guard lock(mutex_);
    return logins_;
}

// Idle means no accepted conversation is open, which also holds before the first client has been
// accepted.
bool FakePgServer::waitUntilIdle(int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        {
            const std::lock_guard lock(mutex_);
            if (open_ == 0)
                return true;
        }
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
}

void FakePgServer::run()
{
    std::vector<Conversation> conversations;
    for (;;) {
        // Slot 0 is the listener, slot 1 the wake pipe, and conversation i sits in slot 2 + i.
        std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        for (const Conversation &c : conversations)
            fds.push_back({c.fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), -1);
        {
            const std::lock_guard lock(mutex_);
            if (stop_)
                break;
        }
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                conversations.push_back(Conversation{fd, {}, false, {}});
                const std::lock_guard lock(mutex_);
                ++open_;
            }
        }
        // Only the conversations that were polled: one just accepted has no entry in fds yet.
        for (size_t i = 0; i + 2 < fds.size(); ++i) {
            if (!(fds[2 + i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Conversation &c = conversations[i];
            char buffer[4096];
            const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
            bool over = n <= 0;
            if (n > 0)
                c.in.append(buffer, n);
            // Take every whole packet that has come.
            while (!over) {
                // The first packets carry no type byte: four bytes of length, which counts itself,
                // then a four-byte code.
                if (!c.started) {
                    if (c.in.size() < 8)
                        break;
                    const quint32 length = readBigEndian(c.in.constData());
                    if (length < 8 || length > 10000) {
                        over = true;
                        break;
                    }
                    if (quint32(c.in.size()) < length)
                        break;
                    const quint32 code = readBigEndian(c.in.constData() + 4);
                    const QByteArray body = c.in.mid(8, length - 8);
                    c.in.remove(0, length);
                    if (code == SslRequestCode || code == GssRequestCode) {
                        sendAll(c.fd, "N"); // no encryption here
                        // The client may go on with its startup packet on the same connection, so
                        // started stays false.
                        continue;
                    }
                    if (code != ProtocolVersion3) {
                        over = true;
                        break;
                    }
                    // Parameter names and values, each ending in NUL, then a NUL.
                    const QList<QByteArray> parts = body.split('\0');
                    // "user", NUL, "ana", NUL, NUL splits into "user", "ana" and two empty parts;
                    // the empty pair matches no name.
                    for (qsizetype p = 0; p + 1 < parts.size(); p += 2) {
                        if (parts[p] == "user")
                            c.login.user = QString::fromUtf8(parts[p + 1]);
                        else if (parts[p] == "database")
                            c.login.database = QString::fromUtf8(parts[p + 1]);
                    }
                    c.started = true;
                    QByteArray request;
                    if (ask_ == Ask::Cleartext) {
                        appendBigEndian(request, 3); // AuthenticationCleartextPassword
                    } else {
                        appendBigEndian(request, 5); // AuthenticationMD5Password, with its salt
                        request.append("\x11\x22\x33\x44", 4);
                    }
                    sendAll(c.fd, message('R', request));
                    c.login.asked = true;
                    continue;
                }
                if (c.in.size() < 5)
                    break;
                // From here a type byte comes first and the length leaves it out: the password
                // "pa" has length 7 (4 + 3 with its NUL) and takes 8 bytes.
                const quint32 length = readBigEndian(c.in.constData() + 1);
                if (length < 4 || length > 10000) {
                    over = true;
                    break;
                }
                if (quint32(c.in.size()) < length + 1)
                    break;
                const char type = c.in[0];
                const QByteArray body = c.in.mid(5, length - 4);
                c.in.remove(0, length + 1);
                if (type == 'p') {
                    c.login.passwordSent = true;
                    c.login.password = body.left(body.indexOf('\0'));
                    // Each field is a letter and a text ending in NUL; one more NUL closes the
                    // list.
                    const QByteArray refusal = QByteArray("SFATAL") + '\0' + "VFATAL" + '\0' + "C28P01" + '\0' + "M"
                                               + "password authentication failed for user \"" + c.login.user.toUtf8()
                                               + "\"" + '\0' + '\0';
                    sendAll(c.fd, message('E', refusal));
                }
                // One message ends the conversation, whatever its type.
                over = true;
            }
            if (over) {
                ::close(c.fd);
                c.fd = -1;
                const std::lock_guard lock(mutex_);
                // Recorded under the same lock that lowers open_, so whoever sees zero also finds
                // this login. A client that left early is recorded too, with passwordSent unset.
                logins_ << c.login;
                --open_;
            }
        }
        // Removed only after the loop, since erasing inside it would shift the conversations
        // against their slots in fds.
        std::erase_if(conversations, [](const Conversation &c) { return c.fd < 0; });
    }
    // Conversations still open at the stop are closed without being recorded.
    for (Conversation &c : conversations)
        ::close(c.fd);
}

} // namespace testsupport
