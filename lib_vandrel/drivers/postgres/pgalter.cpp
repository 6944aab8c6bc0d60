// PostgreSQL table restructuring: the change in place column by column, the addition of columns for the
// online mode, the rebuild through a backup copy, and the helpers the online rebuild shares with them (block
// statements, the table's indexes as the catalogue has them).
//
// Every change that must not be seen half done runs as one transaction (PostgreSQL's DDL is transactional):
// a failure leaves the table as it was. Indexes whose key columns survive the change are made again under
// their names.

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/ddlunit.h"
#include "lib_vandrel/dbconn/rebuildcolumns.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/drivers/postgres/pgsql.h"
#include "lib_vandrel/drivers/postgres/pgstatement.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tPostgresConnection", text);
}

constexpr const char *kAlter0 = "tPostgresConnection::AlterTable(0)";
constexpr const char *kAlter1 = "tPostgresConnection::AlterTable(1)";
constexpr const char *kAlter2a = "tPostgresConnection::AlterTable(2a)";
constexpr const char *kAlter3 = "tPostgresConnection::AlterTable(3)";
constexpr const char *kAlter4 = "tPostgresConnection::AlterTable(4)";
constexpr const char *kAddFields = "tPostgresConnection::AlterTableAddFields";
constexpr const char *kStructure = "tPostgresConnection::AlterStructure";

constexpr uint16_t kConvert = 0x0200;
constexpr uint16_t kRecreate = 0x0400;
constexpr uint16_t kRetype = 0x0800;
constexpr int64_t kBlock = 4096;
constexpr int kLockRetries = 10;

void AppendNumber(tString &text, int64_t value) {
    text += std::to_string(value).c_str();
}

tString Tmpc(int32_t i) {
    tString name("TMPC");
    AppendNumber(name, i);
    return name;
}

// A number column's value as the text a change to characters writes, every digit of it: float8's own text
// takes the exponent form for large and small values ("1e+15", "1e-05"), which numeric reads back exactly
// and writes out in full ("1000000000000000", "0.00001"). The probe measures this same text.
tString NumberText(const tString &column) {
    return tString("cast(cast(cast(") + column + " as text) as numeric) as text)";
}

// What follows the table in the text pg_get_indexdef gives ("CREATE [UNIQUE] INDEX name ON [ONLY]
// schema.table USING ..."), from USING on; empty when the text is not of that form. The name is a plain
// identifier, so the first " ON " after it starts the table; the table's name is cut whole, quotes and all,
// so that a " USING " inside it cannot be taken for the access method.
tString IndexDefinitionTail(const tString &text, const tString &name) {
    const char *p = text.c_str();
    for (const char *head : {"CREATE UNIQUE INDEX ", "CREATE INDEX "})
        if (std::strncmp(p, head, std::strlen(head)) == 0) {
            p += std::strlen(head);
            break;
        }
    if (p == text.c_str() || std::strncmp(p, name.c_str(), static_cast<size_t>(name.Length())) != 0)
        return tString();
    p += name.Length();
    if (std::strncmp(p, " ON ", 4) != 0)
        return tString();
    p += 4;
    if (std::strncmp(p, "ONLY ", 5) == 0)
        p += 5;
    // schema.table, each part plain or in double quotes (a doubled quote inside one is a quote).
    for (bool quoted = false; *p != '\0'; ++p) {
        if (*p == '"')
            quoted = !quoted;
        else if (*p == ' ' && !quoted)
            break;
    }
    if (std::strncmp(p, " USING ", 7) != 0)
        return tString();
    return tString(p + 1);
}

} // namespace

