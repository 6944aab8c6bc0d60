// Oracle temporary tables: the native name of a client's temporary table, which carries the DBMS session
// that owns it with separators ("T" + name + "_" + sid + "_" + serial# + "_" + inst_id), and the clean-up of
// the global temporary tables whose session is gone, matched whole against every live session of the user.

#include <algorithm>
#include <cstring>

#include "lib_base/translate.h"
#include "lib_vandrel/drivers/oracle/oracleconnection.h"
#include "lib_vandrel/drivers/oracle/oraclestatement.h"

namespace vandrel {

namespace {

constexpr const char *kClean = "tOracleConnection::CleanOrphanTempTables";
// "99999,65535,99": the longest session id of a server whose names have 30 characters.
constexpr int32_t kLongestSessionId = 14;

} // namespace

bool tOracleConnection::MakeNativeTempName(tString &name) {
    if (!CheckOracleName(name.c_str(), "tOracleConnection::MakeNativeTempName"))
        return false;
    tString id;
    GetDBSessionId(id);
    id.Trim();
    // Without its session's id the name would be every such session's, and no live session would keep the
    // clean-up from dropping it.
    if (id.IsEmpty()) {
        SetError(-19, "tOracleConnection::MakeNativeTempName",
                 Translate("tOracleConnection", "The database session id is not known: no temporary table can be "
                                                "named for this session.\n"),
                 true);
        return false;
    }
    tString native("T");
    native += name;
    native += "_";
    for (const char *p = id.c_str(); *p; ++p)
        native += *p == ',' ? '_' : *p;
    native.Upper();
    // The sequence and insert trigger are named after it too ("_SEQ"). The room kept is that of the longest
    // id a server of short names gives (sid and serial# of five digits, an instance of two), so that a name
    // fits or not whatever the session.
    const int32_t idRoom = std::max<int32_t>(0, kLongestSessionId - static_cast<int32_t>(id.Length()));
    if (!CheckOracleName(native.c_str(), "tOracleConnection::MakeNativeTempName", 4 + idRoom))
        return false;
    name = native;
    return true;
}

bool tOracleConnection::ToNativeTempName(tString &name) {
    if (IsNativeTempName(name.c_str()))
        name = name.Copy(1);
    return MakeNativeTempName(name);
}

bool tOracleConnection::DropTempSequence(const char *table, const char *source) {
    return CheckOracleName(table, source, 4) && tODBCConnection::DropTempSequence(table, source);
}

int32_t tOracleConnection::CleanOrphanTables() {
    tStringList names;
    {
        tOracleStmt stmt(this);
        if (!stmt.ExecDirect(
                "SELECT a.table_name FROM user_tables a WHERE a.TEMPORARY = 'Y' AND a.table_name LIKE "
                "'T%' AND a.table_name = (select c.table_name from USER_TAB_COLUMNS c where "
                "c.table_name = a.table_name AND c.column_name = 'R_E_C_N_O_') AND a.table_name not "
                "in (select a.table_name from gv$session g WHERE g.USERNAME = SYS_CONTEXT('USERENV', "
                "'SESSION_USER') AND REGEXP_LIKE(a.table_name, '^T.*_' || g.sid || '_' || g.serial# "
                "|| '_' || g.inst_id || '$'))",
                kClean, true, false))
            return 0;
        while (stmt.Fetch()) {
            tString name = stmt.FieldAsString(0);
            name.Trim();
            names.Add(name.c_str());
        }
    }
    int32_t dropped = 0;
    for (int32_t i = 0; i < names.Count(); ++i) {
        const char *table = names.Get(i);
        // A name of the dictionary reaches DDL only when it is a plain name.
        if (!IsSafeName(table, false))
            continue;
        if (DropTempTable(table, kClean))
            ++dropped;
        DropTempSequence(table, kClean);
    }
    return dropped;
}

} // namespace vandrel
