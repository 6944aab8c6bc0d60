// DB2 table alteration: the in-place ALTER TABLE (columns added and dropped, character columns widened)
// with the REORG check, and the rebuild through the backup table <T>_BKP for every other change, which
// copies the rows back in blocks of record numbers and makes the old indexes again.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/actionfield.h"
#include "lib_vandrel/dbconn/rebuildcolumns.h"
#include "lib_vandrel/dbconn/restructure.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/db2/db2connection.h"
#include "lib_vandrel/drivers/db2/db2sql.h"
#include "lib_vandrel/drivers/db2/db2statement.h"
#include "lib_vandrel/isam/genericfile.h"

namespace vandrel {

namespace {

[[maybe_unused]] const char *Tr(const char *text) {
    return Translate("tDB2Connection", text);
}

constexpr const char *kAlterTable = "tDB2Connection::AlterTable";
constexpr const char *kAlterStructure = "tDB2Connection::AlterStructure";

constexpr uint16_t kAdded = tActionField::ADDED;
constexpr uint16_t kDropped = tActionField::DROPPED;
constexpr uint16_t kTypeChanged = tActionField::TYPE_CHANGED;
constexpr uint16_t kLengthChanged = tActionField::LENGTH_CHANGED;

// What DB2 keeps of a table beside its columns, indexes and defaults, each row an object and its kind: its
// CHECK and referential constraints, those of other tables referring to it, its triggers, the privileges
// of anyone but the user that makes the new table, and the comments of the table and of its columns.
const char *const kTableObjects =
    "SELECT CONSTNAME, 'C' FROM SYSCAT.CHECKS WHERE TABSCHEMA = ? AND TABNAME = ? UNION ALL SELECT "
    "CONSTNAME, 'F' FROM SYSCAT.REFERENCES WHERE TABSCHEMA = ? AND TABNAME = ? UNION ALL SELECT CONSTNAME, "
    "'RF' FROM SYSCAT.REFERENCES WHERE REFTABSCHEMA = ? AND REFTABNAME = ? AND NOT (TABSCHEMA = ? AND "
    "TABNAME = ?) UNION ALL SELECT TRIGNAME, 'TR' FROM SYSCAT.TRIGGERS WHERE TABSCHEMA = ? AND TABNAME = ? "
    "AND TRIGNAME <> ? UNION ALL SELECT GRANTEE, 'GR' FROM SYSCAT.TABAUTH WHERE TABSCHEMA = ? AND TABNAME = "
    "? AND GRANTEE <> USER UNION ALL SELECT GRANTEE, 'GR' FROM SYSCAT.COLAUTH WHERE TABSCHEMA = ? AND "
    "TABNAME = ? AND GRANTEE <> USER UNION ALL SELECT TABNAME, 'CM' FROM SYSCAT.TABLES WHERE TABSCHEMA = ? "
    "AND TABNAME = ? AND REMARKS IS NOT NULL UNION ALL SELECT COLNAME, 'CM' FROM SYSCAT.COLUMNS WHERE "
    "TABSCHEMA = ? AND TABNAME = ? AND REMARKS IS NOT NULL FOR READ ONLY";

// The condition of a row whose column holds more than the empty value of its old type.
tString Db2FilledCondition(const tActionField &a) {
    tString out;
    switch (a.OldType) {
    case 'M':
        out.sprintf("%s IS NOT NULL AND LENGTH(%s) > 0", a.Name.c_str(), a.Name.c_str());
        break;
    case 'J':
        out.sprintf("%s IS NOT NULL", a.Name.c_str());
        break;
    case 'N':
    case 'R':
        out.sprintf("%s <> 0", a.Name.c_str());
        break;
    default:
        out.sprintf("%s <> ' '", a.Name.c_str());
        break;
    }
    return out;
}

// Whether the copy back carries the values of a field whose type changes ('A' is stored as 'C').
bool CopyKeepsValues(const tActionField &action) {
    if (!(action.Flags & kTypeChanged))
        return true;
    return action.Type == 'C' &&
           (action.OldType == 'N' || action.OldType == 'D' || action.OldType == 'L' || action.OldType == 'A');
}

} // namespace

bool tDB2Connection::ChecksAlterNames(const tTableDefinition &definition, tActionFieldList &actions,
                                      const char *where) {
    // The backup's key <T>_BKP_PK is the longest name derived from the table.
    if (!CheckName(definition.GetName(), where, 7))
        return false;
    for (int32_t i = 0; i < actions.Count(); ++i)
        if (!CheckName(actions[i]->Name.c_str(), where))
            return false;
    return true;
}

bool tDB2Connection::AlterTable(tTableDefinition *definition, tActionFieldList &actions) {
    if (definition == nullptr || !ChecksAlterNames(*definition, actions, kAlterTable))
        return false;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if ((a.Flags & kTypeChanged) ||
            ((a.Flags & kLengthChanged) && a.Type != 'N' && (a.Type != 'C' || a.Length <= a.OldLength)))
            return AlterStructure(definition, actions);
    }
    // A column dropped in place takes its indexes with it: the plan refuses, before any DDL, to drop a key
    // of a unique index or a column an expression index reads.
    for (int32_t i = 0; i < actions.Count(); ++i)
        if (actions[i]->Flags & kDropped) {
            tRestructurePlan plan(*this, RestructureTexts(kAlterTable), kAlterTable);
            if (!plan.Prepare(*definition, actions))
                return false;
            break;
        }
    const char *table = definition->GetName();
    tString sql("ALTER TABLE ");
    sql += GetOwner();
    sql += table;
    bool any = false;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (a.Flags & kAdded) {
            sql += " ADD ";
            GetCreateField(sql, a.Name.c_str(), a.Type, a.Length, a.Decimals, false, nullptr, false);
            any = true;
        } else if (a.Flags & kDropped) {
            sql += " DROP COLUMN ";
            sql += a.Name;
            any = true;
        } else if ((a.Flags & kLengthChanged) && a.Type == 'C' && a.Length > a.OldLength) {
            sql += " ALTER ";
            sql += a.Name;
            sql += " SET DATA TYPE ";
            sql += GetStringTypeName();
            sql += "(";
            sql += tString(static_cast<int>(a.Length));
            sql += ")";
            any = true;
        }
    }
    if (!any)
        return true;
    if (!Exec(sql.c_str(), kAlterTable)) {
        LogError("[DB2] AlterTable FAILED !!! Automatic Recover Using AlterStructure.", false, 0, 1);
        return AlterStructure(definition, actions);
    }
    if (!GetConfigBool(GetDBMSName(), GetAlias(), "CheckReorg", true))
        return true;
    return ReorgCheck(table);
}