bool tPostgresConnection::ReadIndexes(const char *table, std::vector<tRestructIndex> &out,
                                      const char *where) {
    out.clear();
    // Every index is made again from the text the server gives, from its access method on: its INCLUDE list,
    // operator classes, collations, NULLS order, storage parameters and condition come back as they were.
    // An index that backs a constraint comes back with the constraint (the table's objects). Per column: its
    // name, its direction, whether it is a key (not an INCLUDE column), and whether the text holds for the
    // column's present type only (an access method other than btree, an operator class or a collation not the
    // column's own).
    const char *sql =
        "select i.relname, ix.indisunique::int, a.attname, (ix.indoption[k.n - 1] & 1)::int, "
        "coalesce(t.spcname, ''), (ix.indexprs is not null or ix.indpred is not null)::int, "
        "pg_get_indexdef(ix.indexrelid), ix.indexrelid::text, "
        "(am.amname <> 'btree' or (k.n <= ix.indnkeyatts and (not coalesce(oc.opcdefault, false) or "
        "ix.indcollation[k.n - 1] <> coalesce(a.attcollation, 0))))::int, "
        "coalesce(pg_get_expr(ix.indpred, ix.indrelid), '') "
        "from pg_index ix join pg_class i on i.oid = ix.indexrelid join pg_am am on am.oid = i.relam "
        "left join pg_tablespace t on t.oid = i.reltablespace "
        "join unnest(ix.indkey) with ordinality k(attnum, n) on true "
        "left join pg_attribute a on a.attrelid = ix.indrelid and a.attnum = k.attnum "
        "left join pg_opclass oc on oc.oid = ix.indclass[k.n - 1] "
        "where ix.indrelid = to_regclass(?) and not ix.indisprimary and not exists (select 1 from "
        "pg_constraint c where c.conindid = ix.indexrelid and c.conrelid = ix.indrelid and c.contype in "
        "('p', 'u', 'x')) order by i.relname, k.n";
    auto refuse = [&](const char *format, const tString &name) {
        tString text;
        text.sprintf(Tr(format), name.c_str(), table);
        SetError(-19, where, text.c_str(), true);
        return false;
    };
    std::vector<std::pair<size_t, tString>> expressions; // each expression index, and its oid
    {
        std::unique_ptr<tPostgresStmt> stmt(NewStmt());
        if (!stmt || !stmt->ExecTextParams(sql, {PgLower(table).c_str()}, where))
            return false;
        while (stmt->Fetch()) {
            tString name = stmt->FieldText(0);
            name.Trim();
            const bool expression = stmt->FieldAsDouble(5) != 0;
            if (out.empty() || !(out.back().Name == name)) {
                // The name is written unquoted in the statements that make the index again or rename it:
                // one that is not a plain identifier as PostgreSQL folds it (a quoted name with capitals or
                // other characters) would be folded or run as more than a name. Refused before any DDL.
                if (!PgIsIdentifier(name.c_str()) || !(PgLower(name.c_str()) == name))
                    return refuse("Index [%s] of table [%s] has a name that cannot be written unquoted; "
                                  "refused.",
                                  name);
                out.emplace_back();
                tRestructIndex &index = out.back();
                index.Name = name;
                index.Unique = stmt->FieldAsDouble(1) != 0;
                index.Expression = expression;
                index.Definition = IndexDefinitionTail(stmt->FieldText(6), name);
                tString space = stmt->FieldText(4);
                space.Trim();
                if (!space.IsEmpty()) {
                    // The server's text leaves the tablespace out: it goes in before the condition, which
                    // ends the text.
                    const tString condition = stmt->FieldText(9);
                    const tString tail = condition.IsEmpty() ? tString() : tString(" WHERE ") + condition;
                    const int head = index.Definition.Length() - tail.Length();
                    const bool ends =
                        head > 0 && std::strcmp(index.Definition.c_str() + head, tail.c_str()) == 0;
                    if (!PgIsIdentifier(space.c_str()) || !ends)
                        index.Definition.Clear();
                    else
                        index.Definition = index.Definition.Copy(0, head) + " TABLESPACE " + space + tail;
                }
                if (index.Definition.IsEmpty())
                    return refuse("Index [%s] of table [%s] cannot be read from the catalogue to be made "
                                  "again; refused.",
                                  name);
                if (expression) {
                    tString oid = stmt->FieldText(7);
                    oid.Trim();
                    expressions.emplace_back(out.size() - 1, oid);
                }
            }
            tRestructIndex &index = out.back();
            index.TypeBound = index.TypeBound || stmt->FieldAsDouble(8) != 0;
            if (expression)
                continue;
            tString column = stmt->FieldText(2);
            column.Trim();
            if (column.IsEmpty() || !PgIsIdentifier(column.c_str()))
                index.Expression = true;
            // An INCLUDE column counts as a key: the index cannot be made again without it either.
            index.Keys.push_back(column.Upper());
            index.Descending.push_back(stmt->FieldAsDouble(3) != 0);
        }
        if (stmt->GetLastError() != 0)
            return false;
    }
    // The columns an expression index reads, its condition's included, as the server records them.
    const char *reads = "select a.attname from pg_depend d join pg_attribute a on a.attrelid = d.refobjid "
                        "and a.attnum = d.refobjsubid where d.classid = 'pg_class'::regclass and "
                        "d.objid = cast(? as oid) and d.refobjsubid > 0 order by a.attnum";
    for (const auto &[position, oid] : expressions) {
        tRestructIndex &index = out[position];
        std::unique_ptr<tPostgresStmt> stmt(NewStmt());
        if (!stmt || !stmt->ExecTextParams(reads, {oid.c_str()}, where))
            return false;
        while (stmt->Fetch()) {
            tString column = stmt->FieldText(0);
            column.Trim();
            index.Keys.push_back(column.Upper());
        }
        if (stmt->GetLastError() != 0)
            return false;
        if (index.Keys.empty())
            return refuse("Index [%s] of table [%s] cannot be read from the catalogue to be made again; "
                          "refused.",
                          index.Name);
    }
    return true;
}

bool tPostgresConnection::CreateIndexLike(const tRestructIndex &index, const char *name, const char *table,
                                          const char *where) {
    return Exec(PlainCreateIndexSQL(index, name, table).c_str(), where);
}

bool tPostgresConnection::ReadDefaults(const char *table, std::vector<std::pair<tString, tString>> &out,
                                       const char *where) {
    out.clear();
    // A generated column's expression is kept in pg_attrdef too: it is no default.
    const char *sql =
        "select a.attname, pg_get_expr(d.adbin, d.adrelid) from pg_attribute a join pg_attrdef d "
        "on d.adrelid = a.attrelid and d.adnum = a.attnum where a.attrelid = to_regclass(?) and "
        "a.attnum > 0 and not a.attisdropped and a.attgenerated = '' order by a.attnum";
    return ForTableRows(sql, table, where, [&](tPostgresStmt &row) {
        tString name = row.FieldText(0);
        name.Trim();
        name.Upper();
        // The record number's sequence, the stamps' time of insert, the UUIDs the database draws and the
        // other control columns' values are the driver's own, made again as it makes them.
        if (!IsRecordControl(name.c_str()) && !IsCarriedControl(name.c_str()) && !IsUUIDField(name.c_str()))
            out.emplace_back(name, row.FieldText(1));
    });
}

