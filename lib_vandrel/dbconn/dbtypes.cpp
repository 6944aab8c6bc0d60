/*
 * Converts DBMS names to kinds by searching one table, and kinds to fixed text by indexing
 * another.
 */
#include "lib_vandrel/dbconn/dbtypes.h"

#include <cctype>
#include <string>

namespace vandrel {

namespace {
// Indexed by the DBMSType value, so the order must follow the enum; a kind added at its end also
// needs the bound in EnumDB2Str raised.
const char *const kKindNames[] = {"(UNKNOWN)", "MSSQL", "ORACLE",   "TIBERO", "DB2",     "INFORMIX",
                                  "POSTGRES",  "MYSQL", "CTREESQL", "ODBC",   "OPENEDGE"};

struct tNameKind {
    const char *name;
    DBMSType kind;
};
// Several names may share a kind: "mssql7 " becomes DBMS_MSSQL, which EnumDB2Str writes as
// "MSSQL".
const tNameKind kNames[] = {
    {"MSSQL", DBMS_MSSQL},       {"MSSQL7", DBMS_MSSQL},     {"ORACLE", DBMS_ORACLE},
    {"TIBERO", DBMS_TIBERO},     {"DB2", DBMS_DB2},          {"INFORMIX", DBMS_INFORMIX},
    {"POSTGRES", DBMS_POSTGRES}, {"MYSQL", DBMS_MYSQL},      {"CTREESQL", DBMS_CTREESQL},
    {"ODBC", DBMS_ODBC},         {"OPENEDGE", DBMS_OPENEDGE}};
} // namespace

DBMSType StrDB2Enum(const char *name) {
    if (!name)
        return DBMS_NONE;
    std::string text(name);
    size_t end = text.find_last_not_of(' ');
    if (end == std::string::npos)
        return DBMS_NONE;
    size_t begin = text.find_first_not_of(' ');
    text = text.substr(begin, end - begin + 1);
    // The unsigned char cast is needed because toupper is undefined for negative char values other
    // than EOF.
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const tNameKind &entry : kNames)
        if (text == entry.name)
            return entry.kind;
    return DBMS_NONE;
}

const char *EnumDB2Str(int32_t kind) {
    if (kind < 0 || kind > DBMS_OPENEDGE)
        return "(ENUMDB2STR_ERROR)";
    return kKindNames[kind];
}

} // namespace vandrel
