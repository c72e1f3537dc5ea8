#pragma once

#include "db/PgParams.h"
#include "db/SqlText.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace db {

class PgConnection;

// What queries and stored-function calls share: a name, a connection, the stored
// statement text and the declared parameters.
class PgDataSet {
public:
    PgDataSet(QString name, PgConnection *connection, QStringList sqlLines, std::vector<PgParam> params);
    virtual ~PgDataSet();
    PgDataSet(const PgDataSet &) = delete;
    PgDataSet &operator=(const PgDataSet &) = delete;

    const QString &name() const { return name_; }
    PgConnection *connection() const { return connection_; }

    // Letter case ignored; throws DbError "Parameter '%s' not found".
    PgParam &ParamByName(const QString &name) { return params_.byName(name); }
    const PgParam &ParamByName(const QString &name) const { return params_.byName(name); }

    // The text sent to the server: the lines joined, placeholders numbered.
    const QByteArray &sentText() const { return sentText_; }
    // The input parameters' values, in list order, as sent.
    ParamValues inputValues() const { return params_.inputValues(); }
    // The values for a statement about to be sent: outputs are reset first (aboutToSend),
    // and a secret parameter's value is dropped once it is taken.
    ParamValues valuesToSend();

    // Called by the connection when it closes, and when it is destroyed.
    virtual void connectionClosing() = 0;
    // Called just before the statement is sent, alone or in a pipeline.
    virtual void aboutToSend() {}
    void connectionGone() { connection_ = nullptr; }

protected:
    PgConnection &requireConnection() const;
    PgParams &params() { return params_; }

private:
    QString name_;
    PgConnection *connection_;
    PgParams params_;
    QByteArray sentText_;
};

} // namespace db
