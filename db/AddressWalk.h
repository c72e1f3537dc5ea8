#pragma once

#include "platform/HostLookup.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace db {

// The server text's names, looked up once for every connection one step opens to it. The
// first connection of the step that names a server fills it; a later one naming the same
// server uses it, and its time counts from the same start. Every name's look-up starts at
// once, each on a thread of its own, so that a slow name server costs one wait, not one per
// name. Without a resolver (a test gives one) the system's is used.
struct ServerLookup {
    platform::Resolver resolver;

    bool done = false;
    QString server;
    std::chrono::steady_clock::time_point startedAt;

    struct Name {
        QString host;
        // Goes to libpq as it is (an address, a socket folder, an empty text): nothing to
        // look up.
        bool asItIs = false;
        std::shared_ptr<platform::PendingHostLookup> pending;
        // Once known: the addresses, or why there are none.
        std::optional<platform::HostLookupResult> result;
    };
    std::vector<Name> names;
};

// The hosts a server text names, in order: the text itself when it holds no comma, else the
// names of its list with the blanks around them dropped. Throws DbError for a list that
// libpq would read another way: an empty entry, a host with a port, a socket folder.
QStringList serverHosts(const QString &server);

// Whether a message from libpq says that the server was reached but its session is not the
// kind target_session_attrs asks for (a standby where a primary was asked for, and so on).
bool rejectedForSessionAttributes(const QString &message);

// One connection's way through the addresses of its server text, without any socket of its
// own: which address to try next, how long each may take, and whether a failure moves on.
//
// The text names one host, or several separated by commas as libpq writes them; blanks
// around a name are dropped. Each name is looked up within its share of the time left, and
// each of its addresses is tried in turn, each with its share of the time left: what remains
// divided by the addresses not tried yet (a name not looked up yet counts as one), as
// libpq's connect_timeout does for each host. A silent address thus leaves time for the
// next. The share covers reaching the address and the server's first answer; once the
// server has answered, the attempt has the whole time left (answered()).
class AddressWalk {
public:
    struct Address {
        QByteArray host;        // the name as given, for the server certificate and the password file
        QByteArray hostAddress; // the address found for it; empty: libpq takes the host as it is
        // What the address's session must be (libpq's target_session_attrs); empty: any.
        QByteArray sessionAttributes;
    };

    // Why an attempt ended without a connection.
    enum class Failure {
        Unreached,        // refused, unreachable, out of its share, a broken link: the next address is tried
        WrongSessionKind, // reached, but not the kind of session asked for: the next address is tried
        Answered,         // the server answered with an error (a login refused): that stands
    };

    // How an attempt that libpq gave up on ended, from its SQLSTATE (empty when the server
    // sent none) and its message.
    static Failure failureOf(const QString &sqlState, const QString &message);

    // Starts the walk for the server text and port, with the step's look-up (filled here
    // when it names another server or none yet). The connection's time counts from the
    // look-up's start. Throws DbError when the text cannot be used (a list libpq would read
    // otherwise, an empty name in a list), and when a single name cannot be looked up.
    void begin(ServerLookup &lookup, const QString &server, int port, int connectTimeoutSeconds,
               const QString &targetSessionAttributes);

    const Address &current() const { return addresses_[index_]; }
    // The end of the current address's share, and of the whole connection's time.
    const QDeadlineTimer &shareDeadline() const { return shareDeadline_; }
    const QDeadlineTimer &deadline() const { return deadline_; }
    bool severalAddresses() const;
    // The server has sent its first byte: the current attempt keeps the whole time left.
    void answered() { shareDeadline_ = deadline_; }

    // The message for an attempt whose share ran out.
    QString timedOutMessage() const;
    // After the current address failed, with libpq's message: true when the next one is now
    // current (the caller starts it), false when none is left in time, or the failure
    // stands. The message is kept for failures() either way.
    bool moveOn(const QString &failure, Failure kind);
    // Every failure met on the way, one a line, the last one last.
    QString failures() const;

private:
    // Makes the next address current, looking names up on the way; false when none is left.
    bool advance();
    // Addresses from the given one on, and those of the names from the given one on (a name
    // not answered yet counts as one, a name not found as none).
    qint64 countLeft(size_t fromAddress, size_t fromName);
    void startShare();

    ServerLookup *lookup_ = nullptr;
    int port_ = 0;
    QByteArray sessionAttributes_;
    QDeadlineTimer deadline_;
    QDeadlineTimer shareDeadline_;
    // The addresses of the names reached so far, in order; index_ is the current one.
    std::vector<Address> addresses_;
    size_t index_ = 0;
    bool started_ = false;
    size_t nextName_ = 0;
    bool preferStandby_ = false;
    // With prefer-standby: the addresses whose session was not a standby, tried again for
    // any session once no standby served.
    std::vector<Address> notStandby_;
    bool secondRound_ = false;
    QStringList failures_;
};

} // namespace db
