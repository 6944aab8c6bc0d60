// OpenEdge table alteration: added columns in place, every other change by a rebuild through the backup
// table <T>_BKP (rows copied out, the table made again, rows copied back, memos one by one), with the old
// indexes, the sequence and the insert trigger made again afterwards.

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_vandrel/dbconn/rebuildcolumns.h"
#include "lib_vandrel/dbconn/rebuildsequence.h"
#include "lib_vandrel/dbconn/restructure.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/openedge/oeconnection.h"
#include "lib_vandrel/drivers/openedge/oesql.h"
#include "lib_vandrel/drivers/openedge/oestatement.h"
#include "lib_vandrel/odbc/catalogrows.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tOpenEdgeConnection", text);
}

const char *const kAlterTable = "tOpenEdgeConnection::AlterTable";
const char *const kAlterStructure = "tOpenEdgeConnection::AlterStructure";

// The digits of the NUMERIC a number passes through on its way to text.
constexpr int kNumericDigits = 38;

bool IsAdded(const tActionField &a) {
    return (a.Flags & tActionField::ADDED) != 0;
}
bool IsDropped(const tActionField &a) {
    return (a.Flags & tActionField::DROPPED) != 0;
}

// The condition of a row whose column holds more than its empty value.
tString NotEmpty(const tActionField &a) {
    tString sql;
    switch (a.OldType) {
    case 'A':
    case 'C':
    case 'D':
        sql += "RTRIM(";
        sql += a.Name;
        sql += ") <> ''";
        break;
    case 'L':
        sql += a.Name;
        sql += " NOT IN ('F',' ')";
        break;
    case 'M':
    case 'J':
        sql += a.Name;
        sql += " IS NOT NULL";
        break;
    default:
        sql += a.Name;
        sql += " <> 0";
        break;
    }
    return sql;
}

} // namespace

bool tOpenEdgeConnection::AlterTable(tTableDefinition *definition, tActionFieldList &actions) {
    if (definition == nullptr)
        return false;
    const char *table = definition->GetName();
    tString columns;
    bool early = false;
    int added = 0;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (!IsAdded(a)) {
            if (a.Flags != 0) {
                early = true;
                break;
            }
            continue;
        }
        if (!CheckName(a.Name.c_str(), kAlterTable))
            return false;
        if (added++ > 0)
            columns += ", ";
        tString native;
        AppendColumnDef(columns, a.Name.c_str(), a.Type, a.Length, a.Decimals, native, false);
    }
    if (early || added == 0)
        return AlterStructure(definition, actions);
    if (!CheckName(table, kAlterTable))
        return false;
    tString sql("ALTER TABLE ");
    sql += m_ownerPrefix;
    sql += table;
    sql += " ADD (";
    sql += columns;
    sql += ")";
    return Exec(sql.c_str(), kAlterTable);
}

bool tOpenEdgeConnection::AlterTableAlterNumericFields(const char *table, tActionFieldList &actions) {
    if (!m_enableDecimal)
        return tDBConnection::AlterTableAlterNumericFields(table, actions);
    tString text;
    text.sprintf(Tr("Table [%s]: under EnableDecimal a number's size is the type of its column, which only "
                    "the offline restructuring changes; refused.\n"),
                 table != nullptr ? table : "");
    SetError(-19, "tOpenEdgeConnection::AlterTableAlterNumericFields", text.c_str(), true);
    return false;
}