bool tDB2Connection::ReorgCheck(const char *table) {
    tString sql;
    std::unique_ptr<tDB2Stmt> stmt(NewStmt());
    const bool tabInfo = stmt->ExecDirect("SELECT 1 FROM SYSCAT.FUNCTIONS WHERE FUNCSCHEMA='SYSPROC' AND "
                                          "FUNCNAME='ADMIN_GET_TAB_INFO'",
                                          kAlterTable, true, false) &&
                         stmt->GetColumnCount() > 0 && stmt->Fetch();
    stmt.reset(NewStmt());
    if (tabInfo) {
        sql = "SELECT 1 AS REORG FROM TABLE (SYSPROC.ADMIN_GET_TAB_INFO('";
        Db2AppendQuoted(sql, m_schema.c_str());
        sql += "','";
        Db2AppendQuoted(sql, table);
        sql += "')) WHERE REORG_PENDING='Y'";
    } else {
        sql = "SELECT 1 AS REORG FROM SYSIBMADM.ADMINTABINFO WHERE TABSCHEMA = '";
        Db2AppendQuoted(sql, m_schema.c_str());
        sql += "' AND TABNAME = '";
        Db2AppendQuoted(sql, table);
        sql += "' AND REORG_PENDING = 'Y'";
    }
    if (!stmt->ExecDirect(sql.c_str(), kAlterTable, true, false) || stmt->GetColumnCount() < 1 ||
        !stmt->Fetch())
        return true;
    stmt.reset();
    if (ThreadInfo()) {
        tString text;
        text.sprintf("[INFO] DB2 - %s - Running REORG on table %s.\n", GetAlias(), table);
        LogError(text.c_str(), false, 0, 1);
    }
    tString reset;
    GetConfigStr(GetDBMSName(), GetAlias(), "ReorgResetDict", "0", reset);
    sql = "CALL SYSPROC.ADMIN_CMD ('REORG TABLE ";
    Db2AppendQuoted(sql, GetOwner());
    Db2AppendQuoted(sql, table);
    if (std::atoi(reset.c_str()) > 0)
        sql += " RESETDICTIONARY";
    sql += "')";
    return Exec(sql.c_str(), kAlterTable);
}

