/*
 * Fixes a statement's text once at construction, stays attached to the connection until
 * destruction or connectionGone(), and takes fresh parameter values for each send.
 */
#include "db/PgDataSet.h"

#include "db/DbError.h"
#include "db/PgConnection.h"

namespace db {

PgDataSet::PgDataSet(QString name, PgConnection *connection, QStringList sqlLines, std::vector<PgParam> params)
    : name_(std::move(name)), connection_(connection), params_(std::move(params))
{
    // Reads the names from params_, since params has already been moved from.
    sentText_ = convertPlaceholders(joinStatementLines(sqlLines), params_.inputNames()).text.toUtf8();
    if (connection_)
        connection_->attach(this);
}

PgDataSet::~PgDataSet()
{
    if (connection_)
        connection_->detach(this);
}

ParamValues PgDataSet::valuesToSend()
{
    aboutToSend();
    // A secret is dropped even when its value cannot be sent.
    struct Dropper {
        PgParams &params;
        ~Dropper() { params.clearSecrets(); }
    } dropSecrets{params_};
    // The returned values are built before dropSecrets is destroyed, so they still carry the
    // secrets.
    return params_.inputValues();
}

PgConnection &PgDataSet::requireConnection() const
{
    if (!connection_)
        throw DbError(QStringLiteral("%1: no connection").arg(name_));
    return *connection_;
}

} // namespace db
