#pragma once

#include "db/PgDataSet.h"

namespace db {

// A stored-function call: sends its stored call text with the input values and copies the
// returned row into the output parameters by position.
class PgStoredProc : public PgDataSet {
public:
    PgStoredProc(QString name, PgConnection *connection, QStringList callLines, std::vector<PgParam> params);

    void Execute();
    void ExecProc() { Execute(); }

    void connectionClosing() override {}
};

} // namespace db
