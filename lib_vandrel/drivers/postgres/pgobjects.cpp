// What a PostgreSQL table carries beside its columns and indexes: its constraints, the foreign keys of other
// tables that point at it, the triggers a DBA gave it, row-level security with its policies, its privileges
// and its comments. A rebuild or an online copy drops the table with all of them, and a change in place
// drops the columns it makes again with what reads them: each is read from the catalogue before any DDL,
// with the statements that make it again, and made again in the change's own transaction; what cannot be
// made again refuses the change before any DDL, named.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "lib_base/translate.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/drivers/postgres/pgsql.h"
#include "lib_vandrel/drivers/postgres/pgstatement.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tPostgresConnection", text);
}

tString Trimmed(const tString &text) {
    tString out(text);
    out.Trim();
    return out;
}

// The privileges of a table and of its columns as one text per column ("" for the table's own), each
// list of aclitem texts in order: what a change must leave as it found it.
const char *const kPrivileges =
    "select '', coalesce(array_to_string(array(select x::text from unnest(c.relacl) x order by 1), ','), "
    "'<none>') from pg_class c where c.oid = to_regclass(?) union all select a.attname, "
    "array_to_string(array(select x::text from unnest(a.attacl) x order by 1), ',') from pg_attribute a "
    "where a.attrelid = to_regclass(?) and a.attnum > 0 and not a.attisdropped and a.attacl is not null";

} // namespace

bool tPostgresConnection::ReadPrivileges(const char *table, std::map<std::string, std::string> &out,
                                         const char *where) {
    out.clear();
    std::unique_ptr<tPostgresStmt> stmt(NewStmt());
    const std::string name = PgLower(table).c_str();
    if (!stmt || !stmt->ExecTextParams(kPrivileges, {name, name}, where))
        return false;
    while (stmt->Fetch()) {
        tString column = stmt->FieldText(0);
        column.Trim();
        column.Upper();
        out[column.c_str()] = stmt->FieldText(1).c_str();
    }
    return stmt->GetLastError() == 0;
}

