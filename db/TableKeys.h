#pragma once

#include <QByteArray>
#include <libpq-fe.h>
#include <unordered_map>
#include <vector>

namespace db {

class PgConnection;

// Where the row of a table is found again when an edited row is written back.
struct TableKeyInfo {
    QByteArray qualifiedName;                                // "schema"."table", quoted
    std::unordered_map<int, QByteArray> quotedColumnByAttnum; // every live column
    std::vector<int> primaryKey;                             // attnums, in key order
    std::vector<std::vector<int>> uniqueIndexes;             // attnums, indexes by name
};

// Looks a table's key columns up in the server's catalog, in one round trip.
TableKeyInfo lookUpTableKeys(PgConnection &connection, Oid table);

} // namespace db
