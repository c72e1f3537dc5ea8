#include "db/PgConnection.h"

#include "db/DbError.h"
#include "db/LibPq.h"
#include "db/Log.h"
#include "db/PgQuery.h"
#include "platform/HostLookup.h"
#include "platform/SocketWait.h"

#include <QRegularExpression>
#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace db {

namespace {

QString trimmedMessage(const char *text)
{
    return QString::fromUtf8(text).trimmed();
}

// libpq indents the later lines of a connection message with a tab ("...: Connection
// refused\n\tIs the server running..."): each line is kept, without its indent. A link
// that breaks can make libpq write the same sentence with its indented lines twice ("server
// closed the connection unexpectedly ..."), once after "connection to server ... failed: ":
// a paragraph that only repeats the end of an earlier one is left out.
QString withoutIndents(const QString &message)
{
    QStringList paragraphs;
    for (const QString &line : message.split(u'\n')) {
        if (line.startsWith(u'\t') && !paragraphs.isEmpty())
            paragraphs.last() += u'\n' + line;
        else
            paragraphs << line;
    }
    QStringList kept;
    for (const QString &paragraph : std::as_const(paragraphs)) {
        const bool repeated = std::any_of(kept.cbegin(), kept.cend(),
                                          [&](const QString &earlier) { return earlier.endsWith(paragraph); });
        if (!repeated || paragraph.trimmed().isEmpty())
            kept << paragraph;
    }
    QStringList lines = kept.join(u'\n').split(u'\n');
    for (QString &line : lines) {
        qsizetype tabs = 0;
        while (tabs < line.size() && line[tabs] == u'\t')
            ++tabs;
        line.remove(0, tabs);
    }
    return lines.join(u'\n');
}

// Connection errors are read in libpq's verbose form, which carries the SQLSTATE after the
// severity ("FATAL:  28P01: ..."). Returns the message in libpq's default form and the code.
// One connection can hold several attempts, each with its own error on a line of its own
// (libpq retries without Kerberos encryption or without TLS where the mode allows): a
// refused password in any of them is the code, else the first attempt's. A code counts only
// right after the first ":  " of its line, the severity's: what follows there is the
// server's text, which can quote a user name as typed.
std::pair<QString, QString> splitVerboseMessage(const QString &verbose)
{
    static const QRegularExpression code(QStringLiteral("^((?:(?!:  )[^\\n])*):  ([0-9A-Z]{5}): "),
                                         QRegularExpression::MultilineOption);
    static const QRegularExpression location(QStringLiteral("\\n?LOCATION:  [^\\n]*"));
    QStringList sqlStates;
    for (auto matches = code.globalMatch(verbose); matches.hasNext();)
        sqlStates << matches.next().captured(2);
    QString message = verbose;
    message.replace(code, QStringLiteral("\\1:  "));
    message.remove(location);
    const QString sqlState = sqlStates.contains(QStringLiteral("28P01")) ? QStringLiteral("28P01") : sqlStates.value(0);
    return {withoutIndents(message.trimmed()), sqlState};
}

// Every connection starts from this fixed connection string, which libpq expands before it
// reads any default: a keyword it names with an empty value counts as given, so neither the
// environment (PGHOST, PGHOSTADDR, PGPORT, PGUSER, PGDATABASE, PGOPTIONS) nor a service
// file can fill it. The values the program has follow it as keywords of their own, each
// non-empty, and replace the empty ones; hostaddr and options stay empty unless the program
// gives them. Only these constant texts are ever expanded. Kerberos encryption is off unless
// the settings allow it (a later gssencmode keyword): libpq would prefer it to TLS wherever
// the server offers it, and then check no certificate.
#define ZAV_PINNED_KEYWORDS "host='' hostaddr='' port='' dbname='' user='' options='' gssencmode='disable'"
constexpr char PinnedKeywords[] = ZAV_PINNED_KEYWORDS;
// The same with an empty password: neither PGPASSWORD nor a password file stands in for it.
constexpr char PinnedKeywordsWithoutPassword[] = ZAV_PINNED_KEYWORDS " password=''";
#undef ZAV_PINNED_KEYWORDS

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
void PgConnection::setSecurity(const ConnectionSecurity &value) { change(security_, value); }
void PgConnection::setConnectTimeout(int seconds) { change(connectTimeout_, seconds); }
void PgConnection::setTargetSessionAttrs(const QString &value) { change(targetSessionAttrs_, value); }
void PgConnection::setReplyTimeout(int seconds) { replyTimeout_ = seconds; }
void PgConnection::setPasswordFile(const QString &path) { change(passwordFile_, path); }
void PgConnection::setEmptyPasswordMeansNone(bool on) { change(emptyPasswordMeansNone_, on); }

void PgConnection::beginOpen(ServerLookup *shared)
{
    if (conn_ || pending_)
        return;
    if (database_.isEmpty())
        throw DbError(QStringLiteral("%1: no database name is set, so the connection is not made").arg(name_));
    if (port_ < 1 || port_ > 65535)
        throw DbError(QStringLiteral("%1 is not a valid port number: a port lies between 1 and 65535").arg(port_));
    logConnecting(*this, security_);

    // The connection's time starts with the names' look-up, which takes from it too. A
    // look-up already made for the same server in the same step is used again. Without one
    // given, the connection's own is made afresh (the walk keeps using it while it opens).
    if (!shared) {
        ownLookup_ = ServerLookup();
        ownLookup_.resolver = resolver_;
    }
    walk_.begin(shared ? *shared : ownLookup_, server_, port_, connectTimeout_, targetSessionAttrs_);
    startAttempt();
}

void PgConnection::startAttempt()
{
    const AddressWalk::Address &target = walk_.current();

    std::vector<QByteArray> storage;
    // libpq keeps its own copy of the password: the one made here for it is overwritten as
    // soon as libpq has it, or when the start fails before. (Only that one: the others
    // share their bytes with values the connection keeps.)
    QByteArray password = password_.toUtf8();
    struct Wiper {
        QByteArray &bytes;
        ~Wiper() { wipeBytes(bytes); }
    } wiper{password};
    std::vector<const char *> keys;
    std::vector<const char *> values;
    storage.reserve(20);
    auto add = [&](const char *key, const QByteArray &value) {
        // libpq reads a value up to its first NUL: what follows would be dropped unseen.
        if (value.contains('\0'))
            throw DbError(QStringLiteral("%1: the %2 holds a NUL character (U+0000), which cannot be sent to the server")
                              .arg(name_, QLatin1String(key)));
        storage.push_back(value);
        keys.push_back(key);
        values.push_back(storage.back().constData());
    };

    // The first dbname is expanded; the later one is the database's name as it is.
    const bool noPassword = emptyPasswordMeansNone_ && password_.isEmpty();
    add("dbname", QByteArray(noPassword ? PinnedKeywordsWithoutPassword : PinnedKeywords));
    add("host", target.host);
    if (!target.hostAddress.isEmpty())
        add("hostaddr", target.hostAddress);
    add("port", QByteArray::number(port_));
    add("dbname", database_.toUtf8());
    add("user", username_.toUtf8());
    if (!password.isEmpty())
        add("password", password);
    if (!passwordFile_.isEmpty())
        add("passfile", passwordFile_.toUtf8());
    if (!security_.sslMode.isEmpty())
        add("sslmode", security_.sslMode.toUtf8());
    if (!security_.channelBinding.isEmpty())
        add("channel_binding", security_.channelBinding.toUtf8());
    if (!security_.sslRootCert.isEmpty())
        add("sslrootcert", security_.sslRootCert.toUtf8());
    if (!security_.gssEncMode.isEmpty())
        add("gssencmode", security_.gssEncMode.toUtf8());
    add("client_encoding", QByteArrayLiteral("UTF8"));
    add("connect_timeout", QByteArray::number(connectTimeout_));
    if (!target.sessionAttributes.isEmpty())
        add("target_session_attrs", target.sessionAttributes);
    // A server that stops answering, or a link that drops packets without a word, is found
    // out within about half a minute instead of the system's two hours.
    add("keepalives", QByteArrayLiteral("1"));
    add("keepalives_idle", QByteArrayLiteral("10"));
    add("keepalives_interval", QByteArrayLiteral("5"));
    add("keepalives_count", QByteArrayLiteral("3"));
    add("tcp_user_timeout", QByteArrayLiteral("30000"));
    keys.push_back(nullptr);
    values.push_back(nullptr);

    PgConnPtr conn(pq().PQconnectStartParams(keys.data(), values.data(), 1));
    if (!conn)
        throw DbError(QStringLiteral("out of memory"));
    pq().PQsetErrorVerbosity(conn.get(), PQERRORS_VERBOSE);
    pendingState_ = pq().PQstatus(conn.get()) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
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
    if (pendingState_ != PGRES_POLLING_FAILED && walk_.shareDeadline().hasExpired()) {
        // This address's share of the time is used up: the next address, if any is left.
        pending_.reset();
        if (walk_.moveOn(walk_.timedOutMessage(), AddressWalk::Failure::Unreached)) {
            startAttempt();
            return;
        }
        logConnectFailed(*this, QStringLiteral("time-out"));
        throw DbError(walk_.failures());
    }
    if (pendingState_ != PGRES_POLLING_FAILED)
        pendingState_ = pq().PQconnectPoll(pending_.get());
    if (pendingState_ == PGRES_POLLING_FAILED) {
        PgConnPtr failed = std::move(pending_);
        const auto [message, sqlState] = splitVerboseMessage(QString::fromUtf8(pq().PQerrorMessage(failed.get())));
        // Tell an authentication refusal from other failures even without a code, or behind
        // another attempt's code: the server asked for a password and none was given.
        QString code = sqlState;
        if (pq().PQconnectionNeedsPassword(failed.get()))
            code = QStringLiteral("28P01");
        // PgBouncer refuses a password with a protocol-violation code (08P01) instead of the
        // server's own. It sends that code with all its own errors, a server it cannot reach
        // included, so only its refusal sentences count as the password's.
        if (code == u"08P01" && pq().PQconnectionUsedPassword(failed.get())
            && (message.contains(QLatin1String("SASL authentication failed"))
                || message.contains(QLatin1String("password authentication failed"))))
            code = QStringLiteral("28P01");
        // Only a failure of the address itself (refused, unreachable, a broken link), a
        // server that cannot serve yet, or one of another kind than asked for moves on to
        // the next one; what a server answered stands.
        if (walk_.moveOn(message, AddressWalk::failureOf(code, message))) {
            startAttempt();
            return;
        }
        logConnectFailed(*this, code);
        throw DbError(walk_.failures(), code);
    }
    if (pendingState_ == PGRES_POLLING_OK) {
        pq().PQsetErrorVerbosity(pending_.get(), PQERRORS_DEFAULT);
        // Statements are sent without blocking, so that every wait for the server has its
        // deadline.
        pq().PQsetnonblocking(pending_.get(), 1);
        conn_ = std::move(pending_);
        logConnected(*this, conn_.get());
    }
}

void PgConnection::Open()
{
    beginOpen();
    while (pending_) {
        if (!waitForOpening({this}).empty())
            advanceOpen();
    }
}

std::vector<PgConnection *> PgConnection::waitForOpening(const std::vector<PgConnection *> &opening)
{
    // Until a socket is ready for what its connection waits for, or an address's share of
    // the time passes. Only those connections are named: one whose socket has nothing to
    // say must not be stepped, or libpq would take a connect still under way as made.
    std::vector<PgConnection *> ready;
    std::vector<platform::SocketInterest> sockets;
    std::vector<PgConnection *> waiting;
    qint64 timeout = -1;
    for (PgConnection *connection : opening) {
        if (!connection->pending_)
            continue;
        // Failed already, no socket, or out of time: the next step reports it.
        const int socket = connection->openingSocket();
        if (connection->pendingState_ == PGRES_POLLING_FAILED || socket < 0
            || connection->walk_.shareDeadline().hasExpired()) {
            ready.push_back(connection);
            continue;
        }
        const bool reading = connection->pendingState_ == PGRES_POLLING_READING;
        const bool connecting = pq().PQstatus(connection->pending_.get()) == CONNECTION_STARTED;
        sockets.push_back({socket, reading, !reading, connecting});
        waiting.push_back(connection);
        const qint64 remaining = connection->walk_.shareDeadline().remainingTime();
        if (remaining >= 0)
            timeout = timeout < 0 ? remaining : std::min(timeout, remaining);
    }
    if (!ready.empty() || sockets.empty())
        return ready;
    const platform::SocketWaitResult waited = platform::waitForSockets(sockets, timeout < 0 ? -1 : int(std::min<qint64>(timeout, INT_MAX)));
    if (waited.status == platform::SocketWaitStatus::Failed) {
        // Waiting again would fail again: every connection being opened ends here.
        for (PgConnection *connection : opening)
            connection->pending_.reset();
        throw DbError(QStringLiteral("could not wait for the server: %1")
                          .arg(QString::fromStdString(platform::socketErrorText(waited.error))));
    }
    for (size_t i = 0; i < waiting.size(); ++i) {
        const bool socketReady = waited.status == platform::SocketWaitStatus::Ready && i < waited.ready.size()
                                 && waited.ready[i];
        // The server has sent its first byte (or closed the link, which the next step
        // reports): the address is live, and the attempt keeps the whole time left.
        if (socketReady && waiting[i]->pendingState_ == PGRES_POLLING_READING)
            waiting[i]->walk_.answered();
        if (socketReady || waiting[i]->walk_.shareDeadline().hasExpired())
            ready.push_back(waiting[i]);
    }
    return ready;
}

void PgConnection::Close()
{
    for (PgDataSet *dataSet : dataSets_)
        dataSet->connectionClosing();
    if (conn_ || pending_)
        logClosed(*this);
    pending_.reset();
    conn_.reset();
    keyInfo_.clear();
}

void PgConnection::dropBrokenLink()
{
    conn_.reset();
    keyInfo_.clear();
}

namespace {

// What the server said about a failed statement: its primary message, and the detail and
// hint lines when it sent them. The severity, the statement's position with its caret line,
// and a function's QUERY and CONTEXT lines stay out: they are for the server's log.
QString serverMessage(const PGresult *result)
{
    const char *primary = pq().PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    if (!primary || !*primary)
        return trimmedMessage(pq().PQresultErrorMessage(result));
    QString message = trimmedMessage(primary);
    if (const char *detail = pq().PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL); detail && *detail)
        message += QStringLiteral("\nDETAIL: ") + trimmedMessage(detail);
    if (const char *hint = pq().PQresultErrorField(result, PG_DIAG_MESSAGE_HINT); hint && *hint)
        message += QStringLiteral("\nHINT: ") + trimmedMessage(hint);
    return message;
}

} // namespace

