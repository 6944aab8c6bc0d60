// The view operations of the connection base: create a view over one table or from a column list, read its
// composition back, materialise it into a table, rename it. Each check fails with its text recorded and
// -19; the DDL and the QOR_VIEW rows of one operation are one unit where the DBMS allows it, so a failure
// leaves nothing half made.

#include <cstring>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/bindparam.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/ddlunit.h"
#include "lib_vandrel/dbconn/statement.h"
#include "lib_vandrel/lockserver/lockengine.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tDBConnection", text);
}

// The names that AddAllFields leaves out. A control column named outright in the list given to
// ViewMulti is not filtered.
bool IsControlColumn(const tString &name) {
    return name == "D_E_L_E_T_" || name == "R_E_C_N_O_" || name == "R_E_C_D_E_L_" || name == "R_E_C_I_N_P_";
}

// The registered fields of a table without the control columns, in definition order.
void AddAllFields(const tTableDefinition &definition, const char *table, tStringList &tables,
                  tStringList &fields) {
    // The two lists run in parallel: entry i of `tables` is the table of entry i of `fields`, so
    // both must grow together.
    for (uint16_t i = 0; i < definition.GetFieldCount(); ++i) {
        const tField *field = definition.GetField(i);
        if (!field->Registered || IsControlColumn(field->Name))
            continue;
        tables.Add(table);
        fields.Add(field->Name.c_str());
    }
}

} // namespace

// Views count whether or not the catalogue test lists them.
static bool ObjectExists(tDBConnection &connection, const char *name) {
    return connection.CanOpen(name) || connection.isView(name);
}

// Makes a view of all registered, non-control fields of one table. The checks all come before the
// unit is opened, so a refusal has no DDL to undo.
int16_t tDBConnection::ViewOne(const char *view, const char *table) {
    const char *source = "tDBConnection::ViewOne";
    auto fail = [&](const char *text) -> int16_t {
        SetError(-19, source, text, true);
        return -19;
    };
    if (IsNativeTempName(view))
        return fail(Tr("Invalid View Name"));
    if (IsNativeTempName(table))
        return fail(Tr("Invalid Table for ViewOne"));
    if (!CheckSQLName(view, source) || !CheckSQLName(table, source))
        return -19;
    if (ObjectExists(*this, view)) {
        tString text;
        text.sprintf(Tr("ERROR: VIEW %s ALREADY EXIST"), view);
        return fail(text.c_str());
    }
    tTableDefPtr definition = GetCacheTableDef(table, GetAlias(), true);
    if (!definition)
        return fail(Tr("Table Definition NOT FOUND"));
    tStringList tables;
    tStringList fields;
    // Takes the table's name from the definition rather than from the argument, so the view and
    // its QOR_VIEW rows use the definition's spelling.
    AddAllFields(*definition, definition->GetName(), tables, fields);
    tDDLUnit unit(*this);
    // RegisterView runs only once the view exists. Finish gets the combined result, and its own
    // failure also counts as -19.
    bool ok = CreateView(view, definition->GetName(), tables, fields) &&
              RegisterView(view, definition->GetName(), tables, fields);
    return unit.Finish(ok) ? 0 : -19;
}

// Makes a view from a list of table and field pairs: "T1,CODE,T2,*" takes CODE from T1 and all
// registered, non-control fields of T2. It uses the same unit, CreateView and RegisterView steps
// as ViewOne.
int16_t tDBConnection::ViewMulti(const char *view, const char *master, const char *columns) {
    const char *source = "tDBConnection::ViewMulti";
    auto fail = [&](const char *text) -> int16_t {
        SetError(-19, source, text, true);
        return -19;
    };
    if (IsNativeTempName(view))
        return fail(Tr("Invalid View Name"));
    if (IsNativeTempName(master))
        return fail(Tr("Invalid Master Table name for View"));
    if (!CheckSQLName(view, source) || !CheckSQLName(master, source))
        return -19;
    if (ObjectExists(*this, view))
        return fail(Tr("Object already exists"));

    // Comma-separated pairs table, field; empty pieces are dropped.
    std::vector<tString> pieces;
    tString text(columns ? columns : "");
    // The bound is inclusive so that a text ending in a comma yields one last empty piece, which
    // is dropped. For "A,B" the start goes 0, 2, 4 and the loop ends, as 4 is past the length of
    // 3.
    for (int start = 0; start <= text.Length();) {
        int comma = text.FindChar(',', start);
        int end = comma < 0 ? text.Length() : comma;
        tString piece = text.Copy(start, end - start);
        piece.Trim();
        if (!piece.IsEmpty())
            pieces.push_back(piece);
        start = end + 1;
    }
    tStringList tables;
    tStringList fields;
    // Pairing happens after empty pieces are dropped, so a missing name shifts what follows:
    // "T1,,T2,CODE" pairs T1 with T2 and leaves CODE without a field. An odd number of pieces is
    // refused at the last one.
    for (size_t i = 0; i < pieces.size(); i += 2) {
        tString table = pieces[i];
        tString field = i + 1 < pieces.size() ? pieces[i + 1] : tString();
        table.Upper();
        if (table.IsEmpty() || field.IsEmpty()) {
            tString message;
            message.sprintf(Tr("Invalid table or field (%s:%s)"), table.c_str(), field.c_str());
            return fail(message.c_str());
        }
        if (!CheckSQLName(table.c_str(), source))
            return -19;
        // The star is handled before the field's name check because it is a wildcard and not a
        // column name.
        if (field == "*") {
            tTableDefPtr definition = GetCacheTableDef(table.c_str(), GetAlias(), true);
            if (!definition) {
                tString message;
                message.sprintf(Tr("Table Definition %s NOT FOUND"), table.c_str());
                return fail(message.c_str());
            }
            AddAllFields(*definition, table.c_str(), tables, fields);
            continue;
        }
        if (!CheckSQLName(field.c_str(), source))
            return -19;
        field.Upper();
        tables.Add(table.c_str());
        fields.Add(field.c_str());
    }
    tString masterName(master);
    masterName.Upper();
    tDDLUnit unit(*this);
    bool ok = CreateView(view, masterName.c_str(), tables, fields) &&
              RegisterView(view, masterName.c_str(), tables, fields);
    return unit.Finish(ok) ? 0 : -19;
}