bool tPostgresConnection::ForTableRows(const char *sql, const char *table, const char *where,
                                       const std::function<void(tPostgresStmt &row)> &each) {
    std::unique_ptr<tPostgresStmt> stmt(NewStmt());
    if (!stmt || !stmt->ExecTextParams(sql, {PgLower(table).c_str()}, where))
        return false;
    while (stmt->Fetch())
        each(*stmt);
    return stmt->GetLastError() == 0;
}

tRestructureTexts tPostgresConnection::RestructureTexts(const char *where) {
    tRestructureTexts texts;
    texts.ReadIndexes = [this, where](const char *table, std::vector<tRestructIndex> &out) {
        return ReadIndexes(table, out, where);
    };
    texts.ReadDefaults = [this, where](const char *table, std::vector<std::pair<tString, tString>> &out) {
        return ReadDefaults(table, out, where);
    };

    // char(n) and varchar(n) hold n characters.
    texts.DefaultLengthInCharacters = true;
    texts.TextLength = [](const char *column) { return tString("char_length(rtrim(") + column + "))"; };
    // A number becomes its own text, fractions and sign included: what matters is that text's length.
    texts.DropsFractions = false;
    texts.LossCondition = [](tLossTest test, const tActionField &a) -> std::optional<tString> {
        tString out;
        if (test == tLossTest::TooManyDigits) {
            out = tString("char_length(") + NumberText(a.Name) + ") > ";
            AppendNumber(out, a.Length);
        } else if (test == tLossTest::CutText) {
            out = tString("char_length(rtrim(") + a.Name + ")) > ";
            AppendNumber(out, a.Length);
        } else if (test == tLossTest::Filled && a.OldType == 'M') {
            // A text memo or a binary one (bytea, which rtrim does not take).
            out = tString("coalesce(octet_length(") + a.Name + "), 0) > 0";
        } else {
            return std::nullopt;
        }
        return out;
    };
    return texts;
}

bool tPostgresConnection::RunBlocks(const char *sql, bool hasWhere, int64_t last, tStatusAbs *status,
                                    const char *where) {
    if (last < 0) {
        SetError(-19, where, Tr("Unable to read the highest record number."), true);
        return false;
    }
    const bool savepoints = IsInTransaction();
    // One block below the numbering, then the ranges of kBlock record numbers up to the last.
    auto runBlock = [&](const tString &block) {
        for (int attempt = 0;; ++attempt) {
            if (savepoints && !Exec("SAVEPOINT VANDREL_BLOCK", where))
                return false;
            std::unique_ptr<tPostgresStmt> stmt(NewStmt());
            bool done = stmt && stmt->ExecDirect(block.c_str(), where, true, false);
            const bool retry = !done && stmt && stmt->IsLockTimeout() && attempt < kLockRetries &&
                               !(GetDBServer() && GetDBServer()->IsTerminated());
            if (savepoints)
                Exec(done ? "RELEASE SAVEPOINT VANDREL_BLOCK" : "ROLLBACK TO SAVEPOINT VANDREL_BLOCK", where);
            if (done || !retry)
                return done;
        }
    };
    tString low(sql);
    low += hasWhere ? " AND R_E_C_N_O_ <= 0" : " WHERE R_E_C_N_O_ <= 0";
    if (!runBlock(low))
        return false;
    for (int64_t lower = 0; lower < last; lower += kBlock) {
        if (GetDBServer() && GetDBServer()->IsTerminated()) {
            SetError(-19, where, Tr("Operation stopped: the session was ended."), true);
            return false;
        }
        if (status) {
            tString progress("EXECINBLOCKS,");
            AppendNumber(progress, lower + kBlock);
            progress += ",";
            AppendNumber(progress, last);
            status->SetStatus(progress.c_str());
        }
        tString block(sql);
        block += hasWhere ? " AND R_E_C_N_O_ > " : " WHERE R_E_C_N_O_ > ";
        AppendNumber(block, lower);
        block += " AND R_E_C_N_O_ <= ";
        AppendNumber(block, lower + kBlock);
        if (!runBlock(block)) {
            tString text;
            text.sprintf(Tr("ExecInBlocks operation FAILED. Processed %lld of %lld record(s)."),
                         static_cast<long long>(lower), static_cast<long long>(last));
            SetErrorText(text.c_str(), where, true);
            return false;
        }
    }
    return true;
}

bool tPostgresConnection::CheckAlterNames(const tTableDefinition &definition, tActionFieldList &actions,
                                          const char *where) {
    if (!CheckName(definition.GetName(), where))
        return false;
    for (int32_t i = 0; i < actions.Count(); ++i)
        if (!CheckName(actions[i]->Name.c_str(), where))
            return false;
    return true;
}

// The column definition of an action's new state, as CREATE TABLE writes it.
void tPostgresConnection::AppendActionColumn(tString &out, const tActionField &action, const tString &kept,
                                             const tPgColumnRule &rule) {
    tField field(action.Name.c_str(), action.Type, action.Length, action.Decimals, true, true);
    GetColumnDefinition(out, &field, false, kept, rule);
}

bool tPostgresConnection::ReadNullRules(const char *table, tTableDefinition &described, const char *where) {
    const char *sql = "select a.attname, (not a.attnotnull)::int from pg_attribute a where a.attrelid = "
                      "to_regclass(?) and a.attnum > 0 and not a.attisdropped order by a.attnum";
    return ForTableRows(sql, table, where, [&](tPostgresStmt &row) {
        tString name = row.FieldText(0);
        name.Trim();
        name.Upper();
        if (tField *field = described.AddField(name.c_str(), 'X', 0, 0, false, true))
            field->Nullable = row.FieldAsDouble(1) != 0;
    });
}

