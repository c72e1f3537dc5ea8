#pragma once

#include "loader/LazyLibrary.h"

#include <libpq-fe.h>

namespace db {

// The libpq functions the layer calls, from libpq loaded at the first connection.
#define ZAV_LIBPQ_FUNCTIONS(X) \
    X(PQconnectStartParams) X(PQconnectPoll) X(PQconnectionNeedsPassword) X(PQconnectionUsedPassword) X(PQstatus) X(PQsocket) \
    X(PQsetErrorVerbosity) X(PQerrorMessage) X(PQfinish) X(PQclear) X(PQresultStatus) \
    X(PQresultErrorMessage) X(PQresultErrorField) X(PQntuples) X(PQnfields) X(PQfname) X(PQftype) X(PQfmod) \
    X(PQftable) X(PQftablecol) X(PQgetisnull) X(PQgetvalue) X(PQcmdTuples) X(PQenterPipelineMode) \
    X(PQexitPipelineMode) X(PQsendQueryParams) X(PQpipelineSync) X(PQflush) X(PQgetResult) \
    X(PQsetnonblocking) X(PQconsumeInput) X(PQisBusy) X(PQgetCancel) X(PQcancel) X(PQfreeCancel) \
    X(PQconndefaults) X(PQconninfoFree) X(PQsslInUse) X(PQgssEncInUse) X(PQsslAttribute) X(PQsslStruct) \
    X(PQserverVersion) X(PQparameterStatus)

struct LibPq {
    ZAV_LIBPQ_FUNCTIONS(ZAV_LAZY_FUNCTION)
};

// Loads libpq on first use; throws DbError when it cannot.
const LibPq &pq();

} // namespace db
