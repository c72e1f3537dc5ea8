#include "db/PgConnection.h"

#include "db/DbError.h"
#include "db/LibPq.h"
#include "db/PgQuery.h"

#include <QRegularExpression>
#include <algorithm>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

namespace db {

namespace {

QString trimmedMessage(const char *text)
{
    return QString::fromUtf8(text).trimmed();
}

// Connection errors are read in libpq's verbose form, which carries the SQLSTATE after the
// severity ("FATAL:  28P01: ..."). Returns the message in libpq's default form and the code.
std::pair<QString, QString> splitVerboseMessage(const QString &verbose)
{
    static const QRegularExpression code(QStringLiteral(":  ([0-9A-Z]{5}): "));
    static const QRegularExpression location(QStringLiteral("\\n?LOCATION:  [^\\n]*"));
    QString message = verbose;
    QString sqlState;
    const auto match = code.match(message);
    if (match.hasMatch()) {
        sqlState = match.captured(1);
        message.replace(match.capturedStart(), match.capturedLength(), QStringLiteral(":  "));
    }
    message.remove(location);
    return {message.trimmed(), sqlState};
}

} // namespace

PgConnection::PgConnection(QString name)
    : name_(std::move(name))
{
}

PgConnection::~PgConnection()
{
    Close();
    for (PgDataSet *dataSet : dataSets_)
        dataSet->connectionGone();
}

template <typename T>
void PgConnection::change(T &field, const T &value)
{
    if (field == value)
        return;
    Close();
    field = value;
}

void PgConnection::setServer(const QString &value) { change(server_, value); }
void PgConnection::setPort(int value) { change(port_, value); }
void PgConnection::setDatabase(const QString &value) { change(database_, value); }
void PgConnection::setUsername(const QString &value) { change(username_, value); }
void PgConnection::setPassword(const QString &value) { change(password_, value); }
void PgConnection::setSslMode(const QString &value) { change(sslMode_, value); }
void PgConnection::setConnectTimeout(int seconds) { change(connectTimeout_, seconds); }
void PgConnection::setPasswordFile(const QString &path) { change(passwordFile_, path); }
void PgConnection::setEmptyPasswordMeansNone(bool on) { change(emptyPasswordMeansNone_, on); }

void PgConnection::beginOpen()
{
    if (conn_ || pending_)
        return;
    if (database_.isEmpty())
        throw DbError(QStringLiteral("%1: no database name is set, so the connection is not made").arg(name_));
    if (port_ < 1 || port_ > 65535)
        throw DbError(QStringLiteral("%1 is not a valid port number: a port lies between 1 and 65535").arg(port_));

    std::vector<QByteArray> storage;
    std::vector<const char *> keys;
    std::vector<const char *> values;
    storage.reserve(12);
    auto add = [&](const char *key, const QByteArray &value) {
        storage.push_back(value);
        keys.push_back(key);
        values.push_back(storage.back().constData());
    };

    int expandFirstDbname = 0;
    if (emptyPasswordMeansNone_ && password_.isEmpty()) {
        // An empty password given through a fixed connection string: libpq then takes
        // neither PGPASSWORD nor the password file in its place. Only this constant text
        // is ever expanded; every other value is a separate keyword.
        add("dbname", QByteArrayLiteral("password=''"));
        expandFirstDbname = 1;
    }
    add("host", server_.toUtf8());
    add("port", QByteArray::number(port_));
    add("dbname", database_.toUtf8());
    add("user", username_.toUtf8());
    if (!password_.isEmpty())
        add("password", password_.toUtf8());
    if (!passwordFile_.isEmpty())
        add("passfile", passwordFile_.toUtf8());
    if (!sslMode_.isEmpty())
        add("sslmode", sslMode_.toUtf8());
    add("client_encoding", QByteArrayLiteral("UTF8"));
    add("connect_timeout", QByteArray::number(connectTimeout_));
    keys.push_back(nullptr);
    values.push_back(nullptr);

    PgConnPtr conn(pq().PQconnectStartParams(keys.data(), values.data(), expandFirstDbname));
    if (!conn)
        throw DbError(QStringLiteral("out of memory"));
    pq().PQsetErrorVerbosity(conn.get(), PQERRORS_VERBOSE);
    pendingState_ = pq().PQstatus(conn.get()) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    pendingDeadline_ = QDeadlineTimer(connectTimeout_ > 0 ? connectTimeout_ * 1000LL : -1);
    pending_ = std::move(conn);
}

int PgConnection::openingSocket() const
{
    return pending_ ? pq().PQsocket(pending_.get()) : -1;
}

void PgConnection::advanceOpen()
{
    if (!pending_)
        return;
    if (pendingState_ != PGRES_POLLING_FAILED && pendingDeadline_.hasExpired()) {
        pending_.reset();
        throw DbError(QStringLiteral("connection to server at \"%1\", port %2 failed: timeout expired")
                          .arg(server_, QString::number(port_)));
    }
    if (pendingState_ != PGRES_POLLING_FAILED)
        pendingState_ = pq().PQconnectPoll(pending_.get());
    if (pendingState_ == PGRES_POLLING_FAILED) {
        PgConnPtr failed = std::move(pending_);
        const auto [message, sqlState] = splitVerboseMessage(QString::fromUtf8(pq().PQerrorMessage(failed.get())));
        // Tell an authentication refusal from other failures even without a code: the
        // server asked for a password and the connection still failed before it was up.
        QString code = sqlState;
        if (code.isEmpty() && pq().PQconnectionNeedsPassword(failed.get()))
            code = QStringLiteral("28P01");
        throw DbError(message, code);
    }
    if (pendingState_ == PGRES_POLLING_OK) {
        pq().PQsetErrorVerbosity(pending_.get(), PQERRORS_DEFAULT);
        conn_ = std::move(pending_);
    }
}

void PgConnection::Open()
{
    beginOpen();
    while (pending_) {
        std::vector<PgConnection *> one{this};
        waitForOpening(one);
        advanceOpen();
    }
}

void PgConnection::waitForOpening(const std::vector<PgConnection *> &opening)
{
    // Until a socket is ready for what its connection waits for, or a deadline passes.
    std::vector<pollfd> fds;
    qint64 timeout = -1;
    for (PgConnection *connection : opening) {
        if (!connection->pending_)
            continue;
        if (connection->pendingState_ == PGRES_POLLING_FAILED)
            return;
        pollfd pfd{};
        pfd.fd = connection->openingSocket();
        pfd.events = connection->pendingState_ == PGRES_POLLING_READING ? POLLIN : POLLOUT;
        fds.push_back(pfd);
        const qint64 remaining = connection->pendingDeadline_.remainingTime();
        if (remaining >= 0)
            timeout = timeout < 0 ? remaining : std::min(timeout, remaining);
        if (pfd.fd < 0)
            return;
    }
    if (fds.empty() || timeout == 0)
        return;
#ifdef _WIN32
    std::vector<WSAPOLLFD> wfds;
    for (const pollfd &pfd : fds)
        wfds.push_back(WSAPOLLFD{SOCKET(pfd.fd), SHORT(pfd.events == POLLIN ? POLLRDNORM : POLLWRNORM), 0});
    WSAPoll(wfds.data(), ULONG(wfds.size()), timeout < 0 ? -1 : int(timeout));
#else
    int rc;
    do {
        rc = ::poll(fds.data(), nfds_t(fds.size()), timeout < 0 ? -1 : int(timeout));
    } while (rc < 0 && errno == EINTR);
#endif
}

void PgConnection::Close()
{
    for (PgDataSet *dataSet : dataSets_)
        dataSet->connectionClosing();
    pending_.reset();
    conn_.reset();
    keyInfo_.clear();
}

void PgConnection::dropBrokenLink()
{
    conn_.reset();
    keyInfo_.clear();
}

void PgConnection::failFromResult(const PGresult *result)
{
    QString message;
    QString sqlState;
    if (result) {
        message = trimmedMessage(pq().PQresultErrorMessage(result));
        sqlState = QString::fromLatin1(pq().PQresultErrorField(result, PG_DIAG_SQLSTATE));
    }
    if (message.isEmpty())
        message = trimmedMessage(pq().PQerrorMessage(conn_.get()));
    if (pq().PQstatus(conn_.get()) == CONNECTION_BAD)
        dropBrokenLink();
    throw DbError(message, sqlState);
}

std::vector<const char *> rawValues(const ParamValues &values)
{
    std::vector<const char *> raw;
    raw.reserve(values.size());
    for (const auto &value : values)
        raw.push_back(value ? value->constData() : nullptr);
    return raw;
}

PgResultPtr PgConnection::exec(const QByteArray &sql, const ParamValues &values)
{
    Open();
    const std::vector<const char *> raw = rawValues(values);
    PgResultPtr result(pq().PQexecParams(conn_.get(), sql.constData(), static_cast<int>(raw.size()), nullptr,
                                    raw.data(), nullptr, nullptr, 0));
    const ExecStatusType status = result ? pq().PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        failFromResult(result.get());
    return result;
}

const TableKeyInfo &PgConnection::tableKeyInfo(Oid table)
{
    if (const auto found = keyInfo_.find(table); found != keyInfo_.end())
        return found->second;

    // One round trip: the table's quoted name, its live columns, and the key columns of
    // its primary key and of every plain unique index, by index name.
    static const QByteArray lookup = QByteArrayLiteral(
        "select 't', null::text, 0, format('%I.%I', n.nspname, c.relname), 0 "
        "from pg_class c join pg_namespace n on n.oid = c.relnamespace where c.oid = $1::oid "
        "union all "
        "select 'a', null, a.attnum::int, format('%I', a.attname), 0 "
        "from pg_attribute a where a.attrelid = $1::oid and a.attnum > 0 and not a.attisdropped "
        "union all "
        "select case when i.indisprimary then 'p' else 'u' end, ic.relname::text collate \"C\", k.attnum::int, null, k.ord::int "
        "from pg_index i join pg_class ic on ic.oid = i.indexrelid, "
        "unnest(i.indkey::int2[]) with ordinality as k(attnum, ord) "
        "where i.indrelid = $1::oid and i.indisunique and i.indpred is null and i.indexprs is null "
        "and k.ord <= i.indnkeyatts "
        "order by 1, 2, 5");
    const PgResultPtr result = exec(lookup, {QByteArray::number(table)});

    TableKeyInfo info;
    QByteArray currentIndex;
    for (int row = 0; row < pq().PQntuples(result.get()); ++row) {
        const char kind = pq().PQgetvalue(result.get(), row, 0)[0];
        const int attnum = QByteArray(pq().PQgetvalue(result.get(), row, 2)).toInt();
        switch (kind) {
        case 't':
            info.qualifiedName = pq().PQgetvalue(result.get(), row, 3);
            break;
        case 'a':
            info.quotedColumnByAttnum[attnum] = pq().PQgetvalue(result.get(), row, 3);
            break;
        case 'p':
            info.primaryKey.push_back(attnum);
            break;
        case 'u': {
            const QByteArray index = pq().PQgetvalue(result.get(), row, 1);
            if (info.uniqueIndexes.empty() || index != currentIndex)
                info.uniqueIndexes.emplace_back();
            currentIndex = index;
            info.uniqueIndexes.back().push_back(attnum);
            break;
        }
        default:
            break;
        }
    }
    return keyInfo_.emplace(table, std::move(info)).first->second;
}

void PgConnection::attach(PgDataSet *dataSet)
{
    dataSets_.push_back(dataSet);
}

void PgConnection::detach(PgDataSet *dataSet)
{
    dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), dataSet), dataSets_.end());
}

} // namespace db