tPgColumnRule tPostgresConnection::KeptRule(const tRestructurePlan &plan, const tActionField &action,
                                            const tTableDefinition &described) {
    tPgColumnRule rule;
    rule.Nullable = NewColumnNullRule(action, described, GetSettings().AcceptNullContent);
    rule.HadDefault = plan.HasDefault(action.Name.c_str());
    return rule;
}

std::function<tPgColumnRule(const tField &field)>
tPostgresConnection::KeptRules(const tRestructurePlan &plan, const tActionFieldList &actions,
                               const tTableDefinition &described) {
    return [this, &plan, &actions, &described](const tField &field) {
        for (int32_t i = 0; i < actions.Count(); ++i) {
            const tActionField &a = *actions[i];
            if (a.Name.CompareNoCase(field.Name.c_str()) == 0 && !(a.Flags & tActionField::DROPPED))
                return KeptRule(plan, a, described);
        }
        return tPgColumnRule();
    };
}

bool tPostgresConnection::ForcesRowSecurity(const char *table, bool &forced, const char *where) {
    forced = false;
    return ForTableRows("select relforcerowsecurity::int from pg_class where oid = to_regclass(?)", table,
                        where, [&](tPostgresStmt &row) { forced = row.FieldAsDouble(0) != 0; });
}

bool tPostgresConnection::LockForChange(const char *table, bool &forced, const char *where) {
    return Exec((tString("LOCK TABLE ") + table + " IN ACCESS EXCLUSIVE MODE").c_str(), where) &&
           ForcesRowSecurity(table, forced, where) &&
           (!forced ||
            Exec((tString("ALTER TABLE ") + table + " NO FORCE ROW LEVEL SECURITY").c_str(), where));
}

std::function<tString(const tField &field)>
tPostgresConnection::KeptDefaults(const tRestructurePlan &plan, const tActionFieldList &actions) {
    return [&plan, &actions](const tField &field) {
        for (int32_t i = 0; i < actions.Count(); ++i) {
            const tActionField &a = *actions[i];
            if (a.Name.CompareNoCase(field.Name.c_str()) == 0)
                return (a.Flags & (tActionField::ADDED | tActionField::DROPPED))
                           ? tString()
                           : plan.DefaultFor(a.Name.c_str(), field.Type, field.Length);
        }
        return tString();
    };
}

