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
    // An UPDATE names the table with ONLY, so that it never reaches the rows of tables
    // that inherit from it, whose keys this table's key does not cover. Not so for a
    // partitioned table, whose rows all live in its partitions, nor for a view.
    bool updateOnly = true;
    std::unordered_map<int, QByteArray> quotedColumnByAttnum; // every live column
    // Only valid indexes count: one left invalid (a CREATE UNIQUE INDEX CONCURRENTLY that
    // failed) enforces nothing, and the table may hold duplicates of its key.
    std::vector<int> primaryKey;                             // attnums, in key order
    std::vector<std::vector<int>> uniqueIndexes;             // attnums, indexes by name
};

// Looks a table's key columns up in the server's catalog, in one round trip.
TableKeyInfo lookUpTableKeys(PgConnection &connection, Oid table);

} // namespace db
