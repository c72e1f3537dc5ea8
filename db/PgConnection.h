#pragma once

#include "db/AddressWalk.h"
#include "db/PgHandles.h"
#include "db/TableKeys.h"
#include "platform/HostLookup.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <vector>

namespace db {

class PgDataSet;

using ParamValues = std::vector<std::optional<QByteArray>>;

// How a connection protects itself and the password it sends: libpq's sslmode,
// channel_binding and sslrootcert (empty: libpq's own default, or its environment), and
// gssencmode (empty: "disable", whatever libpq's environment says: Kerberos encryption would
// take the place of TLS and skip the certificate check that sslmode asks for).
struct ConnectionSecurity {
    QString sslMode;
    QString channelBinding;
    QString sslRootCert;
    // Given a default of its own, so that an initialiser naming only the first three leaves
    // Kerberos encryption off without a missing-initialiser warning.
    QString gssEncMode{};

    bool operator==(const ConnectionSecurity &) const = default;
};

// The values as libpq takes them: pointers into the values, null for NULL.
std::vector<const char *> rawValues(const ParamValues &values);
// Overwrites the values' bytes, once sent, so that no copy of a password lingers there:
// the buffer itself, which every copy sharing it sees too (a QByteArray shares its bytes
// when copied). Values that point at constant text are only dropped.
void wipe(ParamValues &values);
// The same for one value.
void wipeBytes(QByteArray &bytes);

// Waits, at most `bound`, until every request to cancel a statement that ran past its
// deadline has been delivered; true when none is left running. At exit the program waits
// the same way, at most two seconds; a thread that finishes later leaves its link unclosed.
bool waitForCancelRequests(std::chrono::milliseconds bound);


// A PostgreSQL connection that connects on demand. Setting a property to a different
// value closes the connection first; Close() also closes every data set on it.
class PgConnection {
public:
    explicit PgConnection(QString name);
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    const QString &name() const { return name_; }

    const QString &server() const { return server_; }
    void setServer(const QString &value);
    int port() const { return port_; }
    void setPort(int value);
    const QString &database() const { return database_; }
    void setDatabase(const QString &value);
    const QString &username() const { return username_; }
    void setUsername(const QString &value);
    // Empty: libpq finds the password in its password file.
    void setPassword(const QString &value);

    // Connection options that are deployment settings, not typed by anyone.
    void setSecurity(const ConnectionSecurity &value);
    void setConnectTimeout(int seconds);
    // Which kind of server may serve, as libpq's target_session_attrs ("any" by default):
    // an address whose server is of another kind is passed over like one that cannot be reached.
    void setTargetSessionAttrs(const QString &value);
    const QString &targetSessionAttrs() const { return targetSessionAttrs_; }
    // Looks the server's names up when no look-up is given to beginOpen() (a test's stand-in
    // name server); empty: the system's.
    void setResolver(platform::Resolver resolver) { resolver_ = std::move(resolver); }
    // How long a statement's answer is waited for before it is cancelled and the link
    // dropped; 0 waits without end.
    void setReplyTimeout(int seconds);
    int replyTimeout() const { return replyTimeout_; }
    // Names the libpq password file to read instead of the default one.
    void setPasswordFile(const QString &path);
    // When set, libpq is given no password at all for an empty Password: neither
    // PGPASSWORD nor the password file stand in for it.
    void setEmptyPasswordMeansNone(bool on);

    bool isConnected() const { return conn_ != nullptr; }
    // Connects with the values held now, if not connected yet.
    void Open();

    // The server's names looked up once for the connections one step opens to it (see
    // AddressWalk.h).
    using ServerLookup = db::ServerLookup;

    // Connecting without waiting, so that several connections can be made at once:
    // beginOpen() starts; advanceOpen() takes one step for a connection that
    // waitForOpening() named, and throws DbError when the connection fails or its time-out
    // passes; Close() drops it. The addresses are tried one after the other, each with its
    // share of the time left (AddressWalk).
    // A look-up given must outlive the opening.
    void beginOpen(ServerLookup *shared = nullptr);
    bool isOpening() const { return pending_ != nullptr; }
    void advanceOpen();
    // Waits until one of the connections being opened can take a step, and names those
    // that can: a socket ready for what its connection waits for, or an address out of time.
    static std::vector<PgConnection *> waitForOpening(const std::vector<PgConnection *> &opening);
    // Closes every data set on the connection (discarding an unposted edit), then the link.
    void Close();

    // Runs one parameterised statement: one round trip once connected. Throws DbError,
    // also when the answer does not come within the reply time-out. The values' bytes are
    // wiped once sent.
    PgResultPtr exec(const QByteArray &sql, ParamValues values);

    // The moment by which an answer must have come: the reply time-out from now, or the
    // given number of seconds (0: no limit).
    QDeadlineTimer replyDeadline() const { return replyDeadline(replyTimeout_); }
    static QDeadlineTimer replyDeadline(int seconds);

    // Key columns of a table, looked up once per table per connection.
    const TableKeyInfo &tableKeyInfo(Oid table);

    PGconn *handle() const { return conn_.get(); }

    void attach(PgDataSet *dataSet);
    void detach(PgDataSet *dataSet);

private:
    friend class Pipeline;
    template <typename T>
    void change(T &field, const T &value);
    [[noreturn]] void failFromResult(const PGresult *result);
    void dropBrokenLink();
    // Sends what libpq holds queued, waiting for the socket as it must.
    void flushWithin(const QDeadlineTimer &deadline);
    // Waits until the next result can be taken without blocking.
    void awaitResultWithin(const QDeadlineTimer &deadline);
    void waitForSocket(bool write, const QDeadlineTimer &deadline);
    // No answer in time: the statement is cancelled, the link dropped, and that is thrown.
    [[noreturn]] void answerTimedOut();

    QString name_;
    QString server_;
    int port_ = 5432;
    QString database_;
    QString username_;
    QString password_;
    ConnectionSecurity security_;
    QString passwordFile_;
    int connectTimeout_ = 15;
    QString targetSessionAttrs_ = QStringLiteral("any");
    int replyTimeout_ = 60;
    bool emptyPasswordMeansNone_ = false;
    int openingSocket() const;
    // Starts libpq's connection to the walk's current address.
    void startAttempt();

    AddressWalk walk_;
    ServerLookup ownLookup_;
    platform::Resolver resolver_;

    PgConnPtr conn_;
    PgConnPtr pending_;
    PostgresPollingStatusType pendingState_ = PGRES_POLLING_FAILED;
    std::vector<PgDataSet *> dataSets_;
    std::unordered_map<Oid, TableKeyInfo> keyInfo_;
};

} // namespace db
