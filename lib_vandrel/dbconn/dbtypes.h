#pragma once

#include <cstdint>

namespace vandrel {

// The database system a connection talks to. Computed once from the configured DBMS name; other code
// branches on it. 0 means no DBMS recognised.
enum DBMSType : int32_t {
    DBMS_NONE = 0,
    DBMS_MSSQL = 1,
    DBMS_ORACLE = 2,
    DBMS_TIBERO = 3,
    DBMS_DB2 = 4,
    DBMS_INFORMIX = 5,
    DBMS_POSTGRES = 6,
    DBMS_MYSQL = 7,
    DBMS_CTREESQL = 8,
    DBMS_ODBC = 9,
    DBMS_OPENEDGE = 10,
};

// Kind of a DBMS name: blanks (only ' ') trimmed at both ends, compared upper-cased; unknown or empty
// names (and null) give DBMS_NONE.
DBMSType StrDB2Enum(const char *name);

// Fixed text of a kind; "(ENUMDB2STR_ERROR)" outside 0..10.
const char *EnumDB2Str(int32_t kind);

// Oracle and Tibero: one driver, global temporary tables, and DDL that commits the open transaction.
inline bool IsOracleKind(DBMSType kind) {
    return kind == DBMS_ORACLE || kind == DBMS_TIBERO;
}

} // namespace vandrel

namespace vandrel {

// The ODBC date and timestamp structures (layout of SQL_DATE_STRUCT and SQL_TIMESTAMP_STRUCT); the
// timestamp's fraction counts nanoseconds.
struct tODBCDate {
    int16_t year;
    uint16_t month;
    uint16_t day;
};

struct tODBCTimestamp {
    int16_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint32_t fraction;
};

} // namespace vandrel
