// The view registry of the connection base: the QOR_VIEW rows of a view, the checks before a view is made,
// its drop, and which views use a table. Names reach SQL only after the identifier check; values are bound.

#include <cstdio>
#include <cstring>
#include <vector>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/bindparam.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/statement.h"

namespace vandrel {

namespace {

// Format strings pass through here before sprintf, so a translated text must keep the same
// placeholders in the same order.
const char *Tr(const char *text) {
    return Translate("tDBConnection", text);
}

constexpr const char *kCreateView = "tDBConnection::CreateView";

// The callers here keep the bound string in a variable declared before the parameter list, so its
// characters outlive the list. Keep that order and do not pass a temporary.
void Bind(tBindParamList &params, const tString &value) {
    params.Add(new tBindParam('C', const_cast<char *>(value.c_str()), value.Length(), true));
}

// Tries the name as written, then in upper case, so "price" also finds a column defined as
// "PRICE". The pointer belongs to the definition, which the caller must keep alive while using it.
tField *FindViewField(const tTableDefinition &definition, const char *name) {
    if (tField *field = definition.FindField(name))
        return field;
    tString upper(name);
    upper.Upper();
    return definition.FindField(upper.c_str());
}

} // namespace

// Returns whether the list holds anything at the end, so a list that was not empty on entry gives
// true even without a match. A statement that cannot be created or run adds nothing and looks the
// same as no view.
bool tDBConnection::TableHasView(const char *table, tStringList &views) {
    tString sql("SELECT VIEW_NAME from ");
    sql += GetOwner();
    sql += "QOR_VIEW where TABLE_NAME = ? GROUP BY VIEW_NAME ORDER BY VIEW_NAME";
    // The table's name as the registry writes it: with the catalogue owner prefix.
    tString name(GetCatalogOwner());
    name += table ? table : "";
    tBindParamList params;
    Bind(params, name);
    tAutoStatement statement(CreateStatement());
    // Asked on every write open: where plans outlive their statements, the text runs on its kept plan,
    // unless the settings keep no statement prepared (a pooler in front of the database may hand the next
    // run another backend).
    if (statement.Get())
        statement->SetReexecuted(ReusesPreparedHandles() && GetSettings().PreparedStmt);
    if (statement.Get() &&
        statement->ExecuteWithParams(sql.c_str(), &params, "tDBConnection::TableHasView", true, false)) {
        while (statement->Fetch()) {
            tString view = statement->FieldAsString(0);
            view.Trim();
            views.Add(view.c_str());
        }
    }
    return views.Count() > 0;
}

// Returns 0 for no view or a failed query, 1 if the table is the master, 2 if it only supplies
// fields. T1 finds the table's own rows and T2 the view's master row, the one with FLD_ORDER 0.
// Only the first fetched row is used, and the two output strings stay untouched when the result is
// 0.
int16_t tDBConnection::TableHasView(const char *table, tString &view, tString &master) {
    tString sql(
        "SELECT T1.VIEW_NAME AS VNAME, T2.TABLE_NAME as VTABMASTER,MIN(T1.FLD_ORDER) as VRELTYPE FROM ");
    sql += GetOwner();
    sql += "QOR_VIEW T1, ";
    sql += GetOwner();
    sql += "QOR_VIEW T2 WHERE T1.TABLE_NAME = ? AND T2.VIEW_NAME = T1.VIEW_NAME AND T2.FLD_ORDER = 0 "
           "GROUP BY T1.VIEW_NAME , T2.TABLE_NAME";
    tString name(GetCatalogOwner());
    name += table ? table : "";
    tBindParamList params;
    Bind(params, name);
    tAutoStatement statement(CreateStatement());
    if (!statement.Get() ||
        !statement->ExecuteWithParams(sql.c_str(), &params, "tDBConnection::TableHasView", true, false) ||
        !statement->Fetch())
        return 0;
    view = statement->FieldAsString(0);
    view.Trim();
    master = statement->FieldAsString(1);
    master.Trim();
    // CreateView compares this name with an unprefixed one, so the owner goes: for "OWN.ORDERS"
    // the point is at 3 and four characters are deleted, leaving "ORDERS".
    const int point = master.FindChar('.');
    if (point > 0)
        master.Delete(0, point + 1);
    // The minimum decides: a table with orders 0 and 2 in one view is its master (1), while one
    // with orders 1 and 3 is auxiliary (2).
    return statement->FieldAsDouble(2) == 0 ? 1 : 2;
}

// Writes one row for the master and then one per table and field pair, stopping at the first
// insert that fails. It does not itself remove the rows written before that.
bool tDBConnection::RegisterView(const char *view, const char *master, tStringList &tables,
                                 tStringList &fields) {
    tString viewName(view);
    auto insert = [&](const tString &table, const tString *field, int32_t order) {
        // The text with a field is left open after the third marker and closed by the number
        // below: order 3 ends it as "VALUES(?,?,?,3)". The master row names no order, yet
        // TableHasView recognises it by FLD_ORDER = 0, so the column's default has to supply that
        // zero.
        tString sql = field ? "INSERT INTO QOR_VIEW (VIEW_NAME,TABLE_NAME,FLD_NAME,FLD_ORDER) VALUES(?,?,?,"
                            : "INSERT INTO QOR_VIEW (VIEW_NAME,TABLE_NAME) VALUES(?,?)";
        if (field) {
            char number[16];
            // The longest int32_t takes 11 characters, so with the bracket and the terminator 13
            // of the 16 bytes are enough.
            std::snprintf(number, sizeof number, "%d)", order);
            sql += number;
        }
        tBindParamList params;
        Bind(params, viewName);
        Bind(params, table);
        if (field)
            Bind(params, *field);
        tAutoStatement statement(CreateStatement());
        return statement.Get() &&
               statement->ExecuteWithParams(sql.c_str(), &params, "RegisterView", true, false);
    };
    tString owned(GetCatalogOwner());
    owned += master;
    if (!insert(owned, nullptr, 0))
        return false;
    for (int32_t i = 0; i < tables.Count() && i < fields.Count(); ++i) {
        tString table(GetCatalogOwner());
        table += tables.Get(i);
        tString field(fields.Get(i));
        // Orders start at 1 because 0 marks the master row.
        if (!insert(table, &field, i + 1))
            return false;
    }
    return true;
}

// Checks everything first, then builds the full statement list, and only then executes it, so a
// refused view has run none of its statements. Registry rows are not written in this method;
// RegisterView does that.
bool tDBConnection::CreateView(const char *view, const char *master, tStringList &tables,
                               tStringList &fields) {
    auto fail = [&](const tString &text) {
        SetError(-19, kCreateView, text.c_str(), true);
        return false;
    };
    tString text;
    const int32_t viewType = GetViewType();
    if (viewType != 0 && viewType != 1) {
        text.sprintf(Tr("View implementation type %d not supported."), static_cast<int>(viewType));
        return fail(text);
    }
    if (!CheckSQLName(view, kCreateView) || !CheckSQLName(master, kCreateView))
        return false;
    tTableDefPtr masterDef = GetCacheTableDef(master, GetAlias(), true);
    if (!masterDef) {
        text.sprintf(Tr("Master Table %s definition not found."), master);
        return fail(text);
    }
    if (masterDef->IsView())
        return fail(Tr("Invalid Master Table - Cannot create a View over ANOTHER VIEW"));

    // The column definitions stay alive through their shared definitions while the fields are used.
    std::vector<tTableDefPtr> held{masterDef};
    std::vector<tField *> resolved;
    // Each table once, in order of first use, with the master fixed at index 0; the loops below
    // rely on that position. Master A with tables B, A, C, B gives A, B, C. The comparison is
    // case-sensitive.
    tStringList distinct;
    distinct.Add(master);
    for (int32_t i = 0; i < tables.Count() && i < fields.Count(); ++i) {
        const char *table = tables.Get(i);
        const char *field = fields.Get(i);
        if (!CheckSQLName(table, kCreateView) || !CheckSQLName(field, kCreateView))
            return false;
        tTableDefPtr definition = GetCacheTableDef(table, GetAlias(), true);
        if (!definition) {
            text.sprintf(Tr("Table %s definition not found."), table);
            return fail(text);
        }
        tField *found = FindViewField(*definition, field);
        if (!found) {
            text.sprintf(Tr("Field %s.%s not found."), table, field);
            return fail(text);
        }
        resolved.push_back(found);
        held.push_back(definition);
        bool known = false;
        for (int32_t d = 0; d < distinct.Count() && !known; ++d)
            known = std::strcmp(distinct.Get(d), table) == 0;
        if (!known)
            distinct.Add(table);
    }

    // A table has one role across views: a master may serve several views but not be auxiliary
    // elsewhere, and an auxiliary table may be shared only by views with the same master. If B is
    // auxiliary under A, a new view over A may use it and one over D may not.
    for (int32_t p = 0; p < distinct.Count(); ++p) {
        tString foundView;
        tString foundMaster;
        const int16_t relation = TableHasView(distinct.Get(p), foundView, foundMaster);
        if (p == 0 && relation == 2) {
            text.sprintf(Tr("Table %s cannot be used as MASTER on View - Already referenced by %s view."),
                         distinct.Get(p), foundView.c_str());
            return fail(text);
        }
        if (p > 0 && relation == 1) {
            text.sprintf(Tr("Table %s already referenced to another view (%s) as MASTER table."),
                         distinct.Get(p), foundView.c_str());
            return fail(text);
        }
        if (p > 0 && relation == 2 && std::strcmp(foundMaster.c_str(), master) != 0) {
            text.sprintf(Tr("Table %s already referenced as AUXILIARY table to view (%s) with different "
                            "master table (%s)."),
                         distinct.Get(p), foundView.c_str(), foundMaster.c_str());
            return fail(text);
        }
    }

    tStringList statements;
    // Clearing first means that a nonzero code after a failed build comes from the build and not
    // from an earlier operation.
    ClearLastError();
    if (!BuildViewSQL(statements, master, view, resolved, *masterDef, tables, fields, distinct)) {
        // A driver that refused the view for a reason of its own has said why.
        if (GetLastErrorCode() != 0)
            return false;
        text.sprintf(Tr("CreateView not supported on %s."), GetDBMSName());
        return fail(text);
    }
    // For type 1, each auxiliary table gets a row for every master record number it lacks: with 1,
    // 2, 3 in the master and 1, 3 in the table, 2 is inserted. The loop starts at 1 to skip the
    // master, and these inserts run after the driver's statements.
    if (viewType == 1) {
        for (int32_t p = 1; p < distinct.Count(); ++p) {
            tString sql("INSERT INTO ");
            sql += distinct.Get(p);
            sql += "(R_E_C_N_O_) SELECT R_E_C_N_O_ FROM ";
            sql += master;
            sql += " WHERE R_E_C_N_O_ NOT IN ( SELECT R_E_C_N_O_ from ";
            sql += distinct.Get(p);
            sql += " )";
            statements.Add(sql.c_str());
        }
    }
    return ExecViewStatements(view, statements);
}

// Runs the statements in list order and stops at the first failure, since later ones may depend on
// earlier ones.
bool tDBConnection::ExecViewStatements(const char * /*view*/, tStringList &statements) {
    for (int32_t i = 0; i < statements.Count(); ++i)
        if (!ExecOwnStatement(statements.Get(i), kCreateView))
            return false;
    return true;
}

// Removes the rows of all the view's tables at once, as they share VIEW_NAME. The caller gets no
// result, so a failure does not show in the call.
void tDBConnection::UnRegisterView(const char *view) {
    tString sql("DELETE FROM ");
    sql += GetOwner();
    sql += "QOR_VIEW WHERE VIEW_NAME = ?";
    tString name(view ? view : "");
    tBindParamList params;
    Bind(params, name);
    tAutoStatement statement(CreateStatement());
    if (statement.Get())
        statement->ExecuteWithParams(sql.c_str(), &params, "tDBConnection::UnRegisterView", true, false);
}

// The result depends on dropping the view alone; the trigger drops that follow are attempted
// without looking at their outcome. Registry rows are left to UnRegisterView.
bool tDBConnection::DropView(const char *view) {
    const char *source = "tDBConnection::DropView";
    if (!CheckSQLName(view, source))
        return false;
    tString sql;
    GetDropView(sql, view);
    if (sql.IsEmpty() || !ExecOwnStatement(sql.c_str(), source))
        return false;
    for (const char *suffix : {"_INS", "_UPD", "_DEL"}) {
        tString trigger(view);
        trigger += suffix;
        // Trigger names are the view name plus a suffix, such as V1_INS. One that isTrigger does
        // not find is skipped, except on PostgreSQL, where the drop is built regardless of that
        // check.
        if (!isTrigger(trigger.c_str()) && GetDBMSType() != DBMS_POSTGRES)
            continue;
        tString drop;
        DropTriggerByName(drop, view, trigger.c_str());
        if (!drop.IsEmpty())
            ExecOwnStatement(drop.c_str(), source);
    }
    return true;
}

} // namespace vandrel