bool tPostgresConnection::AlterTable(tTableDefinition *definition, tActionFieldList &actions) {
    if (definition == nullptr || !CheckAlterNames(*definition, actions, kAlter0))
        return false;
    const char *table = definition->GetName();
    const bool force = GetConfigBool(GetDBMSName(), GetAlias(), "ForceAlterTable", true);
    if (!force) {
        for (int32_t i = 0; i < actions.Count(); ++i) {
            const tActionField &a = *actions[i];
            if ((a.Flags & tActionField::TYPE_CHANGED) ||
                (a.Type == 'C' && (a.Flags & tActionField::LENGTH_CHANGED)))
                return AlterStructure(definition, actions);
        }
    }
    // The plan reads the table under the lock the change holds to its end: no other session's write comes
    // between the probes and the change.
    tDDLUnit unit(*this);
    tRestructurePlan plan(*this, RestructureTexts(kAlter0), kAlter0);
    tTableDefinition described(table, GetAlias());
    tTableObjects objects;
    bool forced = false;
    if (!LockForChange(table, forced, kAlter0) || !plan.Prepare(*definition, actions) ||
        !ReadNullRules(table, described, kAlter0) || !ReadTableObjects(table, objects, kAlter0))
        return false;
    const int64_t highest = plan.Highest();

    constexpr uint16_t sized = tActionField::LENGTH_CHANGED | tActionField::DECIMALS_CHANGED;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        tActionField &a = *actions[i];
        if (a.Flags & tActionField::TYPE_CHANGED)
            a.Flags = a.Type == 'C' && a.OldType != 'M' ? kConvert : kRecreate;
        else if (a.Flags & sized) {
            if (a.Type == 'C')
                a.Flags = a.Length < a.OldLength ? kConvert : kRetype;
            else if (a.Type == 'N')
                a.Flags = 0;
        }
        if (!plan.HasRows() && a.Flags == kConvert)
            a.Flags = kRecreate;
    }
    auto touches = [](uint16_t flags) {
        return flags == tActionField::DROPPED || flags == kConvert || flags == kRecreate || flags == kRetype;
    };

    std::vector<const tRestructIndex *> affected;
    for (const tRestructIndex &index : plan.Indexes()) {
        for (int32_t i = 0; i < actions.Count(); ++i)
            if (touches(actions[i]->Flags) && index.Uses(actions[i]->Name.c_str())) {
                affected.push_back(&index);
                break;
            }
    }
    // The columns dropped, and those dropped and added again, take what reads them with them: what goes
    // with a dropped one goes, the rest is made again.
    std::vector<tString> remade;
    for (int32_t i = 0; i < actions.Count(); ++i)
        if (actions[i]->Flags == kConvert || actions[i]->Flags == kRecreate ||
            actions[i]->Flags == tActionField::DROPPED)
            remade.push_back(actions[i]->Name);
    if (!KeepTableObjects(plan, table, false, remade, affected, objects, kAlter0))
        return false;
    bool ok = true;
    auto run = [&](const tString &sql, const char *label) {
        if (ok && !sql.IsEmpty())
            ok = Exec(sql.c_str(), label);
    };
    auto exec = [&](const char *sql) { return Exec(sql, kAlter0); };
    ok = DropTableObjects(objects, false, exec);
    for (const tRestructIndex *index : affected) {
        tString sql("DROP INDEX ");
        sql += index->Name;
        run(sql, kAlter0);
    }
    tString drops;
    tString adds;
    tString converts;
    tString tmpDrops;
    tString retypes;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (a.Flags == kConvert) {
            tString sql("ALTER TABLE ");
            sql += table;
            sql += " RENAME COLUMN ";
            sql += a.Name;
            sql += " TO ";
            sql += Tmpc(i);
            run(sql, kAlter0);
            if (!converts.IsEmpty()) {
                converts += ",";
                tmpDrops += " , ";
            }
            converts += a.Name;
            converts += " = cast(";
            converts += a.OldType == 'N' ? NumberText(Tmpc(i)) : Tmpc(i);
            converts += " as ";
            converts += GetStringTypeName();
            converts += "(";
            AppendNumber(converts, a.Length);
            converts += "))";
            tmpDrops += " DROP COLUMN  ";
            tmpDrops += Tmpc(i);
        }
        if (a.Flags == tActionField::DROPPED || a.Flags == kRecreate) {
            drops += drops.IsEmpty() ? " DROP COLUMN " : " , DROP COLUMN ";
            drops += a.Name;
        }
        if (a.Flags == tActionField::ADDED || a.Flags == kConvert || a.Flags == kRecreate) {
            adds += adds.IsEmpty() ? " ADD COLUMN " : " ,  ADD COLUMN ";
            // A column made again keeps its own default where the plan says it does.
            const bool added = a.Flags == tActionField::ADDED;
            AppendActionColumn(adds, a, added ? tString() : plan.DefaultFor(a.Name.c_str(), a.Type, a.Length),
                               added ? tPgColumnRule() : KeptRule(plan, a, described));
        }
        if (a.Flags == kRetype) {
            // A wider text keeps a default of the column's own as it is (PostgreSQL casts it with the
            // column), the one whose text the plan could not write back as well; the gateway's empty value
            // (or none) takes the one of the new length.
            // A column without a default (one that takes NULLs) is left without one.
            const bool own = plan.OwnDefaultRead(a.Name.c_str(), a.OldType);
            const bool none = !plan.HasDefault(a.Name.c_str());
            if (!retypes.IsEmpty())
                retypes += " , ";
            retypes += " ALTER COLUMN ";
            retypes += a.Name;
            if (!own) {
                retypes += " DROP DEFAULT  ,  ALTER COLUMN ";
                retypes += a.Name;
            }
            retypes += " TYPE ";
            tString native;
            GetFieldType(retypes, a.Type, a.Length, a.Decimals, native, false);
            if (!own && !none) {
                retypes += " ,  ALTER COLUMN ";
                retypes += a.Name;
                retypes += " SET ";
                GetFieldDefValue(retypes, a.Type, a.Length);
            }
        }
    }
    tString prefix("ALTER TABLE ");
    prefix += table;
    if (!drops.IsEmpty())
        run(prefix + drops, kAlter1);
    if (!adds.IsEmpty())
        run(prefix + adds, kAlter2a);
    if (ok && !converts.IsEmpty()) {
        tString update("UPDATE ");
        update += table;
        update += " SET ";
        update += converts;
        ok = RunBlocks(update.c_str(), false, highest, nullptr, kAlter4);
        run(prefix + tmpDrops, kAlter3);
    }
    if (!retypes.IsEmpty())
        run(prefix + " " + retypes, kAlter4);
    if (ok)
        ok = plan.MakeIndexesAgain(affected, nullptr,
                                   [&](const tString &sql) { return Exec(sql.c_str(), kAlter0); });
    if (ok)
        ok = MakeTableObjects(table, objects, exec, kAlter0);
    if (ok && forced)
        run(prefix + " FORCE ROW LEVEL SECURITY", kAlter0);
    return unit.Finish(ok);
}