// Reads a view's QOR_VIEW rows. The row with order 0 gives the master table; the others are
// appended to `columns` as "T1,CODE,T2,NAME", the pair form that ViewMulti takes. `columns` is not
// cleared first, so callers pass it empty.
int16_t tDBConnection::ViewStruct(const char *view, tString &master, tString &columns) {
    tString sql("SELECT TABLE_NAME, FLD_NAME, FLD_ORDER FROM ");
    sql += GetOwner();
    sql += "QOR_VIEW WHERE VIEW_NAME = ? ORDER BY FLD_ORDER";
    tString name(view ? view : "");
    tBindParamList params;
    // The parameter is given the address of the text in `name`, which therefore has to stay
    // unchanged until the statement has run.
    params.Add(new tBindParam('C', const_cast<char *>(name.c_str()), name.Length(), true));
    tAutoStatement statement(CreateStatement());
    if (!statement.Get() || !statement->ExecuteWithParams(sql.c_str(), &params, "ViewStruct", true, false))
        return -19;
    bool any = false;
    while (statement->Fetch()) {
        any = true;
        tString table = statement->FieldAsString(0);
        table.Trim();
        // Drops a qualifier in front of the table name: "own.T1" has its point at 3, so 4
        // characters go and "T1" stays.
        const int point = table.FindChar('.');
        if (point >= 0)
            table.Delete(0, point + 1);
        tString field = statement->FieldAsString(1);
        field.Trim();
        int64_t order = -1;
        // The order column is read as a double and must convert to a whole number to be tested. A
        // value that does not convert is treated as a column row, not as the master.
        if (DbWholeNumber(statement->FieldAsDouble(2), INT64_MIN, INT64_MAX, order) && order == 0) {
            master = table;
            continue;
        }
        if (!columns.IsEmpty())
            columns += ",";
        columns += table;
        columns += ",";
        columns += field;
    }
    // No rows at all is told apart from a failed query: -25 here, -19 above.
    if (!any) {
        tString text;
        text.sprintf(Tr("Structure Definition NOT FOUND for View [%s]"), name.c_str());
        SetError(-25, "tDBConnection::ViewStruct", text.c_str(), true);
        return -25;
    }
    return 0;
}

