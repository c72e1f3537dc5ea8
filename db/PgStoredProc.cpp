/*
 * Runs a stored-function call and copies what comes back into the output parameters, column by
 * position. Execute sends the text and hands the result to takeResult; a call sent in a pipeline
 * skips Execute and gives its result to takeResult directly. aboutToSend clears the outputs, which
 * is why takeResult can leave an output alone when no column reaches it.
 */
#include "db/PgStoredProc.h"

#include "db/DbError.h"
#include "db/LibPq.h"
#include "db/Log.h"
#include "db/FieldKind.h"
#include "db/PgConnection.h"

namespace db {

PgStoredProc::PgStoredProc(QString name, PgConnection *connection, QStringList callLines,
                           std::vector<PgParam> params)
    : PgDataSet(std::move(name), connection, std::move(callLines), std::move(params))
{
}

void PgStoredProc::Execute()
{
    StatementLog log(name(), "call");
    takeResult(requireConnection().exec(sentText(), valuesToSend()));
}

void PgStoredProc::aboutToSend()
{
    for (PgParam *output : params().outputs())
        output->clear();
}

void PgStoredProc::takeResult(const PgResultPtr &result)
{
    const std::vector<PgParam *> outputs = params().outputs();
    if (outputs.empty())
        return; // a void function, or rows the program never reads

    PGresult *res = result.get();
    // A function giving two columns to four outputs fills outputs 0 and 1 only; surplus columns
    // are dropped.
    const int columns = std::min<int>(pq().PQnfields(res), static_cast<int>(outputs.size()));
    // Check every column against its output before anything is copied.
    for (int c = 0; c < columns; ++c) {
        if (outputs[c]->dataType() == ParamType::WideMemo
            && !isCharacterKind(fieldKindOf(pq().PQftype(res, c), pq().PQfmod(res, c)))) {
            throw DbError(QStringLiteral("DataType of %1 output parameter does not correspond to the type returned by query")
                              .arg(outputs[c]->name()));
        }
    }
    // Each further row overwrites the one before, so the last row's values stay; with no row the
    // outputs are not touched.
    for (int row = 0; row < pq().PQntuples(res); ++row) {
        for (int c = 0; c < columns; ++c) {
            if (pq().PQgetisnull(res, row, c)) {
                outputs[c]->clear();
            } else if (fieldKindOf(pq().PQftype(res, c), pq().PQfmod(res, c)) == FieldKind::Boolean) {
                // In text format a boolean arrives as "t" or "f".
                outputs[c]->setValue(pq().PQgetvalue(res, row, c)[0] == 't');
            } else {
                outputs[c]->setValue(QString::fromUtf8(pq().PQgetvalue(res, row, c)));
            }
        }
    }
}

} // namespace db
