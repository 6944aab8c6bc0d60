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
#include "lib_vandrel/dbconn/rebuildsequence.h"
#include "lib_vandrel/dbconn/restructure.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/db2/db2connection.h"
#include "lib_vandrel/drivers/db2/db2sql.h"
#include "lib_vandrel/drivers/db2/db2statement.h"
#include "lib_vandrel/isam/genericfile.h"
#include "lib_vandrel/odbc/catalogrows.h"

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

bool tDB2Connection::SettleLeftovers(const char *table, const char *where) {
    const std::string t = table, b = t + "_BKP";
    // The backup is the old table itself under another name, without its indexes: it takes its name again,
    // with its key where it lacks it.
    return SettleLeftBackup(*this, where, table, [&] {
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
    // Names as the other SYSCAT reads take them: blanks trimmed on the right only.
    return RefuseUnkeptObjectRows(*stmt, where, table, true);
}

// DB2's rebuild: the table, stripped of its indexes, key and numbering, is renamed to its backup, and the
// new table made from the request takes the rows back from it.
class tDB2Rebuild : public tRebuildSequence {
public:
    tDB2Rebuild(tDB2Connection &db, tTableDefinition &definition, tActionFieldList &actions)
        : tRebuildSequence(db, kAlterStructure, definition, actions), m_db(db) {}

protected:
    bool CheckNames() override { return m_db.ChecksAlterNames(Definition(), Actions(), Where()); }
    bool SettleLeftovers() override { return m_db.SettleLeftovers(Table().c_str(), Where()); }
    tRestructureTexts Texts() override { return m_db.RestructureTexts(Where()); }
    bool BeforeAnyDdl() override {
        return m_db.DescribeIndexes(&Described()) && m_db.RefuseUnkeptObjects(Table().c_str(), Where());
    }
    void MakeNewTable(tTableDefinition &fresh) override {
        // The request's record numbers are the control columns the new table gets after its fields; a
        // D_E_L_E_T_ it names takes the place of the table's own.
        bool deletedAsked = false;
        AddNewFields(fresh, [&](const tActionField &a) {
            deletedAsked = deletedAsked || a.Name == "D_E_L_E_T_";
            return !(a.Name == "R_E_C_N_O_" || a.Name == "R_E_C_D_E_L_");
        });
        AddControls(fresh, !deletedAsked && m_db.GetUnifiedMode() != 2, Controls().RecDel, 4);
        fresh.SetLargeRecno(Described().IsLargeRecno());
        // Numbered as the table was: the numbering step (AfterCreateTable) makes its sequence and trigger.
        fresh.SetAutoRecno(Definition().IsAutoRecno());
    }
    tString CreateText(tTableDefinition &table, bool) override {
        tString sql;
        m_db.GetCreateTableSQL(sql, &table, &Plan());
        return sql;
    }
    tString NumberAsText(const tActionField &a) override {
        tString cast;
        cast.sprintf("cast(decimal(%s,%u,%u) as char(%u))", a.Name.c_str(),
                     static_cast<unsigned>(a.OldLength), static_cast<unsigned>(a.OldDecimals),
                     static_cast<unsigned>(a.Length));
        return cast;
    }
    tString CutText(const tActionField &a) override {
        tString left;
        left.sprintf("left(%s,%u)", a.Name.c_str(), static_cast<unsigned>(a.Length));
        return left;
    }
    bool Renames() const override { return true; }
    bool RenameToBackup(tChangeStep &step) override {
        const std::string t = Table().c_str(), owner = m_db.GetOwner();
        step.Name = "drop the old indexes";
        for (const tRestructIndex *index : Plan().AllIndexes()) {
            tString sql;
            m_db.DropIndex(sql, t.c_str(), index->Name.c_str());
            if (sql.IsEmpty() || !Exec(sql.c_str()))
                return false;
        }
        Exec(("ALTER TABLE " + owner + t + " DROP PRIMARY KEY").c_str());
        if (m_db.CanOpen(t.c_str(), (t + "_PK").c_str()) && !Exec(("DROP INDEX " + t + "_PK").c_str()))
            return false;
        if (Described().IsAutoRecno()) {
            step.Name = "drop the numbering";
            if (m_db.isSequence((t + "_SEQ").c_str()) && !Exec(("DROP SEQUENCE " + t + "_SEQ").c_str()))
                return false;
            if (m_db.isTrigger((t + "_BIR").c_str()) && !Exec(("DROP TRIGGER " + t + "_BIR").c_str()))
                return false;
        }
        step.Name = "rename the table to its backup";
        return Exec(("RENAME TABLE " + owner + t + " TO " + Backup().c_str()).c_str());
    }
    // GetRecnoIndex makes the backup's unique index <T>_BKP_PK and answers its primary key.
    tString BackupKeyText() override {
        tString key;
        m_db.GetRecnoIndex(Backup().c_str(), key, false);
        return key;
    }
    bool Copies(const tActionField &a, bool) override { return !IsRecordControl(a.Name.c_str()); }
    bool CopiesDeletedMark() override {
        return Fresh().GetDeletedPos() >= 0 && Described().GetDeletedPos() >= 0;
    }
    bool NumbersBeforeIndexes() const override { return true; }

private:
    tDB2Connection &m_db;
};

bool tDB2Connection::AlterStructure(tTableDefinition *definition, tActionFieldList &actions) {
    return definition != nullptr && tDB2Rebuild(*this, *definition, actions).Run();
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
        if (!EachCatalogueRow(*stmt, 4, where, table, [&] {
                tString name = stmt->FieldText(0), schema = stmt->FieldText(1), rule = stmt->FieldText(2),
                        type = stmt->FieldText(3);
                name.TrimRight();
                schema.TrimRight();
                rule.TrimRight();
                type.Trim();
                // The primary key's index comes back with the key.
                if (rule == "P")
                    return true;
                tRestructIndex index;
                index.Name = name;
                index.Unique = rule == "U";
                index.Clustered = type == "CLUS";
                found.emplace_back(index, schema.c_str());
                return true;
            }))
            return false;
    }
    for (auto &entry : found) {
        // References, not a structured binding: the row reader below captures the index.
        tRestructIndex &index = entry.first;
        const std::string &schema = entry.second;
        std::unique_ptr<tDB2Stmt> stmt(NewStmt());
        if (!stmt->ExecTextParams("SELECT COLNAME,COLORDER FROM SYSCAT.INDEXCOLUSE WHERE INDSCHEMA = ? AND "
                                  "INDNAME = ? ORDER BY COLSEQ FOR READ ONLY",
                                  {schema, index.Name.c_str()}, where))
            return false;
        if (!EachCatalogueRow(*stmt, 2, where, table, [&] {
                tString column = stmt->FieldText(0), order = stmt->FieldText(1);
                column.TrimRight();
                order.TrimRight();
                // An INCLUDE column (no key of the order or the uniqueness) or a key in random order would
                // come back as a plain ascending key: a unique index would then be unique over more columns.
                if (order == "I" || order == "R") {
                    tString text;
                    text.sprintf(Tr("Index [%s] of table [%s] has the column [%s] %s, which the change would "
                                    "not make again; refused."),
                                 index.Name.c_str(), table, column.c_str(),
                                 order == "I" ? "as an INCLUDE column" : "in random order");
                    SetError(-19, where, text.c_str(), true);
                    return false;
                }
                index.Keys.push_back(column);
                index.Descending.push_back(order == "D");
                return true;
            }))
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
    if (!EachCatalogueRow(*stmt, 4, where, table, [&] {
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
                return true;
            out.emplace_back(column, text);
            return true;
        }))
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