bool tPostgresConnection::AlterTableAddFields(tTableDefinition *definition, tActionFieldList &actions,
                                              tTableDefinition *newDefinition, tStatusAbs *status) {
    if (definition == nullptr || !CheckAlterNames(*definition, actions, kAddFields))
        return false;
    const char *table = definition->GetName();
    if (status)
        status->SetStatus("PREPARE");
    const bool acceptNull = GetSettings().AcceptNullContent;
    Settings().AcceptNullContent = true;
    tString list;
    bool needsRegister = false;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (a.Flags != tActionField::ADDED)
            continue;
        list += list.IsEmpty() ? " ADD COLUMN " : " ,  ADD COLUMN ";
        AppendActionColumn(list, a);
        needsRegister = needsRegister || a.Type == 'D' || a.Type == 'N' || a.Type == 'L';
    }
    Settings().AcceptNullContent = acceptNull;
    if (list.IsEmpty())
        return true;
    const int64_t highest = GetRecCount(table, false);
    if (highest < 0) {
        SetError(-19, kAddFields, Tr("Unable to read the highest record number."), true);
        return false;
    }
    // A failure once the columns exist takes them back with their field metadata rows (deleted only once
    // the columns are gone), so that the table is as it was; the answer names the step and says whether
    // that worked. Only the added fields are registered: the other fields' rows are never touched.
    std::vector<tString> names;
    for (int32_t i = 0; i < actions.Count(); ++i)
        if (actions[i]->Flags == tActionField::ADDED)
            names.push_back(actions[i]->Name);
    tUndoList undo;
    const char *step = "add the columns";
    auto fail = [&]() {
        const std::string error = GetLastErrorText();
        const bool undone = undo.Run();
        return RefuseFailedChange(*this, kAddFields, table, step, error, undone, true);
    };
    tString sql("ALTER TABLE ");
    sql += table;
    sql += list;
    if (status)
        status->SetStatus("ADDCOLUMNS");
    // Nothing was done when the ADD itself fails: the answer is the database's own.
    if (!Exec(sql.c_str(), kAddFields))
        return false;
    bool written = false;
    undo.Push([&] {
        tString drop("ALTER TABLE ");
        drop += table;
        for (size_t k = 0; k < names.size(); ++k) {
            drop += k > 0 ? ", DROP COLUMN " : " DROP COLUMN ";
            drop += names[k];
        }
        return Exec(drop.c_str(), kAddFields) && (!written || UnregisterFields(table, names));
    });
    if (needsRegister && newDefinition) {
        step = "register the fields";
        // A row left for an added name (by a table of that name dropped without its metadata) would break
        // the unique index on the table and field names: the column did not exist, so the row goes.
        if (!UnregisterFields(table, names) || !RegisterFields(*newDefinition, &names))
            return fail();
        written = true;
    }
    tString defaults;
    tString sets;
    tString conditions;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (a.Flags != tActionField::ADDED || a.Type == 'J' || a.Type == 'M')
            continue;
        defaults += defaults.IsEmpty() ? "ALTER TABLE " : " , ";
        if (defaults.Length() == 12) {
            defaults += table;
        }
        defaults += " ALTER COLUMN ";
        defaults += a.Name;
        defaults += " SET ";
        GetFieldDefValue(defaults, a.Type, a.Length);
        sets += sets.IsEmpty() ? "UPDATE " : " , ";
        if (sets.Length() == 7) {
            sets += table;
            sets += " SET ";
        }
        sets += a.Name;
        sets += " = ";
        switch (a.Type) {
        case 'A':
        case 'C':
        case 'D':
            sets += "'";
            for (int n = 0; n < a.Length; ++n)
                sets += " ";
            sets += "'";
            break;
        case 'L':
            sets += "'F'";
            break;
        case 'R':
            sets += "0";
            break;
        default:
            sets += "0.0";
            break;
        }
        conditions += conditions.IsEmpty() ? " WHERE " : " AND ";
        conditions += a.Name;
        conditions += " IS NULL ";
    }
    if (defaults.IsEmpty())
        return true;
    if (status)
        status->SetStatus("ADDCONSTRAINTS");
    step = "add the defaults";
    if (!Exec(defaults.c_str(), kAddFields))
        return fail();
    if (status)
        status->SetPhase("ADJUSTDEFAULT");
    step = "fill the rows";
    const bool ok = RunBlocks((sets + conditions).c_str(), true, highest, status, kAddFields);
    if (status)
        status->SetPhase(nullptr);
    return ok || fail();
}

// The copy columns of a rebuild: the actions that keep their values, with the expression that reads them.
void tPostgresConnection::CarriedColumns(tActionFieldList &actions, tString &columns, tString &expressions,
                                         tString *targets) {
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        const uint16_t f = a.Flags;
        if (f & (tActionField::ADDED | tActionField::DROPPED))
            continue;
        const bool typeChanged = a.Type != a.OldType || MemoKindChanges(a);
        if (typeChanged && !(a.Type == 'C' && a.OldType != 'M'))
            continue;
        if (!columns.IsEmpty()) {
            columns += ",";
            expressions += ",";
        }
        columns += a.Name;
        tString prefix = targets ? *targets : tString();
        if (typeChanged && a.OldType == 'N') {
            // The number's digits, as the change in place writes them; the plan has made sure they fit.
            expressions += "cast(";
            expressions += NumberText(prefix + a.Name);
            expressions += " as ";
            expressions += GetStringTypeName();
            expressions += "(";
            AppendNumber(expressions, a.Length);
            expressions += "))";
        } else if (a.Type == 'C' && a.Length < a.OldLength) {
            expressions += "substr(";
            expressions += prefix;
            expressions += a.Name;
            expressions += ",1,";
            AppendNumber(expressions, a.Length);
            expressions += ")";
        } else if (typeChanged) {
            expressions += "cast(";
            expressions += prefix;
            expressions += a.Name;
            expressions += " as ";
            expressions += GetStringTypeName();
            expressions += "(";
            AppendNumber(expressions, a.Length);
            expressions += "))";
        } else {
            expressions += prefix;
            expressions += a.Name;
        }
    }
}

