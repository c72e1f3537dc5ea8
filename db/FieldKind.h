#pragma once

#include <QString>
#include <libpq-fe.h>

namespace db {

// How the layer holds a column's values. The declared result fields use the first four.
enum class FieldKind {
    WideString, // a character type with a declared length
    WideMemo,   // text, varchar without a length, other character forms, xml and json
    Boolean,
    LargeInt,   // bigint
    SmallInt,
    Integer,
    Float,
    FMTBcd,     // numeric
    Date,
    Time,
    DateTime,
    Blob,
    Guid,
    Unknown,
};

// The kind's name as the binding messages quote it ("WideString", "WideMemo", ...).
QString fieldKindName(FieldKind kind);

// The kind of a result column from its type OID and type modifier.
FieldKind fieldKindOf(Oid type, int typeModifier);

// True for the types that are long data to the layer (text and other memo forms, bytea).
bool isLongKind(FieldKind kind);

// True for the character kinds.
bool isCharacterKind(FieldKind kind);

} // namespace db