tString tDB2Connection::TableLock(const char *table) {
    tString sql("LOCK TABLE ");
    sql += GetOwner();
    sql += table;
    sql += " IN EXCLUSIVE MODE";
    return sql;
}

bool tDB2Connection::SettleLeftovers(const char *table, const char *where) {
    const std::string t = table, b = t + "_BKP";
    // The backup is the old table itself under another name, without its indexes: it takes its name again,
    // with its key where it lacks it.
    return SettleLeftBackup(
        *this, where, table, [&] { return Exec(TableLock(b.c_str()).c_str(), where); },
        [&] {
            if (!Exec(("RENAME TABLE " + std::string(GetOwner()) + b + " TO " + t).c_str(), where))
                return false;
            if (CanOpen(t.c_str(), (b + "_PK").c_str()) || CanOpen(t.c_str(), (t + "_PK").c_str()))
                return true;
            tString key;
            GetRecnoIndex(t.c_str(), key, false);
            return key.IsEmpty() || Exec(key.c_str(), where);
        });
}

bool tDB2Connection::RefuseUnkeptObjects(const char *table, const char *where) {
    const std::string s = m_schema.c_str(), t = table;
    std::unique_ptr<tDB2Stmt> stmt(NewStmt());
    // The numbering trigger <T>_BIR is the gateway's, made again with the table.
    if (!stmt->ExecTextParams(kTableObjects,
                              {s, t, s, t, s, t, s, t, s, t, t + "_BIR", s, t, s, t, s, t, s, t}, where))
        return false;
    if (stmt->GetColumnCount() < 2) {
        RefuseAnswerShape(where, table);
        return false;
    }
    std::vector<tUnkeptObject> found;
    while (stmt->Fetch()) {
        tUnkeptObject o{stmt->FieldText(1), stmt->FieldText(0)};
        o.Kind.Trim();
        o.Name.TrimRight();
        found.push_back(o);
    }
    return stmt->Drained() && vandrel::RefuseUnkeptObjects(*this, where, table, found);
}

