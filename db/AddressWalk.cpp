#include "db/AddressWalk.h"

#include "db/DbError.h"

#include <algorithm>
#include <climits>

namespace db {

namespace {

int boundedMs(qint64 ms)
{
    return ms < 0 ? -1 : int(std::min<qint64>(ms, INT_MAX));
}

} // namespace

QStringList serverHosts(const QString &server)
{
    // One host goes on as it is; a list is checked here, so that nothing libpq would read
    // another way reaches it.
    if (!server.contains(u','))
        return {server};
    QStringList hosts;
    const QStringList parts = server.split(u',');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString host = parts[i].trimmed();
        if (host.isEmpty())
            throw DbError(QStringLiteral("The server \"%1\" is a list of hosts with an empty entry (entry %2). Write the "
                                         "host names separated by single commas, for example \"db-a,db-b\".")
                              .arg(server, QString::number(i + 1)));
        // libpq takes a path in a list as a local socket folder; a list here names servers
        // on the network only.
        if (host.startsWith(u'/') || host.startsWith(u'@') || host.startsWith(u'\\')
            || (host.size() > 2 && host[1] == u':' && (host[2] == u'\\' || host[2] == u'/')))
            throw DbError(QStringLiteral("The server \"%1\" is a list of hosts that names the local socket folder "
                                         "\"%2\". A list may hold host names and addresses only.")
                              .arg(server, host));
        // Brackets are not libpq's: it would look "[::1]" up as a name (and some systems'
        // parsers take "[::1]:5432", port and all).
        if (host.contains(u'[') || host.contains(u']'))
            throw DbError(QStringLiteral("The server \"%1\" is a list of hosts with brackets in \"%2\". Write an IPv6 "
                                         "address without brackets, for example \"::1\"; every host of a list takes "
                                         "the port from the port box.")
                              .arg(server, host));
        // libpq would look "db-a:5433" up as a name, colon and all; an IPv6 address holds
        // colons of its own.
        if (host.contains(u':') && !platform::isNumericAddress(host.toStdString()))
            throw DbError(QStringLiteral("The server \"%1\" is a list of hosts with a port in \"%2\". Every host of a "
                                         "list takes the port from the port box: write the host name alone.")
                              .arg(server, host));
        hosts << host;
    }
    return hosts;
}

bool rejectedForSessionAttributes(const QString &message)
{
    // libpq's own sentences when a server it reached is not the kind asked for.
    static const char *const sentences[] = {
        "session is read-only",
        "session is not read-only",
        "server is in hot standby mode",
        "server is not in hot standby mode",
    };
    return std::any_of(std::begin(sentences), std::end(sentences),
                       [&](const char *sentence) { return message.contains(QLatin1String(sentence)); });
}

void AddressWalk::begin(ServerLookup &lookup, const QString &server, int port, int connectTimeoutSeconds,
                        const QString &targetSessionAttributes)
{
    // libpq would look a name up itself, blocking, with no regard for the connection's
    // time-out. The program looks each name up within its time and tries the addresses
    // itself, one libpq connection each, giving the name too, so that a server certificate
    // is still checked and a password-file line still found by the name. Addresses and
    // socket folders go to libpq as they are.
    if (!lookup.done || lookup.server != server) {
        const QStringList hosts = serverHosts(server);
        lookup.names.clear();
        lookup.server = server;
        lookup.startedAt = std::chrono::steady_clock::now();
        for (const QString &host : hosts) {
            ServerLookup::Name name;
            name.host = host;
            const QByteArray bytes = host.toUtf8();
            name.asItIs = bytes.isEmpty() || bytes.startsWith('/') || bytes.startsWith('@')
                          || platform::isNumericAddress(bytes.toStdString());
            if (!name.asItIs)
                name.pending = platform::startHostLookup(bytes.toStdString(),
                                                         lookup.resolver ? lookup.resolver : platform::resolveHost);
            lookup.names.push_back(std::move(name));
        }
        lookup.done = true;
    }
    lookup_ = &lookup;
    port_ = port;
    preferStandby_ = targetSessionAttributes == u"prefer-standby";
    sessionAttributes_ = preferStandby_ ? QByteArrayLiteral("standby") : targetSessionAttributes.toUtf8();
    deadline_ = connectTimeoutSeconds > 0
                    ? QDeadlineTimer(lookup.startedAt + std::chrono::seconds(connectTimeoutSeconds))
                    : QDeadlineTimer(QDeadlineTimer::Forever);
    addresses_.clear();
    index_ = 0;
    started_ = false;
    nextName_ = 0;
    notStandby_.clear();
    secondRound_ = false;
    failures_.clear();
    if (!advance())
        throw DbError(failures());
}

AddressWalk::Failure AddressWalk::failureOf(const QString &sqlState, const QString &message)
{
    // A server that is starting up, shutting down or recovering (57P03) cannot serve yet, as
    // during a failover: libpq moves on from it too. Any other answer of a server stands.
    if (sqlState == u"57P03")
        return Failure::Unreached;
    if (!sqlState.isEmpty())
        return Failure::Answered;
    return rejectedForSessionAttributes(message) ? Failure::WrongSessionKind : Failure::Unreached;
}