bool tPostgresConnection::ForeignColumns(const char *table, const tActionFieldList &actions,
                                         std::vector<tForeignColumn> &out, std::vector<std::string> &controls,
                                         const char *where) {
    out.clear();
    controls.clear();
    const char *sql =
        "select a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull::int, "
        "coalesce(pg_get_expr(d.adbin, d.adrelid), '') from pg_attribute a left join pg_attrdef d "
        "on d.adrelid = a.attrelid and d.adnum = a.attnum where a.attrelid = to_regclass(?) and "
        "a.attnum > 0 and not a.attisdropped order by a.attnum";
    bool ok = true;
    const bool read = ForTableRows(sql, table, where, [&](tPostgresStmt &row) {
        tString name = row.FieldText(0);
        name.TrimRight();
        tString upper(name);
        upper.Upper();
        bool known = false;
        for (const char *control :
             {"D_E_L_E_T_", "R_E_C_N_O_", "R_E_C_D_E_L_", "S_T_A_M_P_", "I_N_S_D_T_", "R_E_C_I_N_P_"})
            known = known || upper == control;
        if (known)
            controls.emplace_back(upper.c_str());
        for (int32_t i = 0; i < actions.Count() && !known; ++i)
            known = actions[i]->Name.CompareNoCase(upper.c_str()) == 0;
        if (known)
            return;
        if (!ok || !PgIsIdentifier(name.c_str())) {
            if (ok) {
                tString text;
                text.sprintf(Tr("Table [%s]: column [%s] cannot be carried over by a rebuild; refused."),
                             table, name.c_str());
                SetError(-19, where, text.c_str(), true);
            }
            ok = false;
            return;
        }
        tForeignColumn column;
        column.Name = upper;
        column.Definition = upper + " " + row.FieldText(1);
        if (row.FieldAsDouble(2) != 0)
            column.Definition += " not null";
        tString fallback = row.FieldText(3);
        if (!fallback.IsEmpty())
            column.Definition += " default " + fallback;
        out.push_back(column);
    });
    return read && ok;
}

bool tPostgresConnection::AddForeignColumns(const std::vector<tForeignColumn> &foreign, const char *table,
                                            tTableDefinition &now, tString &columns, tString &expressions,
                                            tString *updateColumns, tString *updateExpressions,
                                            const std::function<bool(const char *sql)> &exec) {
    for (const tForeignColumn &column : foreign) {
        tString sql("ALTER TABLE ");
        sql += table;
        sql += " ADD COLUMN ";
        sql += column.Definition;
        if (!exec(sql.c_str()))
            return false;
        if (now.FindField(column.Name.c_str()) == nullptr)
            now.AddField(column.Name.c_str(), 'X', 0, 0, false, true);
        auto append = [&](tString &list, const char *prefix) {
            if (!list.IsEmpty())
                list += ",";
            list += prefix;
            list += column.Name;
        };
        append(columns, "");
        append(expressions, "");
        if (updateColumns != nullptr && updateExpressions != nullptr) {
            append(*updateColumns, "");
            append(*updateExpressions, "O.");
        }
    }
    return true;
}

bool tPostgresConnection::SequencesToCarry(const char *table, const tTableDefinition &now,
                                           const std::vector<tForeignColumn> &foreign,
                                           const std::function<tString(const tField &field)> &kept,
                                           std::vector<std::pair<tString, tString>> &out, const char *where) {
    out.clear();
    const char *sql =
        "select n.nspname, s.relname, a.attname from pg_depend d join pg_class s on s.oid = "
        "d.objid and s.relkind = 'S' join pg_namespace n on n.oid = s.relnamespace join "
        "pg_attribute a on a.attrelid = d.refobjid and a.attnum = d.refobjsubid where d.classid = "
        "'pg_class'::regclass and d.refclassid = 'pg_class'::regclass and d.refobjid = "
        "to_regclass(?) and d.deptype = 'a' order by a.attnum";
    return ForTableRows(sql, table, where, [&](tPostgresStmt &row) {
        tString schema = row.FieldText(0), sequence = row.FieldText(1), column = row.FieldText(2);
        schema.Trim();
        sequence.Trim();
        column.Trim();
        column.Upper();
        if (IsRecordControl(column.c_str()) || IsCarriedControl(column.c_str()))
            return;
        bool carried = false;
        for (const tForeignColumn &f : foreign)
            carried = carried || f.Name == column;
        if (const tField *field = now.FindField(column.c_str()); field != nullptr && !carried)
            carried = !kept(*field).IsEmpty();
        const bool plain = PgIsIdentifier(schema.c_str()) && PgIsIdentifier(sequence.c_str()) &&
                           PgLower(schema.c_str()) == schema && PgLower(sequence.c_str()) == sequence;
        if (carried && plain)
            out.emplace_back(schema + "." + sequence, column);
    });
}

// The new definition of a rebuild: the kept and added columns, then the control columns of the old one.
std::unique_ptr<tTableDefinition>
tPostgresConnection::RebuiltDefinition(const tTableDefinition &definition, tActionFieldList &actions,
                                       const std::vector<const char *> &controls) {
    auto rebuilt = std::make_unique<tTableDefinition>(definition.GetName(), GetAlias());
    rebuilt->SetAutoRecnoKind(definition.GetAutoRecnoKind());
    rebuilt->SetLargeRecno(definition.IsLargeRecno());
    rebuilt->SetFieldCapacity(actions.Count() + 5);
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (a.Flags & tActionField::DROPPED)
            continue;
        rebuilt->AddField(a.Name.c_str(), a.Type, a.Length, a.Decimals, true, true);
    }
    if (GetUnifiedMode() != 2)
        rebuilt->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    rebuilt->AddField("R_E_C_N_O_", 'R', 4, 0, false, true);
    for (const char *name : controls)
        AddControlColumn(*rebuilt, name, 4);
    // The stamp trigger comes back with the column, whether the definition names it or not.
    MarkStampColumns(*rebuilt);
    return rebuilt;
}

