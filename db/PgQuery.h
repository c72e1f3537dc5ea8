#pragma once

// Naming in the program's libraries (db, rates, signon, launcher, config, credentials, ui).
// The operations the window handlers perform under the form designer's names keep those
// names and their capitals: Open, Close, Edit, Post, Execute, ParamByName, FieldByName,
// FieldName, IsNull, Value, AsString, AsWideString, AsLargeInt, AsBoolean, SaveToXML, and
// the functions PasswordDigest and ShowMessage. A designer property is written through a
// setter and read through an accessor, both in Qt's manner (setServer and server(),
// setActive and isActive()). Every other name is Qt's camelCase: accessors without "get"
// (recordCount(), fileName()), and yes-or-no accessors as isX or hasX (isConnected(),
// isEditing()).

#include "db/FieldKind.h"
#include "db/PgDataSet.h"
#include "db/PgHandles.h"

#include <QVariant>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace db {

struct FieldDef {
    QString name;
    FieldKind kind;
    int size = 0;         // characters, for WideString fields
    bool required = false;
};

class PgQuery;

// A declared (persistent) field of a query, reading the current row.
class PgField {
public:
    PgField(PgQuery *query, int index) : query_(query), index_(index) {}

    const QString &FieldName() const;
    FieldKind kind() const;
    bool IsNull() const;
    // Empty text for NULL, for a closed query and for a query without rows.
    QString AsWideString() const;
    qint64 AsLargeInt() const;
    bool AsBoolean() const;
    QVariant Value() const;
    // Only in edit mode; changes the program's copy of the row until Post.
    void setValue(const QVariant &value);

private:
    std::optional<QString> raw() const;
    PgQuery *query_;
    int index_;
};

// A query: opens by connecting if needed, running the statement and fetching every row,
// binds its declared fields by name and kind, and keeps a current row.
class PgQuery : public PgDataSet {
public:
    enum class Event { Opened, Closed, CurrentChanged, RowChanged };
    using Listener = std::function<void(Event)>;

    PgQuery(QString name, PgConnection *connection, QStringList sqlLines, std::vector<PgParam> params,
            std::vector<FieldDef> fields);
    ~PgQuery() override;

    void Open();
    // Opens on a result fetched for this query's statement (sent in a pipeline).
    void openWith(PgResultPtr result);
    void Close();
    bool isActive() const { return result_ != nullptr; }

    int recordCount() const;
    // The current row, from 0; -1 when closed, without rows, or when none is chosen.
    int currentRow() const { return current_; }
    // A row of the result, or -1 for none; ignored for a closed query or a row it lacks.
    void setCurrentRow(int row);

    int fieldCount() const { return static_cast<int>(fields_.size()); }
    PgField &field(int index) { return fieldObjects_[index]; }
    // Declared fields only; throws DbError "<query>: Field '%s' not found".
    PgField &FieldByName(const QString &name);
    const PgField &FieldByName(const QString &name) const;
    int fieldIndex(const QString &name) const;

    // The value of a declared field in any row, for grids; nullopt for NULL.
    std::optional<QString> valueAt(int row, int fieldIndex) const;
    // The same without conversion, for fast filtering: null when NULL.
    const char *rawValueAt(int row, int fieldIndex) const;

    bool isEditing() const { return editing_; }
    void Edit();
    // Writes the changed columns of the current row back to its table.
    void Post();
    void cancel();

    int addListener(Listener listener);
    void removeListener(int id);

    void connectionClosing() override { Close(); }

private:
    friend class PgField;
    void bindFields();
    void notify(Event event);
    std::optional<QString> currentValue(int fieldIndex) const;
    void setEditValue(int fieldIndex, const QVariant &value);
    std::optional<QByteArray> valueAsRead(int column) const;
    // The UPDATE that writes the edited columns of the current row back.
    struct Update {
        QByteArray sql;
        ParamValues values;
    };
    Update buildUpdate(const TableKeyInfo &info, Oid table, const std::map<int, int> &columnOfAttnum,
                       const std::vector<int> &key, bool keyIsEveryColumn) const;
    [[noreturn]] void fail(const QString &message) const;

    std::vector<FieldDef> fields_;
    std::vector<PgField> fieldObjects_;
    PgResultPtr result_;
    std::vector<int> columnOfField_;
    int current_ = -1;
    bool editing_ = false;
    std::map<int, std::optional<QString>> pendingEdit_;             // field index -> new value
    std::map<int, std::map<int, std::optional<QString>>> posted_;   // row -> field -> written value
    std::vector<std::pair<int, Listener>> listeners_;
    int nextListenerId_ = 1;
};

} // namespace db
