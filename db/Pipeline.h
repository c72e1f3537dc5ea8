#pragma once

#include "db/PgConnection.h"

#include <QElapsedTimer>
#include <deque>

namespace db {

class PgDataSet;

// Statements sent together in libpq's pipeline mode: they cost one round trip in all,
// and each still runs as it would alone (a sync after each, so one's failure undoes
// nothing of another's). Results are taken in the order sent; what is not taken is read
// and dropped when the pipeline ends.
class Pipeline {
public:
    // Connects first if needed. Every answer must have come within the connection's reply
    // time-out from now, or within the given seconds when they are not -1 (0: no limit).
    explicit Pipeline(PgConnection &connection, int replyTimeoutSeconds = -1);
    ~Pipeline();
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    // Queues a server setting that holds only while the next statement sent runs: it
    // travels in that statement's own transaction, so it costs no round trip of its own
    // and nothing of it outlives the statement (a connection pooler sees no session state).
    void sendLocalSetting(const QByteArray &name, const QByteArray &value);
    // Queues a data set's statement with its input values.
    void send(PgDataSet &dataSet);
    // Queues a statement with its values, named so in the log; the values are wiped once
    // queued.
    void send(const QByteArray &sql, ParamValues values, const QString &name);
    // Sends everything queued.
    void flush();
    // The result of the next statement; throws DbError when that statement, or a setting
    // sent for it, failed.
    PgResultPtr next();

private:
    PgResultPtr takeResult();
    void readUntilSync();

    bool linkIntact() const;

    PgConnection &connection_;
    PGconn *conn_;
    QDeadlineTimer deadline_;
    int queuedSettings_ = 0;             // settings waiting for their statement
    bool unsynced_ = false;              // a statement queued whose sync is not
    std::deque<int> settingsOfStatement_; // for each statement not taken yet, its settings
    std::deque<std::pair<QString, QElapsedTimer>> sentStatements_; // for the log: name, time sent
};

} // namespace db
