#pragma once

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

    // A server name looked up once for the connections one step opens to it: a connection
    // given one uses its addresses when it names the same server, and fills it otherwise.
    // The connection's time counts from the look-up's start. Without a resolver (a test
    // gives one) the system's is used.
    struct ServerLookup {
        platform::Resolver resolver;
        bool done = false;
        QString server;
        QByteArrayList addresses; // none: the server goes to libpq as it is
        std::chrono::steady_clock::time_point startedAt;
    };

    // Connecting without waiting, so that several connections can be made at once:
    // beginOpen() starts; advanceOpen() takes one step for a connection that
    // waitForOpening() named, and throws DbError when the connection fails or its time-out
    // passes; Close() drops it. A name with several addresses is tried one address after
    // the other, each with its share of the time left.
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
    int replyTimeout_ = 60;
    bool emptyPasswordMeansNone_ = false;
    int openingSocket() const;
    // Looks the server's name up within the connection's time-out; throws DbError.
    void lookUp(ServerLookup &lookup) const;
    // Starts libpq's connection to the current address.
    void startAttempt();
    // After the current address failed: starts the next one, if any is left in time.
    bool tryNextAddress(const QString &failure);
    QString withEarlierFailures(const QString &failure) const;

    struct Attempt {
        QByteArray host;
        QByteArray hostAddress; // empty: libpq finds the host itself
    };
    std::vector<Attempt> attempts_;
    size_t attempt_ = 0;
    QDeadlineTimer attemptDeadline_;
    QStringList earlierFailures_;

    PgConnPtr conn_;
    PgConnPtr pending_;
    PostgresPollingStatusType pendingState_ = PGRES_POLLING_FAILED;
    QDeadlineTimer pendingDeadline_;
    std::vector<PgDataSet *> dataSets_;
    std::unordered_map<Oid, TableKeyInfo> keyInfo_;
};

} // namespace db