bool tDB2Connection::AlterStructure(tTableDefinition *definition, tActionFieldList &actions) {
    const char *where = kAlterStructure;
    if (definition == nullptr || !ChecksAlterNames(*definition, actions, where))
        return false;
    const std::string t = definition->GetName();
    const std::string b = t + "_BKP";
    const std::string owner = GetOwner();
    if (!NotInTransaction(*this, where, t.c_str()) || !SettleLeftovers(t.c_str(), where))
        return false;
    // The plan decides before any DDL: the rows, every change that would lose or alter values, the indexes
    // as the catalogue has them.
    tRestructurePlan plan(*this, RestructureTexts(where), where);
    if (!plan.Prepare(*definition, actions))
        return false;
    tTableDefinition described(t.c_str(), definition->GetEnvironment());
    tRebuildControls controls;
    if (!RebuildControls(*this, where, *definition, actions, described, controls) ||
        !DescribeIndexes(&described) || !RefuseUnkeptObjects(t.c_str(), where))
        return false;
    const std::vector<const tField *> &carried = controls.Carried;
    const std::vector<const tRestructIndex *> oldIndexes = plan.AllIndexes();
    // The rebuild is one transaction over the table locked first: a failure, a lost connection or a killed
    // server leaves the table as it was, with every row, and a write of another session is either in the
    // table before the rows are read or waits for the rebuilt one. The answer names the failed step.
    const char *step = "lock the table";
    std::string error;
    bool probed = true, undone = true;
    const bool done = InOneTransaction(
        *this, [&] { return Exec(TableLock(t.c_str()).c_str(), where); },
        [&] {
            // A value written before the lock that the change would lose refuses it, as Prepare does.
            if (!(probed = plan.ProbeAgain()))
                return false;
            step = "drop the old indexes";
            for (const tRestructIndex *index : oldIndexes) {
                tString sql;
                DropIndex(sql, t.c_str(), index->Name.c_str());
                if (sql.IsEmpty() || !Exec(sql.c_str(), where))
                    return false;
            }
            Exec(("ALTER TABLE " + owner + t + " DROP PRIMARY KEY").c_str(), where);
            if (CanOpen(t.c_str(), (t + "_PK").c_str()) && !Exec(("DROP INDEX " + t + "_PK").c_str(), where))
                return false;
            if (described.IsAutoRecno()) {
                step = "drop the numbering";
                if (isSequence((t + "_SEQ").c_str()) && !Exec(("DROP SEQUENCE " + t + "_SEQ").c_str(), where))
                    return false;
                if (isTrigger((t + "_BIR").c_str()) && !Exec(("DROP TRIGGER " + t + "_BIR").c_str(), where))
                    return false;
            }
            step = "rename the table to its backup";
            if (!Exec(("RENAME TABLE " + owner + t + " TO " + b).c_str(), where))
                return false;
            {
                tString key;
                GetRecnoIndex(b.c_str(), key, false);
                if (!key.IsEmpty())
                    Exec(key.c_str(), where, false);
            }
            step = "read the highest record number";
            const int64_t n = GetRecCount(b.c_str(), false);
            if (n < 0)
                return false;

            // The new table: the requested fields, then the control columns.
            tTableDefinition fresh(t.c_str(), definition->GetEnvironment());
            fresh.SetFieldCapacity(actions.Count() + 6);
            bool deletedAsked = false;
            for (int32_t i = 0; i < actions.Count(); ++i) {
                const tActionField &a = *actions[i];
                if (a.Flags & kDropped)
                    continue;
                if (a.Name == "D_E_L_E_T_")
                    deletedAsked = true;
                if (a.Name == "R_E_C_N_O_" || a.Name == "R_E_C_D_E_L_")
                    continue;
                tField *field = fresh.AddField(a.Name.c_str(), a.Type, a.Length, a.Decimals, true, true);
                if (field == nullptr)
                    continue;
                // A field there before keeps its NULL rule, and its own default where it still holds for the
                // column made again.
                field->Nullable = NewColumnNullRule(a, described, GetSettings().AcceptNullContent);
                if (!(a.Flags & kAdded))
                    field->Default = plan.DefaultFor(a.Name.c_str(), a.Type, a.Length);
            }
            if (!deletedAsked && GetUnifiedMode() != 2)
                fresh.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
            fresh.AddField("R_E_C_N_O_", 'R', 4, 0, false, true);
            const bool recDel = controls.CopyRecDel;
            if (controls.RecDel)
                fresh.AddField("R_E_C_D_E_L_", 'R', 4, 0, false, true);
            // The carried controls take the types the gateway gives them, not those the describe read.
            for (const tField *f : carried)
                AddControlColumn(fresh, f->Name.c_str(), 4);
            fresh.SetLargeRecno(described.IsLargeRecno());
            step = "create the new table";
            tString create;
            GetCreateTableSQL(create, &fresh, &plan);
            if (create.IsEmpty() || !Exec(create.c_str(), where))
                return false;
            fresh.SetAutoRecno(definition->IsAutoRecno());

            // The copy: every field that keeps its values, then the control columns both tables have.
            tString names;
            tString values;
            for (int32_t i = 0; i < actions.Count(); ++i) {
                const tActionField &a = *actions[i];
                if ((a.Flags & (kAdded | kDropped)) || IsRecordControl(a.Name.c_str()) || !CopyKeepsValues(a))
                    continue;
                if ((a.Flags & kTypeChanged) && a.OldType == 'M')
                    continue;
                if (!names.IsEmpty()) {
                    names += ",";
                    values += ",";
                }
                names += a.Name;
                if ((a.Flags & kTypeChanged) && a.OldType == 'N') {
                    tString cast;
                    cast.sprintf("cast(decimal(%s,%u,%u) as char(%u))", a.Name.c_str(),
                                 static_cast<unsigned>(a.OldLength), static_cast<unsigned>(a.OldDecimals),
                                 static_cast<unsigned>(a.Length));
                    values += cast;
                } else if ((a.Flags & kLengthChanged) && a.Type == 'C' && a.Length < a.OldLength) {
                    tString left;
                    left.sprintf("left(%s,%u)", a.Name.c_str(), static_cast<unsigned>(a.Length));
                    values += left;
                } else {
                    values += a.Name;
                }
            }
            auto control = [&](const char *name) {
                if (!names.IsEmpty()) {
                    names += ",";
                    values += ",";
                }
                names += name;
                values += name;
            };
            if (fresh.GetDeletedPos() >= 0 && described.GetDeletedPos() >= 0)
                control("D_E_L_E_T_");
            control("R_E_C_N_O_");
            if (recDel)
                control("R_E_C_D_E_L_");
            for (const tField *f : carried)
                control(f->Name.c_str());
            tString insert("INSERT INTO ");
            insert += owner.c_str();
            insert += t.c_str();
            insert += "(";
            insert += names;
            insert += ") SELECT ";
            insert += values;
            insert += " FROM ";
            insert += owner.c_str();
            insert += b.c_str();
            // The rows numbered 0 or below (an INSERT through SQL that gave no number) first, then the blocks
            // up to the highest number.
            step = "copy the rows back";
            if (!RunOnEveryRow(*this, where, insert, n, [&](const char *sql) { return Exec(sql, where); }))
                return false;
            // A row the copy left behind would go with T_BKP: T must hold every record number of it.
            step = "count the rows copied back";
            if (!BackupHoldsEveryRow(t.c_str(), b.c_str(), where, true))
                return false;
            step = "number the records";
            if (AfterCreateTable(&fresh) != 0)
                return false;
            // The old indexes whose key columns all survive, under their names and with their uniqueness: the
            // table is not as asked without them.
            step = "make the indexes again";
            if (!plan.MakeIndexesAgain(oldIndexes, &fresh,
                                       [&](const tString &sql) { return Exec(sql.c_str(), where); }))
                return false;
            step = "drop the backup";
            if (!DropTable(b.c_str(), where))
                return false;
            step = "commit";
            return true;
        },
        error, undone);
    if (done || !probed)
        return done;
    return RefuseFailedTransaction(*this, where, t.c_str(), step, error, undone);
}