// Copies the memo values of the actions' memo columns row by row: the record numbers of the non-null
// values, then for each one a read and a parameterised update with the field's own kind and bytes.
static bool CopyMemos(tOpenEdgeConnection &conn, const char *source, const char *destination, int64_t highest,
                      tActionFieldList &actions, bool intoRebuilt) {
    const tString owner = conn.GetOwner();
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (IsAdded(a) || a.OldType != 'M' || a.Type != 'M' || (intoRebuilt && IsDropped(a)))
            continue;
        std::vector<int64_t> recnos;
        recnos.reserve(static_cast<size_t>(highest > 0 && highest < 1000000 ? highest : 0));
        {
            tString sql("SELECT R_E_C_N_O_ FROM ");
            sql += owner;
            sql += source;
            sql += " WHERE ";
            sql += a.Name;
            sql += " IS NOT NULL";
            std::unique_ptr<tOpenEdgeStmt> stmt(conn.NewStmt());
            if (!stmt->ExecDirect(sql.c_str(), kAlterStructure, true, false))
                return false;
            int64_t recno = 0;
            while (stmt->GetColumnCount() > 0 && stmt->Fetch()) {
                if (!conn.TakeWholeNumber(stmt->FieldAsDouble(0), -kDbMaxRecno, kDbMaxRecno, recno,
                                          kAlterStructure, source, "R_E_C_N_O_"))
                    return false;
                recnos.push_back(recno);
            }
            // A fetch that failed part way would leave the rest of the memos behind, and the table they are
            // in is dropped after the copy.
            if (!stmt->Drained())
                return false;
        }
        // The kind the value is written with: the destination column's.
        const int32_t kind = (intoRebuilt ? a.Length : a.OldLength) == 11 ? 11 : 10;
        for (int64_t r : recnos) {
            const char *number = DoubleToStr(static_cast<double>(r));
            tString read("SELECT ");
            read += a.Name;
            read += " FROM ";
            read += owner;
            read += source;
            read += " WHERE R_E_C_N_O_ = ";
            read += number;
            read += " WITH (NOLOCK)";
            tString value;
            std::unique_ptr<tOpenEdgeStmt> reader(conn.NewStmt());
            if (!reader->GetBlob(read.c_str(), value))
                return false;
            reader.reset();
            int32_t length = value.Length();
            // A character read counts the NUL after its text; the column holds the text alone.
            if (length > 0 && value.c_str()[length - 1] == '\0' && kind == 11)
                --length;
            tString write("UPDATE ");
            write += owner;
            write += destination;
            write += " SET ";
            write += a.Name;
            write += " = ? WHERE R_E_C_N_O_ = ";
            write += number;
            std::unique_ptr<tOpenEdgeStmt> writer(conn.NewStmt());
            if (!writer->ExecParam(write.c_str(), const_cast<char *>(value.c_str()), length, kind))
                return false;
        }
    }
    return true;
}

bool tOpenEdgeConnection::ReadIndexes(const char *table, std::vector<tRestructIndex> &out,
                                      const char *where) {
    out.clear();
    const tString owner = OwnerName();
    tString sql("SELECT IDXNAME, COLNAME, IDXTYPE, IDXORDER FROM SYSPROGRESS.SYSINDEXES WHERE TBL = '");
    sql += table; // a checked name
    sql += "' AND IDXOWNER = '";
    sql += owner;
    sql += "' AND COLNAME <> '' ORDER BY IDXNAME, IDXSEQ WITH (NOLOCK)";
    std::unique_ptr<tOpenEdgeStmt> stmt(NewStmt());
    if (!stmt->ExecDirect(sql.c_str(), where, true, false))
        return false;
    std::vector<tRestructIndex> all;
    if (!EachCatalogueRow(*stmt, 4, where, table, [&] {
            tString name = stmt->FieldText(0), column = stmt->FieldText(1), type = stmt->FieldText(2),
                    order = stmt->FieldText(3);
            name.Trim();
            column.Trim();
            type.Trim();
            order.Trim();
            if (all.empty() || !(all.back().Name == name)) {
                all.emplace_back();
                all.back().Name = name;
                all.back().Unique = type == "U";
            }
            all.back().Keys.push_back(column);
            all.back().Descending.push_back(order == "D");
            return true;
        }))
        return false;
    for (tRestructIndex &index : all) {
        // The record-number key is made with the table.
        if (index.Keys.size() == 1 && index.Keys[0] == "R_E_C_N_O_")
            continue;
        if (!CheckName(index.Name.c_str(), where))
            return false;
        out.push_back(std::move(index));
    }
    return true;
}