bool tPostgresConnection::ReadTableObjects(const char *table, tTableObjects &out, const char *where) {
    out.Items.clear();
    out.Privileges.clear();
    const tString lower = PgLower(table);
    const std::vector<std::string> params{lower.c_str()};
    // The columns of the table each constraint, trigger and policy reads, as the server records them.
    std::map<std::string, std::vector<tString>> reads;
    {
        const char *sql =
            "select d.objid::text, a.attname from pg_depend d join pg_attribute a on a.attrelid = "
            "d.refobjid and a.attnum = d.refobjsubid where d.refclassid = 'pg_class'::regclass "
            "and d.refobjid = to_regclass(?) and d.refobjsubid > 0 and d.classid in "
            "('pg_constraint'::regclass, 'pg_trigger'::regclass, 'pg_policy'::regclass) "
            "group by d.objid, a.attnum, a.attname order by d.objid, a.attnum";
        if (!ForTableRows(sql, table, where, [&](tPostgresStmt &row) {
                tString column = row.FieldText(1);
                column.Trim();
                reads[Trimmed(row.FieldText(0)).c_str()].push_back(column.Upper());
            }))
            return false;
    }
    auto readsOf = [&](const tString &oid) {
        auto it = reads.find(Trimmed(oid).c_str());
        return it == reads.end() ? std::vector<tString>() : it->second;
    };
    auto add = [&](tTableObject::tOrder order, const char *kind, const tString &name) -> tTableObject & {
        out.Items.emplace_back();
        tTableObject &object = out.Items.back();
        object.Order = order;
        object.What.sprintf("%s [%s]", kind, name.c_str());
        return object;
    };
    const tString prefix = tString("ALTER TABLE ") + table;

    // The table's own constraints but its key (a constraint trigger comes back with its trigger), and those
    // of other tables whose foreign keys point at it. The index a foreign key needs, and the one a unique or
    // exclusion constraint brings.
    {
        const char *sql =
            "select c.oid::text, c.contype::text, quote_ident(c.conname), pg_get_constraintdef(c.oid), "
            "(c.conrelid <> to_regclass(?))::int, c.conrelid::regclass::text, coalesce(i.relname, '') from "
            "pg_constraint c left join pg_class i on i.oid = c.conindid where c.contype in ('c', 'f', 'u', "
            "'x') and (c.conrelid = to_regclass(?) or (c.contype = 'f' and c.confrelid = to_regclass(?))) "
            "order by c.conrelid <> to_regclass(?), c.contype not in ('u', 'x'), c.conname";
        std::unique_ptr<tPostgresStmt> stmt(NewStmt());
        if (!stmt ||
            !stmt->ExecTextParams(sql, {lower.c_str(), lower.c_str(), lower.c_str(), lower.c_str()}, where))
            return false;
        while (stmt->Fetch()) {
            const tString type = Trimmed(stmt->FieldText(1));
            const tString name = Trimmed(stmt->FieldText(2));
            const bool incoming = stmt->FieldAsDouble(4) != 0;
            const tString owner = incoming ? Trimmed(stmt->FieldText(5)) : tString(table);
            const bool unique = type == "u" || type == "x";
            tTableObject &object = incoming ? add(tTableObject::Incoming, "the foreign key", name)
                                            : add(unique        ? tTableObject::Unique
                                                  : type == "c" ? tTableObject::Check
                                                                : tTableObject::Foreign,
                                                  unique        ? "the constraint"
                                                  : type == "c" ? "the check"
                                                                : "the foreign key",
                                                  name);
            if (incoming) {
                tString what;
                what.sprintf("the foreign key [%s] of table [%s]", name.c_str(), owner.c_str());
                object.What = what;
            }
            object.Make.push_back(tString("ALTER TABLE ") + owner + " ADD CONSTRAINT " + name + " " +
                                  stmt->FieldText(3));
            object.Drop = tString("ALTER TABLE ") + owner + " DROP CONSTRAINT " + name;
            object.Reads = readsOf(stmt->FieldText(0));
            object.OnOtherTable = incoming;
            object.TypeBound = true;
            // ALTER TABLE ... DROP COLUMN takes the table's own check and foreign key over the column with
            // it.
            object.GoesWithColumn = !incoming && !unique;
            (unique ? object.Provides : object.Needs) = Trimmed(stmt->FieldText(6)).Lower();
        }
        if (stmt->GetLastError() != 0)
            return false;
    }

    // The triggers but the gateway's: the stamp trigger, made with the table, and an online change's log
    // triggers, which call its log function (a DBA's trigger of one of their names is the DBA's).
    {
        const char *sql =
            "select t.oid::text, quote_ident(t.tgname), lower(t.tgname), pg_get_triggerdef(t.oid), "
            "t.tgenabled::text, (t.tgfoid = coalesce(to_regprocedure(cast(? as text) || '_flog()'), "
            "0))::int from pg_trigger t where t.tgrelid = to_regclass(?) and not t.tgisinternal order by "
            "t.tgname";
        std::set<std::string> logs;
        for (const char *suffix : {"_ilog", "_ulog", "_dlog"})
            logs.insert((std::string(lower.c_str()) + suffix));
        const std::string stamp = std::string(lower.c_str()) + "_stamp";
        std::unique_ptr<tPostgresStmt> stmt(NewStmt());
        if (!stmt || !stmt->ExecTextParams(sql, {lower.c_str(), lower.c_str()}, where))
            return false;
        while (stmt->Fetch()) {
            const std::string lowered = Trimmed(stmt->FieldText(2)).c_str();
            if (lowered == stamp || (logs.count(lowered) != 0 && stmt->FieldAsDouble(5) != 0))
                continue;
            const tString name = Trimmed(stmt->FieldText(1));
            tTableObject &object = add(tTableObject::Trigger, "the trigger", name);
            object.Make.push_back(stmt->FieldText(3));
            const tString state = Trimmed(stmt->FieldText(4));
            const char *set = state == "D"   ? " DISABLE TRIGGER "
                              : state == "R" ? " ENABLE REPLICA TRIGGER "
                              : state == "A" ? " ENABLE ALWAYS TRIGGER "
                                             : nullptr;
            if (set != nullptr)
                object.Make.push_back(prefix + set + name);
            object.Drop = tString("DROP TRIGGER ") + name + " ON " + table;
            object.Reads = readsOf(stmt->FieldText(0));
            object.TypeBound = true;
        }
        if (stmt->GetLastError() != 0)
            return false;
    }

    // Row-level security: the table's switches, then its policies. The owner makes the new table: a table
    // another role owns would change hands.
    {
        const char *sql =
            "select c.relrowsecurity::int, c.relforcerowsecurity::int, "
            "coalesce(quote_literal(obj_description("
            "c.oid, 'pg_class')), ''), (c.relowner = (select oid from pg_roles where rolname = "
            "current_user))::int, pg_get_userbyid(c.relowner) from pg_class c where c.oid = to_regclass(?)";
        std::unique_ptr<tPostgresStmt> stmt(NewStmt());
        if (!stmt || !stmt->ExecTextParams(sql, params, where) || !stmt->Fetch())
            return false;
        if (stmt->FieldAsDouble(0) != 0 || stmt->FieldAsDouble(1) != 0) {
            tTableObject &object = add(tTableObject::Security, "the row-level security", tString(table));
            if (stmt->FieldAsDouble(0) != 0)
                object.Make.push_back(prefix + " ENABLE ROW LEVEL SECURITY");
            if (stmt->FieldAsDouble(1) != 0)
                object.Make.push_back(prefix + " FORCE ROW LEVEL SECURITY");
        }
        const tString comment = stmt->FieldText(2);
        if (!comment.IsEmpty())
            add(tTableObject::Comment, "the comment", tString(table))
                .Make.push_back(tString("COMMENT ON TABLE ") + table + " IS " + comment);
        if (stmt->FieldAsDouble(3) == 0) {
            const tString owner = Trimmed(stmt->FieldText(4));
            add(tTableObject::Grant, "the owner", owner)
                .Unmade.sprintf(Tr("the table belongs to role [%s], and the table made again would not"),
                                owner.c_str());
        }
    }
    {
        const char *sql =
            "select p.oid::text, quote_ident(p.polname), case when p.polpermissive then 'PERMISSIVE' else "
            "'RESTRICTIVE' end, case p.polcmd when 'r' then 'SELECT' when 'a' then 'INSERT' when 'w' then "
            "'UPDATE' when 'd' then 'DELETE' else 'ALL' end, array_to_string(array(select case when r = 0 "
            "then 'PUBLIC' else quote_ident(pg_get_userbyid(r)) end from unnest(p.polroles) r), ', '), "
            "coalesce(' USING (' || pg_get_expr(p.polqual, p.polrelid) || ')', '') || coalesce(' WITH "
            "CHECK (' || pg_get_expr(p.polwithcheck, p.polrelid) || ')', '') from pg_policy p where "
            "p.polrelid = to_regclass(?) order by p.polname";
        std::unique_ptr<tPostgresStmt> stmt(NewStmt());
        if (!stmt || !stmt->ExecTextParams(sql, params, where))
            return false;
        while (stmt->Fetch()) {
            const tString name = Trimmed(stmt->FieldText(1));
            tTableObject &object = add(tTableObject::Policy, "the policy", name);
            object.Make.push_back(tString("CREATE POLICY ") + name + " ON " + table + " AS " +
                                  Trimmed(stmt->FieldText(2)) + " FOR " + Trimmed(stmt->FieldText(3)) +
                                  " TO " + stmt->FieldText(4) + stmt->FieldText(5));
            object.Drop = tString("DROP POLICY ") + name + " ON " + table;
            object.Reads = readsOf(stmt->FieldText(0));
            object.TypeBound = true;
        }
        if (stmt->GetLastError() != 0)
            return false;
    }

    // The privileges of the table and of each column, given again by the owner, who makes the new table: a
    // privilege another role granted could not be given again as it was. The owner's own privileges are
    // the new table's from the start; those it took from itself are taken again.
    {
        const char *sql =
            "select p.attname, p.quoted, x.privilege_type, case when x.grantee = 0 then 'PUBLIC' else "
            "quote_ident(pg_get_userbyid(x.grantee)) end, x.is_grantable::int, (x.grantor = "
            "p.relowner)::int, "
            "(x.grantee = p.relowner)::int, pg_get_userbyid(x.grantor) from (select '' as attname, '' as "
            "quoted, c.relacl as acl, c.relowner from pg_class c where c.oid = to_regclass(?) and c.relacl "
            "is "
            "not null union all select a.attname, quote_ident(a.attname), a.attacl, c.relowner from pg_class "
            "c "
            "join pg_attribute a on a.attrelid = c.oid where c.oid = to_regclass(?) and a.attnum > 0 and not "
            "a.attisdropped and a.attacl is not null) p cross join lateral aclexplode(p.acl) x order by 1, "
            "4, 3";
        std::unique_ptr<tPostgresStmt> stmt(NewStmt());
        if (!stmt || !stmt->ExecTextParams(sql, {lower.c_str(), lower.c_str()}, where))
            return false;
        // Each column's object by its place in the list, which grows meanwhile.
        std::map<std::string, size_t> byColumn;
        std::map<std::string, std::set<std::string>> ownerHas;
        while (stmt->Fetch()) {
            const tString column = Trimmed(stmt->FieldText(0));
            const std::string key = tString(column).Upper().c_str();
            if (byColumn.count(key) == 0) {
                tTableObject &added =
                    column.IsEmpty() ? add(tTableObject::Grant, "the privileges of table", tString(table))
                                     : add(tTableObject::Grant, "the privileges of column", column);
                if (!column.IsEmpty()) {
                    added.Reads.push_back(tString(column).Upper());
                    added.GoesWithColumn = true;
                }
                byColumn[key] = out.Items.size() - 1;
            }
            tTableObject &object = out.Items[byColumn[key]];
            const tString privilege = Trimmed(stmt->FieldText(2));
            if (stmt->FieldAsDouble(5) == 0) {
                object.Unmade.sprintf(Tr("%s holds a privilege granted by role [%s], which the table made "
                                         "again could not give as it was"),
                                      object.What.c_str(), Trimmed(stmt->FieldText(7)).c_str());
                continue;
            }
            if (stmt->FieldAsDouble(6) != 0) {
                ownerHas[key].insert(privilege.c_str());
                continue;
            }
            const tString on = column.IsEmpty()
                                   ? tString(" ON ") + table
                                   : tString(" (") + Trimmed(stmt->FieldText(1)) + ") ON " + table;
            object.Make.push_back(tString("GRANT ") + privilege + on + " TO " + Trimmed(stmt->FieldText(3)) +
                                  (stmt->FieldAsDouble(4) != 0 ? " WITH GRANT OPTION" : ""));
        }
        if (stmt->GetLastError() != 0)
            return false;
        // A table's privileges listed without some of the owner's own: the owner took them from itself.
        const auto owner = byColumn.find("");
        if (owner != byColumn.end())
            for (const char *privilege :
                 {"SELECT", "INSERT", "UPDATE", "DELETE", "TRUNCATE", "REFERENCES", "TRIGGER"})
                if (ownerHas[""].count(privilege) == 0)
                    out.Items[owner->second].Make.push_back(tString("REVOKE ") + privilege + " ON " + table +
                                                            " FROM CURRENT_USER");
        if (!ReadPrivileges(table, out.Privileges, where))
            return false;
    }

    // The comments of the columns.
    {
        const char *sql = "select a.attname, quote_ident(a.attname), quote_literal(d.description) from "
                          "pg_description d join pg_attribute a on a.attrelid = d.objoid and a.attnum = "
                          "d.objsubid where d.classoid = 'pg_class'::regclass and d.objoid = to_regclass(?) "
                          "and d.objsubid > 0 and not a.attisdropped order by a.attnum";
        if (!ForTableRows(sql, table, where, [&](tPostgresStmt &row) {
                const tString column = Trimmed(row.FieldText(0));
                tTableObject &object = add(tTableObject::Comment, "the comment of column", column);
                object.Make.push_back(tString("COMMENT ON COLUMN ") + table + "." +
                                      Trimmed(row.FieldText(1)) + " IS " + row.FieldText(2));
                object.Reads.push_back(tString(column).Upper());
                object.GoesWithColumn = true;
            }))
            return false;
    }
    // The tables the table inherits from or that inherit from it, and the views that read it: the table
    // made anew would be out of the hierarchy (its rows gone from the parent's, a child's rows read as its
    // own), and a view holds back the drop of the old one.
    {
        const char *sql =
            "select 'the parent table', i.inhparent::regclass::text from pg_inherits i where i.inhrelid = "
            "to_regclass(?) union all select 'the child table', i.inhrelid::regclass::text from pg_inherits "
            "i "
            "where i.inhparent = to_regclass(?) union all select distinct 'the view', "
            "r.ev_class::regclass::text "
            "from pg_depend d join pg_rewrite r on r.oid = d.objid where d.classid = 'pg_rewrite'::regclass "
            "and "
            "d.refclassid = 'pg_class'::regclass and d.refobjid = to_regclass(?) and r.ev_class <> "
            "d.refobjid "
            "order by 1, 2";
        std::unique_ptr<tPostgresStmt> stmt(NewStmt());
        if (!stmt || !stmt->ExecTextParams(sql, {lower.c_str(), lower.c_str(), lower.c_str()}, where))
            return false;
        while (stmt->Fetch()) {
            const tString kind = Trimmed(stmt->FieldText(0));
            tTableObject &object = add(tTableObject::Comment, kind.c_str(), Trimmed(stmt->FieldText(1)));
            object.Unmade.sprintf(Tr("%s is bound to it, and the table made again would not be"),
                                  object.What.c_str());
        }
        if (stmt->GetLastError() != 0)
            return false;
    }
    std::stable_sort(out.Items.begin(), out.Items.end(),
                     [](const tTableObject &a, const tTableObject &b) { return a.Order < b.Order; });
    return true;
}

