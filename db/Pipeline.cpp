#include "db/Pipeline.h"

#include "db/DbError.h"
#include "db/LibPq.h"
#include "db/PgDataSet.h"

namespace db {

Pipeline::Pipeline(PgConnection &connection)
    : connection_(connection)
{
    connection_.Open();
    conn_ = connection_.handle();
    if (pq().PQenterPipelineMode(conn_) != 1)
        throw DbError(QString::fromUtf8(pq().PQerrorMessage(conn_)).trimmed());
}

Pipeline::~Pipeline()
{
    if (connection_.handle() != conn_ || pq().PQstatus(conn_) != CONNECTION_OK)
        return;
    try {
        flush();
        while (pending_ > 0) {
            --pending_;
            readUntilSync();
        }
    } catch (...) {
    }
    pq().PQexitPipelineMode(conn_);
}

void Pipeline::send(const PgDataSet &dataSet)
{
    const ParamValues values = dataSet.inputValues();
    const std::vector<const char *> raw = rawValues(values);
    if (pq().PQsendQueryParams(conn_, dataSet.sentText().constData(), int(raw.size()), nullptr, raw.data(), nullptr,
                          nullptr, 0) != 1
        || pq().PQpipelineSync(conn_) != 1)
        connection_.failFromResult(nullptr);
    ++pending_;
}

void Pipeline::flush()
{
    if (pq().PQflush(conn_) < 0)
        connection_.failFromResult(nullptr);
}

void Pipeline::readUntilSync()
{
    // The statement's results, the end of them, then the sync that closes its transaction.
    for (;;) {
        PgResultPtr result(pq().PQgetResult(conn_));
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
    if (pending_ == 0)
        throw DbError(QStringLiteral("no statement is waiting for its result"));
    flush();
    --pending_;
    PgResultPtr result(pq().PQgetResult(conn_));
    if (!result)
        connection_.failFromResult(nullptr);
    const ExecStatusType status = pq().PQresultStatus(result.get());
    readUntilSync();
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        connection_.failFromResult(result.get());
    return result;
}

} // namespace db
