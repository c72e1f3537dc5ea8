#pragma once

#include "db/PgDataSet.h"

namespace db {

// A stored-function call: sends its stored call text with the input values and copies the
// returned row into the output parameters by position.
class PgStoredProc : public PgDataSet {
public:
    PgStoredProc(QString name, PgConnection *connection, QStringList callLines, std::vector<PgParam> params);

    void Execute();
    // Takes the result of this call's statement (sent in a pipeline) as Execute does.
    void takeResult(const PgResultPtr &result);

    void connectionClosing() override {}
    // Every output is NULL from the moment a call is sent: nothing of an earlier call can
    // survive a call that fails or returns no row or fewer columns.
    void aboutToSend() override;
};

} // namespace db
