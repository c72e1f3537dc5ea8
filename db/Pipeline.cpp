/*
 * Queues statements on one libpq connection and hands back their results in the order queued, all
 * against one deadline. Each send() ends its statement with a sync and records how many settings
 * went ahead of it; next() needs that count to know how many results to read before the
 * statement's own. The destructor drains whatever next() did not take, because libpq leaves
 * pipeline mode only when no results are pending.
 */
#include "db/Pipeline.h"

#include "db/DbError.h"
#include "db/LibPq.h"
#include "db/Log.h"
#include "db/PgDataSet.h"

#include <optional>

namespace db {

Pipeline::Pipeline(PgConnection &connection, int replyTimeoutSeconds)
    : connection_(connection)
{
    connection_.Open();
    conn_ = connection_.handle();
    // Set after Open(), so the time spent connecting does not count against the answers.
    deadline_ = replyTimeoutSeconds < 0 ? connection_.replyDeadline() : PgConnection::replyDeadline(replyTimeoutSeconds);
    if (pq().PQenterPipelineMode(conn_) != 1)
        throw DbError(QString::fromUtf8(pq().PQerrorMessage(conn_)).trimmed());
}

bool Pipeline::linkIntact() const
{
    // A failure or a time-out may have dropped the link, and with it this handle.
    return connection_.handle() == conn_ && pq().PQstatus(conn_) == CONNECTION_OK;
}

Pipeline::~Pipeline()
{
    if (!linkIntact())
        return;
    try {
        // What was queued without its sync (settings for a statement never sent, or a
        // statement whose sync could not be queued) still ends with one.
        if ((queuedSettings_ > 0 || unsynced_) && pq().PQpipelineSync(conn_) == 1)
            settingsOfStatement_.push_back(0);
        flush();
        while (!settingsOfStatement_.empty()) {
            settingsOfStatement_.pop_front();
            readUntilSync();
        }
    } catch (...) {
    }
    // Asked again because the draining above may itself have lost the link.
    if (linkIntact())
        pq().PQexitPipelineMode(conn_);
}

void Pipeline::sendLocalSetting(const QByteArray &name, const QByteArray &value)
{
    // With true as third argument, set_config lasts until the transaction ends, which in a
    // pipeline is at the next sync.
    static const QByteArray setLocally = QByteArrayLiteral("select set_config($1, $2, true)");
    const char *values[] = {name.constData(), value.constData()};
    if (pq().PQsendQueryParams(conn_, setLocally.constData(), 2, nullptr, values, nullptr, nullptr, 0) != 1)
        connection_.failFromResult(nullptr);
    ++queuedSettings_;
}

void Pipeline::send(PgDataSet &dataSet)
{
    send(dataSet.sentText(), dataSet.valuesToSend(), dataSet.name());
}

void Pipeline::send(const QByteArray &sql, ParamValues values, const QString &name)
{
    const std::vector<const char *> raw = rawValues(values);
    const bool queued = pq().PQsendQueryParams(conn_, sql.constData(), int(raw.size()), nullptr,
                                               raw.data(), nullptr, nullptr, 0) == 1;
    // libpq has copied the values into its own buffer by now; wiping ahead of the check covers a
    // failed send too.
    wipe(values);
    if (!queued)
        connection_.failFromResult(nullptr);
    unsynced_ = true;
    if (pq().PQpipelineSync(conn_) != 1)
        connection_.failFromResult(nullptr);
    unsynced_ = false;
    settingsOfStatement_.push_back(queuedSettings_);
    queuedSettings_ = 0;
    QElapsedTimer sent;
    sent.start();
    sentStatements_.emplace_back(name, sent);
}

void Pipeline::flush()
{
    connection_.flushWithin(deadline_);
}

PgResultPtr Pipeline::takeResult()
{
    // One statement's result, then the empty result that ends it.
    connection_.awaitResultWithin(deadline_);
    PgResultPtr result(pq().PQgetResult(conn_));
    if (!result)
        connection_.failFromResult(nullptr);
    // A sync result has no null after it, so a second read here would take or wait for something
    // else.
    if (pq().PQresultStatus(result.get()) != PGRES_PIPELINE_SYNC) {
        connection_.awaitResultWithin(deadline_);
        PgResultPtr(pq().PQgetResult(conn_));
    }
    return result;
}

void Pipeline::readUntilSync()
{
    // What is left of a statement's results, then the sync that closes its transaction.
    for (;;) {
        connection_.awaitResultWithin(deadline_);
        PgResultPtr result(pq().PQgetResult(conn_));
        // A null only ends one statement's results, so reading goes on; on a lost link no sync
        // would ever come.
        if (!result) {
            if (pq().PQstatus(conn_) != CONNECTION_OK)
                return;
            continue;
        }
        if (pq().PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC)
            return;
    }
}

PgResultPtr Pipeline::next()
{
    if (settingsOfStatement_.empty())
        throw DbError(QStringLiteral("no statement is waiting for its result"));
    flush();
    const int settings = settingsOfStatement_.front();
    settingsOfStatement_.pop_front();
    const auto [name, sent] = sentStatements_.empty() ? std::pair<QString, QElapsedTimer>() : sentStatements_.front();
    if (!sentStatements_.empty())
        sentStatements_.pop_front();
    StatementLog log(name, "answer in a pipeline", sent);

    // A failed setting aborts its statement: the setting's error is the one to report.
    PgResultPtr failedSetting;
    // With two settings the results arrive as setting, null, setting, null, statement, null, sync.
    // If the first setting fails, the rest come back as PGRES_PIPELINE_ABORTED, so only the first
    // failure is kept.
    for (int i = 0; i < settings; ++i) {
        PgResultPtr setting = takeResult();
        const ExecStatusType status = pq().PQresultStatus(setting.get());
        if (!failedSetting && status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
            failedSetting = std::move(setting);
    }
    PgResultPtr result = takeResult();
    const ExecStatusType status = pq().PQresultStatus(result.get());
    // Read up to the sync before anything is thrown, so that the following call starts at its own
    // statement's results.
    readUntilSync();
    if (failedSetting)
        connection_.failFromResult(failedSetting.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        connection_.failFromResult(result.get());
    return result;
}

} // namespace db
