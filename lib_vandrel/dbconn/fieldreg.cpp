// The QOR_FIELD rows of a table: the logical types that the DBMS column types do not tell.
#include <cstdio>

#include "lib_vandrel/dbconn/dbconnection.h"

namespace vandrel {

// A null list means every field, while an empty list matches none; names compare without regard to
// case.
bool tDBConnection::FieldNamed(const std::vector<tString> *only, const tString &name) {
    if (only == nullptr)
        return true;
    for (const tString &one : *only)
        if (one.CompareNoCase(name.c_str()) == 0)
            return true;
    return false;
}

// Shared frame of the registration methods: work runs between StrCmtCtl and EndCmtCtl and its
// result picks Commit or Rollback, so a delete and the inserts after it take effect together. A
// refused table name ends the call before the transaction opens, and a failed Commit makes the
// result false.
bool tDBConnection::InFieldTransaction(const char *table, const std::function<bool()> &work) {
    if (!FieldTableAccepted(table))
        return false;
    StrCmtCtl();
    bool ok = work();
    if (ok)
        ok = Commit();
    else
        Rollback();
    EndCmtCtl();
    return ok;
}

bool tDBConnection::Unregister(const char *table, bool /*flag*/) {
    return InFieldTransaction(table, [&] { return DeleteFieldRows(table, nullptr); });
}

bool tDBConnection::RegisterFields(const tTableDefinition &definition, const std::vector<tString> *only) {
    // A row left of a field named here (an add undone halfway, a registration made by hand) would break the
    // unique index over the table's field names on every try: the named fields' rows go first, under the
    // names the inserts write.
    std::vector<tString> named;
    for (uint16_t i = 0; only != nullptr && i < definition.GetFieldCount(); ++i)
        if (FieldNamed(only, definition.GetField(i)->Name))
            named.push_back(definition.GetField(i)->Name);
    // The address of named is passed even when the list is empty: DeleteFieldRows then deletes
    // nothing, whereas a null pointer would remove all rows of the table.
    return InFieldTransaction(definition.GetName(), [&] {
        return (only == nullptr || DeleteFieldRows(definition.GetName(), &named)) &&
               InsertFieldRows(definition, only);
    });
}

bool tDBConnection::RegisterNewStructure(const char *table, tTableDefinition &definition) {
    // The record-number column is retyped in the caller's own definition, so the change outlives
    // the call; a negative position means there is no such column.
    if (int16_t pos = definition.GetRecnoPos(); pos >= 0)
        definition.GetField(pos)->Type = 'N';
    return InFieldTransaction(
        table, [&] { return DeleteFieldRows(table, nullptr) && InsertFieldRows(definition, nullptr); });
}

bool tDBConnection::UnregisterFields(const char *table, const std::vector<tString> &fields) {
    // An empty list succeeds without opening a transaction.
    return fields.empty() || InFieldTransaction(table, [&] { return DeleteFieldRows(table, &fields); });
}

// A null list removes the table's rows in one statement; otherwise one DELETE per name runs and
// the first failure stops the loop, leaving the undo to InFieldTransaction.
bool tDBConnection::DeleteFieldRows(const char *table, const std::vector<tString> *fields) {
    tString name(table ? table : "");
    name.Upper();
    tString owned(GetCatalogOwner());
    owned += name;
    tString sql("DELETE FROM ");
    sql += GetOwner();
    sql += "QOR_FIELD WHERE FIELD_TABLE =";
    AppendLiteral(sql, owned.c_str());
    if (fields == nullptr)
        return ExecOwnStatement(sql.c_str(), "tDBConnection::Unregister");
    bool ok = true;
    for (size_t i = 0; ok && i < fields->size(); ++i) {
        tString one(sql);
        one += " AND FIELD_NAME =";
        AppendLiteral(one, (*fields)[i].c_str());
        ok = ExecOwnStatement(one.c_str(), "tDBConnection::UnregisterFields");
    }
    return ok;
}

bool tDBConnection::InsertFieldRows(const tTableDefinition &definition, const std::vector<tString> *only) {
    tString owned(GetCatalogOwner());
    owned += definition.GetName();
    bool ok = true;
    for (uint16_t i = 0; ok && i < definition.GetFieldCount(); ++i) {
        const tField *field = definition.GetField(i);
        char type = field->Type;
        if (!field->Registered || !IsRegisteredFieldType(type) || !FieldNamed(only, field->Name))
            continue;
        // Numeric columns are stored under 'P', a letter AdjustFields accepts for a column of type
        // 'N'.
        char letter[2] = {type == 'N' ? 'P' : type, '\0'};
        // Length and Decimals are 16-bit, so the largest text, "65535" with its terminator, needs
        // six of the eight bytes.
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
    return ok;
}

} // namespace vandrel