bool tDB2Connection::ReadIndexes(const char *table, std::vector<tRestructIndex> &out, const char *where) {
    out.clear();
    std::vector<std::pair<tRestructIndex, std::string>> found; // the index and its schema
    {
        std::unique_ptr<tDB2Stmt> stmt(NewStmt());
        if (!stmt->ExecTextParams("SELECT INDNAME,INDSCHEMA,UNIQUERULE,INDEXTYPE FROM SYSCAT.INDEXES WHERE "
                                  "TABNAME = ? AND TABSCHEMA = ? FOR READ ONLY",
                                  {table, m_schema.c_str()}, where))
            return false;
        if (stmt->GetColumnCount() < 4) {
            RefuseAnswerShape(where, table);
            return false;
        }
        while (stmt->Fetch()) {
            tString name = stmt->FieldText(0), schema = stmt->FieldText(1), rule = stmt->FieldText(2),
                    type = stmt->FieldText(3);
            name.TrimRight();
            schema.TrimRight();
            rule.TrimRight();
            type.Trim();
            // The primary key's index comes back with the key.
            if (rule == "P")
                continue;
            tRestructIndex index;
            index.Name = name;
            index.Unique = rule == "U";
            index.Clustered = type == "CLUS";
            found.emplace_back(index, schema.c_str());
        }
        if (!stmt->Drained())
            return false;
    }
    for (auto &[index, schema] : found) {
        std::unique_ptr<tDB2Stmt> stmt(NewStmt());
        if (!stmt->ExecTextParams("SELECT COLNAME,COLORDER FROM SYSCAT.INDEXCOLUSE WHERE INDSCHEMA = ? AND "
                                  "INDNAME = ? ORDER BY COLSEQ FOR READ ONLY",
                                  {schema, index.Name.c_str()}, where))
            return false;
        if (stmt->GetColumnCount() < 2) {
            RefuseAnswerShape(where, table);
            return false;
        }
        while (stmt->Fetch()) {
            tString column = stmt->FieldText(0), order = stmt->FieldText(1);
            column.TrimRight();
            order.TrimRight();
            // An INCLUDE column (no key of the order or the uniqueness) or a key in random order would come
            // back as a plain ascending key: a unique index would then be unique over more columns.
            if (order == "I" || order == "R") {
                tString text;
                text.sprintf(Tr("Index [%s] of table [%s] has the column [%s] %s, which the change would not "
                                "make again; refused."),
                             index.Name.c_str(), table, column.c_str(),
                             order == "I" ? "as an INCLUDE column" : "in random order");
                SetError(-19, where, text.c_str(), true);
                return false;
            }
            index.Keys.push_back(column);
            index.Descending.push_back(order == "D");
        }
        if (!stmt->Drained())
            return false;
        // The record-number key is made with the table.
        const bool recnoKey = index.Keys.size() == 1 && index.Keys[0] == "R_E_C_N_O_";
        if (recnoKey || index.Keys.empty())
            continue;
        // An index this connection could not write again would be lost by the change: refused before it.
        if (!CheckName(index.Name.c_str(), where))
            return false;
        for (const tString &key : index.Keys)
            if (!CheckName(key.c_str(), where))
                return false;
        out.push_back(index);
    }
    return true;
}