bool tPostgresConnection::AlterStructure(tTableDefinition *definition, tActionFieldList &actions) {
    if (definition == nullptr || !CheckAlterNames(*definition, actions, kStructure))
        return false;
    const char *table = definition->GetName();
    tString backup(table);
    backup += "_BKP";
    if (backup.Length() > 63 || !CheckName(backup.c_str(), kStructure))
        return false;
    const bool autoRecno = definition->IsAutoRecno();
    // Everything is read under the lock the change holds to its end: a write another session commits before
    // it is in the backup, one after it waits for the new table.
    tDDLUnit unit(*this);
    tRestructurePlan plan(*this, RestructureTexts(kStructure), kStructure);
    // Row-level security forced on the owner is lifted for the change: the new table is forced again after
    // its other objects.
    bool forced = false;
    if (!LockForChange(table, forced, kStructure) || !plan.Prepare(*definition, actions))
        return false;
    // Columns outside the change keep their native type and their values; every column made again its NULL
    // rule; what the table carries beside its columns is made again.
    std::vector<tForeignColumn> foreign;
    std::vector<std::string> listed;
    tTableDefinition described(table, GetAlias());
    tTableObjects objects;
    if (!ForeignColumns(table, actions, foreign, listed, kStructure) ||
        !ReadNullRules(table, described, kStructure) || !ReadTableObjects(table, objects, kStructure) ||
        !KeepTableObjects(plan, table, true, {}, {}, objects, kStructure))
        return false;
    if (forced) {
        objects.Items.emplace_back();
        objects.Items.back().Order = tTableObject::Security;
        objects.Items.back().Make.push_back(tString("ALTER TABLE ") + table + " FORCE ROW LEVEL SECURITY");
    }
    // Every control column the table has is kept, whether the definition names it or not.
    const std::vector<const char *> kept = KeptControls(*definition, listed);
    std::unique_ptr<tTableDefinition> rebuilt = RebuiltDefinition(*definition, actions, kept);
    if (!plan.KeepsIndexes(*rebuilt))
        return false;
    const std::function<tString(const tField &field)> defaults = KeptDefaults(plan, actions);
    std::vector<std::pair<tString, tString>> sequences;
    if (!SequencesToCarry(table, *rebuilt, foreign, defaults, sequences, kStructure))
        return false;
    bool ok = true;
    auto run = [&](const tString &sql) {
        if (ok)
            ok = Exec(sql.c_str(), kStructure);
    };
    auto exec = [&](const char *sql) { return Exec(sql, kStructure); };
    if (ok && CanOpen(backup.c_str()))
        ok = DropTable(backup.c_str(), kStructure);
    run(tString("create table ") + backup + " as select * from " + table);
    run(tString("CREATE INDEX ") + backup + "IDX ON " + backup + "(R_E_C_N_O_)");
    for (const auto &[sequence, column] : sequences)
        run(tString("ALTER SEQUENCE ") + sequence + " OWNED BY NONE");
    if (ok)
        ok = DropTableObjects(objects, true, exec) && DropTable(table, kStructure);
    tString create;
    GetCreateTableSQL(create, rebuilt.get(), defaults, KeptRules(plan, actions, described));
    run(create);

    tString columns;
    tString expressions;
    CarriedColumns(actions, columns, expressions, nullptr);
    if (ok)
        ok = AddForeignColumns(foreign, table, *rebuilt, columns, expressions, nullptr, nullptr, exec);
    for (const auto &[sequence, column] : sequences)
        run(tString("ALTER SEQUENCE ") + sequence + " OWNED BY " + table + "." + column);
    tString controls;
    if (GetUnifiedMode() != 2)
        controls += ",D_E_L_E_T_";
    controls += ",R_E_C_N_O_";
    for (const char *name : kept)
        if (Lists(listed, name)) {
            controls += ",";
            controls += name;
        }
    tString copy("INSERT INTO ");
    copy += table;
    copy += "(";
    copy += columns;
    copy += columns.IsEmpty() ? controls.c_str() + 1 : controls.c_str();
    copy += ") select ";
    copy += expressions;
    copy += expressions.IsEmpty() ? controls.c_str() + 1 : controls.c_str();
    copy += " from ";
    copy += backup;
    const int64_t last = ok ? GetRecCount(backup.c_str(), false) : -1;
    if (ok)
        ok = RunBlocks(copy.c_str(), false, last, nullptr, kStructure);
    if (ok && autoRecno) {
        tString sql("SELECT setval(pg_get_serial_sequence('");
        sql += PgLower(table);
        sql += "', 'r_e_c_n_o_'), ";
        AppendNumber(sql, last + 1);
        sql += ", false)";
        run(sql);
    }
    if (ok && AfterCreateTable(rebuilt.get()) != 0)
        ok = false;
    // The stamp index comes back with the stamp trigger above, so it is made once.
    tString stampIndex;
    if (rebuilt->HasRowStamp())
        CreateStampIndex(stampIndex, table);
    if (ok)
        ok = plan.MakeIndexesAgain(
            plan.AllIndexes(), rebuilt.get(),
            [&](const tString &sql) { return Exec(sql.c_str(), kStructure); }, !stampIndex.IsEmpty());
    if (ok)
        ok = MakeTableObjects(table, objects, exec, kStructure);
    // The copy is complete: the backup goes in the same transaction.
    if (ok)
        ok = DropTable(backup.c_str(), kStructure);
    return unit.Finish(ok);
}

} // namespace vandrel
