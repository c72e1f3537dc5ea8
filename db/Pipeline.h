#pragma once

#include "db/PgConnection.h"

namespace db {

class PgDataSet;

// Statements sent together in libpq's pipeline mode: they cost one round trip in all,
// and each still runs as it would alone (a sync after each, so one's failure undoes
// nothing of another's). Results are taken in the order sent; what is not taken is read
// and dropped when the pipeline ends.
class Pipeline {
public:
    // Connects first if needed.
    explicit Pipeline(PgConnection &connection);
    ~Pipeline();
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    // Queues a data set's statement with its input values.
    void send(const PgDataSet &dataSet);
    // Sends everything queued.
    void flush();
    // The result of the next statement; throws DbError when that statement failed.
    PgResultPtr next();

private:
    void readUntilSync();

    PgConnection &connection_;
    PGconn *conn_;
    int pending_ = 0; // statements whose results are not taken yet
};

} // namespace db