bool tPostgresConnection::KeepTableObjects(const tRestructurePlan &plan, const char *table, bool whole,
                                           const std::vector<tString> &remade,
                                           const std::vector<const tRestructIndex *> &dropped,
                                           tTableObjects &objects, const char *where) {
    auto reads = [](const tTableObject &object, const tString &column) {
        for (const tString &read : object.Reads)
            if (read.CompareNoCase(column.c_str()) == 0)
                return true;
        return false;
    };
    // In place, what goes with a column the change makes again or with an index it drops; a foreign key
    // goes with the constraint whose index it needs.
    std::set<std::string> gone;
    for (const tRestructIndex *index : dropped)
        gone.insert(tString(index->Name).Lower().c_str());
    std::vector<bool> atRisk(objects.Items.size(), whole);
    for (size_t i = 0; i < objects.Items.size() && !whole; ++i)
        for (const tString &column : remade)
            if (reads(objects.Items[i], column)) {
                atRisk[i] = true;
                if (!objects.Items[i].Provides.IsEmpty())
                    gone.insert(objects.Items[i].Provides.c_str());
            }
    for (size_t i = 0; i < objects.Items.size() && !whole; ++i)
        if (!objects.Items[i].Needs.IsEmpty() && gone.count(objects.Items[i].Needs.c_str()) != 0)
            atRisk[i] = true;
    // The copy of a column made again writes every row: a check not valid (which holds for the rows written
    // after it only) would stop it at a row that breaks it, and a trigger would fire for each row as if a
    // client had written it. Both are made again after the copy, as they were.
    static constexpr const char kNotValid[] = " NOT VALID";
    for (size_t i = 0; i < objects.Items.size() && !whole && !remade.empty(); ++i) {
        const tTableObject &object = objects.Items[i];
        const size_t length = object.Make.empty() ? 0 : static_cast<size_t>(object.Make.front().Length());
        atRisk[i] =
            atRisk[i] || object.Order == tTableObject::Trigger ||
            (object.Order == tTableObject::Check && length > sizeof kNotValid &&
             std::strcmp(object.Make.front().c_str() + length - (sizeof kNotValid - 1), kNotValid) == 0);
    }

    std::vector<tTableObject> kept;
    tString text;
    for (size_t i = 0; i < objects.Items.size(); ++i) {
        if (!atRisk[i])
            continue;
        tTableObject &object = objects.Items[i];
        bool goes = false;
        for (const tString &column : object.Reads) {
            const char *why = nullptr;
            if (plan.Drops(column.c_str()) && !object.GoesWithColumn)
                why = "Field [%s] of table [%s] is read by %s, which could not be made again without it; "
                      "refused.";
            else if (plan.Retypes(column.c_str()) && object.TypeBound)
                why = "Field [%s] of table [%s] changes its type, and %s, which reads it, could not be made "
                      "again as it was; refused.";
            goes = goes || plan.Drops(column.c_str());
            if (why == nullptr)
                continue;
            text.sprintf(Tr(why), column.c_str(), table, object.What.c_str());
            SetError(-19, where, text.c_str(), true);
            return false;
        }
        if (goes)
            continue;
        if (!object.Unmade.IsEmpty()) {
            text.sprintf(Tr("Table [%s]: %s; refused."), table, object.Unmade.c_str());
            SetError(-19, where, text.c_str(), true);
            return false;
        }
        kept.push_back(std::move(object));
    }
    objects.Items = std::move(kept);
    // The privileges the change must leave: those of the columns it keeps.
    for (auto it = objects.Privileges.begin(); it != objects.Privileges.end();)
        it = !it->first.empty() && plan.Drops(it->first.c_str()) ? objects.Privileges.erase(it)
                                                                 : std::next(it);
    return true;
}