// Turns a view into a real table: creates the target from the view's definition, copies the rows
// with INSERT ... SELECT, runs the after-create step and registers the fields. The source view
// stays in place.
int16_t tDBConnection::View2DB(const char *view, const char *target) {
    const char *source = "tDBConnection::View2DB";
    auto fail = [&](const char *format, const char *name) -> int16_t {
        tString text;
        text.sprintf(Tr(format), name);
        SetError(-19, source, text.c_str(), true);
        return -19;
    };
    if (!CheckSQLName(view, source) || !CheckSQLName(target, source))
        return -19;
    if (!ObjectExists(*this, view))
        return fail("Source View (%s) DOES NOT EXISTS", view);
    if (ObjectExists(*this, target))
        return fail("Target Table (%s) ALREADY EXISTS", target);
    // The result is a unique_ptr owned by this method, which renames it and changes a field type
    // below.
    std::unique_ptr<tTableDefinition> definition = NewCacheTableDef(view, GetAlias());
    if (!definition)
        return fail("Failed to obtain View (%s) Definition", view);
    if (!definition->IsView())
        return fail("Source Object (%s) is NOT A VIEW", view);

    tDDLUnit unit(*this);
    // Saved before SetName replaces it, since the SELECT further down still has to name the view.
    tString viewName(definition->GetName());
    definition->SetName(target);
    definition->SetView(false);
    tString sql;
    GetCreateTableSQL(sql, definition.get());
    // From here on a failure returns without reaching Finish(true), so the unit is never
    // confirmed.
    if (sql.IsEmpty() || !ExecOwnStatement(sql.c_str(), "View2DB"))
        return -19;
    // One list serves both the INSERT and the SELECT, so the values line up by position whatever
    // order the view has.
    tString columns;
    for (uint16_t i = 0; i < definition->GetFieldCount(); ++i) {
        if (i)
            columns += ",";
        columns += definition->GetField(i)->Name;
    }
    sql = "INSERT INTO ";
    sql += GetOwner();
    sql += definition->GetName();
    sql += " (";
    sql += columns;
    sql += ") SELECT ";
    sql += columns;
    sql += " FROM ";
    sql += GetOwner();
    sql += viewName;
    // Rows are read in record-number order, so the view has to expose R_E_C_N_O_ or the statement
    // fails.
    sql += " ORDER BY R_E_C_N_O_";
    if (!ExecOwnStatement(sql.c_str(), "View2DB"))
        return -19;
    if (AfterCreateTable(definition.get()) != 0)
        return -19;
    // A negative position means the definition has no record-number field. The type is changed
    // after the table is created and before RegisterFields, so it affects the registration and not
    // the DDL.
    if (int16_t pos = definition->GetRecnoPos(); pos >= 0)
        definition->GetField(pos)->Type = 'N';
    // Must come before RegisterFields, so that it clears entries under the target's name and not
    // the ones about to be written.
    Unregister(definition->GetName(), false);
    if (!RegisterFields(*definition))
        return -19;
    return unit.Finish(true) ? 0 : -19;
}

// Renames by building a second view from the composition ViewStruct returns and then dropping the
// first.
int16_t tDBConnection::ViewRename(const char *sourceView, const char *target) {
    const char *source = "tDBConnection::ViewRename";
    auto fail = [&](const char *format, const char *name) -> int16_t {
        tString text;
        text.sprintf(Tr(format), name);
        SetError(-19, source, text.c_str(), true);
        return -19;
    };
    if (IsNativeTempName(sourceView))
        return fail("Invalid Source View Name", "");
    if (IsNativeTempName(target))
        return fail("Invalid Target View Name", "");
    if (!CheckSQLName(sourceView, source) || !CheckSQLName(target, source))
        return -19;
    if (!ObjectExists(*this, sourceView))
        return fail("Source View to Rename (%s) DOES NOT EXISTS", sourceView);
    if (ObjectExists(*this, target))
        return fail("Target View to Rename (%s) ALREADY EXISTS", target);
    std::unique_ptr<tTableDefinition> definition = NewCacheTableDef(sourceView, GetAlias());
    if (!definition)
        return fail("Failed to obtain View (%s) Definition", sourceView);
    if (!definition->IsView())
        return fail("Source Object (%s) is NOT A VIEW", sourceView);
    tString master;
    tString columns;
    // The status is passed on unchanged, so a view without QOR_VIEW rows gives -25 here and not
    // -19.
    int16_t status = ViewStruct(definition->GetName(), master, columns);
    if (status != 0)
        return status;

    // The target is made before the source goes, in one unit: a failure keeps the source as it was.
    tString targetName(target);
    targetName.Upper();
    tStringList tables;
    tStringList fields;
    {
        tString text(columns);
        std::vector<tString> pieces;
        for (int start = 0; start <= text.Length();) {
            int comma = text.FindChar(',', start);
            int end = comma < 0 ? text.Length() : comma;
            tString piece = text.Copy(start, end - start);
            piece.Trim();
            if (!piece.IsEmpty())
                pieces.push_back(piece);
            start = end + 1;
        }
        // Takes the pairs apart again: "T1,CODE,T2,NAME" fills tables with T1, T2 and fields with
        // CODE, NAME.
        for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
            tables.Add(pieces[i].c_str());
            fields.Add(pieces[i + 1].c_str());
        }
    }
    tDDLUnit unit(*this);
    // The old view is dropped last and only if the new one was both created and registered; when
    // RegisterView fails, DropView is not called.
    bool ok = CreateView(targetName.c_str(), master.c_str(), tables, fields) &&
              RegisterView(targetName.c_str(), master.c_str(), tables, fields) &&
              DropView(definition->GetName());
    if (ok)
        UnRegisterView(definition->GetName());
    if (!unit.Finish(ok))
        return -19;
    // Done only after the unit has finished well, so a failed rename leaves the cached definition
    // of the source alone.
    RemoveCacheTableDef(definition->GetName(), GetAlias());
    // The session and its lock engine can each be absent, and then this step is skipped. The
    // definition still carries the old name, so it is the old view's record count that is set to
    // 0.
    if (tDBSessionServices *session = GetDBServer())
        if (tRecordLockEngine *engine = session->GetLockEngine())
            engine->SetRecCount(definition->GetHashId(), definition->GetFullName(), 0);
    return 0;
}

} // namespace vandrel