bool tOpenEdgeConnection::ExecIndex(const tString &sql) {
    std::unique_ptr<tOpenEdgeStmt> stmt(NewStmt());
    if (stmt->ExecDirect(sql.c_str(), kAlterStructure, true, false))
        return true;
    // An index OpenEdge cannot make active online is made inactive, to be activated offline.
    if (stmt->GetLastError() != -210017)
        return false;
    tString inactive(sql);
    inactive += " PRO_ACTIVE 'n'";
    stmt.reset(NewStmt());
    if (!stmt->ExecDirect(inactive.c_str(), kAlterStructure, true, false))
        return false;
    tString text;
    const int at = sql.Find(" INDEX ");
    text.sprintf(Tr("[WARNING] Index %s created as INACTIVE index. This index should be activated through "
                    "OpenEdge IDXACTIVATE feature for PROUTIL App."),
                 at >= 0 ? sql.c_str() + at + 7 : sql.c_str());
    LogError(text.c_str(), false, 0, 1);
    return true;
}

tRestructureTexts tOpenEdgeConnection::RestructureTexts(const char *where) {
    tRestructureTexts texts;
    texts.ReadIndexes = [this, where](const char *table, std::vector<tRestructIndex> &out) {
        return ReadIndexes(table, out, where);
    };
    texts.ReadDefaults = [this, where](const char *table, std::vector<std::pair<tString, tString>> &out) {
        return ReadDefaults(table, out, where);
    };
    // A VARCHAR's width counts characters, a default kept on a shorter column is measured so.
    texts.DefaultLengthInCharacters = true;
    texts.CreateIndex = [this](const tRestructIndex &index, const char *table) {
        tString sql = IndexText(index, m_ownerPrefix.c_str(), table);
        GetIndexStorageClause(sql);
        return sql;
    };
    // The copy back writes a number as the text of its value as NUMERIC with its decimals: more decimals
    // than the field's are rounded away (a fraction too, in a field without decimals over a FLOAT column),
    // and NUMERIC's digits are the most before the point.
    texts.LossCondition = [](tLossTest test, const tActionField &a) {
        return RebuildLossCondition(test, a, "LENGTH(RTRIM(%s))", true, NotEmpty(a),
                                    kNumericDigits - static_cast<int>(a.OldDecimals));
    };
    // A date or a logical changed to characters is not copied (neither in place nor by the rebuild): the
    // change goes through only while no row holds a value of it.
    texts.CarriesToText = false;
    return texts;
}

bool tOpenEdgeConnection::SettleLeftovers(const char *table, const char *where) {
    tString backup(table);
    backup += "_BKP";
    // The backup holds the table as it was, every column in its own type: the table is made again as the
    // backup is, with every row of it, and numbered again.
    return SettleLeftBackup(*this, where, table, [&] {
        tTableDefinition described(backup.c_str(), GetAlias());
        if (!DescribeTable(&described))
            return false;
        tTableDefinition made(table, GetAlias());
        tString columns;
        for (uint16_t i = 0; i < described.GetFieldCount(); ++i) {
            const tField *f = described.GetField(i);
            if (tField *field =
                    made.AddField(f->Name.c_str(), f->Type, f->Length, f->Decimals, true, f->Registered))
                field->Nullable = f->Nullable;
            columns += i > 0 ? "," : "";
            columns += f->Name;
        }
        MarkStampColumns(made);
        tString create;
        GetCreateTableSQL(create, &made, nullptr);
        const tString copy = InsertSelectText(m_ownerPrefix.c_str(), table, columns, columns, backup.c_str());
        return !create.IsEmpty() && Exec(create.c_str(), where) && Exec(copy.c_str(), where) &&
               DropTable(backup.c_str(), where) && AfterCreateTable(&made) == 0;
    });
}

