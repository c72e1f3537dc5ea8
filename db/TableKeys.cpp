/*
 * Asks the PostgreSQL catalog how a table's rows can be identified and sorts the answer into a
 * TableKeyInfo. The first column of each returned row tells what it describes: 't' the table, 'a'
 * a column, 'p' a primary key column, 'u' a column of another unique index. The loop relies on the
 * query's ordering to rebuild each key in sequence.
 */
#include "db/TableKeys.h"

#include "db/LibPq.h"
#include "db/PgConnection.h"

namespace db {

// An oid that matches no table yields no rows, so the info keeps its defaults and an empty name.
// Partial and expression indexes are filtered out because they do not make plain columns unique
// over the whole table; the indnkeyatts limit drops INCLUDE columns, which are not part of the
// key.
TableKeyInfo lookUpTableKeys(PgConnection &connection, Oid table)
{
    // One round trip: the table's kind and quoted name, its live columns, and the key
    // columns of its primary key and of every plain unique index that is valid, by index
    // name.
    static const QByteArray lookup = QByteArrayLiteral(
        "select 't', c.relkind::text, 0, format('%I.%I', n.nspname, c.relname), 0 "
        "from pg_class c join pg_namespace n on n.oid = c.relnamespace where c.oid = $1::oid "
        "union all "
        "select 'a', null, a.attnum::int, format('%I', a.attname), 0 "
        "from pg_attribute a where a.attrelid = $1::oid and a.attnum > 0 and not a.attisdropped "
        "union all "
        "select case when i.indisprimary then 'p' else 'u' end, ic.relname::text collate \"C\", k.attnum::int, null, k.ord::int "
        "from pg_index i join pg_class ic on ic.oid = i.indexrelid, "
        "unnest(i.indkey::int2[]) with ordinality as k(attnum, ord) "
        "where i.indrelid = $1::oid and i.indisunique and i.indisvalid and i.indpred is null and i.indexprs is null "
        "and k.ord <= i.indnkeyatts "
        "order by 1, 2, 5");
    const PgResultPtr result = connection.exec(lookup, {QByteArray::number(table)});

    TableKeyInfo info;
    QByteArray currentIndex;
    for (int row = 0; row < pq().PQntuples(result.get()); ++row) {
        const char kind = pq().PQgetvalue(result.get(), row, 0)[0];
        const int attnum = QByteArray(pq().PQgetvalue(result.get(), row, 2)).toInt();
        switch (kind) {
        case 't':
            info.qualifiedName = pq().PQgetvalue(result.get(), row, 3);
            // 'r' a table, 'f' a foreign table: either may have children.
            info.updateOnly = qstrcmp(pq().PQgetvalue(result.get(), row, 1), "r") == 0
                              || qstrcmp(pq().PQgetvalue(result.get(), row, 1), "f") == 0;
            break;
        case 'a':
            info.quotedColumnByAttnum[attnum] = pq().PQgetvalue(result.get(), row, 3);
            break;
        case 'p':
            info.primaryKey.push_back(attnum);
            break;
        case 'u': {
            const QByteArray index = pq().PQgetvalue(result.get(), row, 1);
            // Rows of one index arrive together, so a new name starts a new key: (a, 3), (a, 1),
            // (b, 2) become {3, 1} and {2}.
            if (info.uniqueIndexes.empty() || index != currentIndex)
                info.uniqueIndexes.emplace_back();
            currentIndex = index;
            info.uniqueIndexes.back().push_back(attnum);
            break;
        }
        default:
            break;
        }
    }
    return info;
}

} // namespace db
