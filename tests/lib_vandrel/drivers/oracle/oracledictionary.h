#pragma once

// The Oracle driver's dictionary reads as whole statements (USER_ views, the name bound as :1), for rules that
// answer exactly these texts on the stand-in OCI library and nothing that only holds them.

#include <string>
#include <vector>

#include "tests/support/standinscript.h"

namespace vandrel::test {

// DescribeTable's columns.
inline const std::string kOracleColumns =
    "SELECT COLUMN_NAME, CAST ( DATA_TYPE AS VARCHAR(64) ) , DATA_LENGTH , CHAR_COL_DECL_LENGTH , NULLABLE , "
    "COLUMN_ID FROM USER_TAB_COLUMNS WHERE TABLE_NAME = :1 ORDER BY 6";
// DescribeIndexes' key columns.
inline const std::string kOracleIndexColumns = "SELECT INDEX_NAME, CAST ( COLUMN_NAME AS VARCHAR(64) ) , "
                                               "COLUMN_POSITION FROM USER_IND_COLUMNS WHERE TABLE_NAME = :1 "
                                               "ORDER BY 1, 3";
// The indexes a restructuring makes again, with uniqueness, tablespace and direction.
inline const std::string kOracleRestructIndexes =
    "SELECT I.INDEX_NAME, I.UNIQUENESS, I.TABLESPACE_NAME, CAST ( C.COLUMN_NAME AS VARCHAR(64) ) , C.DESCEND "
    "FROM USER_INDEXES I, USER_IND_COLUMNS C WHERE I.TABLE_NAME = :1 AND C.TABLE_NAME = I.TABLE_NAME AND "
    "C.INDEX_NAME = I.INDEX_NAME ORDER BY I.INDEX_NAME, C.COLUMN_POSITION";
// Each column's own default (DATA_DEFAULT, a LONG), read when a restructuring is planned.
inline const std::string kOracleDefaults = "SELECT C.COLUMN_NAME, C.DATA_DEFAULT FROM USER_TAB_COLUMNS C "
                                           "WHERE C.TABLE_NAME = :1 ORDER BY C.COLUMN_ID";
// The columns whose default is written on NULL, the identity and the virtual ones (Oracle 12c and later),
// read with the defaults; the table bound at `marker`.
inline std::string OracleColumnTraitsQuery(const std::string &marker = ":1") {
    return "SELECT COLUMN_NAME, DEFAULT_ON_NULL, IDENTITY_COLUMN, VIRTUAL_COLUMN FROM USER_TAB_COLS WHERE "
           "TABLE_NAME = " +
           marker + " AND ( DEFAULT_ON_NULL = 'YES' OR IDENTITY_COLUMN = 'YES' OR VIRTUAL_COLUMN = 'YES' )";
}
inline const std::string kOracleColumnTraits = OracleColumnTraitsQuery();
// The answer's columns; a row per column that is one of those, 'YES' or 'NO' for each.
inline const std::vector<std::string> kOracleColumnTraitsColumns = {"NAME:#1:128", "ONNULL:#1:3",
                                                                    "IDENT:#1:3", "VIRT:#1:3"};
// The same on Oracle 23 and later, with whether the default takes the place of a NULL in an UPDATE too
// (DEFAULT ON NULL FOR INSERT AND UPDATE), and its answer's columns.
inline const std::string kOracleColumnTraits23 =
    "SELECT COLUMN_NAME, DEFAULT_ON_NULL, IDENTITY_COLUMN, VIRTUAL_COLUMN, DEFAULT_ON_NULL_UPD FROM "
    "USER_TAB_COLS WHERE TABLE_NAME = :1 AND ( DEFAULT_ON_NULL = 'YES' OR DEFAULT_ON_NULL_UPD = 'YES' OR "
    "IDENTITY_COLUMN = 'YES' OR VIRTUAL_COLUMN = 'YES' )";
inline const std::vector<std::string> kOracleColumnTraits23Columns = {
    "NAME:#1:128", "ONNULL:#1:3", "IDENT:#1:3", "VIRT:#1:3", "ONNULLUPD:#1:3"};
// isSequence, isTrigger, isView and CanOpen (without views).
inline const std::string kOracleSequence =
    "SELECT SEQUENCE_NAME FNAMF1 FROM USER_SEQUENCES WHERE SEQUENCE_NAME = :1";
inline const std::string kOracleTrigger = "SELECT TRIGGER_NAME FNAMF1 FROM USER_TRIGGERS WHERE TRIGGER_NAME = :1";
inline const std::string kOracleView = "SELECT VIEW_NAME FNAMF1 FROM USER_VIEWS WHERE VIEW_NAME = :1";
inline const std::string kOracleTable = "SELECT TABLE_NAME FNAMF1 FROM USER_TABLES WHERE TABLE_NAME = :1";
// A trigger's table and body (a LONG), which tell the gateway's triggers from others of their names.
inline const std::string kOracleTriggerBody =
    "SELECT TABLE_NAME, TRIGGER_BODY FROM USER_TRIGGERS WHERE TRIGGER_NAME = :1";
inline const std::vector<std::string> kOracleTriggerBodyColumns = {"T:#1:128", "B:#8:0"};

// A name look-up (one of the four above) for `name`: a row when the dictionary has it, none when not.
inline tStandinScript &OracleDictionaryHas(tStandinScript &script, const std::string &query,
                                           const std::string &name, bool present) {
    script.On(query).ParamIs(1, "'" + name + "'").Columns({"N:#1:128"});
    if (present)
        script.Row({"'" + name + "'"});
    return script;
}

// What a session's end sends: its session parameters go.
inline tStandinScript OracleSessionEnd() {
    return tStandinScript().On("delete from QOR_PARAM where PARAM_SESSION = userenv('SESSIONID')");
}

} // namespace vandrel::test
