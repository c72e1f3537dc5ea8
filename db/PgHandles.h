/*
 * Ties libpq connections and results to unique_ptr, so each is released by its matching libpq call
 * when its owner goes.
 */
#pragma once

#include "db/LibPq.h"

#include <libpq-fe.h>
#include <memory>

namespace db {

struct PgConnDeleter {
    void operator()(PGconn *conn) const noexcept { pq().PQfinish(conn); }
};
struct PgResultDeleter {
    void operator()(PGresult *result) const noexcept { pq().PQclear(result); }
};

using PgConnPtr = std::unique_ptr<PGconn, PgConnDeleter>;
using PgResultPtr = std::unique_ptr<PGresult, PgResultDeleter>;

} // namespace db