bool tPostgresConnection::DropTableObjects(const tTableObjects &objects, bool whole,
                                           const std::function<bool(const char *sql)> &exec) {
    // The foreign keys of other tables first: they need the table's indexes and constraints.
    for (auto it = objects.Items.rbegin(); it != objects.Items.rend(); ++it)
        if ((it->OnOtherTable || !whole) && !it->Drop.IsEmpty() && !exec(it->Drop.c_str()))
            return false;
    return true;
}

bool tPostgresConnection::MakeTableObjects(const char *table, const tTableObjects &objects,
                                           const std::function<bool(const char *sql)> &exec,
                                           const char *where) {
    for (const tTableObject &object : objects.Items)
        for (const tString &sql : object.Make)
            if (!exec(sql.c_str()))
                return false;
    std::map<std::string, std::string> now;
    if (!ReadPrivileges(table, now, where))
        return false;
    if (now == objects.Privileges)
        return true;
    auto shown = [](const std::map<std::string, std::string> &privileges) {
        std::string out;
        for (const auto &[column, acl] : privileges)
            out += (out.empty() ? "" : "; ") + (column.empty() ? std::string("table") : column) + " " + acl;
        return LogSafe(out.c_str());
    };
    tString text;
    text.sprintf(
        Tr("Table [%s]: its privileges could not be given again as they were (%s, now %s); refused."), table,
        shown(objects.Privileges).c_str(), shown(now).c_str());
    SetError(-19, where, text.c_str(), true);
    return false;
}

} // namespace vandrel
