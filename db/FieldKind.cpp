/*
 * Turns the type OID and modifier that libpq reports for a result column into the layer's
 * FieldKind, and sorts the kinds into long and character data. An OID without a case gives Unknown
 * rather than an error, and the modifier counts only for varchar and character(n).
 */
#include "db/FieldKind.h"

namespace db {

namespace {

// Built-in type OIDs (pg_type.dat); they never change.
enum : Oid {
    BoolOid = 16,
    ByteaOid = 17,
    CharOid = 18,
    NameOid = 19,
    Int8Oid = 20,
    Int2Oid = 21,
    Int4Oid = 23,
    TextOid = 25,
    JsonOid = 114,
    XmlOid = 142,
    Float4Oid = 700,
    Float8Oid = 701,
    BpcharOid = 1042,
    VarcharOid = 1043,
    DateOid = 1082,
    TimeOid = 1083,
    TimestampOid = 1114,
    TimestamptzOid = 1184,
    NumericOid = 1700,
    UuidOid = 2950,
    JsonbOid = 3802,
};

} // namespace

QString fieldKindName(FieldKind kind)
{
    // The switch has no default label, so a compiler can warn when a new enumerator lacks a name.
    switch (kind) {
    case FieldKind::WideString: return QStringLiteral("WideString");
    case FieldKind::WideMemo: return QStringLiteral("WideMemo");
    case FieldKind::Boolean: return QStringLiteral("Boolean");
    case FieldKind::LargeInt: return QStringLiteral("LargeInt");
    case FieldKind::SmallInt: return QStringLiteral("SmallInt");
    case FieldKind::Integer: return QStringLiteral("Integer");
    case FieldKind::Float: return QStringLiteral("Float");
    case FieldKind::FMTBcd: return QStringLiteral("FMTBcd");
    case FieldKind::Date: return QStringLiteral("Date");
    case FieldKind::Time: return QStringLiteral("Time");
    case FieldKind::DateTime: return QStringLiteral("DateTime");
    case FieldKind::Blob: return QStringLiteral("Blob");
    case FieldKind::Guid: return QStringLiteral("Guid");
    case FieldKind::Unknown: break;
    }
    return QStringLiteral("Unknown");
}

FieldKind fieldKindOf(Oid type, int typeModifier)
{
    switch (type) {
    // For example, varchar(20) arrives with modifier 24, and 24 - 4 = 20 gives WideString.
    // varchar(70000) arrives with 70004, which is over the limit, and plain varchar with -1, so
    // both give WideMemo.
    case VarcharOid:
    case BpcharOid:
        // character varying(n) and character(n) carry n + 4 in the modifier; without a length, -1.
        // Longer declared lengths are long text to the layer.
        return typeModifier >= 5 && typeModifier - 4 <= 65535 ? FieldKind::WideString : FieldKind::WideMemo;
    case TextOid:
    case NameOid:
    // This is PostgreSQL's internal one-byte "char" type; character(n) is BpcharOid above.
    case CharOid:
    case XmlOid:
    case JsonOid:
    case JsonbOid:
        return FieldKind::WideMemo;
    case BoolOid: return FieldKind::Boolean;
    case Int8Oid: return FieldKind::LargeInt;
    case Int2Oid: return FieldKind::SmallInt;
    case Int4Oid: return FieldKind::Integer;
    case Float4Oid:
    case Float8Oid: return FieldKind::Float;
    case NumericOid: return FieldKind::FMTBcd;
    case DateOid: return FieldKind::Date;
    case TimeOid: return FieldKind::Time;
    // Both timestamp types share one kind, so code that needs to know about the time zone cannot
    // learn it from the kind.
    case TimestampOid:
    case TimestamptzOid: return FieldKind::DateTime;
    case ByteaOid: return FieldKind::Blob;
    case UuidOid: return FieldKind::Guid;
    default: return FieldKind::Unknown;
    }
}

bool isLongKind(FieldKind kind)
{
    return kind == FieldKind::WideMemo || kind == FieldKind::Blob;
}

// WideMemo is both long and character data, WideString is character data only, and Blob is long
// only.
bool isCharacterKind(FieldKind kind)
{
    return kind == FieldKind::WideString || kind == FieldKind::WideMemo;
}

} // namespace db