bool tDB2Connection::ReadDefaults(const char *table, std::vector<std::pair<tString, tString>> &out,
                                  const char *where) {
    out.clear();
    std::unique_ptr<tDB2Stmt> stmt(NewStmt());
    stmt->SetLongAsChar(true);
    if (!stmt->ExecTextParams(
            "SELECT COLNAME,\"DEFAULT\",IDENTITY,GENERATED FROM SYSCAT.COLUMNS WHERE ( "
            "TABSCHEMA = ? AND TABNAME = ? AND \"DEFAULT\" IS NOT NULL ) ORDER BY COLNO FOR "
            "READ ONLY",
            {m_schema.c_str(), table}, where))
        return false;
    if (stmt->GetColumnCount() < 4) {
        RefuseAnswerShape(where, table);
        return false;
    }
    while (stmt->Fetch()) {
        tString column = stmt->FieldText(0), text = stmt->FieldText(1), identity = stmt->FieldText(2),
                generated = stmt->FieldText(3);
        column.TrimRight();
        text.Trim();
        identity.Trim();
        generated.Trim();
        // The gateway gives its control columns their defaults, and the database numbers and fills the
        // identity and generated ones.
        if (IsRecordControl(column.c_str()) || IsCarriedControl(column.c_str()) || identity == "Y" ||
            !generated.IsEmpty() || text.IsEmpty() || text.CompareNoCase("NULL") == 0)
            continue;
        out.emplace_back(column, text);
    }
    if (!stmt->Drained())
        return false;
    stmt.reset();
    // A text that may have lost a character is kept only where, written as a literal, it is the
    // catalogue's exactly.
    return KeepConfirmedDefaults(
        *this, table, out, where, [&](const tString &column, const tString &text, bool &same) {
            tString sql(
                "SELECT COUNT(*) AS TOTAL FROM SYSCAT.COLUMNS WHERE ( TABSCHEMA = ? AND TABNAME = ? AND "
                "COLNAME = ? AND HEX(\"DEFAULT\") = HEX(");
            AppendLiteral(sql, text.c_str());
            sql += ") ) FOR READ ONLY";
            std::unique_ptr<tDB2Stmt> check(NewStmt());
            if (!check->ExecTextParams(sql.c_str(), {m_schema.c_str(), table, column.c_str()}, where))
                return false;
            if (!check->Fetch()) {
                RefuseAnswerShape(where, table);
                return false;
            }
            same = std::atof(check->FieldText(0).c_str()) >= 1;
            return true;
        });
}

tRestructureTexts tDB2Connection::RestructureTexts(const char *where) {
    tRestructureTexts texts;
    texts.ReadIndexes = [this, where](const char *table, std::vector<tRestructIndex> &out) {
        return ReadIndexes(table, out, where);
    };
    texts.ReadDefaults = [this, where](const char *table, std::vector<std::pair<tString, tString>> &out) {
        return ReadDefaults(table, out, where);
    };
    // Graphic text columns (VARGRAPHIC, GRAPHIC) count their length in characters, the others in bytes.
    texts.DefaultLengthInCharacters = std::strstr(GetStringTypeName(), "GRAPHIC") != nullptr;
    texts.CreateIndex = [this](const tRestructIndex &index, const char *table) {
        tString sql = IndexText(index, GetOwner(), table);
        if (index.Clustered)
            sql += " CLUSTER";
        GetIndexStorageClause(sql);
        return sql;
    };
    // The copy writes a number through decimal(length,decimals) with its decimals: the text's length counts
    // them, more decimals than the field's are rounded away (a fraction too, in a field without decimals: the
    // column is a DOUBLE), and no more digits than length - decimals go before the point.
    texts.LossCondition = [](tLossTest test, const tActionField &a) {
        return RebuildLossCondition(
            test, a, "LENGTH(RTRIM(%s))", true, Db2FilledCondition(a),
            std::max(1, static_cast<int>(a.OldLength) - static_cast<int>(a.OldDecimals)));
    };
    return texts;
}

} // namespace vandrel
