#include "db/PgQuery.h"

#include "db/DbError.h"
#include "db/LibPq.h"
#include "db/Log.h"
#include "db/PgConnection.h"
#include "db/Pipeline.h"

#include <algorithm>
#include <utility>

namespace db {

// ---------------------------------------------------------------- PgField

const QString &PgField::FieldName() const { return query_->fields_[index_].name; }
FieldKind PgField::kind() const { return query_->fields_[index_].kind; }
std::optional<QString> PgField::raw() const { return query_->currentValue(index_); }
bool PgField::IsNull() const { return !raw().has_value(); }

QString PgField::AsWideString() const
{
    return raw().value_or(QString());
}

qint64 PgField::AsLargeInt() const
{
    const auto value = raw();
    if (!value)
        return 0;
    bool ok = false;
    const qint64 number = value->toLongLong(&ok);
    if (!ok)
        query_->fail(QStringLiteral("'%1' is not a valid integer value").arg(*value));
    return number;
}

bool PgField::AsBoolean() const
{
    const auto value = raw();
    return value && (*value == u"t" || *value == u"true");
}

QVariant PgField::Value() const
{
    const auto value = raw();
    if (!value)
        return {};
    switch (kind()) {
    case FieldKind::Boolean: return AsBoolean();
    case FieldKind::LargeInt: return AsLargeInt();
    default: return *value;
    }
}

void PgField::setValue(const QVariant &value)
{
    query_->setEditValue(index_, value);
}

// ---------------------------------------------------------------- PgQuery

PgQuery::PgQuery(QString name, PgConnection *connection, QStringList sqlLines, std::vector<PgParam> params,
                 std::vector<FieldDef> fields)
    : PgDataSet(std::move(name), connection, std::move(sqlLines), std::move(params)), fields_(std::move(fields))
{
    fieldObjects_.reserve(fields_.size());
    for (int i = 0; i < static_cast<int>(fields_.size()); ++i)
        fieldObjects_.emplace_back(this, i);
}

PgQuery::~PgQuery() = default;

void PgQuery::fail(const QString &message) const
{
    throw DbError(name() + QStringLiteral(": ") + message);
}

void PgQuery::Open()
{
    if (isActive())
        return;
    StatementLog log(name(), "open");
    openWith(requireConnection().exec(sentText(), valuesToSend()));
    log.setRows(pq().PQntuples(result_.get()));
}

void PgQuery::openWith(PgResultPtr result)
{
    if (isActive())
        return;
    // Bind the declared fields in their order: by name, letter case ignored, and by kind.
    std::vector<int> columns;
    columns.reserve(fields_.size());
    const int columnCount = pq().PQnfields(result.get());
    for (const FieldDef &field : fields_) {
        int found = -1;
        for (int c = 0; c < columnCount; ++c) {
            if (QString::fromUtf8(pq().PQfname(result.get(), c)).compare(field.name, Qt::CaseInsensitive) == 0) {
                found = c;
                break;
            }
        }
        if (found < 0)
            fail(QStringLiteral("Field '%1' not found").arg(field.name));
        const FieldKind actual = fieldKindOf(pq().PQftype(result.get(), found), pq().PQfmod(result.get(), found));
        if (actual != field.kind) {
            fail(QStringLiteral("Type mismatch for field '%1', expecting: %2 actual: %3")
                     .arg(field.name, fieldKindName(field.kind), fieldKindName(actual)));
        }
        columns.push_back(found);
    }

    result_ = std::move(result);
    columnOfField_ = std::move(columns);
    current_ = pq().PQntuples(result_.get()) > 0 ? 0 : -1;
    notify(Event::Opened);
}

void PgQuery::Close()
{
    if (!isActive() && !editing_)
        return;
    result_.reset();
    columnOfField_.clear();
    current_ = -1;
    editing_ = false;
    pendingEdit_.clear();
    posted_.clear();
    notify(Event::Closed);
}

int PgQuery::recordCount() const
{
    return result_ ? pq().PQntuples(result_.get()) : 0;
}

void PgQuery::setCurrentRow(int row)
{
    // -1 leaves the query without a current row (the grid shows none of its rows).
    if (!isActive() || row < -1 || row >= recordCount() || row == current_)
        return;
    if (editing_)
        cancel();
    current_ = row;
    notify(Event::CurrentChanged);
}

int PgQuery::fieldIndex(const QString &name) const
{
    for (int i = 0; i < static_cast<int>(fields_.size()); ++i) {
        if (fields_[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

const PgField &PgQuery::FieldByName(const QString &name) const
{
    const int index = fieldIndex(name);
    if (index < 0)
        fail(QStringLiteral("Field '%1' not found").arg(name));
    return fieldObjects_[index];
}

PgField &PgQuery::FieldByName(const QString &name)
{
    return const_cast<PgField &>(std::as_const(*this).FieldByName(name));
}

const char *PgQuery::rawValueAt(int row, int fieldIndex) const
{
    if (!result_ || row < 0 || row >= recordCount())
        return nullptr;
    const int column = columnOfField_[fieldIndex];
    if (pq().PQgetisnull(result_.get(), row, column))
        return nullptr;
    return pq().PQgetvalue(result_.get(), row, column);
}

std::optional<QString> PgQuery::valueAt(int row, int fieldIndex) const
{
    if (!result_ || row < 0 || row >= recordCount())
        return std::nullopt;
    if (const auto rowEdits = posted_.find(row); rowEdits != posted_.end()) {
        if (const auto value = rowEdits->second.find(fieldIndex); value != rowEdits->second.end())
            return value->second;
    }
    const char *raw = rawValueAt(row, fieldIndex);
    if (!raw)
        return std::nullopt;
    return QString::fromUtf8(raw);
}

std::optional<QString> PgQuery::currentValue(int fieldIndex) const
{
    if (editing_) {
        if (const auto edit = pendingEdit_.find(fieldIndex); edit != pendingEdit_.end())
            return edit->second;
    }
    return valueAt(current_, fieldIndex);
}

void PgQuery::Edit()
{
    if (!isActive())
        fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
    if (current_ < 0)
        fail(QStringLiteral("Cannot edit: the query holds no row"));
    editing_ = true;
}

void PgQuery::cancel()
{
    editing_ = false;
    pendingEdit_.clear();
}

void PgQuery::setEditValue(int fieldIndex, const QVariant &value)
{
    if (!editing_)
        fail(QStringLiteral("Dataset not in edit or insert mode"));
    if (!value.isValid() || value.isNull())
        pendingEdit_[fieldIndex] = std::nullopt;
    else if (value.typeId() == QMetaType::Bool)
        pendingEdit_[fieldIndex] = value.toBool() ? QStringLiteral("t") : QStringLiteral("f");
    else
        pendingEdit_[fieldIndex] = value.toString();
}

namespace {

constexpr Oid BpcharType = 1042; // character, with or without a length

// Where each column of a table that the result holds sits in it, by its number in the table.
std::map<int, int> columnsOfTable(const PGresult *result, Oid table)
{
    std::map<int, int> columnOfAttnum;
    for (int c = 0; c < pq().PQnfields(result); ++c) {
        if (pq().PQftable(result, c) == table)
            columnOfAttnum[pq().PQftablecol(result, c)] = c;
    }
    return columnOfAttnum;
}

// The columns that find the row again, by their numbers in the table: the primary key, else
// the unique index whose name sorts first, else every column read from the table that is
// not of a long type; only the last may match several rows. Empty when none will do.
struct RowKey {
    std::vector<int> attnums;
    bool unique = true;
};

RowKey chooseKey(const TableKeyInfo &info, const std::map<int, int> &columnOfAttnum, const PGresult *result)
{
    auto usable = [&](const std::vector<int> &attnums) {
        return !attnums.empty() && std::all_of(attnums.begin(), attnums.end(), [&](int a) {
            return columnOfAttnum.count(a) && info.quotedColumnByAttnum.count(a);
        });
    };
    if (usable(info.primaryKey))
        return {info.primaryKey, true};
    for (const auto &index : info.uniqueIndexes) {
        if (usable(index))
            return {index, true};
    }
    RowKey everyColumn{{}, false};
    for (const auto &[attnum, column] : columnOfAttnum) {
        if (info.quotedColumnByAttnum.count(attnum)
            && !isLongKind(fieldKindOf(pq().PQftype(result, column), pq().PQfmod(result, column))))
            everyColumn.attnums.push_back(attnum);
    }
    return everyColumn;
}

// Long and unrecognised types are compared as the text they were read as: some of them
// (json, xml, geometric types such as point) have no equality operator. character without
// a length has one, and its cast to text would drop the trailing blanks read.
bool comparedAsText(const PGresult *result, int column)
{
    const Oid type = pq().PQftype(result, column);
    const FieldKind kind = fieldKindOf(type, pq().PQfmod(result, column));
    return (isLongKind(kind) || kind == FieldKind::Unknown) && type != BpcharType;
}

// Runs an UPDATE that must change exactly one row, and returns how many it changed with the
// statement's result (the columns it returns). It runs in a transaction of its own, kept only
// when exactly one row changed: whatever the key, the table may hold more rows that match it
// (an index that is not valid, rows of tables inheriting from it), and
// a change of several rows must never be committed. BEGIN and the UPDATE travel together,
// so this costs one round trip more than the UPDATE alone: the COMMIT or ROLLBACK.
struct UpdateOutcome {
    long long changed = 0;
    PgResultPtr result;
};

UpdateOutcome runExpectingOneRow(PgConnection &conn, const QString &name, const QByteArray &sql, ParamValues values)
{
    UpdateOutcome outcome;
    try {
        {
            Pipeline pipeline(conn);
            pipeline.send(QByteArrayLiteral("BEGIN"), {}, name);
            // The values move into the statement, which wipes them once sent: no copy keeps them.
            pipeline.send(sql, std::move(values), name);
            pipeline.next();
            outcome.result = pipeline.next();
        }
        outcome.changed = QByteArray(pq().PQcmdTuples(outcome.result.get())).toLongLong();
    } catch (...) {
        // A failed UPDATE leaves the transaction aborted; a dropped link has ended it already.
        if (conn.isConnected()) {
            try {
                conn.exec(QByteArrayLiteral("ROLLBACK"), {});
            } catch (...) {
            }
        }
        throw;
    }
    conn.exec(outcome.changed == 1 ? QByteArrayLiteral("COMMIT") : QByteArrayLiteral("ROLLBACK"), {});
    return outcome;
}

} // namespace

std::optional<QByteArray> PgQuery::valueAsRead(int column) const
{
    // What a column held when read, or as the server stored it when this query last wrote it.
    for (int f = 0; f < fieldCount(); ++f) {
        if (columnOfField_[f] == column) {
            const auto value = valueAt(current_, f);
            return value ? std::optional<QByteArray>(value->toUtf8()) : std::nullopt;
        }
    }
    if (pq().PQgetisnull(result_.get(), current_, column))
        return std::nullopt;
    return QByteArray(pq().PQgetvalue(result_.get(), current_, column));
}

PgQuery::Update PgQuery::buildUpdate(const TableKeyInfo &info, Oid table, const std::map<int, int> &columnOfAttnum,
                                     const std::vector<int> &key, bool keyIsEveryColumn) const
{
    // SET the changed columns, WHERE each key column equals its value as read (IS NULL for a
    // NULL) and each changed column still holds its value as read, so that a row changed
    // elsewhere since it was read matches nothing; every value a parameter. It returns the
    // changed columns as the server stored them (in the order of pendingEdit_), which become
    // their values as read for the next write-back.
    const PGresult *res = result_.get();
    Update update;
    update.sql = (info.updateOnly ? "UPDATE ONLY " : "UPDATE ") + info.qualifiedName + " SET ";
    bool first = true;
    std::vector<int> changedAttnums;
    for (const auto &[fieldIndex, value] : pendingEdit_) {
        const int attnum = pq().PQftablecol(res, columnOfField_[fieldIndex]);
        if (pq().PQftable(res, columnOfField_[fieldIndex]) != table || !info.quotedColumnByAttnum.count(attnum))
            throw DbError(QStringLiteral("Key fields not found"));
        update.values.push_back(value ? std::optional<QByteArray>(value->toUtf8()) : std::nullopt);
        update.sql += (first ? "" : ", ") + info.quotedColumnByAttnum.at(attnum) + " = $"
                      + QByteArray::number(update.values.size());
        first = false;
        changedAttnums.push_back(attnum);
    }
    update.sql += " WHERE ";
    first = true;
    for (const int attnum : key) {
        update.sql += first ? "" : " AND ";
        first = false;
        const int column = columnOfAttnum.at(attnum);
        const QByteArray &name = info.quotedColumnByAttnum.at(attnum);
        const auto old = valueAsRead(column);
        if (!old) {
            update.sql += name + " IS NULL";
            continue;
        }
        update.values.push_back(old);
        const QByteArray parameter = "$" + QByteArray::number(update.values.size());
        // An index's columns have equality; any other column may not.
        if (keyIsEveryColumn && comparedAsText(res, column))
            update.sql += name + "::text = " + parameter + "::text";
        else
            update.sql += name + " = " + parameter;
    }
    for (const int attnum : changedAttnums) {
        if (std::find(key.begin(), key.end(), attnum) != key.end())
            continue; // the key's own condition already holds its value as read
        const int column = columnOfAttnum.at(attnum);
        update.values.push_back(valueAsRead(column));
        const QByteArray parameter = "$" + QByteArray::number(update.values.size());
        const QByteArray &name = info.quotedColumnByAttnum.at(attnum);
        if (comparedAsText(res, column))
            update.sql += " AND " + name + "::text IS NOT DISTINCT FROM " + parameter + "::text";
        else
            update.sql += " AND " + name + " IS NOT DISTINCT FROM " + parameter;
    }
    update.sql += " RETURNING ";
    first = true;
    for (const int attnum : changedAttnums) {
        update.sql += (first ? "" : ", ") + info.quotedColumnByAttnum.at(attnum);
        first = false;
    }
    return update;
}

void PgQuery::Post()
{
    if (!editing_)
        return;
    if (pendingEdit_.empty()) {
        editing_ = false;
        return;
    }
    PgConnection &conn = requireConnection();
    StatementLog log(name(), "write-back");
    const Oid table = pq().PQftable(result_.get(), columnOfField_[pendingEdit_.begin()->first]);
    if (table == InvalidOid)
        throw DbError(QStringLiteral("Key fields not found"));
    const TableKeyInfo &info = conn.tableKeyInfo(table);
    const std::map<int, int> columnOfAttnum = columnsOfTable(result_.get(), table);
    const RowKey key = chooseKey(info, columnOfAttnum, result_.get());
    if (key.attnums.empty())
        throw DbError(QStringLiteral("Key fields not found"));

    Update update = buildUpdate(info, table, columnOfAttnum, key.attnums, !key.unique);
    const UpdateOutcome outcome = runExpectingOneRow(conn, name(), update.sql, std::move(update.values));
    if (outcome.changed != 1)
        throw DbError(QStringLiteral("Update failed. Found %1 records").arg(outcome.changed));

    // Keep what the server stored, not what was typed: it may have normalised the value
    // (numeric scale, jsonb spacing, timestamp precision), and the next write-back of this
    // row requires the columns to hold exactly their values as read.
    const PGresult *stored = outcome.result.get();
    int returned = 0;
    for (const auto &entry : pendingEdit_) {
        const int fieldIndex = entry.first;
        posted_[current_][fieldIndex] = pq().PQgetisnull(stored, 0, returned)
            ? std::nullopt
            : std::optional<QString>(QString::fromUtf8(pq().PQgetvalue(stored, 0, returned)));
        ++returned;
    }
    pendingEdit_.clear();
    editing_ = false;
    notify(Event::RowChanged);
}

int PgQuery::addListener(Listener listener)
{
    listeners_.emplace_back(nextListenerId_, std::move(listener));
    return nextListenerId_++;
}

void PgQuery::removeListener(int id)
{
    std::erase_if(listeners_, [id](const auto &entry) { return entry.first == id; });
}

void PgQuery::notify(Event event)
{
    const auto snapshot = listeners_;
    for (const auto &[id, listener] : snapshot)
        listener(event);
}

} // namespace db