bool tOpenEdgeConnection::RefuseUnkeptObjects(const char *table, const char *where) {
    const tString owner = OwnerName();
    auto both = [&](const char *tableColumn, const char *ownerColumn) {
        tString out(tableColumn);
        out += " = '";
        out += table; // a checked name
        out += "' AND ";
        out += ownerColumn;
        out += " = '";
        out += owner;
        out += "'";
        return out;
    };
    // Each object on the table with its kind: its CHECK and referential constraints, those of other tables
    // referring to it, its triggers but the numbering one <T>_BIR the gateway makes again, and the privileges
    // of anyone but its owner.
    tString sql("SELECT CNSTRNAME, 'C' FROM SYSPROGRESS.SYS_TBL_CONSTRS WHERE CNSTRTYPE = 'C' AND ");
    sql += both("TBLNAME", "OWNER");
    sql += " UNION ALL SELECT CNSTRNAME, 'F' FROM SYSPROGRESS.SYS_TBL_CONSTRS WHERE CNSTRTYPE = 'F' AND ";
    sql += both("TBLNAME", "OWNER");
    sql += " UNION ALL SELECT CNSTRNAME, 'RF' FROM SYSPROGRESS.SYS_REF_CONSTRS WHERE ";
    sql += both("REFTBLNAME", "REFTBLOWNER");
    sql += " AND NOT (";
    sql += both("TBLNAME", "OWNER");
    sql += ") UNION ALL SELECT TRIGGERNAME, 'TR' FROM SYSPROGRESS.SYSTRIGGER WHERE ";
    sql += both("TBL", "TBLOWNER");
    sql += " AND TRIGGERNAME <> '";
    sql += table;
    sql += "_BIR' UNION ALL SELECT GRANTEE, 'GR' FROM SYSPROGRESS.SYSTABAUTH WHERE ";
    sql += both("TBL", "TBLOWNER");
    sql += " AND GRANTEE <> TBLOWNER UNION ALL SELECT GRANTEE, 'GR' FROM SYSPROGRESS.SYSCOLAUTH WHERE ";
    sql += both("TBL", "TBLOWNER");
    sql += " AND GRANTEE <> TBLOWNER";
    std::unique_ptr<tOpenEdgeStmt> stmt(NewStmt());
    if (!stmt->ExecDirect(sql.c_str(), where, true, false))
        return false;
    return RefuseUnkeptObjectRows(*stmt, where, table, false);
}

namespace {

// OpenEdge's rebuild: the rows copied into a backup made as the table was, the table dropped and made again
// from the request, the rows copied back, the memos row by row apart from the copies.
class tOpenEdgeRebuild : public tRebuildSequence {
public:
    tOpenEdgeRebuild(tOpenEdgeConnection &db, tTableDefinition &definition, tActionFieldList &actions)
        : tRebuildSequence(db, kAlterStructure, definition, actions), m_db(db) {
        for (int32_t i = 0; i < actions.Count(); ++i)
            m_memo = m_memo || (!IsAdded(*actions[i]) && actions[i]->OldType == 'M');
    }

protected:
    bool CheckNames() override {
        if (!m_db.CheckName(Table().c_str(), Where(), static_cast<int>(std::strlen("_BKPIDX"))))
            return false;
        for (int32_t i = 0; i < Actions().Count(); ++i)
            if (!m_db.CheckName(Actions()[i]->Name.c_str(), Where()))
                return false;
        return true;
    }
    bool SettleLeftovers() override { return m_db.SettleLeftovers(Table().c_str(), Where()); }
    tRestructureTexts Texts() override { return m_db.RestructureTexts(Where()); }
    bool BeforeAnyDdl() override {
        return m_db.RefuseUnkeptObjects(Table().c_str(), Where()) && KeepsDecimalValues();
    }
    void MakeNewTable(tTableDefinition &fresh) override {
        fresh.SetLargeRecno(Definition().IsLargeRecno());
        fresh.SetAutoRecno(Definition().IsAutoRecno());
        AddNewFields(fresh, nullptr, [this](const tActionField &a) { return OwnDefault(a); });
        AddControls(fresh, m_db.GetUnifiedMode() != 2, Controls().CopyRecDel, 15);
    }
    // The backup holds the rows as they are, NULLs too: each column keeps its NULL rule.
    void MakeBackupTable(tTableDefinition &backup) override {
        backup.SetLargeRecno(Definition().IsLargeRecno());
        AddOldFields(backup, false);
        AddControls(backup, m_db.GetUnifiedMode() != 2, Controls().CopyRecDel, 15);
    }
    tString CreateText(tTableDefinition &table, bool) override {
        tString sql;
        m_db.GetCreateTableSQL(sql, &table, &Plan());
        return sql;
    }
    // Through NUMERIC, whose text has every digit and no exponent (a FLOAT's may have one).
    tString NumberAsText(const tActionField &a) override {
        tString text;
        text.sprintf("CAST(CAST(%s AS NUMERIC(%d,%d)) AS VARCHAR(%d))", a.Name.c_str(), kNumericDigits,
                     static_cast<int>(a.OldDecimals), static_cast<int>(a.Length));
        return text;
    }
    tString CutText(const tActionField &a) override {
        tString cut;
        cut.sprintf("substr(%s,1,%d)", a.Name.c_str(), static_cast<int>(a.Length));
        return cut;
    }
    tString BackupKeyText() override {
        tString sql("CREATE INDEX ");
        sql += Backup();
        sql += "IDX ON ";
        sql += m_db.GetOwner();
        sql += Backup();
        sql += "(R_E_C_N_O_)";
        m_db.GetIndexStorageClause(sql);
        return sql;
    }
    // Memos are copied row by row (CopyApart).
    bool Copies(const tActionField &a, bool back) override {
        return a.OldType != 'M' && (!back || a.Type != 'M');
    }
    // The copy back's source is followed by a blank.
    tString CopyText(const char *to, const tString &targets, const tString &sources, const char *from,
                     bool back) override {
        tString sql = tRebuildSequence::CopyText(to, targets, sources, from, back);
        if (back)
            sql += " ";
        return sql;
    }
    bool CopyApart(const char *from, const char *to, bool back) override {
        return !m_memo || CopyMemos(m_db, from, to, Highest(), Actions(), back);
    }
    bool MakeIndex(const tString &sql) override { return m_db.ExecIndex(sql); }

private:
    // The default a column made again keeps: its own where the plan keeps it, else the gateway's (empty).
    // Under EnableDecimal a number keeps its own only while its new NUMERIC size holds it.
    tString OwnDefault(const tActionField &a) {
        tString text = Plan().DefaultFor(a.Name.c_str(), a.Type, a.Length);
        if (!text.IsEmpty() && m_db.IsEnableDecimal() && std::strchr("BFNPZ", a.Type) != nullptr &&
            !OeNumberFits(text.c_str(), a.Length, a.Decimals))
            text.Clear();
        return text;
    }
    // Under EnableDecimal a number is NUMERIC(length,decimals): fewer integer digits overflow and fewer
    // decimals round, so a narrowed number is refused while a row holds a value it would change.
    bool KeepsDecimalValues();

