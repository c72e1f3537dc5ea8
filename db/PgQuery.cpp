#include "db/PgQuery.h"

#include "db/DbError.h"
#include "db/LibPq.h"
#include "db/PgConnection.h"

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
    if (Active())
        return;
    openWith(requireConnection().exec(sentText(), valuesToSend()));
}

void PgQuery::openWith(PgResultPtr result)
{
    if (Active())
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
    if (!Active() && !editing_)
        return;
    result_.reset();
    columnOfField_.clear();
    current_ = -1;
    editing_ = false;
    pendingEdit_.clear();
    posted_.clear();
    notify(Event::Closed);
}

int PgQuery::RecordCount() const
{
    return result_ ? pq().PQntuples(result_.get()) : 0;
}

void PgQuery::setCurrentRow(int row)
{
    // -1 leaves the query without a current row (the grid shows none of its rows).
    if (!Active() || row < -1 || row >= RecordCount() || row == current_)
        return;
    if (editing_)
        Cancel();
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

PgField &PgQuery::FieldByName(const QString &name)
{
    const int index = fieldIndex(name);
    if (index < 0)
        fail(QStringLiteral("Field '%1' not found").arg(name));
    return fieldObjects_[index];
}

const char *PgQuery::rawValueAt(int row, int fieldIndex) const
{
    if (!result_ || row < 0 || row >= RecordCount())
        return nullptr;
    const int column = columnOfField_[fieldIndex];
    if (pq().PQgetisnull(result_.get(), row, column))
        return nullptr;
    return pq().PQgetvalue(result_.get(), row, column);
}

std::optional<QString> PgQuery::valueAt(int row, int fieldIndex) const
{
    if (!result_ || row < 0 || row >= RecordCount())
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
    if (!Active())
        fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
    if (current_ < 0)
        fail(QStringLiteral("Cannot edit: the query holds no row"));
    editing_ = true;
}

void PgQuery::Cancel()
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

void PgQuery::Post()
{
    if (!editing_)
        return;
    if (pendingEdit_.empty()) {
        editing_ = false;
        return;
    }
    PgConnection &conn = requireConnection();
    PGresult *res = result_.get();

    const Oid table = pq().PQftable(res, columnOfField_[pendingEdit_.begin()->first]);
    if (table == InvalidOid)
        throw DbError(QStringLiteral("Key fields not found"));
    const TableKeyInfo &info = conn.tableKeyInfo(table);

    std::map<int, int> columnOfAttnum;
    for (int c = 0; c < pq().PQnfields(res); ++c) {
        if (pq().PQftable(res, c) == table)
            columnOfAttnum[pq().PQftablecol(res, c)] = c;
    }
    auto usable = [&](const std::vector<int> &attnums) {
        return !attnums.empty() && std::all_of(attnums.begin(), attnums.end(), [&](int a) {
            return columnOfAttnum.count(a) && info.quotedColumnByAttnum.count(a);
        });
    };

    // Key columns: the primary key, else the first unique index by name, else every
    // column read from the table that is not of a long type.
    std::vector<int> key;
    bool keyIsUnique = true;
    if (usable(info.primaryKey)) {
        key = info.primaryKey;
    } else {
        for (const auto &index : info.uniqueIndexes) {
            if (usable(index)) {
                key = index;
                break;
            }
        }
    }
    if (key.empty()) {
        keyIsUnique = false;
        for (const auto &[attnum, column] : columnOfAttnum) {
            if (info.quotedColumnByAttnum.count(attnum)
                && !isLongKind(fieldKindOf(pq().PQftype(res, column), pq().PQfmod(res, column))))
                key.push_back(attnum);
        }
    }
    if (key.empty())
        throw DbError(QStringLiteral("Key fields not found"));

    // The value a column held as read (or as last written by this query).
    auto oldValue = [&](int column) -> std::optional<QByteArray> {
        for (int f = 0; f < fieldCount(); ++f) {
            if (columnOfField_[f] == column) {
                const auto value = valueAt(current_, f);
                return value ? std::optional<QByteArray>(value->toUtf8()) : std::nullopt;
            }
        }
        if (pq().PQgetisnull(res, current_, column))
            return std::nullopt;
        return QByteArray(pq().PQgetvalue(res, current_, column));
    };

    QByteArray sql = "UPDATE " + info.qualifiedName + " SET ";
    ParamValues values;
    bool first = true;
    for (const auto &[fieldIndex, value] : pendingEdit_) {
        const int attnum = pq().PQftablecol(res, columnOfField_[fieldIndex]);
        if (pq().PQftable(res, columnOfField_[fieldIndex]) != table || !info.quotedColumnByAttnum.count(attnum))
            throw DbError(QStringLiteral("Key fields not found"));
        values.push_back(value ? std::optional<QByteArray>(value->toUtf8()) : std::nullopt);
        sql += (first ? "" : ", ") + info.quotedColumnByAttnum.at(attnum) + " = $" + QByteArray::number(values.size());
        first = false;
    }
    sql += " WHERE ";
    first = true;
    bool nullInKey = false;
    for (const int attnum : key) {
        sql += first ? "" : " AND ";
        first = false;
        const auto old = oldValue(columnOfAttnum.at(attnum));
        if (!old) {
            nullInKey = true;
            sql += info.quotedColumnByAttnum.at(attnum) + " IS NULL";
        } else {
            values.push_back(old);
            sql += info.quotedColumnByAttnum.at(attnum) + " = $" + QByteArray::number(values.size());
        }
    }

    // A primary key, or a unique index holding no NULL in this row, finds at most one row, and the statement
    // commits at once. Otherwise several rows may match: the change is then kept only when
    // exactly one did.
    const bool atMostOneRow = keyIsUnique && !nullInKey;
    long long changed = 0;
    if (atMostOneRow) {
        const PgResultPtr update = conn.exec(sql, values);
        changed = QByteArray(pq().PQcmdTuples(update.get())).toLongLong();
    } else {
        conn.exec("BEGIN", {});
        try {
            const PgResultPtr update = conn.exec(sql, values);
            changed = QByteArray(pq().PQcmdTuples(update.get())).toLongLong();
            conn.exec(changed == 1 ? "COMMIT" : "ROLLBACK", {});
        } catch (...) {
            if (conn.Connected()) {
                try {
                    conn.exec("ROLLBACK", {});
                } catch (...) {
                }
            }
            throw;
        }
    }
    if (changed != 1)
        throw DbError(QStringLiteral("Update failed. Found %1 records").arg(changed));

    for (const auto &[fieldIndex, value] : pendingEdit_)
        posted_[current_][fieldIndex] = value;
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
