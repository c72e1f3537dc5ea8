/*
 * Keeps parameter values as they were set and converts them only on reading. Value() and
 * AsString() go by the declared type and throw when the value does not fit it, while wireValue()
 * ignores that type and gives the text for the server. inputValues() gathers those texts for a
 * whole statement.
 */
#include "db/PgParams.h"

#include "db/DbError.h"

#include <utility>

namespace db {

namespace {

std::optional<bool> parseBoolean(const QString &text)
{
    const QString t = text.trimmed().toLower();
    if (t == u"t" || t == u"true" || t == u"1" || t == u"y" || t == u"yes" || t == u"on")
        return true;
    if (t == u"f" || t == u"false" || t == u"0" || t == u"n" || t == u"no" || t == u"off")
        return false;
    return std::nullopt;
}

} // namespace

QVariant PgParam::Value() const
{
    if (IsNull())
        return {};
    switch (type_) {
    case ParamType::Boolean: {
        if (value_.typeId() == QMetaType::Bool)
            return value_;
        // Anything but a bool is judged by its text: the integer 1 gives true, 2 throws.
        const auto parsed = parseBoolean(value_.toString());
        if (!parsed)
            throw DbError(QStringLiteral("'%1' is not a valid boolean value").arg(value_.toString()));
        return *parsed;
    }
    case ParamType::Integer: {
        bool ok = false;
        // Surrounding blanks are ignored, so " 42 " gives 42; "4.5" throws, and so does
        // 2147483648, one past the int range.
        const int number = value_.toString().trimmed().toInt(&ok);
        if (!ok)
            throw DbError(QStringLiteral("'%1' is not a valid integer value").arg(value_.toString()));
        return number;
    }
    case ParamType::String:
    case ParamType::Unknown:
    case ParamType::WideMemo:
        break;
    }
    return value_.toString();
}

QString PgParam::AsString() const
{
    if (IsNull())
        return {};
    const QVariant value = Value();
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    return value.toString();
}

std::optional<QByteArray> PgParam::wireValue() const
{
    if (IsNull())
        return std::nullopt;
    // The stored value decides here, not type_: a Boolean parameter set to the text "yes" is sent
    // as "yes", though Value() reads it as true.
    if (value_.typeId() == QMetaType::Bool)
        return value_.toBool() ? QByteArrayLiteral("t") : QByteArrayLiteral("f");
    return value_.toString().toUtf8();
}

const PgParam &PgParams::byName(const QString &name) const
{
    for (const PgParam &param : params_) {
        if (param.name().compare(name, Qt::CaseInsensitive) == 0)
            return param;
    }
    throw DbError(QStringLiteral("Parameter '%1' not found").arg(name));
}

PgParam &PgParams::byName(const QString &name)
{
    return const_cast<PgParam &>(std::as_const(*this).byName(name));
}

// Must skip the same parameters, in the same order, as inputValues(): the placeholders are
// numbered from these names, and the values carry no names of their own.
QStringList PgParams::inputNames() const
{
    QStringList names;
    for (const PgParam &param : params_) {
        if (param.isInput())
            names << param.name();
    }
    return names;
}

ParamValues PgParams::inputValues() const
{
    ParamValues values;
    for (const PgParam &param : params_) {
        if (!param.isInput())
            continue;
        values.push_back(param.wireValue());
        // libpq sends a value up to its first NUL: the rest would be dropped unseen.
        if (values.back() && values.back()->contains('\0'))
            throw DbError(QStringLiteral("The value of parameter '%1' holds a NUL character (U+0000), which cannot be "
                                         "sent to the server")
                              .arg(param.name()));
    }
    return values;
}

void PgParams::clearSecrets()
{
    for (PgParam &param : params_) {
        if (param.isSecret())
            param.clear();
    }
}

std::vector<PgParam *> PgParams::outputs()
{
    std::vector<PgParam *> result;
    for (PgParam &param : params_) {
        // An Unspecified direction counts as input, so only parameters declared Output are listed.
        // The pointers lead into params_ itself.
        if (!param.isInput())
            result.push_back(&param);
    }
    return result;
}

} // namespace db