    tOpenEdgeConnection &m_db;
    bool m_memo = false;
};

bool tOpenEdgeRebuild::KeepsDecimalValues() {
    const char *table = Table().c_str();
    for (int32_t i = 0; m_db.IsEnableDecimal() && i < Actions().Count(); ++i) {
        const tActionField &a = *Actions()[i];
        if (IsAdded(a) || IsDropped(a) || a.OldType != 'N' || a.Type != 'N')
            continue;
        const int digits = static_cast<int>(a.Length) - static_cast<int>(a.Decimals);
        const bool fewerDigits = digits < static_cast<int>(a.OldLength) - static_cast<int>(a.OldDecimals);
        const bool fewerDecimals = a.Decimals < a.OldDecimals;
        if (!fewerDigits && !fewerDecimals)
            continue;
        tString sql("SELECT TOP 1 R_E_C_N_O_ FROM ");
        sql += m_db.GetOwner();
        sql += table;
        sql += " WHERE ";
        if (fewerDigits) {
            tString limit;
            limit.sprintf("1E%d", digits > 0 ? digits : 0);
            sql += a.Name;
            sql += " >= ";
            sql += limit;
            sql += " OR ";
            sql += a.Name;
            sql += " <= -";
            sql += limit;
        }
        if (fewerDecimals) {
            if (fewerDigits)
                sql += " OR ";
            tString round;
            round.sprintf("%s <> ROUND(%s,%d)", a.Name.c_str(), a.Name.c_str(), static_cast<int>(a.Decimals));
            sql += round;
        }
        const int held = m_db.QueryRowState(sql.c_str(), Where());
        if (held < 0)
            return false;
        if (held > 0) {
            tString text;
            text.sprintf(Tr("Field [%s] of table [%s] holds values its new size %d,%d cannot keep.\n"),
                         a.Name.c_str(), table, static_cast<int>(a.Length), static_cast<int>(a.Decimals));
            m_db.SetError(-19, Where(), text.c_str(), true);
            return false;
        }
    }
    return true;
}

} // namespace

bool tOpenEdgeConnection::AlterStructure(tTableDefinition *definition, tActionFieldList &actions) {
    return definition != nullptr && tOpenEdgeRebuild(*this, *definition, actions).Run();
}

} // namespace vandrel