bool AddressWalk::severalAddresses() const
{
    return addresses_.size() > 1 || (lookup_ && lookup_->names.size() > 1);
}

qint64 AddressWalk::countLeft(size_t fromAddress, size_t fromName)
{
    qint64 left = qint64(addresses_.size() - std::min(fromAddress, addresses_.size()));
    for (size_t i = fromName; i < lookup_->names.size(); ++i) {
        ServerLookup::Name &name = lookup_->names[i];
        if (name.asItIs) {
            ++left;
            continue;
        }
        if (!name.result && platform::hostLookupAnswered(*name.pending))
            name.result = platform::waitForHostLookup(*name.pending, 0);
        if (!name.result)
            ++left; // not answered yet: counts as one
        else if (name.result->status == platform::HostLookupResult::Status::Found)
            left += qint64(name.result->addresses.size());
    }
    return left;
}

void AddressWalk::startShare()
{
    const qint64 remaining = deadline_.remainingTime();
    shareDeadline_ = remaining < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(remaining / std::max<qint64>(1, countLeft(index_, nextName_)));
}

bool AddressWalk::advance()
{
    const size_t next = started_ ? index_ + 1 : 0;
    const bool single = lookup_->names.size() == 1;
    while (next >= addresses_.size()) {
        if (nextName_ >= lookup_->names.size()) {
            // With prefer-standby and no standby found: the servers reached that were not
            // standbys are tried once more, for any session.
            if (preferStandby_ && !secondRound_ && !notStandby_.empty()) {
                secondRound_ = true;
                for (Address &address : notStandby_) {
                    address.sessionAttributes = QByteArrayLiteral("any");
                    addresses_.push_back(address);
                }
                notStandby_.clear();
                continue;
            }
            return false;
        }
        const size_t at = nextName_++;
        ServerLookup::Name &name = lookup_->names[at];
        const QByteArray host = name.host.toUtf8();
        if (name.asItIs) {
            addresses_.push_back({host, QByteArray(), sessionAttributes_});
            continue;
        }
        if (!name.result) {
            // The name's share: the time left, divided among it and what follows it.
            const qint64 remaining = deadline_.remainingTime();
            const qint64 after = countLeft(addresses_.size(), at + 1);
            name.result = platform::waitForHostLookup(*name.pending, boundedMs(remaining < 0 ? -1 : remaining / (1 + after)));
        }
        QString problem;
        switch (name.result->status) {
        case platform::HostLookupResult::Status::Found:
            for (const std::string &address : name.result->addresses)
                addresses_.push_back({host, QByteArray::fromStdString(address), sessionAttributes_});
            continue;
        case platform::HostLookupResult::Status::TimedOut:
            problem = single ? QStringLiteral("could not translate host name \"%1\" to address: no answer within the "
                                              "connection time-out")
                                   .arg(name.host)
                             : QStringLiteral("could not translate host name \"%1\" to address: no answer within its "
                                              "share of the connection time-out; passed over")
                                   .arg(name.host);
            break;
        case platform::HostLookupResult::Status::NotFound:
            problem = QStringLiteral("could not translate host name \"%1\" to address: %2")
                          .arg(name.host, QString::fromStdString(name.result->error));
            break;
        }
        // One name that cannot be found ends the connection here; in a list it is passed over.
        if (single)
            throw DbError(problem);
        failures_ << problem;
    }
    index_ = next;
    started_ = true;
    startShare();
    return true;
}

QString AddressWalk::timedOutMessage() const
{
    const Address &address = current();
    if (severalAddresses() && !address.hostAddress.isEmpty())
        return QStringLiteral("connection to server at \"%1\" (%2), port %3 failed: timeout expired")
            .arg(QString::fromUtf8(address.host), QString::fromUtf8(address.hostAddress), QString::number(port_));
    return QStringLiteral("connection to server at \"%1\", port %2 failed: timeout expired")
        .arg(QString::fromUtf8(address.host), QString::number(port_));
}

bool AddressWalk::moveOn(const QString &failure, Failure kind)
{
    // libpq names only the address it was given; the name the address was found for is
    // what the administrator wrote.
    QString told = failure;
    const Address &address = current();
    if (!address.hostAddress.isEmpty() && address.host != address.hostAddress)
        told.replace(QStringLiteral("server at \"%1\", port ").arg(QString::fromUtf8(address.hostAddress)),
                     QStringLiteral("server at \"%1\" (%2), port ")
                         .arg(QString::fromUtf8(address.host), QString::fromUtf8(address.hostAddress)));
    failures_ << told;
    if (kind == Failure::Answered)
        return false;
    if (kind == Failure::WrongSessionKind && preferStandby_ && !secondRound_)
        notStandby_.push_back(current());
    if (deadline_.hasExpired())
        return false;
    return advance();
}

QString AddressWalk::failures() const
{
    return failures_.join(u'\n');
}

} // namespace db