void PgConnection::failFromResult(const PGresult *result)
{
    QString message;
    QString sqlState;
    if (result) {
        message = serverMessage(result);
        sqlState = QString::fromLatin1(pq().PQresultErrorField(result, PG_DIAG_SQLSTATE));
    }
    if (message.isEmpty())
        message = withoutIndents(trimmedMessage(pq().PQerrorMessage(conn_.get())));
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

void wipeBytes(QByteArray &bytes)
{
    // Zeroed in place, not through fill(), which would first detach a shared buffer and
    // zero only the new copy. Text held in constant storage has no buffer of its own.
    if (bytes.data_ptr().isMutable()) {
        volatile char *data = const_cast<char *>(bytes.constData());
        for (qsizetype i = 0; i < bytes.size(); ++i)
            data[i] = '\0';
    }
    bytes.clear();
}

void wipe(ParamValues &values)
{
    for (auto &value : values) {
        if (value)
            wipeBytes(*value);
    }
    values.clear();
}

QDeadlineTimer PgConnection::replyDeadline(int seconds)
{
    return seconds > 0 ? QDeadlineTimer(seconds * 1000LL) : QDeadlineTimer(QDeadlineTimer::Forever);
}

void PgConnection::waitForSocket(bool write, const QDeadlineTimer &deadline)
{
    const qint64 remaining = deadline.remainingTime();
    if (remaining == 0)
        answerTimedOut();
    const platform::SocketInterest socket{pq().PQsocket(conn_.get()), true, write, false};
    const platform::SocketWaitResult waited =
        platform::waitForSockets({&socket, 1}, remaining < 0 ? -1 : int(std::min<qint64>(remaining, INT_MAX)));
    if (waited.status == platform::SocketWaitStatus::TimedOut)
        answerTimedOut();
    if (waited.status == platform::SocketWaitStatus::Failed) {
        dropBrokenLink();
        throw DbError(QStringLiteral("could not wait for the server: %1")
                          .arg(QString::fromStdString(platform::socketErrorText(waited.error))));
    }
}

void PgConnection::flushWithin(const QDeadlineTimer &deadline)
{
    for (;;) {
        const int flushed = pq().PQflush(conn_.get());
        if (flushed == 0)
            return;
        if (flushed < 0)
            failFromResult(nullptr);
        // The server may be waiting for us to read before it takes more.
        waitForSocket(true, deadline);
        if (pq().PQconsumeInput(conn_.get()) != 1)
            failFromResult(nullptr);
    }
}

void PgConnection::awaitResultWithin(const QDeadlineTimer &deadline)
{
    while (pq().PQisBusy(conn_.get())) {
        waitForSocket(false, deadline);
        if (pq().PQconsumeInput(conn_.get()) != 1)
            failFromResult(nullptr);
    }
}

namespace {

// The threads that deliver cancel requests, counted so that the program's exit can wait for
// them: OpenSSL's own clean-up at exit must not run under one still using its link. Never
// destroyed: a thread still running when the wait gives up goes on using it.
struct CancelThreads {
    std::mutex mutex;
    std::condition_variable finished;
    int running = 0;
    // Set, under the mutex, once the exit has waited for them. A thread closes its link
    // only while holding the mutex and seeing this unset; one that comes later leaves the
    // link as it is.
    bool exitBegun = false;
};

constexpr std::chrono::milliseconds CancelWaitAtExit{2000};

void waitForCancelThreadsAtExit();

CancelThreads &cancelThreads()
{
    static CancelThreads *const threads = [] {
        auto *made = new CancelThreads;
        // Registered once OpenSSL (started by the first connection) has registered its own
        // clean-up, so that this runs first. Whether or not every thread has finished, the
        // exit goes on once it returns, and OpenSSL's clean-up may then free what a TLS link
        // still uses: closing one (PQfinish sends its TLS goodbye and frees its TLS state)
        // must never happen from then on. Setting exitBegun needs the mutex, which a thread
        // holds for the whole of its PQfinish: so every close either ends before the wait
        // returns, or never starts.
        std::atexit(waitForCancelThreadsAtExit);
        return made;
    }();
    return *threads;
}

void waitForCancelThreadsAtExit()
{
    CancelThreads &threads = cancelThreads();
    std::unique_lock lock(threads.mutex);
    threads.finished.wait_for(lock, CancelWaitAtExit, [&] { return threads.running == 0; });
    threads.exitBegun = true;
}

} // namespace

bool waitForCancelRequests(std::chrono::milliseconds bound)
{
    CancelThreads &threads = cancelThreads();
    std::unique_lock lock(threads.mutex);
    return threads.finished.wait_for(lock, bound, [&] { return threads.running == 0; });
}

void PgConnection::answerTimedOut()
{
    // The server is asked to stop the statement from a thread of its own: a server that
    // does not answer may not take the request quickly either, and the window must not wait.
    // The link goes to that thread and is closed only once the request has been delivered:
    // a pooler in between (PgBouncer) passes a request on only for a client still connected.
    qCDebug(logDb).noquote() << name_ + QStringLiteral(": no answer within the reply time-out; cancelling");
    PGcancel *cancel = pq().PQgetCancel(conn_.get());
    PgConnPtr link = std::move(conn_);
    dropBrokenLink();
    CancelThreads &threads = cancelThreads();
    {
        const std::lock_guard lock(threads.mutex);
        ++threads.running;
    }
    try {
        std::thread([cancel, link = std::move(link), &threads]() mutable {
            // The request itself goes over a link of its own without TLS (libpq 15), and
            // freeing it frees plain memory: both are safe at any time.
            if (cancel) {
                char error[256];
                pq().PQcancel(cancel, error, int(sizeof error));
                pq().PQfreeCancel(cancel);
            }
            const std::lock_guard lock(threads.mutex);
            if (threads.exitBegun)
                (void)link.release(); // the process is ending: its sockets close with it
            else
                link.reset();
            --threads.running;
            threads.finished.notify_all();
        }).detach();
    } catch (const std::system_error &error) {
        // The link went with the thread that could not start, and is closed already.
        {
            const std::lock_guard lock(threads.mutex);
            --threads.running;
            threads.finished.notify_all();
        }
        if (cancel)
            pq().PQfreeCancel(cancel);
        throw DbError(QStringLiteral("%1: the server did not answer in time; the connection was closed, but the "
                                     "statement could not be cancelled: %2")
                          .arg(name_, QString::fromLocal8Bit(error.what())));
    }
    throw DbError(QStringLiteral("%1: the server did not answer in time; the statement was cancelled and the "
                                 "connection closed")
                      .arg(name_));
}

PgResultPtr PgConnection::exec(const QByteArray &sql, ParamValues values)
{
    Open();
    const QDeadlineTimer deadline = replyDeadline();
    const std::vector<const char *> raw = rawValues(values);
    const bool sent = pq().PQsendQueryParams(conn_.get(), sql.constData(), static_cast<int>(raw.size()), nullptr,
                                             raw.data(), nullptr, nullptr, 0) == 1;
    wipe(values);
    if (!sent)
        failFromResult(nullptr);
    flushWithin(deadline);

    // One statement, one result; an error wins over what came before it.
    PgResultPtr result;
    for (;;) {
        awaitResultWithin(deadline);
        PgResultPtr next(pq().PQgetResult(conn_.get()));
        if (!next)
            break;
        const bool failed = result && pq().PQresultStatus(result.get()) == PGRES_FATAL_ERROR;
        if (!failed)
            result = std::move(next);
    }
    const ExecStatusType status = result ? pq().PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        failFromResult(result.get());
    return result;
}

const TableKeyInfo &PgConnection::tableKeyInfo(Oid table)
{
    if (const auto found = keyInfo_.find(table); found != keyInfo_.end())
        return found->second;
    return keyInfo_.emplace(table, lookUpTableKeys(*this, table)).first->second;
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
