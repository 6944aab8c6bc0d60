// The QOR_FIELD rows of a table: the logical types that the DBMS column types do not tell.
#include <cstdio>

#include "lib_vandrel/dbconn/dbconnection.h"

namespace vandrel {

bool tDBConnection::FieldNamed(const std::vector<tString> *only, const tString &name) {
    if (only == nullptr)
        return true;
    for (const tString &one : *only)
        if (one.CompareNoCase(name.c_str()) == 0)
            return true;
    return false;
}

bool tDBConnection::Unregister(const char *table, bool /*flag*/) {
    return DeleteFieldRows(table, nullptr);
}

bool tDBConnection::RegisterNewStructure(const char *table, tTableDefinition &definition) {
    if (int16_t pos = definition.GetRecnoPos(); pos >= 0)
        definition.GetField(pos)->Type = 'N';
    return Unregister(table, true) && RegisterFields(definition);
}

bool tDBConnection::UnregisterFields(const char *table, const std::vector<tString> &fields) {
    return fields.empty() || DeleteFieldRows(table, &fields);
}

bool tDBConnection::DeleteFieldRows(const char *table, const std::vector<tString> *fields) {
    tString name(table ? table : "");
    name.Upper();
    tString owned(GetCatalogOwner());
    owned += name;
    tString sql("DELETE FROM ");
    sql += GetOwner();
    sql += "QOR_FIELD WHERE FIELD_TABLE =";
    AppendLiteral(sql, owned.c_str());
    StrCmtCtl();
    bool ok = true;
    if (fields == nullptr)
        ok = ExecOwnStatement(sql.c_str(), "tDBConnection::Unregister");
    else
        for (size_t i = 0; ok && i < fields->size(); ++i) {
            tString one(sql);
            one += " AND FIELD_NAME =";
            AppendLiteral(one, (*fields)[i].c_str());
            ok = ExecOwnStatement(one.c_str(), "tDBConnection::UnregisterFields");
        }
    if (ok)
        ok = Commit();
    else
        Rollback();
    EndCmtCtl();
    return ok;
}

bool tDBConnection::RegisterFields(const tTableDefinition &definition, const std::vector<tString> *only) {
    tString owned(GetCatalogOwner());
    owned += definition.GetName();
    StrCmtCtl();
    bool ok = true;
    for (uint16_t i = 0; ok && i < definition.GetFieldCount(); ++i) {
        const tField *field = definition.GetField(i);
        char type = field->Type;
        if (!field->Registered || !IsRegisteredFieldType(type) || !FieldNamed(only, field->Name))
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
