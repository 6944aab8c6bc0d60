// The QOR_FIELD rows of a table: the logical types that the DBMS column types do not tell.
#include <cstdio>

#include "lib_vandrel/dbconn/dbconnection.h"

namespace vandrel {

bool tDBConnection::Unregister(const char *table, bool /*flag*/) {
    tString name(table ? table : "");
    name.Upper();
    tString owned(GetCatalogOwner());
    owned += name;
    tString sql("DELETE FROM ");
    sql += GetOwner();
    sql += "QOR_FIELD WHERE FIELD_TABLE =";
    AppendLiteral(sql, owned.c_str());
    StrCmtCtl();
    bool ok = ExecOwnStatement(sql.c_str(), "tDBConnection::Unregister");
    if (ok)
        ok = Commit();
    else
        Rollback();
    EndCmtCtl();
    return ok;
}

bool tDBConnection::RegisterFields(const tTableDefinition &definition) {
    tString owned(GetCatalogOwner());
    owned += definition.GetName();
    StrCmtCtl();
    bool ok = true;
    for (uint16_t i = 0; ok && i < definition.GetFieldCount(); ++i) {
        const tField *field = definition.GetField(i);
        char type = field->Type;
        if (!field->Registered || !IsRegisteredFieldType(type))
            continue;
        char letter[2] = {type == 'N' ? 'P' : type, '\0'};
        char length[8];
        char decimals[8];
        std::snprintf(length, sizeof length, "%u", static_cast<unsigned>(field->Length));
        std::snprintf(decimals, sizeof decimals, "%u", static_cast<unsigned>(field->Decimals));
        tString sql("INSERT INTO ");
        sql += GetOwner();
        sql += "QOR_FIELD(FIELD_TABLE,FIELD_NAME,FIELD_TYPE,FIELD_PREC,FIELD_DEC) VALUES(";
        AppendLiteral(sql, owned.c_str());
        sql += ",";
        AppendLiteral(sql, field->Name.c_str());
        sql += ",";
        AppendLiteral(sql, letter);
        sql += ",";
        AppendLiteral(sql, length);
        sql += ",";
        AppendLiteral(sql, decimals);
        sql += ")";
        ok = ExecOwnStatement(sql.c_str(), "tDBConnection::RegisterFields");
    }
    if (ok)
        ok = Commit();
    else
        Rollback();
    EndCmtCtl();
    return ok;
}

} // namespace vandrel
