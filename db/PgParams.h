#pragma once

#include "db/PgConnection.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

namespace db {

// How the program keeps a parameter's value. The server never hears of it: it works out
// each parameter's type from where the parameter stands in the statement.
enum class ParamType { String, Unknown, WideMemo, Boolean, Integer };
enum class ParamDirection { Unspecified, Input, Output };

class PgParam {
public:
    PgParam(QString name, ParamType type, ParamDirection direction = ParamDirection::Unspecified)
        : name_(std::move(name)), type_(type), direction_(direction)
    {
    }

    const QString &name() const { return name_; }
    ParamType dataType() const { return type_; }
    bool isInput() const { return direction_ != ParamDirection::Output; }

    // A password, or what is made from one: the value is dropped once the statement is sent.
    PgParam &secret()
    {
        secret_ = true;
        return *this;
    }
    bool isSecret() const { return secret_; }

    void setValue(const QVariant &value) { value_ = value; }
    void clear() { value_ = QVariant(); }
    bool IsNull() const { return !value_.isValid() || value_.isNull(); }

    // The value as the declared type holds it: a bool for Boolean, an int for Integer,
    // text otherwise, or a null QVariant. Throws DbError when it does not convert.
    QVariant Value() const;
    // Text form: an integer written out in base ten, and "" where the value is NULL.
    QString AsString() const;
    // The value as sent to the server, or nullopt for NULL.
    std::optional<QByteArray> wireValue() const;

private:
    QString name_;
    ParamType type_;
    ParamDirection direction_;
    bool secret_ = false;
    QVariant value_;
};

class PgParams {
public:
    PgParams() = default;
    explicit PgParams(std::vector<PgParam> params) : params_(std::move(params)) {}

    // Letter case ignored. Throws DbError "Parameter '%s' not found".
    PgParam &byName(const QString &name);
    const PgParam &byName(const QString &name) const;
    QStringList inputNames() const;
    // The input values as sent; throws DbError for a text that holds a NUL character.
    ParamValues inputValues() const;
    // Drops the values of the secret parameters.
    void clearSecrets();
    std::vector<PgParam *> outputs();

private:
    std::vector<PgParam> params_;
};

} // namespace db
